/*
 * Keeps one value per live element and serves reads from that array instead of evaluating anything
 * again. A birth asks the scheme for a value and appends it; a death removes the same index here
 * and in a scheme that has memory, so nested stores stay index for index with this one. Runs are
 * either handed out in place or copied with a stride and a fixed-point step. The base class calls
 * two hooks after births and reads, through which the derived class keeps a running minimum and
 * maximum.
 */
#pragma once
// A maker that stores one value per element, fixed at the element's birth from another maker
// (its scheme) or from its default value, and read back unchanged for the element's life.
#include <cstdint>
#include <memory>

#include "fxlib/ps_attrib.h"
#include "fxlib/ps_attrib_maker.h"

namespace FXLIB {

template <class T>
class CPSAttribMakerMemoryBase : public CPSAttribMaker<T> {
 public:
  static constexpr uint32_t MemoryStreamVersion = 1;
  using TTraits = CPSValueTraits<T>;

  CPSAttribMakerMemoryBase() : CPSAttribMaker<T>(1.0f) { this->memory = true; }
  // The scheme is cloned, so each copy owns its own and may delete it independently.
  CPSAttribMakerMemoryBase(const CPSAttribMakerMemoryBase& other)
      : CPSAttribMaker<T>(other),
        values(other.values),
        defaultValue(other.defaultValue),
        scheme(other.scheme ? other.scheme->clone() : nullptr) {}
  CPSAttribMakerMemoryBase& operator=(const CPSAttribMakerMemoryBase&) = delete;

  void serial(Util::IMStream& stream) override {
    stream.serialVersion(MemoryStreamVersion);
    CPSAttribMaker<T>::serial(stream);
    // When writing, held only borrows the scheme. When reading, the old scheme is freed and held
    // nulled first, so the stream never sees a dangling pointer; what it creates is then adopted.
    CPSAttribMaker<T>* held = scheme.get();
    if (stream.isReading()) {
      scheme.reset();
      held = nullptr;
    }
    stream.serialOwnedPtr(held);
    if (stream.isReading()) scheme.reset(held);
    values.serial(stream);
    TTraits::serial(stream, defaultValue);
    // Last, because the hook works from the values just read; the range itself is not in the
    // stream.
    if (stream.isReading()) onValuesRead();
  }

  T get(const CPSEmitterInfo& info) override {
    (void)info;
    return defaultValue;
  }
  T get(CPSLocated* located, uint32_t index) override {
    (void)located;
    return index < values.getSize() ? values[index] : defaultValue;
  }

  // Callers must read through the returned pointer: when the storage is handed out, dest is left
  // unwritten.
  void* make(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
             bool mayReturnStorage, uint32_t sourceStep, bool clampAlways) override {
    (void)located;
    (void)clampAlways;
    if (count == 0) return dest;
    // Packed and in range: the caller reads the stored values in place.
    if (mayReturnStorage && stride == sizeof(T) && holdsRun(firstIndex, count, sourceStep))
      return &values[firstIndex];
    copyValues(firstIndex, dest, stride, count, 1, sourceStep);
    return dest;
  }
  void make4(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
             uint32_t sourceStep) override {
    (void)located;
    copyValues(firstIndex, dest, stride, count, 4, sourceStep);
  }
  void makeN(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count,
             uint32_t repeatCount, uint32_t sourceStep) override {
    (void)located;
    copyValues(firstIndex, dest, stride, count, repeatCount, sourceStep);
  }

  const T* getStoredRun(uint32_t firstIndex, uint32_t count, uint32_t sourceStep) const override {
    return holdsRun(firstIndex, count, sourceStep) ? &values[firstIndex] : nullptr;
  }

  void deleteElement(uint32_t index) override {
    if (index < values.getSize()) values.remove(index);
    if (scheme && scheme->hasMemory()) scheme->deleteElement(index);
  }
  void newElement(const CPSEmitterInfo& info) override {
    if (scheme && scheme->hasMemory()) scheme->newElement(info);
    // Without an emitterLocated in info the scheme is not asked, and the element gets the default
    // value.
    const T value = info.emitterLocated && scheme ? scheme->get(info) : defaultValue;
    // A negative result means nothing was stored, so the hook must not run: it takes the last
    // value as the new one.
    if (values.insert(value) >= 0) onValueStored();
  }
  // Growing from 2 to 5 appends three default values without asking the scheme; shrinking from 5
  // to 2 removes indices 4, 3 and 2, leaving the survivors' indices unchanged.
  void resize(uint32_t capacity, uint32_t size) override {
    values.setMaxSize(capacity);
    while (values.getSize() < size) values.insert(defaultValue);
    while (values.getSize() > size) values.remove(values.getSize() - 1);
    if (scheme && scheme->hasMemory()) scheme->resize(capacity, size);
  }

