/*
 * Turns the program's arguments into a CDemoOptions, or throws CUsageError at the first one it
 * cannot use. parseCommandLine walks the arguments once: bare words go to readWord, flags to
 * readFlag, and other names are looked up in OptionsWithValue, whose reader checks the text and
 * stores the result. The readers write straight into the options being built, which the caller
 * gets only if nothing threw. The rule that ties two options together is checked after the loop,
 * when the order they came in no longer matters.
 */
#include "demo/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <set>
#include <utility>

#include "demo/frame_picture.h"
#include "demo/occlusion_settings.h"
#include "viewer/window_size.h"

namespace Demo {

namespace {

constexpr long MaxFrames = 1000000;
// Numbers past this are refused as text before any range is looked at.
constexpr long MaxDigitsValue = 999999999;

struct CViewName {
  const char* name;
  int mode;
};
// The digits are second spellings of the same three modes; the refusal in readView names only the
// words.
const CViewName ViewNames[] = {
    {"scene+occlusion", SceneAndOcclusion},
    {"occlusion", OcclusionOnly},
    {"scene", SceneOnly},
    {"0", SceneAndOcclusion},
    {"1", OcclusionOnly},
    {"2", SceneOnly},
};

// A whole decimal number in min..max, nothing before or after it.
bool readNumber(const std::string& text, long min, long max, long& value) {
  // strtol would skip leading blanks and accept a sign, so " 12", "+12" and "-1" are refused here
  // by their first character.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  // strtol reports overflow through errno but never clears it: a stale error would refuse a good
  // number.
  errno = 0;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  // Digits must run to the terminator: "12a" stops at the 'a' and fails. The caller's value is
  // overwritten even when the result is false.
  return errno == 0 && *end == '\0' && value >= min && value <= max;
}

// The same range as the settings file's sizes.
void readSize(const std::string& option, const std::string& text, CDemoOptions& options) {
  // Splits at the first x: "1280x720" gives "1280" and "720", while "1x2x3" leaves "2x3" as the
  // height, which readNumber refuses.
  const size_t x = text.find_first_of("xX");
  long width = 0, height = 0;
  if (x == std::string::npos || !readNumber(text.substr(0, x), 0, MaxDigitsValue, width) ||
      !readNumber(text.substr(x + 1), 0, MaxDigitsValue, height))
    throw CUsageError(option + " takes WIDTHxHEIGHT in pixels, such as 1280x720, not \"" + text +
                      "\"");
  // MaxDigitsValue only bounds the parsing; windowSizeError decides the range, asked side by side
  // so that the message names the wrong one. An empty message means the side is accepted.
  for (const auto& [side, value] :
       {std::pair<const char*, long>{"width", width}, {"height", height}}) {
    const std::string error = Viewer::windowSizeError(option + " " + side, double(value));
    if (!error.empty()) throw CUsageError(error);
  }
  // Reached only when both sides passed, so a size is stored whole or not at all; the digit limit
  // keeps both casts within a 32-bit int.
  options.windowWidth = static_cast<int>(width);
  options.windowHeight = static_cast<int>(height);
}

void readFrames(const std::string& option, const std::string& text, CDemoOptions& options) {
  long frames = 0;
  // The minimum is 1 because parseCommandLine reads a frame count of 0 as --frames not given.
  if (!readNumber(text, 1, MaxFrames, frames))
    throw CUsageError(option + " takes a number of frames from 1 to " + std::to_string(MaxFrames) +
                      ", not \"" + text + "\"");
  options.frames = static_cast<int>(frames);
}

void readPicture(const std::string& option, const std::string& text, CDemoOptions& options) {
  if (!isPictureFile(text))
    throw CUsageError(option + " takes a file ending in .png or .bmp, not \"" + text + "\"");
  options.pictures.push_back(text);
}

void readView(const std::string& option, const std::string& text, CDemoOptions& options) {
  for (const CViewName& view : ViewNames)
    if (text == view.name) {
      options.viewMode = view.mode;
      return;
    }
  throw CUsageError(option + " takes scene+occlusion, occlusion or scene, not \"" + text + "\"");
}

using TReader = void (*)(const std::string&, const std::string&, CDemoOptions&);

struct COptionWithValue {
  const char* name;
  TReader read;
};
// A row here is enough for parseCommandLine to accept an option and for readWord to suggest it;
// usageText has to be extended by hand.
const COptionWithValue OptionsWithValue[] = {
    {"--size", readSize},
    {"--scene",
     [](const std::string& option, const std::string& text, CDemoOptions& options) {
       if (text.empty()) throw CUsageError(option + " takes a scene file");
       options.sceneFile = text;
     }},
    {"--frames", readFrames},
    {"--picture", readPicture},
    {"--view", readView},
};

// The words the viewer takes; any other word is most likely an option typed without its dashes.
const char* const ViewerWords[] = {"ps1_4", "ps2_0", "hwshadow_on", "hwshadow_off", "dumpfiles"};

void readWord(const std::string& word, CDemoOptions& options) {
  for (const char* known : ViewerWords)
    if (word == known) {
      options.words.push_back(word);
      return;
    }
  std::string error = "unknown word \"" + word + "\"";
  const std::string asOption = "--" + word;
  // Flags have no row in OptionsWithValue, so they are spelled out here and must be kept in step
  // with readFlag. Typing "frames" finds "--frames" in the table instead and gets it suggested.
  bool isOption = asOption == "--help" || asOption == "--fullscreen" || asOption == "--verbose" ||
                  asOption == "--trace";
  for (const COptionWithValue& option : OptionsWithValue) isOption |= asOption == option.name;
  if (isOption) error += " (the option is " + asOption + ")";
  throw CUsageError(error);
}

// Options without a value; false for any other.
bool readFlag(const std::string& name, CDemoOptions& options) {
  if (name == "-h" || name == "--help") {
    options.help = true;
  } else if (name == "--fullscreen") {
    options.fullscreen = true;
  } else if (name == "--verbose") {
    options.verbose = true;
  } else if (name == "--trace") {
    options.trace = true;
  } else {
    return false;
  }
  return true;
}

// An option met a second time: refused, as only one of its values could hold.
void noteGiven(const std::string& name, std::set<std::string>& given) {
  // Pictures are collected in a list, so repeating this option loses nothing.
  if (name == "--picture") return;
  // Both spellings share one entry, so "-h --help" counts as given twice.
  const std::string same = name == "-h" ? "--help" : name;
  if (!given.insert(same).second) throw CUsageError(name + " is given twice; give it once");
}

}  // namespace

CDemoOptions parseCommandLine(const std::vector<std::string>& arguments) {
  CDemoOptions options;
  std::set<std::string> given;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The empty test comes first to guard the character access; an empty argument then ends in
    // readWord as an unknown word.
    if (argument.empty() || argument[0] != '-') {
      readWord(argument, options);
      continue;
    }
    const size_t equals = argument.find('=');
    // Without an equals sign the npos length takes the whole argument; "--size=1280x720" gives
    // "--size". Only the first sign splits, so a value may itself contain one.
    const std::string name = argument.substr(0, equals);
    if (equals == std::string::npos && readFlag(name, options)) {
      noteGiven(name, given);
      continue;
    }
    const COptionWithValue* option = nullptr;
    for (const COptionWithValue& candidate : OptionsWithValue)
      if (name == candidate.name) option = &candidate;
    if (!option) {
      // Called only to learn whether the name is a flag: what it sets is lost with the throw that
      // follows.
      if (equals != std::string::npos && readFlag(name, options))
        throw CUsageError(name + " takes no value");
      throw CUsageError("unknown option " + name);
    }
    noteGiven(name, given);
    std::string value;
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      // Advancing i consumes the value, or the loop would read it again as an argument of its own.
      value = arguments[++i];
    } else {
      throw CUsageError(name + " needs a value");
    }
    option->read(name, value, options);
  }
  // Waiting until the loop is done lets --picture stand before or after --frames.
  if (!options.pictures.empty() && options.frames == 0)
    throw CUsageError("--picture needs --frames: it names the picture of a run of frames");
  return options;
}

