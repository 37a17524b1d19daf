/*
 * Exercises the audio library through its public calls, using sound files generated in a temporary
 * folder and real waits while streams play. The fixture writes an Ogg and an MP3 file, opens the
 * default device and starts the output before each test, then frees the library after it. The
 * lifecycle tests do without the fixture because they need an uninitialised library or another
 * device. Library state is shared by the whole process and a second init fails, so each test has
 * to leave it freed. Error codes are read directly after the call that failed.
 */
#include "platform/audio/audio.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sound_files.h"

namespace fs = std::filesystem;

namespace {

// A folder of this process's files, removed when the tests end.
struct ScratchFolder {
  fs::path path = fs::path(testing::TempDir()) / "qarvel_audio";
  ScratchFolder() { fs::create_directories(path); }
  ~ScratchFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The folder is created on the first call and removed when static objects are destroyed at exit,
// so all tests in the process share it.
const fs::path& scratch() {
  static const ScratchFolder folder;
  return folder.path;
}

// Keeps the tests silent even where a sound card exists and the environment names no driver.
const bool dummyDriver = ::setenv("SDL_AUDIODRIVER", "dummy", 0) == 0;

void waitMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Tests run with SDL's dummy audio driver: the default device opens and plays in silence.
class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable is set without overwriting, so a driver named from outside stays in force. This
    // checks only that the setenv call succeeded.
    ASSERT_TRUE(dummyDriver);
    ogg = (scratch() / "tone.ogg").string();
    mp3 = (scratch() / "silence.mp3").string();
    soundfiles::writeOggTone(ogg);
    // 40 frames of 1152 samples at 44.1 kHz last about 1.04 s, close to the length of the tone.
    soundfiles::writeSilentMp3(mp3, 40);
    // The device must be open before start can succeed. A failed assertion here keeps the test
    // body from running.
    ASSERT_TRUE(audio::init(audio::DefaultDevice, 44100, 0, nullptr)) << audio::errorGetCode();
    ASSERT_TRUE(audio::start());
  }

  // This runs after a failed test body too, so the next test's init does not fail with
  // ErrorAlready.
  void TearDown() override { audio::free(); }

  std::string ogg;
  std::string mp3;
};

TEST_F(AudioTest, StreamsReportLengthAndAdvanceWhilePlaying) {
  struct Case {
    std::string* path;
    double length;
  };
  const Case cases[] = {{&ogg, 1.0}, {&mp3, 40 * 1152 / 44100.0}};
  for (const Case& c : cases) {
    const audio::Stream stream = audio::streamCreateFile(*c.path, 0, 0, audio::StreamPrescan);
    ASSERT_NE(stream, 0u) << *c.path << " error " << audio::errorGetCode();
    // The tolerance is a little over two MP3 frames, 2 * 1152 / 44100 = 0.052 s.
    EXPECT_NEAR(audio::channelGetLength(stream), c.length, 0.06) << *c.path;
    EXPECT_EQ(audio::channelGetPosition(stream), 0.0);
    ASSERT_TRUE(audio::channelPlay(stream, false));
    EXPECT_EQ(audio::channelIsActive(stream), audio::ChannelState::Playing);
    // The bounds below are wide because the wait and the audio thread are not exact: after about
    // 0.3 s the position must have moved but not reached the end.
    waitMs(300);
    const double position = audio::channelGetPosition(stream);
    EXPECT_GT(position, 0.05) << *c.path;
    EXPECT_LT(position, c.length) << *c.path;
    EXPECT_TRUE(audio::channelStop(stream));
    EXPECT_EQ(audio::channelIsActive(stream), audio::ChannelState::Stopped);
    EXPECT_TRUE(audio::streamFree(stream));
  }
}

TEST_F(AudioTest, StopKeepsThePositionAndRestartGoesBackToTheStart) {
  const audio::Stream stream = audio::streamCreateFile(ogg, 0, 0, 0);
  ASSERT_NE(stream, 0u);
  // The position is set while the stream is stopped, and the play call that follows must keep it.
  ASSERT_TRUE(audio::channelSetPosition(stream, 0.5));
  ASSERT_TRUE(audio::channelPlay(stream, false));
  EXPECT_GE(audio::channelGetPosition(stream), 0.45) << "plays from the position set before";
  ASSERT_TRUE(audio::channelStop(stream));
  const double stoppedAt = audio::channelGetPosition(stream);
  waitMs(100);
  // An exact comparison works here because a stopped stream must not move at all during the wait.
  EXPECT_EQ(audio::channelGetPosition(stream), stoppedAt);
  // With false the stream resumes where it stopped. With true, as below, it goes back to the
  // start.
  ASSERT_TRUE(audio::channelPlay(stream, false));
  EXPECT_GE(audio::channelGetPosition(stream), stoppedAt - 0.05);
  ASSERT_TRUE(audio::channelPlay(stream, true));
  EXPECT_LT(audio::channelGetPosition(stream), 0.2);
  // The tone lasts one second, so 5 s lies past its end and the call is refused.
  EXPECT_FALSE(audio::channelSetPosition(stream, 5.0));
  EXPECT_EQ(audio::errorGetCode(), audio::ErrorPosition);
}

