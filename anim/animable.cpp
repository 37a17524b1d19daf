/*
 * Supplies the numbered names, rest tracks and value holders through which the track player drives
 * an object. For each index below getNumValues the player looks up a track under prefix plus name,
 * writes into the holder from getValue and falls back on the default track. All three answers must
 * therefore agree on what an index means, and a default track of another type than its holder is
 * not bound. Rest tracks and name tables are function-local statics, built on first use and shared
 * by all objects of a kind.
 */
#include "anim/animable.h"

#include "anim/track_const.h"
#include "anim/track_player.h"

namespace Anim {

namespace {

// A static, so that the reference handed out stays valid after the call.
const std::string& emptyName() {
  static const std::string name;
  return name;
}

const std::string& nameAt(const std::string* names, uint32_t count, uint32_t i) {
  return i < count ? names[i] : emptyName();
}

// Rest values, shared by every animable of a kind and never owned by a track set.
CTrackConstVector& zeroVectorTrack() {
  static CTrackConstVector track(Util::CVector(0, 0, 0));
  return track;
}

CTrackConstFloat& zeroFloatTrack() {
  static CTrackConstFloat track(0.0f);
  return track;
}

CTrackConstVector& transformPosTrack() {
  static CTrackConstVector track(Util::CVector(0, 0, 0));
  return track;
}

CTrackConstQuat& transformRotTrack() {
  static CTrackConstQuat track(Util::CQuat(0.0f, Util::CVector(1, 0, 0)));
  return track;
}

CTrackConstVector& transformScaleTrack() {
  // Scale rests at one, not zero, in each component.
  static CTrackConstVector track(Util::CVector(1, 1, 1));
  return track;
}

CTrackConstQuat& transformScaleQuatTrack() {
  static CTrackConstQuat track(Util::CQuat(0.0f, Util::CVector(1, 0, 0)));
  return track;
}

// Built on first use: engine objects may be asked for names during static initialisation.
const std::string* posTargetNames() {
  static const std::string names[] = {"Pos", "TargetPos", "Roll", "FOV"};
  return names;
}

const std::string* transformNames() {
  static const std::string names[] = {"Pos", "Rot", "Scale", "ScaleQuat"};
  return names;
}

}  // namespace

// ---- IAnimable ----

const std::string& IAnimable::getValueName(uint32_t) const { return emptyName(); }

CTrackBase* IAnimable::getDefaultTrack(uint32_t) const { return nullptr; }

CAnimed* IAnimable::getValue(uint32_t) { return nullptr; }

IAnimable::~IAnimable() {
  // Null if never registered, or if the player was destroyed first. The player only compares the
  // pointer and clears the owner, calling no virtual method on this half-destroyed object.
  if (owner) owner->removeAnimable(this);
}

// ---- CAnimablePos ----

const std::string& CAnimablePos::getValueName(uint32_t i) const {
  // The table is shared with the four-value class; the limit of 1 makes index 1 give an empty name
  // instead of "TargetPos".
  return nameAt(posTargetNames(), 1, i);
}

CTrackBase* CAnimablePos::getDefaultTrack(uint32_t i) const {
  return i == 0 ? &zeroVectorTrack() : nullptr;
}

CAnimed* CAnimablePos::getValue(uint32_t i) { return i == 0 ? &Pos : nullptr; }

// ---- CAnimablePosTarget ----

const std::string& CAnimablePosTarget::getValueName(uint32_t i) const {
  return nameAt(posTargetNames(), 4, i);
}

CTrackBase* CAnimablePosTarget::getDefaultTrack(uint32_t i) const {
  switch (i) {
    case 0:
    case 1:
      return &zeroVectorTrack();
    case 2:
    case 3:
      return &zeroFloatTrack();
    default:
      return nullptr;
  }
}

CAnimed* CAnimablePosTarget::getValue(uint32_t i) {
  switch (i) {
    case 0:
      return &Pos;
    case 1:
      return &TargetPos;
    case 2:
      return &Roll;
    case 3:
      return &FOV;
    default:
      return nullptr;
  }
}

// ---- CAnimableTransform ----

const std::string& CAnimableTransform::getValueName(uint32_t i) const {
  return nameAt(transformNames(), 4, i);
}

CTrackBase* CAnimableTransform::getDefaultTrack(uint32_t i) const {
  switch (i) {
    case 0:
      return &transformPosTrack();
    case 1:
      return &transformRotTrack();
    case 2:
      return &transformScaleTrack();
    case 3:
      return &transformScaleQuatTrack();
    default:
      return nullptr;
  }
}

CAnimed* CAnimableTransform::getValue(uint32_t i) {
  switch (i) {
    // Indices follow the name table, not the member order: 0 is Pos although Scale is declared
    // first.
    case 0:
      return &Pos;
    case 1:
      return &Rot;
    case 2:
      return &Scale;
    case 3:
      return &ScaleQuat;
    default:
      return nullptr;
  }
}

}  // namespace Anim