// DefaultPictureFile is spliced in so that the help follows the constant; the option names, words
// and other defaults are plain text and must be changed along with the tables and readers above.
std::string usageText(const std::string& program) {
  return "usage: " + program +
         " [options] [word]...\n"
         "Runs the occlusion demo in a window; F1 there lists its keys.\n"
         "\n"
         "  -h, --help           print this help and end\n"
         "  --size WIDTHxHEIGHT  the window's size in pixels (the settings give 1280x720)\n"
         "  --fullscreen         start fullscreen (Alt+Enter switches back)\n"
         "  --scene FILE         the scene to show (qarvel.scn beside the program)\n"
         "  --view VIEW          the view to start with: scene+occlusion, occlusion (the\n"
         "                       default) or scene\n"
         "  --frames N           draw N frames with the animation held at its start and\n"
         "                       the panel hidden, save the last one as a picture, and\n"
         "                       end; with no display this runs off-screen\n"
         "  --picture FILE       where --frames saves its picture: a .png or .bmp file,\n"
         "                       " +
         DefaultPictureFile +
         " in the working folder by default;\n"
         "                       given twice, both\n"
         "  --verbose            print the engine's log here too, not only in its file\n"
         "  --trace              log the engine's inner trace too (self-checks, counts\n"
         "                       of objects and caches), here and in the file\n"
         "\n"
         "Words go to the viewer:\n"
         "  dumpfiles            when the demo ends, list the files it read in\n"
         "                       file_list.txt in the working folder, and say where\n"
         "  ps1_4, ps2_0         build the scene's lights and materials for that pixel\n"
         "                       shader model (the settings ask for 3_0): with ps1_4\n"
         "                       the scene's lighting is a little coarser (its vectors\n"
         "                       are not normalised per pixel), with ps2_0 it is as\n"
         "                       with 3_0; the occlusion passes need 3.0 whatever is\n"
         "                       asked, so the occlusion only view does not change\n"
         "  hwshadow_on, hwshadow_off\n"
         "                       hardware shadow maps on or off for lights that cast\n"
         "                       shadow maps; the demo's lamp casts stencil shadows,\n"
         "                       so its picture does not change\n"
         "\n"
         "Each option is given once, --picture as often as there are pictures to save.\n"
         "Exit status: 0 after a normal end, 1 after an error, 2 for a command line it\n"
         "cannot use.\n";
}

}  // namespace Demo