TEST_F(AudioTest, AStreamThatEndsStopsAndPlaysAgainFromTheStart) {
  const std::string shortFile = (scratch() / "short.mp3").string();
  soundfiles::writeSilentMp3(shortFile, 4);  // about 0.1 s
  const audio::Stream stream = audio::streamCreateFile(shortFile, 0, 0, 0);
  ASSERT_NE(stream, 0u);
  ASSERT_TRUE(audio::channelPlay(stream, false));
  // Polls for at most 100 * 20 ms = 2 s, so a stream that does not end fails the check below
  // instead of hanging the test.
  for (int i = 0; i < 100 && audio::channelIsActive(stream) == audio::ChannelState::Playing; ++i)
    waitMs(20);
  EXPECT_EQ(audio::channelIsActive(stream), audio::ChannelState::Stopped);
  // Even without the restart flag, a stream that has run out begins again at the start.
  ASSERT_TRUE(audio::channelPlay(stream, false));
  EXPECT_LT(audio::channelGetPosition(stream), 0.1);
}

TEST_F(AudioTest, PlayingAnotherStreamStopsTheFirstWhereItWas) {
  const audio::Stream first = audio::streamCreateFile(ogg, 0, 0, 0);
  const audio::Stream second = audio::streamCreateFile(mp3, 0, 0, 0);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_NE(first, second);
  ASSERT_TRUE(audio::channelSetPosition(first, 0.4));
  ASSERT_TRUE(audio::channelPlay(first, false));
  ASSERT_TRUE(audio::channelPlay(second, false));
  EXPECT_EQ(audio::channelIsActive(first), audio::ChannelState::Stopped);
  EXPECT_EQ(audio::channelIsActive(second), audio::ChannelState::Playing);
  // The first stream began at 0.4, and the lower bound leaves 0.05 s of slack. A reset to the
  // start would fail it.
  EXPECT_GE(audio::channelGetPosition(first), 0.35);
  EXPECT_TRUE(audio::streamFree(second));
  // Freeing the stream that took over does not make the first one resume.
  EXPECT_EQ(audio::channelIsActive(first), audio::ChannelState::Stopped);
}

TEST_F(AudioTest, AnOffsetStartsTheStreamInsideTheFile) {
  // Not on a frame boundary: the decoder finds the next frame itself.
  const std::uint64_t offset = 20 * soundfiles::Mp3FrameBytes + 100;
  const audio::Stream stream = audio::streamCreateFile(mp3, offset, 0, 0);
  ASSERT_NE(stream, 0u) << audio::errorGetCode();
  EXPECT_LT(audio::channelGetLength(stream), 0.6);
  EXPECT_GT(audio::channelGetLength(stream), 0.4);
  // The third argument limits how many bytes are used: ten frames from the start, about 0.26 s.
  const audio::Stream part = audio::streamCreateFile(mp3, 0, 10 * soundfiles::Mp3FrameBytes, 0);
  ASSERT_NE(part, 0u);
  EXPECT_NEAR(audio::channelGetLength(part), 10 * 1152 / 44100.0, 0.03);
}

TEST_F(AudioTest, BadFilesAndHandlesGiveTheirErrorCodes) {
  const std::string garbage = (scratch() / "garbage.ogg").string();
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // library opens the file.
  std::ofstream(garbage, std::ios::binary) << "this is not a sound file at all, just some text";
  struct Case {
    // Held by value because most of the paths below are temporaries.
    std::string path;
    std::uint64_t offset;
    int error;
  };
  // A folder counts as a file that cannot be opened, and an offset of 1 << 30 lies far beyond the
  // end of the small Ogg file.
  const Case cases[] = {
      {(scratch() / "missing.mp3").string(), 0, audio::ErrorFileOpen},
      {scratch().string(), 0, audio::ErrorFileOpen},
      {garbage, 0, audio::ErrorFileFormat},
      {ogg, 1u << 30, audio::ErrorPosition},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audio::streamCreateFile(c.path, c.offset, 0, 0), 0u) << c.path;
    EXPECT_EQ(audio::errorGetCode(), c.error) << c.path;
  }
  EXPECT_FALSE(audio::channelPlay(12345, false));
  EXPECT_EQ(audio::errorGetCode(), audio::ErrorHandle);
  // 0 is what streamCreateFile returns on failure, so it must be refused as a handle. A position
  // query reports that with -1.
  EXPECT_FALSE(audio::streamFree(0));
  EXPECT_EQ(audio::channelGetPosition(0), -1.0);
  EXPECT_FALSE(audio::init(audio::DefaultDevice, 44100, 0, nullptr));
  EXPECT_EQ(audio::errorGetCode(), audio::ErrorAlready);
}

