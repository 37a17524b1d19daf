#pragma once
// Objects that expose a fixed, numbered list of named animated values, each with a default
// track holding its rest value, to the track player.
#include <cstdint>
#include <string>

#include "anim/animed.h"

namespace Anim {

class CTrackBase;
class CTrackPlayer;

class IAnimable {
 public:
  IAnimable() = default;
  // A copy is a new, unregistered object.
  IAnimable(const IAnimable&) : owner(nullptr) {}
  IAnimable& operator=(const IAnimable&) { return *this; }

  virtual uint32_t getNumValues() const { return 0; }
  // Names live for the whole run; past the last value, an empty name.
  virtual const std::string& getValueName(uint32_t i) const;
  // Null past the last value.
  virtual CTrackBase* getDefaultTrack(uint32_t i) const;
  virtual CAnimed* getValue(uint32_t i);
  // Unregisters from the player, so that the player never keeps a destroyed animable.
  virtual ~IAnimable();
  // Called by the player after every update.
  virtual void applyValues() {}

  CTrackPlayer* getOwner() const { return owner; }

 private:
  friend class CTrackPlayer;
  CTrackPlayer* owner = nullptr;
};

class CAnimablePos : public IAnimable {
 public:
  uint32_t getNumValues() const override { return 1; }
  const std::string& getValueName(uint32_t i) const override;
  CTrackBase* getDefaultTrack(uint32_t i) const override;
  CAnimed* getValue(uint32_t i) override;

  CAnimedVector Pos;
};

// Cameras and spot lights: a position, a target, a roll and a field of view.
class CAnimablePosTarget : public CAnimablePos {
 public:
  uint32_t getNumValues() const override { return 4; }
  const std::string& getValueName(uint32_t i) const override;
  CTrackBase* getDefaultTrack(uint32_t i) const override;
  CAnimed* getValue(uint32_t i) override;

  CAnimedVector TargetPos;
  CAnimedFloat Roll;
  CAnimedFloat FOV;
};

class CAnimableTransform : public IAnimable {
 public:
  uint32_t getNumValues() const override { return 4; }
  const std::string& getValueName(uint32_t i) const override;
  CTrackBase* getDefaultTrack(uint32_t i) const override;
  CAnimed* getValue(uint32_t i) override;

  // Member order differs from the value order ("Pos", "Rot", "Scale", "ScaleQuat").
  CAnimedVector Scale;
  CAnimedVector Pos;
  CAnimedQuat Rot;
  CAnimedQuat ScaleQuat;
};

}  // namespace Anim
