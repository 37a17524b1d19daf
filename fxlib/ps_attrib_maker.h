#pragma once
// The attribute makers' ladder, written once for every value type T: objects that compute
// one per-element value (lifetimes, sizes, colours, orientations) from an input of the
// element, one element at a time or a run of elements into a caller's array.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "fxlib/ps_emitter_info.h"
#include "fxlib/ps_fpu.h"
#include "fxlib/ps_input.h"
#include "fxlib/ps_value_traits.h"
#include "util/base/class_registry.h"
#include "util/stream/stream.h"

namespace FXLIB {

// How a make loop shapes each input before the functor reads it: taken as it is (a cycle count
// of 1, which scales exactly), or scaled by the cycle count, then taken as it is, capped at 1, or
// wrapped to its fractional part. Named types, so that the three make forms share one loop per
// reader and shape.
struct CPSPlainInput {
  float operator()(float x) const { return x; }
  bool keepsInputs() const { return true; }
};
struct CPSScaledInput {
  float n;
  float operator()(float x) const { return x * n; }
  bool keepsInputs() const { return n == 1.0f; }
};
struct CPSCappedInput {
  float n;
  float operator()(float x) const { return std::min(x * n, 1.0f); }
  bool keepsInputs() const { return false; }
};
struct CPSWrappedInput {
  float n;
  float operator()(float x) const { return fastFractionalPart(x * n); }
  bool keepsInputs() const { return false; }
};

// One run of a binary operation's other argument: what a maker combines its own values with,
// by the operator code (multiply, add or subtract), the other's value first when otherFirst.
template <class T>
struct CPSRunCombination {
  uint32_t op;
  const T* other;
  bool otherFirst;

  // out[k] = own[k] combined with other[k], for count values; out is neither own nor other.
  void combine(const T* own, uint32_t count, T* out) const {
    const T* a = otherFirst ? other : own;
    const T* b = otherFirst ? own : other;
    CPSValueTraits<T>::combineRun(op, a, b, count, reinterpret_cast<uint8_t*>(out), sizeof(T), 1);
  }
};

// Whether a functor's value is the same whatever the rounding direction of the moment
// (RoundingFree): such a functor needs no rounding region for inputs taken as they are.
template <class F, class = void>
struct CPSRoundingFree : std::false_type {};
template <class F>
struct CPSRoundingFree<F, std::void_t<decltype(F::RoundingFree)>>
    : std::bool_constant<F::RoundingFree> {};

// What a make loop calls per element: the functor's loopView() where it has one, a small value
// holding what the functor reads (a table's address, two end values), which the loop keeps in
// registers: stores of colours (bytes) into a caller's array could otherwise change the functor
// for all the compiler knows, and its fields would be read again for every element.
template <class F>
struct CPSFunctorCall {
  const F* functor;
  template <class X>
  auto operator()(X x) const {
    return (*functor)(x);
  }
};
template <class F, class = void>
struct CPSHasLoopView : std::false_type {};
template <class F>
struct CPSHasLoopView<F, std::void_t<decltype(std::declval<const F&>().loopView())>>
    : std::true_type {};
template <class F>
auto loopViewOf(const F& functor) {
  if constexpr (CPSHasLoopView<F>::value)
    return functor.loopView();
  else
    return CPSFunctorCall<F>{&functor};
}

// Whether a functor works out a run of inputs at once: runMany (inputs, out, count).
template <class F, class T, class = void>
struct CPSRunsMany : std::false_type {};
template <class F, class T>
struct CPSRunsMany<F, T,
                   std::void_t<decltype(std::declval<const F&>().runMany(
                       std::declval<const float*>(), std::declval<T*>(), size_t()))>>
    : std::true_type {};

// Whether it also combines such a run with another run as it goes: runManyCombined (inputs,
// count, combination, out).
template <class F, class T, class = void>
struct CPSCombinesMany : std::false_type {};
template <class F, class T>
struct CPSCombinesMany<F, T,
                       std::void_t<decltype(std::declval<const F&>().runManyCombined(
                           std::declval<const float*>(), size_t(),
                           std::declval<const CPSRunCombination<T>&>(), std::declval<T*>()))>>
    : std::true_type {};

// Hands inputs[0 .. count) to run (inputs, n, offset) shaped by toInput: in place when they are
// taken as they are, else through blocks.
template <class TInput, class TRun>
void runInputBlocks(const float* inputs, size_t count, TInput toInput, TRun run) {
  if (toInput.keepsInputs()) {
    run(inputs, count, size_t(0));
    return;
  }
  float shaped[256];
  for (size_t base = 0; base < count; base += 256) {
    const size_t n = std::min<size_t>(256, count - base);
    for (size_t i = 0; i < n; ++i) shaped[i] = toInput(inputs[base + i]);
    run(shaped, n, base);
  }
}

class CPSLocated;

class CPSAttribMakerBase : public Util::IStreamable {
 public:
  // Makers that keep one value per element take the per-element hooks.
  bool hasMemory() const { return memory; }

