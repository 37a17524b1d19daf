#pragma once
// Plays up to eight track sets at once, one per channel, on registered animables: each value
// of an animable registered under a prefix is driven by the track named prefix + value name.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Anim {

class CAnimed;
class CTrackBase;
class CTrackSet;
class IAnimable;

class CTrackPlayer {
 public:
  static const uint32_t NumChannels = 8;

  CTrackPlayer();
  CTrackPlayer(const CTrackPlayer&) = delete;
  CTrackPlayer& operator=(const CTrackPlayer&) = delete;
  // Clears the owner of every animable still registered.
  ~CTrackPlayer();

  // Binds the animable's values under an object-name prefix ("Cam." finds "Cam.Pos"); the
  // bindings are rebuilt at the next update. The animable is not owned; it unregisters itself
  // when destroyed. One already registered, here or with another player, moves to this
  // registration.
  void addAnimable(IAnimable* animable, const char* prefix);
  void removeAnimable(IAnimable* animable);
  size_t getAnimableCount() const { return animables.size(); }

  // The set is not owned and must outlive its use on the channel; null switches it off.
  // Channel indices run from 0 to NumChannels - 1.
  void setChannelTracks(uint32_t n, CTrackSet* set);
  CTrackSet* getChannelTracks(uint32_t n) const;
  // The wanted time in seconds, before clamping or looping.
  void setChannelTime(uint32_t n, double seconds);
  double getChannelTime(uint32_t n) const;
  // The time the tracks were last evaluated at.
  double getChannelEffectiveTime(uint32_t n) const;
  void setChannelTimestamp(uint32_t n, double timestamp);
  double getChannelTimestamp(uint32_t n) const;
  void setChannelSpeed(uint32_t n, float speed);
  float getChannelSpeed(uint32_t n) const;
  // How much a later channel's tracks pull the value toward their own (1 fully).
  void setChannelWeight(uint32_t n, float weight);
  float getChannelWeight(uint32_t n) const;

  void rebuildBindings();
  // Once per frame, after the wanted times are set.
  void update();

 private:
  struct CChannel {
    CTrackSet* tracks = nullptr;
    float weight = 1.0f;
    double timestamp = 0.0;
    float speed = 1.0f;
    double wantedTime = 0.0;
    double effectiveTime = 0.0;
  };

  struct CBinding {
    int32_t channel;
    const CTrackBase* track;
    std::string name;
  };

  struct CValueGroup {
    std::vector<CBinding> bindings;
    CAnimed* target;
  };

  struct CAnimableEntry {
    std::string prefix;
    IAnimable* animable;
  };

  CChannel& channel(uint32_t n);
  const CChannel& channel(uint32_t n) const;
  bool anyChannelOn() const;
  void bindValue(const CAnimableEntry& entry, uint32_t value);
  void appendBinding(CAnimed* target, int32_t channel, const CTrackBase* track,
                     const std::string& name);
  void updateChannelTime(CChannel& c);

  CChannel channels[NumChannels];
  bool bindingsDirty = false;
  std::vector<CValueGroup> valueGroups;
  std::map<CAnimed*, size_t> valueIndex;
  std::vector<CAnimableEntry> animables;
};

}  // namespace Anim
