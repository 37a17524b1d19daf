// Track evaluation walks the keys from the first on every call; the player evaluates every
// bound value once per frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "anim/animable.h"
#include "anim/track_linear.h"
#include "anim/track_player.h"
#include "anim/track_sampled.h"
#include "anim/track_set.h"

namespace {

// Times single tracks evaluated directly, and a player driving many transforms from one track set.
// The keyed tracks come from ramp, one key per unit of time, alternating between a and b so that
// neighbouring keys differ. Each benchmark builds its data before the timed loop, which leaves
// only evaluation, or setting the time and updating, in the figure.
template <class T>
std::unique_ptr<Anim::CTrackLinear<T>> ramp(int keys, T a, T b) {
  auto track = std::make_unique<Anim::CTrackLinear<T>>();
  for (int i = 0; i < keys; ++i) {
    typename Anim::CTrackLinear<T>::CKey key;
    key.Time = float(i);
    key.Value = (i & 1) ? b : a;
    track->Keys.push_back(key);
  }
  return track;
}

void linearFloatEvalAtEnd(benchmark::State& state) {
  const int keys = int(state.range(0));
  auto track = ramp<float>(keys, 0.0f, 1.0f);
  // Halfway between the last two keys: with 8 keys, at times 0 to 7, t is 6.5.
  const float t = float(keys) - 1.5f;
  for (auto _ : state) benchmark::DoNotOptimize(track->eval(t));
}
BENCHMARK(linearFloatEvalAtEnd)->Arg(8)->Arg(64)->Arg(512);

void sampledQuatEval(benchmark::State& state) {
  Anim::CTrackSampled<Util::CQuat> track;
  track.Period = 1.0f / 30;
  for (int i = 0; i < 300; ++i)
    track.Samples.push_back(Util::CQuat(float(i) * 0.01f, Util::CVector(0, 0, 1)));
  float t = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(track.eval(t));
    // Wrapping past 9.5 keeps t at or below about 9.513, short of the last sample at 299 / 30,
    // about 9.97.
    t = t > 9.5f ? 0.0f : t + 0.013f;
  }
}
BENCHMARK(sampledQuatEval);

// A scene's worth of transforms, each with a 32-key position and rotation track.
void playerUpdate(benchmark::State& state) {
  const int objects = int(state.range(0));
  Anim::CTrackSet set;
  std::vector<std::unique_ptr<Anim::CAnimableTransform>> transforms;
  Anim::CTrackPlayer player;
  for (int i = 0; i < objects; ++i) {
    const std::string prefix = "Obj" + std::to_string(i) + ".";
    set.addTrack(prefix + "Pos",
                 ramp<Util::CVector>(32, Util::CVector(0, 0, 0), Util::CVector(1, 2, 3)));
    set.addTrack(prefix + "Rot",
                 ramp<Util::CQuat>(32, Util::CQuat(), Util::CQuat(1.0f, Util::CVector(0, 1, 0))));
    transforms.push_back(std::make_unique<Anim::CAnimableTransform>());
    // The player gets a raw pointer while transforms keeps ownership; growing the vector moves the
    // unique_ptrs, not the objects.
    player.addAnimable(transforms.back().get(), prefix.c_str());
  }
  player.setChannelTracks(0, &set);
  double t = 0;
  for (auto _ : state) {
    player.setChannelTime(0, t);
    player.update();
    t += 1.0 / 60;
  }
  // Counts one item per object per update, so rates for 10 and 200 objects compare directly.
  state.SetItemsProcessed(state.iterations() * objects);
}
BENCHMARK(playerUpdate)->Arg(10)->Arg(200);

}  // namespace