 protected:
  bool memory = false;
};

template <class T>
class CPSAttribMaker : public CPSAttribMakerBase {
 public:
  static constexpr uint32_t MakerStreamVersion = 1;

  explicit CPSAttribMaker(float cycles = 1.0f) : nbCycles(cycles) {}

  // The maker layer of every maker's record: version, then the cycle count.
  void serial(Util::IMStream& stream) override {
    stream.serialVersion(MakerStreamVersion);
    stream.serial(nbCycles);
  }

  virtual const char* getTypeName() const { return CPSValueTraits<T>::typeName(); }
  virtual CPSAttribMaker* clone() const = 0;
  virtual T getFunctorValue(float x) const {
    (void)x;
    return CPSValueTraits<T>::fallback();
  }
  // Value for an element being created, from the emitting element.
  virtual T get(const CPSEmitterInfo& info) = 0;
  // Value for element index of the located.
  virtual T get(CPSLocated* located, uint32_t index) = 0;
  // Writes count values, stride bytes apart, for the elements from firstIndex on, stepping
  // the source by sourceStep (16.16); returns where the values are (dest, or the maker's own
  // storage when mayReturnStorage allows it).
  virtual void* make(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride,
                     uint32_t count, bool mayReturnStorage, uint32_t sourceStep,
                     bool clampAlways) = 0;
  // Each value written four times, at consecutive strides.
  virtual void make4(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride,
                     uint32_t count, uint32_t sourceStep) = 0;
  // Each value written repeatCount times, at consecutive strides.
  virtual void makeN(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride,
                     uint32_t count, uint32_t repeatCount, uint32_t sourceStep) = 0;
  virtual T getMinValue() const { return CPSValueTraits<T>::fallback(); }
  virtual T getMaxValue() const { return CPSValueTraits<T>::fallback(); }
  virtual bool hasInput() const { return false; }
  virtual void setInput(const CPSInputType& input) { (void)input; }
  virtual CPSInputType getInput() const { return CPSInputType(); }
  virtual bool supportsClamping() const { return false; }
  virtual void setClamp(bool on) { (void)on; }
  virtual bool isClamped() const { return false; }
  virtual void deleteElement(uint32_t index) { (void)index; }
  virtual void newElement(const CPSEmitterInfo& info) { (void)info; }
  virtual void resize(uint32_t capacity, uint32_t size) {
    (void)capacity;
    (void)size;
  }
  virtual void setColorOrder(uint32_t order) { (void)order; }

  // The maker's own values for the elements firstIndex .. firstIndex + count - 1 read one by
  // one, when it keeps them and hands them over as they are: nothing computed, nothing drawn.
  // Null otherwise.
  virtual const T* getStoredRun(uint32_t firstIndex, uint32_t count, uint32_t sourceStep) const {
    (void)firstIndex;
    (void)count;
    (void)sourceStep;
    return nullptr;
  }
  // The values make gives for the run, each combined with the other run as the combination
  // says, into out, in one pass, inside the caller's rounding region; false, with nothing done,
  // from a maker that cannot: the caller then makes the values into a run of its own and combines
  // them, so that no run is set aside for a maker that never writes into it.
  virtual bool makeCombined(CPSLocated* /*located*/, uint32_t /*firstIndex*/, uint32_t /*count*/,
                            uint32_t /*sourceStep*/, bool /*clampAlways*/,
                            const CPSRunCombination<T>& /*with*/, T* /*out*/) {
    return false;
  }

