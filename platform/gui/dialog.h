#pragma once
// Stand-in for the sample framework's dialog: a set of controls placed in pixels relative to
// the dialog's location, looked up by id, fed with the window's mouse messages and drawn with
// Dear ImGui through the gfx device of its resource manager.
//
// Input follows the framework: a button is clicked by a press and a release both on it; a check
// box toggles the same way; a slider jumps to the pressed point and follows the drag; a combo
// box opens its list on a press and selects the item pressed in the list. Events are raised
// only by input, never by the setters. Escape closes an open list; no other key is used (no
// focus, no hotkeys), so key messages stay with the camera and the application.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/control.h"
#include "platform/system/message.h"

namespace gui {

class DialogResourceManager;

enum class Event { ButtonClicked, CheckBoxChanged, SliderValueChanged, ComboBoxSelectionChanged };

using EventCallback = void (*)(Event event, int controlId, Control& control, void* userContext);

class Dialog {
 public:
  // Drawn through the process-wide resource manager unless another one is given.
  Dialog();
  explicit Dialog(DialogResourceManager& resources);
  ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  void setCallback(EventCallback callback, void* userContext = nullptr);
  void* userContext() const { return userContext_; }

  // Each returns the new control, or null when the id is already taken.
  Static* addStatic(int id, const std::wstring& text, int x, int y, int width, int height);
  Button* addButton(int id, const std::wstring& text, int x, int y, int width, int height);
  CheckBox* addCheckBox(int id, const std::wstring& text, int x, int y, int width, int height,
                        bool checked = false);
  Slider* addSlider(int id, int x, int y, int width, int height, int min = 0, int max = 100,
                    int value = 50);
  ComboBox* addComboBox(int id, int x, int y, int width, int height);

  // Null when no control has the id, or (typed look-ups) when it is of another kind.
  Control* control(int id) const;
  Static* getStatic(int id) const;  // also finds buttons and check boxes, which carry text
  Button* getButton(int id) const;
  CheckBox* getCheckBox(int id) const;
  Slider* getSlider(int id) const;
  ComboBox* getComboBox(int id) const;
  const std::vector<std::unique_ptr<Control>>& controls() const { return controls_; }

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

  // A backing drawn behind the visible controls and their texts, a few pixels wider, so that
  // they read over any picture (the framework's background colour). Colour as A8R8G8B8; an
  // alpha of 0 (the default) draws none.
  void setBackingColour(std::uint32_t argb) { backingColour_ = argb; }
  std::uint32_t backingColour() const { return backingColour_; }
  // What drawing the dialog covers, in dialog coordinates: the texts of the visible static
  // texts, the rectangles of the other visible controls and their texts, which may run past
  // them, then the backing's margin when there is a backing.
  // Empty (all zero) when nothing is visible or the texts cannot be measured (no resources).
  Rect paintedBounds() const;
  // What drawing one control covers (no backing).
  Rect paintedBounds(const Control& control) const;

  // A window message; true when the dialog used it (the caller then stops routing it).
  bool handleMessage(sys::MessageId message, sys::WParam wParam, sys::LParam lParam);
  bool handleMessage(const sys::Message& message) {
    return handleMessage(message.id, message.wparam, message.lparam);
  }

  // Draws the visible controls. Returns false when nothing could be drawn (no device yet, or
  // the device is lost).
  bool render(float elapsedSeconds);

  // The control under the mouse (for highlighting), or null.
  const Control* hovered() const { return hovered_; }
  // The control holding the mouse between press and release, or null.
  const Control* captured() const { return captured_; }
  // The item of the open combo-box list under the mouse, or -1.
  int hoveredItem() const { return hoveredItem_; }
  // Whether a combo box shows its list; closing it selects nothing.
  bool hasOpenList() const { return openCombo_ != nullptr; }
  void closeOpenList();
  DialogResourceManager& resources() const { return resources_; }

 private:
  friend class Control;
  template <class T, class... Args>
  T* add(int id, Args&&... args);
  void onControlHidden(Control& control);
  // Lets go of the held control without a click.
  void dropCapture();
  void raise(Event event, Control& control);

  Control* hitTest(int dialogX, int dialogY) const;
  bool mouseDown(int dialogX, int dialogY);
  bool mouseUp(int dialogX, int dialogY);
  bool mouseMove(int dialogX, int dialogY);
  bool pressOpenCombo(int dialogX, int dialogY);
  void dragSlider(Slider& slider, int dialogX);

  DialogResourceManager& resources_;
  std::vector<std::unique_ptr<Control>> controls_;
  EventCallback callback_ = nullptr;
  void* userContext_ = nullptr;
  int x_ = 0, y_ = 0, width_ = 250, height_ = 300;
  std::uint32_t backingColour_ = 0;
  Control* hovered_ = nullptr;
  Control* captured_ = nullptr;
  ComboBox* openCombo_ = nullptr;
  int hoveredItem_ = -1;
  bool pressUsed_ = false;
};

}  // namespace gui