TEST_F(AudioTest, StoppedOutputRefusesPlayUntilStarted) {
  const audio::Stream stream = audio::streamCreateFile(ogg, 0, 0, 0);
  ASSERT_TRUE(audio::channelPlay(stream, false));
  // Stopping the output also stops the stream that is playing, but its handle stays valid and
  // plays again after start without being reopened.
  ASSERT_TRUE(audio::stop());
  EXPECT_EQ(audio::channelIsActive(stream), audio::ChannelState::Stopped);
  EXPECT_FALSE(audio::channelPlay(stream, false));
  EXPECT_EQ(audio::errorGetCode(), audio::ErrorStart);
  ASSERT_TRUE(audio::start());
  EXPECT_TRUE(audio::channelPlay(stream, false));
}

// There is no fixture here: the first calls need a library that is not initialised. Both init
// calls fail, so nothing has to be freed at the end.
TEST(AudioLifecycleTest, CallsBeforeInitAndBadParametersFail) {
  EXPECT_EQ(audio::streamCreateFile("x.mp3", 0, 0, 0), 0u);
  EXPECT_EQ(audio::errorGetCode(), audio::ErrorInit);
  EXPECT_FALSE(audio::start());
  EXPECT_FALSE(audio::free());
  EXPECT_FALSE(audio::init(7, 44100, 0, nullptr));
  EXPECT_EQ(audio::errorGetCode(), audio::ErrorDevice);
  EXPECT_FALSE(audio::init(audio::DefaultDevice, 0, 0, nullptr));
  EXPECT_EQ(audio::errorGetCode(), audio::ErrorFormat);
}

TEST(AudioLifecycleTest, TheNoSoundDeviceStillPlaysStreams) {
  const std::string file = (scratch() / "nosound.ogg").string();
  soundfiles::writeOggTone(file);
  ASSERT_TRUE(audio::init(audio::NoSoundDevice, 44100, 0, nullptr));
  ASSERT_TRUE(audio::start());
  const audio::Stream stream = audio::streamCreateFile(file, 0, 0, audio::StreamPrescan);
  ASSERT_NE(stream, 0u);
  ASSERT_TRUE(audio::channelPlay(stream, false));
  waitMs(200);
  // The position has to advance with no real output device behind it.
  EXPECT_GT(audio::channelGetPosition(stream), 0.05);
  EXPECT_TRUE(audio::stop());
  EXPECT_TRUE(audio::free());
  // free lets the library start again.
  EXPECT_TRUE(audio::init(audio::NoSoundDevice, 44100, 0, nullptr));
  EXPECT_TRUE(audio::free());
}

// Start-up falls back to the no-sound device when the default one fails; that must work even
// when the environment or the program itself names an audio driver that cannot open, and the
// earlier choice must hold again afterwards.
TEST(AudioLifecycleTest, TheNoSoundDeviceStartsWhateverDriverWasNamed) {
  struct SavedEnvironment {
    // The text is copied because the pointer from getenv may no longer hold once setenv changes
    // the variable. The destructor then restores it even if an assertion leaves the test early.
    std::string value = std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "";
    ~SavedEnvironment() {
      ::setenv("SDL_AUDIODRIVER", value.c_str(), 1);
      // Resetting the hint makes SDL fall back to the environment variable, so the variable is
      // restored first.
      SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    }
  } saved;
  const std::string file = (scratch() / "fallback.ogg").string();
  soundfiles::writeOggTone(file, 0.5);

  for (const bool fromEnvironment : {true, false}) {
    SCOPED_TRACE(fromEnvironment ? "environment" : "program hint");
    if (fromEnvironment) {
      ::setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    } else {
      ::unsetenv("SDL_AUDIODRIVER");
      SDL_ResetHint(SDL_HINT_AUDIODRIVER);
      // SDL refuses a hint of normal priority while the environment variable of the same name is
      // set, so the variable has to be unset before this call.
      ASSERT_TRUE(SDL_SetHint(SDL_HINT_AUDIODRIVER, "no_such_driver"));
    }
    EXPECT_FALSE(audio::init(audio::DefaultDevice, 44100, 0, nullptr));
    EXPECT_EQ(audio::errorGetCode(), audio::ErrorDriver);
    // The failed init leaves nothing to free, so the second attempt follows directly.
    ASSERT_TRUE(audio::init(audio::NoSoundDevice, 44100, 0, nullptr)) << audio::errorGetCode();
    EXPECT_TRUE(audio::start());
    const audio::Stream stream = audio::streamCreateFile(file, 0, 0, audio::StreamPrescan);
    EXPECT_NE(stream, 0u) << audio::errorGetCode();
    EXPECT_TRUE(audio::channelPlay(stream, false));
    EXPECT_TRUE(audio::stop());
    EXPECT_TRUE(audio::free());
    // After free the unusable name must be visible again, which shows that the no-sound start did
    // not replace the caller's choice for good.
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_AUDIODRIVER), "no_such_driver");
  }
}

}  // namespace
