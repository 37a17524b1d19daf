// The demo's scene: written through the engine's serial code, it reads back and writes the
// same bytes again, with every mesh, instance and track the tool made.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "anim/track.h"
#include "engine/instance.h"
#include "engine/linear_layout.h"
#include "engine/model.h"
#include "engine/register_classes.h"
#include "tools/demo_data/scene_writer.h"
#include "util/stream/memory_stream.h"

namespace {

// Scene first, then tracks, in one stream: the test has to read them in the same order. The
// parameter is not const because serial is the same method for writing and reading.
std::vector<uint8_t> bytesOf(DemoData::CDemoScene& demo) {
  Util::CMemoryStream out(true);
  demo.scene->serial(out);
  demo.tracks.serial(out);
  return out.getBuffer();
}

TEST(DemoScene, RoundTripsByteForByte) {
  Engine::registerSceneClasses();
  Anim::registerTrackClasses();
  std::unique_ptr<DemoData::CDemoScene> made = DemoData::buildDemoScene();
  const std::vector<uint8_t> first = bytesOf(*made);

  DemoData::CDemoScene read;
  read.scene = std::make_unique<Engine::CScene>();
  // Layouts and model bank are put in place before serial runs on the new scene.
  read.scene->setInstanceLayout(new Engine::CLinearLayout);
  read.scene->setLightLayout(new Engine::CLinearLayout);
  read.scene->setModelBank(new Engine::CModelBank);
  Util::CMemoryStream in(false);
  in.setBuffer(first);
  read.scene->serial(in);
  read.tracks.serial(in);
  // Nothing may be left over: a reader that stops early would otherwise go unnoticed here.
  EXPECT_EQ(in.getBytesLeft(), 0u);
  EXPECT_EQ(read.scene->getNumInstances(), made->scene->getNumInstances());
  EXPECT_EQ(bytesOf(read), first);

  // Every object is there under its name, and the turning one has its tracks.
  for (const char* name :
       {"room.", "stairs.", "column4.", "arch.", "sponge.", "sponge.1.", "knot.", "blob."}) {
    std::vector<Engine::CInstance*> found;
    read.scene->findInstances(name, found);
    // Exactly one each: "sponge." must not find "sponge.1." as well, though the second name begins
    // with the first.
    EXPECT_EQ(found.size(), 1u) << name;
  }
  EXPECT_TRUE(read.tracks.hasPrefix("knot."));
  ASSERT_NE(read.tracks.findTrack("knot.Rot"), nullptr);
  float start = 0, end = 0, loop = 0;
  read.tracks.getTimeRange(start, end, loop);
  EXPECT_FLOAT_EQ(end, DemoData::TurnSeconds);
}

TEST(DemoScene, CameraFileHoldsEyeThenTarget) {
  const std::string path = testing::TempDir() + "cam_pos.bin";
  DemoData::writeCameraFile(path);
  std::ifstream in(path, std::ios::binary);
  float values[6] = {};
  // Six floats make 24 bytes: the eye in values 0 to 2, the target in 3 to 5, so values[4] is the
  // target's y.
  in.read(reinterpret_cast<char*>(values), sizeof(values));
  ASSERT_EQ(in.gcount(), 24);
  EXPECT_FLOAT_EQ(values[0], DemoData::CameraEye.x);
  EXPECT_FLOAT_EQ(values[2], DemoData::CameraEye.z);
  EXPECT_FLOAT_EQ(values[4], DemoData::CameraLookAt.y);
  // Reading exactly 24 bytes does not run into the end, so peek is needed to show that the file
  // holds no more.
  EXPECT_EQ(in.peek(), EOF);
}

}  // namespace
