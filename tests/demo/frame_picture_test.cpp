// Where a picture cannot be written, and the notice that says so over the frame.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "demo/demo_panel_notice.h"
#include "demo/frame_picture.h"

namespace {

namespace fs = std::filesystem;

class PictureFileProblem : public testing::Test {
 protected:
  void SetUp() override {
    dir =
        (fs::path(testing::TempDir()) / ("picture_problem_" + std::to_string(::getpid()))).string();
    fs::remove_all(dir);
    fs::create_directories(dir + "/folder.png");
    std::ofstream(dir + "/plain.txt") << "a file, not a folder";
  }
  void TearDown() override {
    std::error_code error;
    fs::permissions(dir + "/locked", fs::perms::owner_all, error);
    fs::remove_all(dir, error);
  }
  std::string dir;
};

TEST_F(PictureFileProblem, NamesWhatTheUserCanMend) {
  struct CCase {
    std::string file;
    std::string problem;  // empty: nothing in the way
  };
  const CCase cases[] = {
      {dir + "/new.png", ""},
      {dir + "/plain.txt", ""},  // an existing file is overwritten
      {dir + "/missing/dir/x.png", "there is no folder " + dir + "/missing/dir"},
      {dir + "/folder.png", dir + "/folder.png is a folder"},
      {dir + "/plain.txt/x.png", dir + "/plain.txt is not a folder"},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Demo::pictureFileProblem(c.file), c.problem);
  }
}

TEST_F(PictureFileProblem, AFolderThatCannotBeWrittenToIsNamedWithTheCause) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes in any folder";
  fs::create_directories(dir + "/locked");
  fs::permissions(dir + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(Demo::pictureFileProblem(dir + "/locked/x.png"),
            "the folder " + dir + "/locked cannot be written to (Permission denied)");
}

// Long texts go in lines that fit the window, bottom left, and the notice goes after its time.
TEST(Notice, FitsItsTextToTheWindowAndGoesAfterItsTime) {
  Demo::CNotice notice;
  EXPECT_FALSE(notice.isShown());
  const std::string text =
      "The frame was not saved: the folder /home/someone/pictures/of/the/demo cannot be written "
      "to (Permission denied)";
  notice.show(text, 1.0f);
  EXPECT_TRUE(notice.isShown());
  notice.render(300, 300, 0.25f);  // no device: laid out, not drawn
  gui::Dialog& dialog = notice.getDialog();
  std::string shown;
  int lines = 0;
  for (const auto& control : dialog.controls()) {
    if (!control->isVisible()) continue;
    ++lines;
    const auto& line = static_cast<const gui::Static&>(*control);
    shown += (shown.empty() ? "" : " ") + gui::narrow(line.text());
    const gui::Rect inked = dialog.paintedBounds(line);
    // The one word longer than the window may run past it; every other line fits.
    if (gui::narrow(line.text()).find("/home") == std::string::npos) {
      EXPECT_LE(inked.right + dialog.x(), 300) << gui::narrow(line.text());
    }
  }
  EXPECT_GT(lines, 1);
  EXPECT_EQ(shown, text);
  EXPECT_GT(dialog.y(), 150) << "at the bottom";
  EXPECT_EQ(dialog.paintedBounds().bottom + dialog.y() <= 300, true);
  EXPECT_TRUE(notice.isShown());
  notice.render(300, 300, 0.8f);
  EXPECT_FALSE(notice.isShown());
}

}  // namespace
