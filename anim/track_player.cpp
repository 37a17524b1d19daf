/*
 * Evaluates the track sets on the channels into the values of the registered animables.
 * Registering, unregistering or changing a channel's set only marks the bindings dirty; the next
 * update with a set on some channel rebuilds them as one group per value, its bindings in channel
 * order. That update then works out the effective times, evaluates each group and lets the
 * animables apply the result. Groups and bindings point at values and tracks owned elsewhere.
 */
#include "anim/track_player.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "anim/animable.h"
#include "anim/track.h"
#include "anim/track_set.h"
#include "util/base/trace.h"

namespace Anim {

CTrackPlayer::CTrackPlayer() = default;

CTrackPlayer::~CTrackPlayer() {
  // An animable may outlive the player; with its owner cleared, its destructor does not call a
  // destroyed player.
  for (CAnimableEntry& entry : animables) entry.animable->owner = nullptr;
}

CTrackPlayer::CChannel& CTrackPlayer::channel(uint32_t n) {
  return const_cast<CChannel&>(static_cast<const CTrackPlayer*>(this)->channel(n));
}

const CTrackPlayer::CChannel& CTrackPlayer::channel(uint32_t n) const {
  if (n >= NumChannels)
    throw std::out_of_range(Util::formatString("track player channel %u does not exist", n));
  return channels[n];
}

void CTrackPlayer::addAnimable(IAnimable* animable, const char* prefix) {
  // An animable asks only its one owner to forget it when it dies: registered twice, or with a
  // second player, it would leave an entry behind pointing at freed memory. A new registration
  // replaces the old one.
  if (animable->owner) animable->owner->removeAnimable(animable);
  bindingsDirty = true;
  animable->owner = this;
  // A null prefix counts as empty. Registering again also moves the animable to the end of the
  // applyValues order.
  animables.push_back({prefix ? prefix : "", animable});
}

void CTrackPlayer::removeAnimable(IAnimable* animable) {
  for (auto it = animables.begin(); it != animables.end(); ++it) {
    if (it->animable != animable) continue;
    animable->owner = nullptr;
    animables.erase(it);
    break;
  }
  // The old groups still point at the animable's values, so they must be rebuilt before the next
  // evaluation.
  bindingsDirty = true;
}

void CTrackPlayer::setChannelTracks(uint32_t n, CTrackSet* set) {
  channel(n).tracks = set;
  bindingsDirty = true;
}

CTrackSet* CTrackPlayer::getChannelTracks(uint32_t n) const { return channel(n).tracks; }
void CTrackPlayer::setChannelTime(uint32_t n, double seconds) { channel(n).wantedTime = seconds; }
double CTrackPlayer::getChannelTime(uint32_t n) const { return channel(n).wantedTime; }
double CTrackPlayer::getChannelEffectiveTime(uint32_t n) const { return channel(n).effectiveTime; }
void CTrackPlayer::setChannelTimestamp(uint32_t n, double timestamp) {
  channel(n).timestamp = timestamp;
}
double CTrackPlayer::getChannelTimestamp(uint32_t n) const { return channel(n).timestamp; }
void CTrackPlayer::setChannelSpeed(uint32_t n, float speed) { channel(n).speed = speed; }
float CTrackPlayer::getChannelSpeed(uint32_t n) const { return channel(n).speed; }
void CTrackPlayer::setChannelWeight(uint32_t n, float weight) { channel(n).weight = weight; }
float CTrackPlayer::getChannelWeight(uint32_t n) const { return channel(n).weight; }

void CTrackPlayer::rebuildBindings() {
  if (!bindingsDirty) return;
  valueGroups.clear();
  valueIndex.clear();
  for (const CAnimableEntry& entry : animables)
    for (uint32_t i = 0; i < entry.animable->getNumValues(); ++i) bindValue(entry, i);
  // The index serves only while groups are built; emptied, it keeps no pointers to values.
  valueIndex.clear();
  bindingsDirty = false;
}

// One binding per channel holding the value's track, plus the default track at the first
// channel that lacks it.
void CTrackPlayer::bindValue(const CAnimableEntry& entry, uint32_t value) {
  IAnimable& animable = *entry.animable;
  const std::string fullName = entry.prefix + animable.getValueName(value);
  bool defaultTaken = false;
  // With sets on channels 0 and 1 and "Cam.Pos" only in the second, channel 0 binds the rest track
  // and channel 1 blends its own track over it.
  for (uint32_t c = 0; c < NumChannels; ++c) {
    const CTrackSet* set = channels[c].tracks;
    if (!set) continue;
    const CTrackBase* track = set->findTrack(fullName);
    CAnimed* target = animable.getValue(value);
    if (!target) continue;
    // Tracks and values are paired by name only; a track of another type would write
    // past the value's holder, so it counts as missing.
    if (track && track->getValueType() != target->getValueType()) {
      Util::debugLog("Track %s does not match the type of the value it names, skipped",
                     fullName.c_str());
      track = nullptr;
    }
    if (!track) {
      if (defaultTaken) continue;
      track = animable.getDefaultTrack(value);
      defaultTaken = true;
      if (!track || track->getValueType() != target->getValueType()) continue;
    }
    appendBinding(target, static_cast<int32_t>(c), track, fullName);
  }
}

void CTrackPlayer::appendBinding(CAnimed* target, int32_t c, const CTrackBase* track,
                                 const std::string& name) {
  auto found = valueIndex.find(target);
  size_t group;
  if (found == valueIndex.end()) {
    // An index rather than a pointer, since push_back may move the groups.
    group = valueGroups.size();
    valueGroups.push_back({{}, target});
    valueIndex[target] = group;
  } else {
    group = found->second;
  }
  valueGroups[group].bindings.push_back({c, track, name});
}

bool CTrackPlayer::anyChannelOn() const {
  for (const CChannel& c : channels)
    if (c.tracks) return true;
  return false;
}

void CTrackPlayer::updateChannelTime(CChannel& c) {
  float start = 0.0f, end = 0.0f, loopStart = 0.0f;
  c.tracks->getTimeRange(start, end, loopStart);
  switch (c.tracks->getMode()) {
    case CTrackSet::ModeClamp:
      c.effectiveTime = std::min(c.wantedTime, static_cast<double>(end));
      break;
    case CTrackSet::ModeLoop: {
      // With a loop from 1 to 3, a wanted time of 6 gives 1 + fmod(5, 2) = 2, and 3 itself wraps
      // to 1. Times up to the loop start pass unchanged, so a lead-in plays once.
      const double span = static_cast<double>(end) - loopStart;
      if (c.wantedTime <= loopStart || span == 0.0)
        // A clip whose loop is empty holds its loop start.
        c.effectiveTime = c.wantedTime <= loopStart ? c.wantedTime : loopStart;
      else
        c.effectiveTime = loopStart + std::fmod(c.wantedTime - loopStart, span);
      break;
    }
    // Another mode value leaves the effective time as it was.
    default:
      break;
  }
}

void CTrackPlayer::update() {
  // Without a set on any channel the values keep their last state, applyValues is not called and a
  // pending rebuild waits.
  if (!anyChannelOn()) return;
  rebuildBindings();
  for (CChannel& c : channels)
    if (c.tracks) updateChannelTime(c);
  for (CValueGroup& group : valueGroups) {
    for (size_t k = 0; k < group.bindings.size(); ++k) {
      const CBinding& b = group.bindings[k];
      const CChannel& c = channels[b.channel];
      const float t = static_cast<float>(c.effectiveTime);
      // The first binding overwrites the last frame's result, so blends do not pile up from frame
      // to frame; its channel's weight is not used.
      if (k == 0)
        b.track->evalInto(t, *group.target);
      else
        b.track->blendInto(t, c.weight, *group.target);
    }
  }
  // Comes after all groups, so that an animable sees its values complete.
  for (CAnimableEntry& entry : animables) entry.animable->applyValues();
}

}  // namespace Anim
