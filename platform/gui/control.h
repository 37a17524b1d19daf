#pragma once
// The sample framework's controls: static text, button, check box, slider and combo box.
// A control belongs to one dialog; its position is relative to the dialog's top-left corner
// in pixels (a negative x or y lies left of or above it). Values change through user input
// (which raises the dialog's event) or through the setters here (which raise none).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/types.h"

namespace gui {

class Dialog;

enum class ControlType { Static, Button, CheckBox, Slider, ComboBox };

// Where a static text sits across its rectangle (the framework's element text format). Centred
// text that is wider than its rectangle starts at its left edge; right-aligned text ends at its
// right edge, so a label left of a control can run to the left without reaching the control.
enum class TextAlignment { Centre, Left, Right };

using Rect = sys::Rect;

class Control {
 public:
  virtual ~Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  int id() const { return id_; }
  ControlType type() const { return type_; }

  // A hidden control is neither drawn nor reached by the mouse.
  void setVisible(bool visible);
  bool isVisible() const { return visible_; }

  void setLocation(int x, int y) {
    x_ = x;
    y_ = y;
  }
  void setSize(int width, int height) {
    width_ = width;
    height_ = height;
  }
  int x() const { return x_; }
  int y() const { return y_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // In dialog coordinates.
  Rect bounds() const { return {x_, y_, x_ + width_, y_ + height_}; }

 protected:
  Control(Dialog& dialog, ControlType type, int id, int x, int y, int width, int height);
  Dialog& dialog() const { return dialog_; }

 private:
  Dialog& dialog_;
  ControlType type_;
  int id_;
  int x_, y_, width_, height_;
  bool visible_ = true;
};

class Static : public Control {
 public:
  Static(Dialog& dialog, int id, const std::wstring& text, int x, int y, int width, int height);
  void setText(const std::wstring& text) { text_ = text; }
  // UTF-8 text.
  void setText(const std::string& text);
  const std::wstring& text() const { return text_; }
  void setAlignment(TextAlignment alignment) { alignment_ = alignment; }
  TextAlignment alignment() const { return alignment_; }
  // The text's colour as A8R8G8B8; 0 (the default) draws it in the toolkit's text colour.
  void setTextColour(std::uint32_t argb) { textColour_ = argb; }
  std::uint32_t textColour() const { return textColour_; }

 protected:
  Static(Dialog& dialog, ControlType type, int id, const std::wstring& text, int x, int y,
         int width, int height);

 private:
  std::wstring text_;
  TextAlignment alignment_ = TextAlignment::Centre;
  std::uint32_t textColour_ = 0;
};

class Button : public Static {
 public:
  Button(Dialog& dialog, int id, const std::wstring& text, int x, int y, int width, int height);
  // True while the left button went down on it and has not been released yet.
  bool isPressed() const { return pressed_; }

 protected:
  Button(Dialog& dialog, ControlType type, int id, const std::wstring& text, int x, int y,
         int width, int height);

 private:
  friend class Dialog;
  bool pressed_ = false;
};

class CheckBox : public Button {
 public:
  CheckBox(Dialog& dialog, int id, const std::wstring& text, int x, int y, int width, int height,
           bool checked);
  bool isChecked() const { return checked_; }
  void setChecked(bool checked) { checked_ = checked; }

 private:
  bool checked_;
};

class Slider : public Control {
 public:
  Slider(Dialog& dialog, int id, int x, int y, int width, int height, int min, int max, int value);
  int value() const { return value_; }
  // Clamped to the range.
  void setValue(int value);
  // A reversed range is put in order; the value is clamped into it.
  void setRange(int min, int max);
  int min() const { return min_; }
  int max() const { return max_; }

  // The value under a mouse x in dialog coordinates: the thumb (as wide as the slider is
  // high) is centred on it, so the ends of the range sit half a thumb inside the ends.
  int valueAt(int dialogX) const;
  // Centre of the thumb for the current value, in dialog coordinates.
  int thumbCentre() const;

 private:
  int min_, max_, value_;
};

class ComboBox : public Control {
 public:
  ComboBox(Dialog& dialog, int id, int x, int y, int width, int height);

  void addItem(const std::wstring& text, void* data = nullptr);
  void addItem(const std::string& text, void* data = nullptr);  // UTF-8
  void removeAllItems();
  int itemCount() const { return static_cast<int>(items_.size()); }
  const std::wstring& itemText(int index) const;
  void* itemData(int index) const;

  // -1 while the box is empty. The first item added is selected.
  int selectedIndex() const { return selected_; }
  // Null when nothing is selected.
  void* selectedData() const;
  // Returns false (and changes nothing) for an index out of range.
  bool setSelectedByIndex(int index);

  // The drop-down list below the box, one row per item as high as the box.
  bool isOpen() const { return open_; }
  Rect listBounds() const;
  // The item under a point of the open list in dialog coordinates, or -1.
  int itemAt(int dialogX, int dialogY) const;

 private:
  friend class Dialog;
  struct Item {
    std::wstring text;
    void* data;
  };
  std::vector<Item> items_;
  int selected_ = -1;
  bool open_ = false;
};

// UTF-8 to wide text and back, for the text-taking overloads and for drawing.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& text);

}  // namespace gui
