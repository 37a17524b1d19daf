#pragma once
// A maker that combines two makers of its value type (its arguments) with an operator:
// either argument alone, or their product, sum or difference, per element.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "fxlib/ps_attrib_maker.h"

namespace FXLIB {

template <class T>
class CPSAttribMakerBinOp : public CPSAttribMaker<T> {
 public:
  static constexpr uint32_t BinOpStreamVersion = 1;
  // Arguments are evaluated in runs of at most this many elements.
  static constexpr uint32_t RunLength = 1024;
  using TTraits = CPSValueTraits<T>;

  CPSAttribMakerBinOp() : CPSAttribMaker<T>(1.0f) { this->memory = true; }
  CPSAttribMakerBinOp(const CPSAttribMakerBinOp& other)
      : CPSAttribMaker<T>(other), op(other.op), size(other.size), capacity(other.capacity) {
    std::unique_ptr<CPSAttribMaker<T>> first(other.args[0] ? other.args[0]->clone() : nullptr);
    args[1] = other.args[1] ? other.args[1]->clone() : nullptr;
    args[0] = first.release();
  }
  CPSAttribMakerBinOp& operator=(const CPSAttribMakerBinOp&) = delete;
  ~CPSAttribMakerBinOp() override { clean(); }

  // Deletes both arguments, leaving none.
  void clean() {
    for (CPSAttribMaker<T>*& arg : args) {
      delete arg;
      arg = nullptr;
    }
  }

  void serial(Util::IMStream& stream) override {
    // The arguments held go first, so a failed read leaves none (never a freed one).
    if (stream.isReading()) clean();
    stream.serialVersion(BinOpStreamVersion);
    stream.serialEnum(op);
    stream.serialOwnedPtr(args[0]);
    stream.serialOwnedPtr(args[1]);
    stream.serial(size);
    stream.serial(capacity);
  }

  T get(const CPSEmitterInfo& info) override {
    return getFrom([&](CPSAttribMaker<T>* arg) { return arg->get(info); });
  }
  T get(CPSLocated* located, uint32_t index) override {
    return getFrom([&](CPSAttribMaker<T>* arg) { return arg->get(located, index); });
  }

  void* make(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
             bool mayReturnStorage, uint32_t sourceStep, bool clampAlways) override {
    if (op == OpFirstArg || op == OpSecondArg) {
      CPSAttribMaker<T>* arg = args[op];
      if (arg)
        return arg->make(located, firstIndex, dest, stride, count, mayReturnStorage, sourceStep,
                         clampAlways);
      fillFallback(dest, stride, count, 1);
      return dest;
    }
    combineRuns(located, firstIndex, dest, stride, count, 1, sourceStep, clampAlways);
    return dest;
  }
  void make4(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
             uint32_t sourceStep) override {
    if (op == OpFirstArg || op == OpSecondArg) {
      if (CPSAttribMaker<T>* arg = args[op])
        arg->make4(located, firstIndex, dest, stride, count, sourceStep);
      else
        fillFallback(dest, stride, count, 4);
      return;
    }
    combineRuns(located, firstIndex, dest, stride, count, 4, sourceStep, false);
  }
  void makeN(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
             uint32_t repeatCount, uint32_t sourceStep) override {
    if (op == OpFirstArg || op == OpSecondArg) {
      if (CPSAttribMaker<T>* arg = args[op])
        arg->makeN(located, firstIndex, dest, stride, count, repeatCount, sourceStep);
      else
        fillFallback(dest, stride, count, repeatCount);
      return;
    }
    combineRuns(located, firstIndex, dest, stride, count, repeatCount, sourceStep, false);
  }

  // A selection hands over the stored values of the argument it selects.
  const T* getStoredRun(uint32_t firstIndex, uint32_t count, uint32_t sourceStep) const override {
    if ((op == OpFirstArg || op == OpSecondArg) && args[op])
      return args[op]->getStoredRun(firstIndex, count, sourceStep);
    return nullptr;
  }

  T getMinValue() const override {
    T lo, hi;
    argumentBounds(lo, hi);
    return lo;
  }
  T getMaxValue() const override {
    T lo, hi;
    argumentBounds(lo, hi);
    return hi;
  }