  virtual void setDefaultValue(T value) { defaultValue = value; }
  virtual T getDefaultValue() const { return defaultValue; }

  // The maker that gives each new element its value (owned; null for the default value).
  void setScheme(CPSAttribMaker<T>* newScheme) { scheme.reset(newScheme); }
  CPSAttribMaker<T>* getScheme() const { return scheme.get(); }
  const CPSAttrib<T>& getValues() const { return values; }

 protected:
  virtual void onValueStored() {}
  virtual void onValuesRead() {}

  CPSAttrib<T> values;
  T defaultValue = TTraits::fallback();
  std::unique_ptr<CPSAttribMaker<T>> scheme;

 private:
  // Whether the run read one element per value lies within the stored values.
  bool holdsRun(uint32_t firstIndex, uint32_t count, uint32_t sourceStep) const {
    // The sum is taken in 64 bits so that a large firstIndex cannot wrap into range. With
    // firstIndex 3 and count 5, at least 8 values must be stored.
    return count > 0 && sourceStep == 0x10000 && uint64_t(firstIndex) + count <= values.getSize();
  }
  // Elements beyond the stored ones read the default value.
  const T& valueAt(uint64_t index) const {
    return index < values.getSize() ? values[uint32_t(index)] : defaultValue;
  }
  void copyValues(uint32_t firstIndex, void* dest, uint32_t stride, uint32_t count, uint32_t copies,
                  uint32_t sourceStep) const {
    auto* out = static_cast<uint8_t*>(dest);
    // Positions are 16.16 fixed point, and firstIndex counts steps, not elements: with sourceStep
    // 0x8000 and firstIndex 3 the positions 0x18000, 0x20000 and 0x28000 read elements 1, 2 and 2.
    // A step of 0 reads element 0 throughout.
    uint64_t position = uint64_t(firstIndex) * sourceStep;
    for (uint32_t i = 0; i < count; ++i, position += sourceStep) {
      const T& value = valueAt(position >> 16);
      // The stride also separates the copies, so count 2 with 4 copies fills 8 slots.
      for (uint32_t k = 0; k < copies; ++k, out += stride) *reinterpret_cast<T*>(out) = value;
    }
  }
};

// Adds the range of the values stored since the last read, for ordered value types.
template <class T>
class CPSAttribMakerMemory : public CPSAttribMakerMemoryBase<T> {
 public:
  using TTraits = CPSValueTraits<T>;

  T getMinValue() const override {
    return TTraits::HasOrder ? minValue : CPSAttribMaker<T>::getMinValue();
  }
  T getMaxValue() const override {
    return TTraits::HasOrder ? maxValue : CPSAttribMaker<T>::getMaxValue();
  }

 protected:
  void onValueStored() override {
    if constexpr (TTraits::HasOrder) {
      const CPSAttrib<T>& stored = this->values;
      const T& last = stored[stored.getSize() - 1];
      // A sole value restarts the range, dropping bounds left by elements since removed. Otherwise
      // the range only widens: storing 2, 5, 1 gives 1 to 5, and deleting the 5 keeps it so.
      if (stored.getSize() < 2) {
        minValue = maxValue = stored[0];
        return;
      }
      fold(last);
    }
  }
  void onValuesRead() override {
    if constexpr (TTraits::HasOrder) {
      const CPSAttrib<T>& stored = this->values;
      if (stored.empty()) return;
      minValue = maxValue = stored[0];
      for (const T& v : stored) fold(v);
    }
  }

 private:
  // Needs both bounds already seeded from a stored value; otherwise the initial fallback would
  // count as one.
  void fold(const T& v) {
    if (TTraits::less(v, minValue)) minValue = v;
    if (TTraits::less(maxValue, v)) maxValue = v;
  }

  // Before anything is stored: the default value's.
  T minValue = TTraits::fallback();
  T maxValue = TTraits::fallback();
};

}  // namespace FXLIB