  float getNbCycles() const { return nbCycles; }
  void setNbCycles(float cycles) { nbCycles = cycles; }

 protected:
  float nbCycles;
};

// Reads one element's input; defined with the located (it reads the located's arrays).
struct CPSElementInputs {
  float age = 0.0f;
  Util::CVector pos;
  Util::CVector speed;
  float invMass = 1.0f;
  CPSLocated* located = nullptr;
};
CPSElementInputs readElementInputs(const CPSEmitterInfo& info);
CPSElementInputs readElementInputs(CPSLocated* located, uint32_t index);
// The located's user parameter n (0 outside the four), LOD vector and offset for its mode.
float readUserParam(CPSLocated* located, uint32_t n);
void readLODVect(CPSLocated* located, Util::CVector& v, float& offset);
uint32_t readSize(CPSLocated* located);
// The located's ages, or its inverse masses when inverseMass, and whether they may exceed 1 (the
// ages of elements that last forever, any inverse mass): one call where a make asks for both.
const float* readFloatInputs(CPSLocated* located, bool inverseMass, bool& mayExceedOne);
const Util::CVector* readPosArray(CPSLocated* located);
const Util::CVector* readSpeedArray(CPSLocated* located);

// A maker that computes its values through a functor F (F(x) for an input x in [0, 1]).
template <class T, class F>
class CPSAttribMakerT : public CPSAttribMaker<T> {
 public:
  static constexpr uint32_t FunctorMakerStreamVersion = 2;
  using TTraits = CPSValueTraits<T>;
  using CPSAttribMaker<T>::nbCycles;

  explicit CPSAttribMakerT(float cycles = 1.0f) : CPSAttribMaker<T>(cycles) {}

  void serial(Util::IMStream& stream) override {
    const uint32_t version = stream.serialVersion(FunctorMakerStreamVersion);
    CPSAttribMaker<T>::serial(stream);
    functor.serial(stream);
    if (version == 2) {
      input.serial(stream);
    } else if (version == 1) {
      stream.serialEnum(input.type);
    }
    stream.serial(clamp);
  }

  T getFunctorValue(float x) const override {
    CFPUModeRegion region;
    return functor(x);
  }

  // The input scaled by the cycle count, then clamped at 1 or wrapped into [0, 1).
  T getValueAtDate(float date) const {
    const float x = date * nbCycles;
    if (clamp) return x >= 1.0f ? functor(1.0f) : functor(x);
    return x == 1.0f ? functor(1.0f) : functor(fastFractionalPart(x));
  }

  T get(const CPSEmitterInfo& info) override { return getForElement(readElementInputs(info)); }
  T get(CPSLocated* located, uint32_t index) override {
    return getForElement(readElementInputs(located, index));
  }

  void* make(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
             bool mayReturnStorage, uint32_t sourceStep, bool clampAlways) override {
    (void)mayReturnStorage;
    makeCopies(located, firstIndex, dest, stride, count, 1, sourceStep, clampAlways);
    return dest;
  }

  void make4(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
             uint32_t sourceStep) override {
    makeCopies(located, firstIndex, dest, stride, count, 4, sourceStep, false);
  }

  void makeN(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
             uint32_t repeatCount, uint32_t sourceStep) override {
    makeCopies(located, firstIndex, dest, stride, count, repeatCount, sourceStep, false);
  }

