#pragma once
// One animation clip: tracks under full names "<object>.<value>", the clip's time range and
// its play mode.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "anim/track.h"
#include "util/stream/stream.h"

namespace Anim {

class CTrackSet {
 public:
  enum EMode : int32_t { ModeClamp = 0, ModeLoop = 1 };

  CTrackSet();
  CTrackSet(const CTrackSet&) = delete;
  CTrackSet& operator=(const CTrackSet&) = delete;
  ~CTrackSet();

  void clear();

  CTrackBase* findTrack(const std::string& name) const;
  // prefix ends in '.', as the set stores it.
  bool hasPrefix(const std::string& prefix) const;
  // Enters the name's text up to and including its first '.'.
  void addPrefix(const std::string& trackName);

  // Takes ownership of the track and enters its name's prefix; a track already under the
  // name is replaced.
  void addTrack(const std::string& name, std::unique_ptr<CTrackBase> track);

  // end is the end override unless that is -1.
  void getTimeRange(float& start, float& end, float& loopStart);

  void serial(Util::IMStream& stream);
  // Writing leaves out every track whose prefix is in excludedPrefixes.
  void serial(Util::IMStream& stream, const std::set<std::string>& excludedPrefixes);

  const std::map<std::string, CTrackBase*>& getTracks() const { return tracks; }
  const std::set<std::string>& getPrefixes() const { return prefixes; }

  float getLoopStart() const { return loopStart; }
  void setLoopStart(float t) { loopStart = t; }
  float getEndOverride() const { return endOverride; }
  void setEndOverride(float t) { endOverride = t; }
  int32_t getMode() const { return mode; }
  void setMode(int32_t m) { mode = m; }

 private:
  void resetFields();
  void store(const std::string& name, CTrackBase* track);
  void read(Util::IMStream& stream);
  void write(Util::IMStream& stream, const std::set<std::string>& excludedPrefixes);

  std::map<std::string, CTrackBase*> tracks;
  // Each track once, even when a stream gives one track object several names or a name
  // is given a new track.
  std::set<CTrackBase*> owned;
  std::set<std::string> prefixes;
  bool rangeDirty = true;
  float start = 0.0f;
  float end = 0.0f;
  float loopStart = 0.0f;
  float endOverride = -1.0f;
  int32_t mode = ModeLoop;
};

}  // namespace Anim