  void deleteElement(uint32_t index) override {
    for (CPSAttribMaker<T>* arg : args)
      if (arg && arg->hasMemory()) arg->deleteElement(index);
    if (size > 0) --size;
  }
  void newElement(const CPSEmitterInfo& info) override {
    for (CPSAttribMaker<T>* arg : args)
      if (arg && arg->hasMemory()) arg->newElement(info);
    if (size != capacity) ++size;
  }
  void resize(uint32_t newCapacity, uint32_t newSize) override {
    capacity = newCapacity;
    size = newSize;
    for (CPSAttribMaker<T>* arg : args)
      if (arg && arg->hasMemory()) arg->resize(newCapacity, newSize);
  }

  void setOp(uint32_t code) { op = code; }
  uint32_t getOp() const { return op; }
  // Takes ownership; the argument held before is deleted.
  void setArg(uint32_t which, CPSAttribMaker<T>* arg) {
    delete args[which];
    args[which] = arg;
  }
  CPSAttribMaker<T>* getArg(uint32_t which) const { return args[which]; }
  uint32_t getSize() const { return size; }
  uint32_t getCapacity() const { return capacity; }

 private:
  // An absent argument counts as the fallback value.
  template <class TAsk>
  T ask(uint32_t which, TAsk& askArg) const {
    return args[which] ? askArg(args[which]) : TTraits::fallback();
  }

  template <class TAsk>
  T getFrom(TAsk askArg) const {
    if (op == OpFirstArg || op == OpSecondArg) return ask(op, askArg);
    // One rounding region for both arguments and their combination, as for a make. The second
    // argument first: the order shows when both draw random inputs.
    CFPUModeRegion region;
    const T b = ask(1, askArg);
    const T a = ask(0, askArg);
    if (op > OpSubtract) return TTraits::fallback();
    return TTraits::combine(op, a, b);
  }

  void argumentBounds(T& lo, T& hi) const {
    const T fallback = TTraits::fallback();
    const T min1 = args[0] ? args[0]->getMinValue() : fallback;
    const T max1 = args[0] ? args[0]->getMaxValue() : fallback;
    const T min2 = args[1] ? args[1]->getMinValue() : fallback;
    const T max2 = args[1] ? args[1]->getMaxValue() : fallback;
    TTraits::bounds(op, min1, max1, min2, max2, lo, hi);
  }

  static void fillFallback(void* dest, uint32_t stride, uint32_t count, uint32_t copies) {
    auto* out = static_cast<uint8_t*>(dest);
    const uint64_t total = uint64_t(count) * copies;
    for (uint64_t k = 0; k < total; ++k, out += stride)
      *reinterpret_cast<T*>(out) = TTraits::fallback();
  }

  // The run buffers of one make, set up when it first asks for one: a make whose arguments hand
  // over their values or combine them in one pass asks for none, and on a hundred values setting
  // them up took a fifteenth of the make.
  class CRunScratch {
   public:
    CRunScratch(const CPSAttribMakerBinOp& operation, uint32_t longestRun, bool packedOut)
        : owner(operation), longest(longestRun), packed(packedOut) {}
    T* own() { return runs(); }
    T* other() { return runs() + longest; }
    T* staged() { return runs() + 2 * size_t(longest); }

   private:
    T* runs() {
      if (!base) base = owner.runBuffers(longest, packed);
      return base;
    }
    const CPSAttribMakerBinOp& owner;
    uint32_t longest;
    bool packed;
    T* base = nullptr;
  };

  // One run of an argument's values: its own storage, or the scratch it filled.
  const T* runOf(uint32_t which, CPSLocated* located, uint32_t first, T* scratch, uint32_t m,
                 uint32_t sourceStep, bool clampAlways) const {
    if (!args[which]) {
      std::fill(scratch, scratch + m, TTraits::fallback());
      return scratch;
    }
    return static_cast<const T*>(
        args[which]->make(located, first, scratch, sizeof(T), m, true, sourceStep, clampAlways));
  }