  // A functor that combines as it runs takes the plain float inputs (ages, inverse masses) in
  // one pass; every other case is left to the caller. No region of its own: the caller's is
  // open, and one nested in it would cost two calls for nothing.
  bool makeCombined(CPSLocated* located, uint32_t firstIndex, uint32_t count, uint32_t sourceStep,
                    bool clampAlways, const CPSRunCombination<T>& with, T* out) override {
    if constexpr (CPSCombinesMany<F, T>::value) {
      const float* inputs = nullptr;
      bool mayExceedOne = false;
      if (sourceStep == 0x10000 && readsFloatArray(located, inputs, mayExceedOne)) {
        inputs += firstIndex;
        fillLoop(CPSFloatIterator{inputs}, mayExceedOne, clampAlways, [&](auto, auto toInput) {
          runInputBlocks(inputs, count, toInput, [&](const float* x, size_t n, size_t at) {
            functor.runManyCombined(
                x, n, CPSRunCombination<T>{with.op, with.other + at, with.otherFirst}, out + at);
          });
        });
        return true;
      }
    }
    return CPSAttribMaker<T>::makeCombined(located, firstIndex, count, sourceStep, clampAlways,
                                           with, out);
  }

  bool hasInput() const override { return true; }
  void setInput(const CPSInputType& newInput) override { input = newInput; }
  CPSInputType getInput() const override { return input; }
  bool supportsClamping() const override { return true; }
  void setClamp(bool on) override { clamp = on; }
  bool isClamped() const override { return clamp; }

  F& getFunctor() { return functor; }
  const F& getFunctor() const { return functor; }

 protected:
  F functor;
  CPSInputType input;
  bool clamp = false;

 private:
  T getForElement(const CPSElementInputs& in) const;
  T getForDistance(const CPSElementInputs& in) const;

  // The three make forms in one: each value written copies times. One dispatch and one set of
  // loops serve them all. Ages or inverse masses read in order come first, in a few tests: at a
  // hundred values the choice of the loop costs as much as a quarter of the run.
  void makeCopies(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride,
                  uint32_t count, uint32_t copies, uint32_t sourceStep, bool clampAlways) const {
    // By value: the calls below then read them from registers, not through the stack.
    auto write = [this, dest, stride, count, copies](auto reader, auto toInput) {
      this->writeEach(reader, dest, stride, count, copies, toInput);
    };
    const float* inputs = nullptr;
    bool mayExceedOne = false;
    if (sourceStep == 0x10000 && readsFloatArray(located, inputs, mayExceedOne)) {
      const CPSFloatIterator reader{inputs + firstIndex};
      if (takesInputsAsTheyAre(mayExceedOne, clampAlways)) {
        writeEach(reader, dest, stride, count, copies, CPSPlainInput{});
        return;
      }
      CFPUModeRegion region;
      fillLoop(reader, mayExceedOne, clampAlways, write);
      return;
    }
    CFPUModeRegion region;
    dispatch(located, firstIndex, sourceStep, [&](auto reader, bool readerMayExceedOne) {
      fillLoop(reader, readerMayExceedOne, clampAlways, write);
    });
  }

  // True when a rounding-free functor takes stored floats as they are: nothing is then computed
  // whose result depends on the rounding direction. Setting it costs more than a run of a
  // hundred values.
  bool takesInputsAsTheyAre(bool mayExceedOne, bool clampAlways) const {
    return CPSRoundingFree<F>::value && !mayExceedOne && !clampAlways && nbCycles == 1.0f;
  }

  // The located's array that the input type reads as plain floats (ages or inverse masses), and
  // whether its values may exceed 1; false for the other input types.
  bool readsFloatArray(CPSLocated* located, const float*& base, bool& mayExceedOne) const;
  // Builds the reader for the input type and the step, and hands it to fill.
  template <class TFill>
  void dispatch(CPSLocated* located, uint32_t firstIndex, uint32_t sourceStep, TFill fill) const;
  template <uint32_t Form, class TFill>
  void dispatchDistance(CPSLocated* located, uint32_t firstIndex, uint32_t sourceStep,
                        TFill& fill) const;

