/*
 * Keeps the controls' state and does the geometry that turns mouse positions into slider values
 * and list rows, along with the UTF-8 conversions for their text. Control tells its dialog when it
 * is hidden; the other setters change only the control. The protected constructors hand the
 * ControlType up the chain, from CheckBox through Button and Static to Control. Mouse positions
 * must be made relative to the dialog before they reach valueAt or itemAt.
 */
#include "platform/gui/control.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/gui/dialog.h"
#include "platform/system/utf8.h"

namespace gui {

Control::Control(Dialog& dialog, ControlType type, int id, int x, int y, int width, int height)
    : dialog_(dialog), type_(type), id_(id), x_(x), y_(y), width_(width), height_(height) {}

void Control::setVisible(bool visible) {
  // Set before the call, so the dialog already sees the control as hidden. Hiding a hidden control
  // calls the dialog again; showing one does not call it.
  visible_ = visible;
  if (!visible) dialog_.onControlHidden(*this);
}

Static::Static(Dialog& dialog, int id, const std::wstring& text, int x, int y, int width,
               int height)
    : Static(dialog, ControlType::Static, id, text, x, y, width, height) {}

Static::Static(Dialog& dialog, ControlType type, int id, const std::wstring& text, int x, int y,
               int width, int height)
    : Control(dialog, type, id, x, y, width, height), text_(text) {}

void Static::setText(const std::string& text) { text_ = widen(text); }

Button::Button(Dialog& dialog, int id, const std::wstring& text, int x, int y, int width,
               int height)
    : Button(dialog, ControlType::Button, id, text, x, y, width, height) {}

Button::Button(Dialog& dialog, ControlType type, int id, const std::wstring& text, int x, int y,
               int width, int height)
    : Static(dialog, type, id, text, x, y, width, height) {}

CheckBox::CheckBox(Dialog& dialog, int id, const std::wstring& text, int x, int y, int width,
                   int height, bool checked)
    : Button(dialog, ControlType::CheckBox, id, text, x, y, width, height), checked_(checked) {}

Slider::Slider(Dialog& dialog, int id, int x, int y, int width, int height, int min, int max,
               int value)
    : Control(dialog, ControlType::Slider, id, x, y, width, height),
      min_(min),
      max_(max),
      value_(value) {
  // setRange has to run before setValue, because std::clamp needs a lower bound that is not above
  // the upper one. With min 10, max 0 and value 20 the range becomes 0 to 10 and the value 10.
  setRange(min, max);
  setValue(value);
}

void Slider::setValue(int value) { value_ = std::clamp(value, min_, max_); }

void Slider::setRange(int min, int max) {
  min_ = std::min(min, max);
  max_ = std::max(min, max);
  value_ = std::clamp(value_, min_, max_);
}

// Example: x 0, width 100, height 20 and range 0 to 10 leave a span of 80 from 10 to 90, so a
// mouse at 50 gives 0.5 and the value 5. Positions beyond the span clamp to the ends.
int Slider::valueAt(int dialogX) const {
  const int half = height() / 2;
  const int left = x() + half;
  const int span = width() - 2 * half;
  // A slider no wider than its thumb has no travel, and dividing by its span would fail.
  if (span <= 0 || max_ == min_) return min_;
  const double t = std::clamp(static_cast<double>(dialogX - left) / span, 0.0, 1.0);
  return min_ + static_cast<int>(std::lround(t * (static_cast<double>(max_) - min_)));
}

// The inverse of valueAt: in the same example the value 5 puts the centre back at 10 + 40 = 50.
int Slider::thumbCentre() const {
  const int half = height() / 2;
  const int span = std::max(0, width() - 2 * half);
  // An empty range would divide zero by zero below, so the thumb rests at the left end.
  if (max_ == min_) return x() + half;
  const double t = (static_cast<double>(value_) - min_) / (static_cast<double>(max_) - min_);
  return x() + half + static_cast<int>(std::lround(t * span));
}

ComboBox::ComboBox(Dialog& dialog, int id, int x, int y, int width, int height)
    : Control(dialog, ControlType::ComboBox, id, x, y, width, height) {}

void ComboBox::addItem(const std::wstring& text, void* data) {
  items_.push_back({text, data});
  if (selected_ < 0) selected_ = 0;
}

void ComboBox::addItem(const std::string& text, void* data) { addItem(widen(text), data); }

void ComboBox::removeAllItems() {
  items_.clear();
  selected_ = -1;
  // With no rows left, the list is closed as well.
  open_ = false;
}

const std::wstring& ComboBox::itemText(int index) const {
  // Gives the returned reference something lasting to refer to when the index is out of range. A
  // reference to a real item holds only until the items change.
  static const std::wstring none;
  return index >= 0 && index < itemCount() ? items_[index].text : none;
}

void* ComboBox::itemData(int index) const {
  return index >= 0 && index < itemCount() ? items_[index].data : nullptr;
}

void* ComboBox::selectedData() const { return itemData(selected_); }

bool ComboBox::setSelectedByIndex(int index) {
  if (index < 0 || index >= itemCount()) return false;
  selected_ = index;
  return true;
}

Rect ComboBox::listBounds() const {
  const Rect box = bounds();
  // Computed whether or not the list is open: a box from 100 to 120 with three items has its list
  // from 120 to 180.
  return {box.left, box.bottom, box.right, box.bottom + height() * itemCount()};
}

int ComboBox::itemAt(int dialogX, int dialogY) const {
  const Rect list = listBounds();
  // The height check also guards the division below. With the list's top at 120 and rows of 20, y
  // = 145 gives row 1.
  if (!open_ || height() <= 0 || !list.contains(dialogX, dialogY)) return -1;
  return (dialogY - list.top) / height();
}

namespace {
constexpr wchar_t kReplacement = 0xFFFD;
}  // namespace

// Broken sequences become U+FFFD rather than an exception in the middle of drawing.
std::wstring widen(const std::string& utf8) {
  std::wstring out;
  // A character takes at least one byte, so the byte count is enough room.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = 0;
    size_t length = 0;
    // Code points past U+10FFFF and lone surrogates are refused even if they decode. The loop
    // moves on by length alone, so decodeUtf8 must set it to at least 1 for broken input too.
    const bool valid = sys::decodeUtf8(utf8.data() + i, utf8.size() - i, cp, length) &&
                       cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    // One wide character per code point, without surrogate pairs, so this assumes a 32-bit
    // wchar_t.
    out.push_back(valid ? static_cast<wchar_t>(cp) : kReplacement);
    i += length;
  }
  return out;
}

std::string narrow(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    // Where wchar_t is signed, a negative value becomes a huge number here and is replaced by the
    // check below.
    uint32_t cp = static_cast<uint32_t>(wc);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // The lead byte holds the top four bits and two more bytes hold six each: U+20AC becomes E2
      // 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace gui
