#pragma once
// The root of the attribute makers: objects that compute one per-element value of type T
// (lifetimes, masses, sizes, colours, orientations) from an input of the element.
#include <cstdint>

#include "fxlib/ps_emitter_info.h"
#include "util/class_registry.h"
#include "util/stream.h"

namespace FXLIB {

class CPSLocated;

// Which element input feeds a maker, and the user parameter read by the user-parameter input.
struct CPSInputType {
  uint32_t type = 0;  // 0: the element's age
  uint32_t userParamIndex = 0;
};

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

  // The maker layer of every maker's record.
  void serial(Util::IMStream& stream) override {
    stream.serialVersion(MakerStreamVersion);
    stream.serial(nbCycles);
  }

  virtual const char* getTypeName() const = 0;
  virtual CPSAttribMaker* clone() const = 0;
  virtual T getFunctorValue(float x) const {
    (void)x;
    return T();
  }
  // Value for an element being created.
  virtual T get(const CPSEmitterInfo& info) = 0;
  // Value for element index of the located.
  virtual T get(CPSLocated* located, uint32_t index) = 0;
  // Writes count values, stride bytes apart, for the elements from firstIndex on, stepping
  // the source by sourceStep (16.16); returns where the values are (dest, or the maker's
  // own storage when mayReturnStorage allows it).
  virtual void* make(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride,
                     uint32_t count, bool mayReturnStorage, uint32_t sourceStep,
                     bool clampAlways) = 0;
  // Each value written four times in a row.
  virtual void make4(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride,
                     uint32_t count, uint32_t sourceStep) = 0;
  // Each value written repeatCount times in a row.
  virtual void makeN(CPSLocated* located, uint32_t firstIndex, void* dest, uint32_t stride,
                     uint32_t count, uint32_t repeatCount, uint32_t sourceStep) = 0;
  virtual T getMinValue() const { return T(); }
  virtual T getMaxValue() const { return T(); }
  virtual bool hasInput() const { return false; }
  virtual void setInput(const CPSInputType& input) { (void)input; }
  virtual CPSInputType getInput() const { return CPSInputType(); }
  virtual bool supportsClamping() const { return false; }
  virtual void setClamp(bool clamp) { (void)clamp; }
  virtual bool isClamped() const { return false; }
  virtual void deleteElement(uint32_t index) { (void)index; }
  virtual void newElement(const CPSEmitterInfo& info) { (void)info; }
  virtual void resize(uint32_t capacity, uint32_t size) {
    (void)capacity;
    (void)size;
  }
  virtual void setColorOrder(uint32_t order) { (void)order; }

  float getNbCycles() const { return nbCycles; }
  void setNbCycles(float cycles) { nbCycles = cycles; }

 protected:
  float nbCycles;
};

}  // namespace FXLIB