  // The decisions are taken once per call; write (reader, input shape) then runs one straight
  // loop.
  template <class R, class TWrite>
  void fillLoop(R reader, bool mayExceedOne, bool clampAlways, TWrite write) const;
  template <class R, class TInput>
  void writeEach(R reader, void* dest, uint32_t stride, uint32_t count, uint32_t copies,
                 TInput toInput) const;
};

// ---------------------------------------------------------------- single values

template <class T, class F>
T CPSAttribMakerT<T, F>::getForElement(const CPSElementInputs& in) const {
  CFPUModeRegion region;
  switch (input.type) {
    case InputAge:
      return getValueAtDate(in.age);
    case InputPositionNorm:
      return getValueAtDate(in.pos.norm());
    case InputInverseMass:
      return getValueAtDate(in.invMass);
    case InputSpeedNorm:
      return getValueAtDate(in.speed.norm());
    case InputUniformRandom:
      return functor(drawUniformInput());
    case InputUserParam:
      if (!in.located) return TTraits::fallback();
      return getValueAtDate(readUserParam(in.located, input.userParamIndex));
    case InputLOD:
    case InputSquareLOD:
    case InputClampedLOD:
    case InputClampedSquareLOD:
      return getForDistance(in);
    default:
      return TTraits::fallback();
  }
}

template <class T, class F>
T CPSAttribMakerT<T, F>::getForDistance(const CPSElementInputs& in) const {
  if (!in.located) return TTraits::fallback();
  Util::CVector v;
  float offset = 0.0f;
  readLODVect(in.located, v, offset);
  const float d = dotProduct(in.pos, v) + offset;
  const bool frontOnly = input.type == InputClampedLOD || input.type == InputClampedSquareLOD;
  if (frontOnly && d < 0.0f) return functor(1.0f);
  const float y = lodInput(input.type, d) * nbCycles;
  if (clamp) return y > 1.0f ? functor(1.0f) : functor(y);
  return y == 1.0f ? functor(1.0f) : functor(fastFractionalPart(y));
}

// ---------------------------------------------------------------- dispatch and loops

template <class T, class F>
inline bool CPSAttribMakerT<T, F>::readsFloatArray(CPSLocated* located, const float*& base,
                                                   bool& mayExceedOne) const {
  if (!located || (input.type != InputAge && input.type != InputInverseMass)) return false;
  base = readFloatInputs(located, input.type == InputInverseMass, mayExceedOne);
  return true;
}

template <class T, class F>
template <class TFill>
void CPSAttribMakerT<T, F>::dispatch(CPSLocated* located, uint32_t firstIndex, uint32_t sourceStep,
                                     TFill fill) const {
  if (!located) return;
  const bool plain = sourceStep == 0x10000;
  switch (input.type) {
    case InputAge:
    case InputInverseMass: {
      const float* base = nullptr;
      bool mayExceedOne = false;
      readsFloatArray(located, base, mayExceedOne);
      if (plain)
        fill(CPSFloatIterator{base + firstIndex}, mayExceedOne);
      else
        fill(CPSFloatAdvanceIterator{CPSAdvanceIterator(base, firstIndex, sourceStep)},
             mayExceedOne);
      return;
    }
    case InputPositionNorm:
    case InputSpeedNorm: {
      const Util::CVector* base =
          input.type == InputPositionNorm ? readPosArray(located) : readSpeedArray(located);
      if (plain)
        fill(CPSVectorNormIterator{base + firstIndex}, true);
      else
        fill(CPSVectorNormAdvanceIterator{CPSAdvanceIterator(base, firstIndex, sourceStep)}, true);
      return;
    }
    case InputUniformRandom:
      fill(CPSRandomIterator{}, true);
      return;
    case InputUserParam:
      fill(CPSConstantIterator{readUserParam(located, input.userParamIndex)}, false);
      return;
    case InputLOD:
      dispatchDistance<InputLOD>(located, firstIndex, sourceStep, fill);
      return;
    case InputSquareLOD:
      dispatchDistance<InputSquareLOD>(located, firstIndex, sourceStep, fill);
      return;
    case InputClampedLOD:
      dispatchDistance<InputClampedLOD>(located, firstIndex, sourceStep, fill);
      return;
    case InputClampedSquareLOD:
      dispatchDistance<InputClampedSquareLOD>(located, firstIndex, sourceStep, fill);
      return;
    default:
      return;  // an unknown input writes nothing
  }
}

template <class T, class F>
template <uint32_t Form, class TFill>
void CPSAttribMakerT<T, F>::dispatchDistance(CPSLocated* located, uint32_t firstIndex,
                                             uint32_t sourceStep, TFill& fill) const {
  const Util::CVector* base = readPosArray(located);
  if (sourceStep == 0x10000) {
    CPSLODIterator<Form> reader{base + firstIndex, Util::CVector(), 0.0f};
    readLODVect(located, reader.viewVect, reader.offset);
    fill(reader, false);
  } else {
    CPSLODAdvanceIterator<Form> reader{CPSAdvanceIterator(base, firstIndex, sourceStep),
                                       Util::CVector(), 0.0f};
    readLODVect(located, reader.viewVect, reader.offset);
    fill(reader, false);
  }
}

template <class T, class F>
template <class R, class TInput>
void CPSAttribMakerT<T, F>::writeEach(R reader, void* dest, uint32_t stride, uint32_t count,
                                      uint32_t copies, TInput toInput) const {
  // Written through T (not bytes), so that the stores cannot alias the reader's position.
  const auto f = loopViewOf(functor);
  auto at = [dest, stride](uint64_t k) {
    return reinterpret_cast<T*>(static_cast<uint8_t*>(dest) + k * stride);
  };
  if (copies == 1 && stride == sizeof(T)) {  // packed: a loop the compiler can vectorise
    T* out = static_cast<T*>(dest);
    if constexpr (std::is_same_v<R, CPSFloatIterator>) {
      // Unaliased pointers and a pointer-sized index: vectorised without run-time checks.
      const float* __restrict in = reader.current;
      T* __restrict packed = out;
      if constexpr (CPSRunsMany<F, T>::value) {
        // The functor is the whole cost here: it runs over the inputs several at a time.
        runInputBlocks(in, count, toInput, [&](const float* x, size_t n, size_t offset) {
          functor.runMany(x, packed + offset, n);
        });
        return;
      }
      for (size_t i = 0; i < count; ++i) packed[i] = f(toInput(in[i]));
      return;
    }
    for (uint32_t i = 0; i < count; ++i) {
      out[i] = f(toInput(reader.get()));
      reader.advance();
    }
    return;
  }
  if (copies == 1) {
    for (uint32_t i = 0; i < count; ++i) {
      *at(i) = f(toInput(reader.get()));
      reader.advance();
    }
    return;
  }
  uint64_t k = 0;
  if (copies == 4) {  // quads: four stores from one moving pointer, no inner loop
    uint8_t* quad = static_cast<uint8_t*>(dest);
    const size_t s = stride;
    if (count == 0) return;
    // Each value is read before the quad ahead of it is written: a table read that comes after
    // the stores waits on them whenever the processor takes it for one that may alias them.
    T value = f(toInput(reader.get()));
    for (uint32_t i = 1; i < count; ++i, quad += 4 * s) {
      reader.advance();
      const T next = f(toInput(reader.get()));
      *reinterpret_cast<T*>(quad) = value;
      *reinterpret_cast<T*>(quad + s) = value;
      *reinterpret_cast<T*>(quad + 2 * s) = value;
      *reinterpret_cast<T*>(quad + 3 * s) = value;
      value = next;
    }
    *reinterpret_cast<T*>(quad) = value;
    *reinterpret_cast<T*>(quad + s) = value;
    *reinterpret_cast<T*>(quad + 2 * s) = value;
    *reinterpret_cast<T*>(quad + 3 * s) = value;
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const T value = f(toInput(reader.get()));
    for (uint32_t c = 0; c < copies; ++c) *at(k++) = value;
    reader.advance();
  }
}

template <class T, class F>
template <class R, class TWrite>
void CPSAttribMakerT<T, F>::fillLoop(R reader, bool mayExceedOne, bool clampAlways,
                                     TWrite write) const {
  const float n = nbCycles;
  if (n == 1.0f && !mayExceedOne && !clampAlways)
    write(reader, CPSPlainInput{});
  else if (!(n > 1.0f || mayExceedOne || clampAlways))
    write(reader, CPSScaledInput{n});
  else if (clamp || clampAlways)
    write(reader, CPSCappedInput{n});
  else
    write(reader, CPSWrappedInput{n});
}

}  // namespace FXLIB
