/*
 * Stores a clip's tracks by full name, along with their prefixes, time range and play mode, and
 * moves them to and from streams. Tracks enter through addTrack or read, both of which store the
 * track and enter its prefix. The set owns every track it has stored until clear or destruction.
 * The combined key range is cached and recomputed on the first request after a change.
 */
#include "anim/track_set.h"

#include "util/base/trace.h"
#include "util/base/trace_detail.h"

namespace Anim {

namespace {

const uint32_t kVersionTag = Util::makeTag("vern");
const uint32_t kAnimTag = Util::makeTag("anim");
const uint32_t kVersion = 0;
// A stored pair holds at least a name length and a pointer id.
const uint64_t kMinPairSize = 4 + 8;

// The name's text up to and including its first '.', empty without one.
std::string prefixOf(const std::string& name) {
  // "Cam.Pos" gives "Cam."; with several dots, "A.B.Pos" gives "A.".
  const size_t dot = name.find('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot + 1);
}

}  // namespace

CTrackSet::CTrackSet() = default;

CTrackSet::~CTrackSet() { clear(); }

void CTrackSet::clear() {
  // Goes through owned, not the name map: a track under two names is deleted once, and one whose
  // name was given to another track is still deleted.
  for (CTrackBase* track : owned) delete track;
  owned.clear();
  tracks.clear();
  prefixes.clear();
  resetFields();
}

void CTrackSet::resetFields() {
  rangeDirty = true;
  start = end = loopStart = 0.0f;
  endOverride = -1.0f;
  mode = ModeLoop;
}

CTrackBase* CTrackSet::findTrack(const std::string& name) const {
  auto it = tracks.find(name);
  return it == tracks.end() ? nullptr : it->second;
}

bool CTrackSet::hasPrefix(const std::string& prefix) const { return prefixes.count(prefix) != 0; }

void CTrackSet::addPrefix(const std::string& trackName) {
  const std::string prefix = prefixOf(trackName);
  if (prefix.empty()) {
    Util::debugLog("Can't find prefix for track with name %s", trackName.c_str());
    return;
  }
  prefixes.insert(prefix);
}

void CTrackSet::addTrack(const std::string& name, std::unique_ptr<CTrackBase> track) {
  if (!track) return;
  store(name, track.release());
  addPrefix(name);
  rangeDirty = true;
}

void CTrackSet::store(const std::string& name, CTrackBase* track) {
  owned.insert(track);
  tracks[name] = track;
}

void CTrackSet::getTimeRange(float& outStart, float& outEnd, float& outLoopStart) {
  if (rangeDirty) {
    start = end = 0.0f;
    bool first = true;
    for (const auto& [name, track] : tracks) {
      float s = 0.0f, e = 0.0f;
      track->getTimeRange(s, e);
      // The first track sets the range, so that the initial zeros do not count. Tracks over 2 to 5
      // and 1 to 4 give 1 to 5.
      if (first) {
        start = s;
        end = e;
        first = false;
        continue;
      }
      Util::debugDetail("%s", name.c_str());
      if (s < start) start = s;
      if (e > end) end = e;
    }
    rangeDirty = false;
  }
  outStart = start;
  // The override and loop start are applied outside the cache, so their setters need not mark the
  // range dirty.
  outEnd = endOverride == -1.0f ? end : endOverride;
  outLoopStart = loopStart;
}

void CTrackSet::serial(Util::IMStream& stream) { serial(stream, std::set<std::string>()); }

void CTrackSet::serial(Util::IMStream& stream, const std::set<std::string>& excludedPrefixes) {
  stream.serialTag(kVersionTag);
  stream.serialVersion(kVersion);
  stream.serialTag(kAnimTag);
  if (stream.isReading())
    read(stream);
  else
    write(stream, excludedPrefixes);
  // These fields must follow the tracks: read begins with clear, which would reset them to their
  // defaults.
  stream.serial(loopStart);
  stream.serial(endOverride);
  stream.serial(mode);
  stream.serialTag(kAnimTag);
  rangeDirty = true;
}

void CTrackSet::read(Util::IMStream& stream) {
  clear();
  uint32_t count = 0;
  stream.serial(count);
  stream.checkCount(count, kMinPairSize);
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    stream.serial(name);
    CTrackBase* track = nullptr;
    stream.serialPtr(track);
    // A null track would be evaluated by the player every frame.
    if (!track) {
      Util::debugLog("Track %s has no data, skipped", name.c_str());
      continue;
    }
    store(name, track);
    addPrefix(name);
  }
}

void CTrackSet::write(Util::IMStream& stream, const std::set<std::string>& excludedPrefixes) {
  std::vector<std::pair<std::string, CTrackBase*>> written;
  // Collected first, because the count precedes the pairs in the stream and must not include
  // excluded tracks.
  for (const auto& [name, track] : tracks)
    if (!excludedPrefixes.count(prefixOf(name))) written.emplace_back(name, track);
  uint32_t count = static_cast<uint32_t>(written.size());
  stream.serial(count);
  for (auto& [name, track] : written) {
    stream.serial(name);
    stream.serialPtr(track);
  }
}

}  // namespace Anim
