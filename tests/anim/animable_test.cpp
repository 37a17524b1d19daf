/*
 * Checks the index-based view that animatable objects give of their members, and the link between
 * such an object and the player it is registered with. For the first part, one index must select
 * the same member among names, values and default tracks, which the tests compare by address, type
 * code and rest value. For the second, an animable and its player may die in either order, so
 * inner scopes end one before the other and the survivor is then examined.
 */
#include "anim/animable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anim/track_const.h"
#include "anim/track_player.h"

using Anim::CAnimablePos;
using Anim::CAnimablePosTarget;
using Anim::CAnimableTransform;
using Anim::IAnimable;

namespace {

std::vector<std::string> valueNames(const IAnimable& a) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < a.getNumValues(); ++i) names.push_back(a.getValueName(i));
  return names;
}

}  // namespace

TEST(Animables, ValueTables) {
  CAnimablePos pos;
  CAnimablePosTarget camera;
  CAnimableTransform transform;
  EXPECT_EQ(std::vector<std::string>{"Pos"}, valueNames(pos));
  EXPECT_EQ((std::vector<std::string>{"Pos", "TargetPos", "Roll", "FOV"}), valueNames(camera));
  EXPECT_EQ((std::vector<std::string>{"Pos", "Rot", "Scale", "ScaleQuat"}), valueNames(transform));

  EXPECT_EQ(&camera.Pos, camera.getValue(0));
  // The qualified call bypasses virtual dispatch, so this compares the camera's own table with the
  // one it inherits: index 0 must give the same member in both.
  EXPECT_EQ(camera.getValue(0), static_cast<CAnimablePos&>(camera).CAnimablePos::getValue(0));
  EXPECT_EQ(&camera.FOV, camera.getValue(3));
  EXPECT_EQ(&transform.Pos, transform.getValue(0));
  EXPECT_EQ(&transform.Rot, transform.getValue(1));
  EXPECT_EQ(&transform.Scale, transform.getValue(2));
  EXPECT_EQ(&transform.ScaleQuat, transform.getValue(3));
}

TEST(Animables, ValuesAndDefaultTracksHaveMatchingTypes) {
  CAnimablePos pos;
  CAnimablePosTarget camera;
  CAnimableTransform transform;
  const std::vector<uint32_t> cameraTypes = {2, 2, 1, 1};
  const std::vector<uint32_t> transformTypes = {2, 3, 2, 3};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(cameraTypes[i], camera.getValue(i)->getValueType());
    EXPECT_EQ(cameraTypes[i], camera.getDefaultTrack(i)->getValueType());
    EXPECT_EQ(transformTypes[i], transform.getValue(i)->getValueType());
    EXPECT_EQ(transformTypes[i], transform.getDefaultTrack(i)->getValueType());
  }
  // Both classes hand out the very same track object for Pos, so a default track is shared and not
  // for the caller to delete.
  EXPECT_EQ(pos.getDefaultTrack(0), camera.getDefaultTrack(0));

  // The downcasts below are unchecked and depend on the codes compared above: 3 for a quaternion,
  // 2 for a vector, 1 for a float.
  auto rest = [](const IAnimable& a, uint32_t i) { return a.getDefaultTrack(i); };
  EXPECT_EQ(Util::CQuat(1, 0, 0, 0),
            static_cast<Anim::CTrackConstQuat*>(rest(transform, 1))->Value);
  EXPECT_EQ(Util::CVector(1, 1, 1),
            static_cast<Anim::CTrackConstVector*>(rest(transform, 2))->Value);
  EXPECT_EQ(Util::CVector(0, 0, 0),
            static_cast<Anim::CTrackConstVector*>(rest(transform, 0))->Value);
  EXPECT_EQ(0.0f, static_cast<Anim::CTrackConstFloat*>(rest(camera, 3))->Value);
}

TEST(Animables, IndexPastTheTableYieldsNothing) {
  CAnimablePos pos;
  CAnimablePosTarget camera;
  CAnimableTransform transform;
  for (IAnimable* a : std::vector<IAnimable*>{&pos, &camera, &transform}) {
    EXPECT_EQ("", a->getValueName(4));
    EXPECT_EQ(nullptr, a->getDefaultTrack(4));
    EXPECT_EQ(nullptr, a->getValue(4));
  }
  // Index 4 is past even the four-entry tables; CAnimablePos has one entry, so for it 1 is already
  // out of range.
  EXPECT_EQ(nullptr, pos.getValue(1));
}

TEST(Animables, DestroyedAnimableLeavesItsPlayer) {
  Anim::CTrackPlayer player;
  {
    CAnimablePos registered;
    player.addAnimable(&registered, "A.");
    EXPECT_EQ(&player, registered.getOwner());
  }
  // The player no longer lists it: a later registration and removal work on a clean list.
  CAnimablePos other;
  player.addAnimable(&other, "B.");
  player.removeAnimable(&other);
  EXPECT_EQ(nullptr, other.getOwner());

  CAnimablePos unregistered;
  EXPECT_EQ(nullptr, unregistered.getOwner());
}

// Registered again, with the same player or another, an animable keeps one entry in all: its
// destruction then leaves no player pointing at it.
TEST(Animables, ARegistrationAgainReplacesTheLastOne) {
  Anim::CTrackPlayer first, second;
  {
    CAnimablePos twice;
    first.addAnimable(&twice, "A.");
    first.addAnimable(&twice, "A.");
    second.addAnimable(&twice, "B.");
    EXPECT_EQ(&second, twice.getOwner());
  }
  // Both lists are empty again: what is left to remove is only what is added now.
  for (Anim::CTrackPlayer* player : {&first, &second}) {
    // probe is already removed when it dies at the end of each pass. A count of 0 then shows that
    // twice left no entry behind in either player.
    CAnimablePos probe;
    player->addAnimable(&probe, "P.");
    player->removeAnimable(&probe);
    EXPECT_EQ(player->getAnimableCount(), 0u);
  }
}

TEST(Animables, PlayerDestroyedFirstReleasesItsAnimables) {
  // Declared outside the scope to outlive the player; an owner still set afterwards would be a
  // dangling pointer.
  CAnimableTransform transform;
  {
    Anim::CTrackPlayer player;
    player.addAnimable(&transform, "T.");
  }
  EXPECT_EQ(nullptr, transform.getOwner());
}

TEST(Animables, AnimedValueTypeCodes) {
  EXPECT_EQ(1u, Anim::CAnimedFloat().getValueType());
  EXPECT_EQ(2u, Anim::CAnimedVector().getValueType());
  EXPECT_EQ(3u, Anim::CAnimedQuat().getValueType());
}
