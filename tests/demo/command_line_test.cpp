// The demo program's command line: options, values, the viewer's words, and what is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo/command_line.h"
#include "demo/occlusion_settings.h"

namespace {

using Demo::CDemoOptions;
using Demo::CUsageError;
using Demo::parseCommandLine;

// Parsing the arguments must succeed in each case here. A CUsageError would leave the loop
// uncaught, so googletest would fail the whole test and the cases after it would not run.
TEST(CommandLine, OptionsAndWordsAreRead) {
  struct CCase {
    std::vector<std::string> arguments;
    // A lambda without captures converts to this plain function pointer, so a check sees just the
    // options handed to it.
    void (*check)(const CDemoOptions&);
  };
  const CCase cases[] = {
      {{},
       [](const CDemoOptions& o) {
         EXPECT_FALSE(o.help);
         EXPECT_FALSE(o.verbose);
         EXPECT_FALSE(o.trace);
         // With no --size the width reads as false, which tells "no size given" apart from any
         // accepted size, since those start at 16 pixels.
         EXPECT_FALSE(o.windowWidth);
         EXPECT_FALSE(o.fullscreen);
         EXPECT_EQ(o.sceneFile, "");
         // Zero can stand for "no --frames given" because --frames itself refuses 0 and accepts 1
         // to 1000000.
         EXPECT_EQ(o.frames, 0);
         EXPECT_EQ(o.viewMode, Demo::OcclusionOnly);
         EXPECT_TRUE(o.words.empty());
       }},
      {{"--help"}, [](const CDemoOptions& o) { EXPECT_TRUE(o.help); }},
      {{"ps1_4", "-h"}, [](const CDemoOptions& o) { EXPECT_TRUE(o.help); }},
      {{"--size", "800x450"},
       [](const CDemoOptions& o) {
         EXPECT_EQ(o.windowWidth, 800);
         EXPECT_EQ(o.windowHeight, 450);
       }},
      {{"--size=1920X1080", "--fullscreen"},
       [](const CDemoOptions& o) {
         // The value may follow an equals sign as well as a space, and the separator may be a
         // capital X.
         EXPECT_EQ(o.windowWidth, 1920);
         EXPECT_EQ(o.windowHeight, 1080);
         EXPECT_TRUE(o.fullscreen);
       }},
      {{"--scene", "rooms/hall.scn"},
       [](const CDemoOptions& o) { EXPECT_EQ(o.sceneFile, "rooms/hall.scn"); }},
      {{"--frames", "100", "--picture", "a.png", "--picture=b.BMP", "--view", "scene+occlusion"},
       [](const CDemoOptions& o) {
         EXPECT_EQ(o.frames, 100);
         // --picture may be repeated, unlike the other options that take a value: the files gather
         // in the order given. The ending is matched without regard to case, yet the name keeps
         // its own spelling, so b.BMP stays b.BMP.
         EXPECT_EQ(o.pictures, (std::vector<std::string>{"a.png", "b.BMP"}));
         EXPECT_EQ(o.viewMode, Demo::SceneAndOcclusion);
       }},
      {{"--view=scene"}, [](const CDemoOptions& o) { EXPECT_EQ(o.viewMode, Demo::SceneOnly); }},
      {{"--view", "1"}, [](const CDemoOptions& o) { EXPECT_EQ(o.viewMode, Demo::OcclusionOnly); }},
      // The viewer's words go to it as given.
      {{"ps2_0", "--verbose", "hwshadow_off", "dumpfiles", "ps1_4", "hwshadow_on"},
       [](const CDemoOptions& o) {
         EXPECT_TRUE(o.verbose);
         // --verbose stood between two words and is taken out, while the words keep their order.
         // hwshadow_off and hwshadow_on are both kept: the parser does not settle which of them
         // wins.
         EXPECT_EQ(o.words, (std::vector<std::string>{"ps2_0", "hwshadow_off", "dumpfiles", "ps1_4",
                                                      "hwshadow_on"}));
       }},
      // The log here, and the engine's inner trace with it, apart.
      {{"--trace"},
       [](const CDemoOptions& o) {
         EXPECT_TRUE(o.trace);
         EXPECT_FALSE(o.verbose);
       }},
  };
  for (const CCase& c : cases) {
    std::string line;
    for (const std::string& argument : c.arguments) line += argument + " ";
    SCOPED_TRACE(line);
    c.check(parseCommandLine(c.arguments));
  }
}

TEST(CommandLine, WhatCannotBeUsedIsRefusedNamingIt) {
  struct CCase {
    std::vector<std::string> arguments;
    // A fragment that the message must contain, not the whole of it, so a case can give just the
    // part that matters, such as the quoted value.
    const char* error;
  };
  // Each case should hold a single fault, or another refusal could come first: the bad picture
  // endings are given with --frames because --picture without it is refused too. A value may start
  // with a dash, so -800x600 is refused as a size and not as an unknown option. 15 and 16385 lie
  // one step outside the range of 16 to 16384, while 9999999999, too large for 32 bits, is refused
  // as malformed. Repeating the same size is still a repeat, and -h counts as --help.
  const CCase cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"-x"}, "unknown option -x"},
      {{"--help=yes"}, "--help takes no value"},
      {{"--size"}, "--size needs a value"},
      {{"--size", "800"}, "--size takes WIDTHxHEIGHT in pixels, such as 1280x720, not \"800\""},
      {{"--size", "-800x600"}, "not \"-800x600\""},
      {{"--size", "800x600x2"}, "not \"800x600x2\""},
      {{"--size", "9999999999x600"}, "not \"9999999999x600\""},
      // Sizes out of the range the settings file may give, named as they are.
      {{"--size", "0x600"},
       "--size width = 0 is out of range: window and screen sizes run from 16 to 16384 pixels"},
      {{"--size", "800x15"}, "--size height = 15 is out of range"},
      {{"--size", "16385x600"}, "--size width = 16385 is out of range"},
      {{"--frames", "0"}, "--frames takes a number of frames from 1 to 1000000, not \"0\""},
      {{"--frames", "ten"}, "not \"ten\""},
      {{"--frames", "5", "--picture", "last.jpg"}, "--picture takes a file ending in .png or .bmp"},
      {{"--frames", "5", "--picture", "png"}, "--picture takes a file ending in .png or .bmp"},
      {{"--picture", "last.png"}, "--picture needs --frames"},
      {{"--view", "sideways"},
       "--view takes scene+occlusion, occlusion or scene, not \"sideways\""},
      {{"--scene="}, "--scene takes a scene file"},
      // A stray word is refused as an option is, an option without its dashes named.
      {{"ps3_0"}, "unknown word \"ps3_0\""},
      {{"fullscreen"}, "unknown word \"fullscreen\" (the option is --fullscreen)"},
      {{"--frames", "5", "frames", "5"}, "unknown word \"frames\" (the option is --frames)"},
      {{"help"}, "(the option is --help)"},
      {{"PS2_0"}, "unknown word \"PS2_0\""},
      {{""}, "unknown word \"\""},
      // An option given twice: only one of its values could hold.
      {{"--size", "640x480", "--size", "320x200"}, "--size is given twice; give it once"},
      {{"--size=640x480", "--frames", "2", "--size", "640x480"}, "--size is given twice"},
      {{"--view", "scene", "--view=occlusion"}, "--view is given twice"},
      {{"--frames", "2", "--frames", "3"}, "--frames is given twice"},
      {{"--scene", "a.scn", "--scene", "b.scn"}, "--scene is given twice"},
      {{"--fullscreen", "--fullscreen"}, "--fullscreen is given twice"},
      {{"--verbose", "--verbose"}, "--verbose is given twice"},
      {{"-h", "--help"}, "--help is given twice"},
  };
  for (const CCase& c : cases) {
    std::string line;
    for (const std::string& argument : c.arguments) line += argument + " ";
    SCOPED_TRACE(line);
    try {
      parseCommandLine(c.arguments);
      // Reached when nothing was thrown. ADD_FAILURE does not end the test, so the remaining cases
      // still run.
      ADD_FAILURE() << "taken";
    } catch (const CUsageError& e) {
      // The full message is printed on a mismatch, because the expected fragment alone would not
      // show what was said instead.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(CommandLine, TheUsageNamesEveryOptionAndTheViewersWords) {
  const std::string usage = Demo::usageText("brindlemoor");
  // Searching backwards from position 0 can match only at the very start, so this checks the
  // prefix without scanning the text.
  EXPECT_EQ(usage.rfind("usage: brindlemoor ", 0), 0u);
  for (const char* part :
       {"--help", "--size", "--fullscreen", "--scene", "--view", "--frames", "--picture",
        "--verbose", "--trace", "ps1_4", "ps2_0", "hwshadow_on", "hwshadow_off", "dumpfiles", "F1"})
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  // It fits a terminal.
  size_t start = 0;
  for (size_t end = usage.find('\n'); end != std::string::npos; end = usage.find('\n', start)) {
    // The newline itself is not counted: a line of 80 characters passes and one of 81 fails.
    EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
    // Moves past the newline just found; without the extra one, the next search would find it
    // again and the loop would not end.
    start = end + 1;
  }
}

}  // namespace
