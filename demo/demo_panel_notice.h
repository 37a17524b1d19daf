#pragma once
// A short notice over the frame, whether or not the panel shows: what a key or a button of the
// demo could not do (a picture not saved, an address no browser opened), where the user looks
// rather than only in a terminal or the log.
#include <cstdint>
#include <string>

#include "platform/gui/dialog.h"

namespace Demo {

constexpr uint32_t NoticeBacking = 0xFF301010u;
constexpr float NoticeSeconds = 8.0f;

class CNotice {
 public:
  CNotice();
  CNotice(const CNotice&) = delete;
  CNotice& operator=(const CNotice&) = delete;

  // Shown from the next frame on for that long.
  void show(const std::string& text, float seconds = NoticeSeconds);
  bool isShown() const { return secondsLeft > 0.0f; }
  const std::string& getText() const { return text; }

  // Lays the text out in lines that fit the window, at its bottom left, and draws it while
  // it is shown; the time shown runs down by the elapsed time. False when nothing could be
  // drawn.
  bool render(int windowWidth, int windowHeight, float elapsedSeconds);

  gui::Dialog& getDialog() { return dialog; }

 private:
  void layOut(int windowWidth, int windowHeight);
  int widthOf(const std::string& line);

  gui::Dialog dialog;
  std::string text;
  float secondsLeft = 0.0f;
};

}  // namespace Demo