  // An argument's values for one run combined with the other's into out: in one pass where the
  // argument can, else made into the scratch first.
  void combineWith(uint32_t which, const CPSRunCombination<T>& with, CPSLocated* located,
                   uint32_t first, uint32_t m, uint32_t sourceStep, bool clampAlways, T* out,
                   CRunScratch& scratch) const {
    CPSAttribMaker<T>* arg = args[which];
    if (arg && arg->makeCombined(located, first, m, sourceStep, clampAlways, with, out)) return;
    makeThenCombine(which, with, located, first, m, sourceStep, clampAlways, out, scratch);
  }
  // Out of line: inlined, its combining loops gave every run, even one combined in one pass, a
  // frame realigned for the wide registers.
  [[gnu::noinline]] void makeThenCombine(uint32_t which, const CPSRunCombination<T>& with,
                                         CPSLocated* located, uint32_t first, uint32_t m,
                                         uint32_t sourceStep, bool clampAlways, T* out,
                                         CRunScratch& scratch) const {
    with.combine(runOf(which, located, first, scratch.own(), m, sourceStep, clampAlways), m, out);
  }

  // One run, combined into out. When the second argument keeps its values, the first makes its
  // own and combines them as it goes; otherwise the first's run comes first (the order in which
  // their random draws are taken) and the second combines with it.
  void combineRun(CPSLocated* located, uint32_t first, uint32_t m, uint32_t sourceStep,
                  bool clampAlways, T* out, CRunScratch& scratch) const {
    if (const T* stored = args[1] ? args[1]->getStoredRun(first, m, sourceStep) : nullptr) {
      combineWith(0, {op, stored, false}, located, first, m, sourceStep, clampAlways, out, scratch);
      return;
    }
    const T* a = runOf(0, located, first, scratch.other(), m, sourceStep, clampAlways);
    combineWith(1, {op, a, true}, located, first, m, sourceStep, clampAlways, out, scratch);
  }

  // Packed results copied stride bytes apart, each copies times.
  static void spread(const T* values, uint32_t m, uint8_t* out, uint32_t stride, uint32_t copies) {
    for (uint32_t k = 0; k < m; ++k)
      for (uint32_t c = 0; c < copies; ++c, out += stride) *reinterpret_cast<T*>(out) = values[k];
  }

  void combineRuns(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride,
                   uint32_t count, uint32_t copies, uint32_t sourceStep, bool clampAlways) const {
    if (count == 0) return;
    // One rounding region for the whole make, combinations included: the arguments' own regions
    // open inside it and cost nothing.
    CFPUModeRegion region;
    const bool packed = copies == 1 && stride == sizeof(T);
    CRunScratch scratch(*this, std::min(count, RunLength), packed);
    auto* out = static_cast<uint8_t*>(dest);
    for (uint32_t done = 0; done < count;) {
      const uint32_t m = std::min(count - done, RunLength);
      const uint32_t first = firstIndex + done;
      done += m;
      if (op > OpSubtract) {  // both asked, nothing written
        runOf(0, located, first, scratch.own(), m, sourceStep, clampAlways);
        runOf(1, located, first, scratch.other(), m, sourceStep, clampAlways);
        continue;
      }
      // One call of the run, so that it is built into the make.
      T* results = packed ? reinterpret_cast<T*>(out) : scratch.staged();
      combineRun(located, first, m, sourceStep, clampAlways, results, scratch);
      if (!packed) spread(results, m, out, stride, copies);
      out += uint64_t(m) * copies * stride;
    }
  }

  // Runs of `longest` values: an argument's own, the other's, and (unless the destination is
  // packed) the results on their way to it. Each operation owns them, so nested operations never
  // share one; they are kept between calls, so that a make allocates nothing once it has run.
  // An argument that writes nothing leaves the fallback value, as in a fresh buffer.
  T* runBuffers(uint32_t longest, bool packed) const {
    const size_t runs = packed ? 2 : 3;
    if (runBuffer.size() < runs * longest) runBuffer.resize(runs * longest);
    std::fill(runBuffer.begin(), runBuffer.begin() + 2 * size_t(longest), TTraits::fallback());
    return runBuffer.data();
  }

  uint32_t op = OpFirstArg;
  CPSAttribMaker<T>* args[2] = {nullptr, nullptr};  // owned
  uint32_t size = 0;
  uint32_t capacity = 0;
  // The arguments' runs when they do not hand back their own storage (never copied).
  mutable std::vector<T> runBuffer;
};

}  // namespace FXLIB
