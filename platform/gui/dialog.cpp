/*
 * Owns a set of controls and turns window messages into clicks, drags, selections and the events
 * that report them. handleMessage shifts the mouse position into dialog coordinates and hands it
 * to mouseDown, mouseUp or mouseMove, which look up the target with hitTest and report through
 * raise. Between messages, captured_, openCombo_ and hovered_ point at controls owned by
 * controls_, so hiding a control has to clear them. Drawing and measuring are passed to the
 * resource manager.
 */
#include "platform/gui/dialog.h"

#include "platform/gui/dialog_resource_manager.h"
#include "platform/system/virtual_key.h"

namespace gui {

Dialog::Dialog() : Dialog(dialogResourceManager()) {}

// Keeps a reference, so the resource manager has to outlive the dialog.
Dialog::Dialog(DialogResourceManager& resources) : resources_(resources) {}

Dialog::~Dialog() = default;

// The context pointer is handed back unchanged with each event; a null callback turns events off.
void Dialog::setCallback(EventCallback callback, void* userContext) {
  callback_ = callback;
  userContext_ = userContext;
}

template <class T, class... Args>
T* Dialog::add(int id, Args&&... args) {
  // Ids stay unique because look-ups return the first match, so a second control with the same id
  // could not be reached.
  if (control(id)) return nullptr;
  auto created = std::make_unique<T>(*this, id, std::forward<Args>(args)...);
  // The control lives on the heap, so this pointer stays valid when the vector grows. Callers and
  // the dialog's own captured_, hovered_ and openCombo_ rely on that.
  T* raw = created.get();
  controls_.push_back(std::move(created));
  return raw;
}

Static* Dialog::addStatic(int id, const std::wstring& text, int x, int y, int width, int height) {
  return add<Static>(id, text, x, y, width, height);
}

Button* Dialog::addButton(int id, const std::wstring& text, int x, int y, int width, int height) {
  return add<Button>(id, text, x, y, width, height);
}

CheckBox* Dialog::addCheckBox(int id, const std::wstring& text, int x, int y, int width, int height,
                              bool checked) {
  return add<CheckBox>(id, text, x, y, width, height, checked);
}

Slider* Dialog::addSlider(int id, int x, int y, int width, int height, int min, int max,
                          int value) {
  return add<Slider>(id, x, y, width, height, min, max, value);
}

ComboBox* Dialog::addComboBox(int id, int x, int y, int width, int height) {
  return add<ComboBox>(id, x, y, width, height);
}

Control* Dialog::control(int id) const {
  for (const auto& c : controls_)
    if (c->id() == id) return c.get();
  return nullptr;
}

// Excludes the two kinds that are not derived from Static; the cast holds for the rest because
// Button and CheckBox inherit from it.
Static* Dialog::getStatic(int id) const {
  Control* c = control(id);
  return c && c->type() != ControlType::Slider && c->type() != ControlType::ComboBox
             ? static_cast<Static*>(c)
             : nullptr;
}

Button* Dialog::getButton(int id) const {
  Control* c = control(id);
  return c && (c->type() == ControlType::Button || c->type() == ControlType::CheckBox)
             ? static_cast<Button*>(c)
             : nullptr;
}

CheckBox* Dialog::getCheckBox(int id) const {
  Control* c = control(id);
  return c && c->type() == ControlType::CheckBox ? static_cast<CheckBox*>(c) : nullptr;
}

Slider* Dialog::getSlider(int id) const {
  Control* c = control(id);
  return c && c->type() == ControlType::Slider ? static_cast<Slider*>(c) : nullptr;
}

ComboBox* Dialog::getComboBox(int id) const {
  Control* c = control(id);
  return c && c->type() == ControlType::ComboBox ? static_cast<ComboBox*>(c) : nullptr;
}

// Clears what still points at the control, so that a hidden one can neither be clicked by a later
// release nor keep its list open.
void Dialog::onControlHidden(Control& control) {
  if (hovered_ == &control) hovered_ = nullptr;
  if (captured_ == &control) dropCapture();
  if (openCombo_ == &control) closeOpenList();
}

// Runs the callback synchronously, and the callback may change the dialog, for instance by hiding
// this control. Callers therefore settle their own state before raising.
void Dialog::raise(Event event, Control& control) {
  if (callback_) callback_(event, control.id(), control, userContext_);
}

Control* Dialog::hitTest(int dialogX, int dialogY) const {
  // Later controls are drawn over earlier ones, so they win.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    Control& c = **it;
    // Static texts are passed over, so a wide text box lying over a button does not swallow its
    // clicks.
    if (c.isVisible() && c.type() != ControlType::Static && c.bounds().contains(dialogX, dialogY))
      return &c;
  }
  return nullptr;
}

bool Dialog::handleMessage(sys::MessageId message, sys::WParam wParam, sys::LParam lParam) {
  using sys::MessageId;
  // With the dialog at x 20, a mouse at window x 50 becomes 30 here. Activate and KeyDown do not
  // use these values.
  const int x = sys::xFromLParam(lParam) - x_;
  const int y = sys::yFromLParam(lParam) - y_;
  switch (message) {
    case MessageId::LButtonDown:
      pressUsed_ = mouseDown(x, y);
      return pressUsed_;
    case MessageId::LButtonUp: {
      // The release of a press the dialog used is the dialog's too (a combo box opens on the
      // press and has nothing to do on the release).
      const bool used = mouseUp(x, y) || pressUsed_;
      // Reset so that a later release without a press of the dialog's own is left to others.
      pressUsed_ = false;
      return used;
    }
    case MessageId::MouseMove:
      // A move without the left button while a control is held: the release went elsewhere.
      if (captured_ && !(wParam & sys::MouseKeyLButton)) dropCapture();
      return mouseMove(x, y);
    case MessageId::Activate:
      // The release will not come to this window: drop the press without clicking.
      if (sys::loWord(wParam) == sys::ActivateInactive) dropCapture();
      return false;
    case MessageId::KeyDown:
      // Escape closes an open list, selecting nothing; every other key goes on.
      if (wParam != sys::VkEscape || !openCombo_) return false;
      closeOpenList();
      return true;
    default:
      return false;
  }
}

void Dialog::closeOpenList() {
  if (!openCombo_) return;
  openCombo_->open_ = false;
  openCombo_ = nullptr;
  hoveredItem_ = -1;
}

bool Dialog::pressOpenCombo(int dialogX, int dialogY) {
  // A reference is taken first because closeOpenList clears openCombo_ while the combo is still
  // needed below.
  ComboBox& combo = *openCombo_;
  const int item = combo.itemAt(dialogX, dialogY);
  const bool onBox = combo.bounds().contains(dialogX, dialogY);
  closeOpenList();
  if (item >= 0) {
    // Picking the item that is already selected closes the list without an event.
    const bool changed = item != combo.selected_;
    combo.selected_ = item;
    if (changed) raise(Event::ComboBoxSelectionChanged, combo);
    return true;
  }
  // A press on the box closes the list; a press elsewhere closes it and goes on.
  return onBox;
}

// Buttons and check boxes also lose their pressed look; a slider keeps the value it was last
// dragged to.
void Dialog::dropCapture() {
  if (!captured_) return;
  if (captured_->type() == ControlType::Button || captured_->type() == ControlType::CheckBox)
    static_cast<Button*>(captured_)->pressed_ = false;
  captured_ = nullptr;
}

bool Dialog::mouseDown(int dialogX, int dialogY) {
  dropCapture();  // a press whose release never came
  // With a list open, a press on a button elsewhere closes the list and presses the button at
  // once. A press on the box itself stops here, otherwise the switch below would open the list
  // again.
  if (openCombo_ && pressOpenCombo(dialogX, dialogY)) return true;
  Control* hit = hitTest(dialogX, dialogY);
  if (!hit) return false;
  switch (hit->type()) {
    case ControlType::Button:
    case ControlType::CheckBox:
      static_cast<Button*>(hit)->pressed_ = true;
      captured_ = hit;
      break;
    case ControlType::Slider:
      // Set before dragging, because the drag may raise an event whose handler hides the slider,
      // and the capture must then be there to drop.
      captured_ = hit;
      dragSlider(*static_cast<Slider*>(hit), dialogX);
      break;
    case ControlType::ComboBox: {
      auto* combo = static_cast<ComboBox*>(hit);
      // An empty combo box uses the press but opens nothing.
      if (combo->itemCount() > 0) {
        combo->open_ = true;
        openCombo_ = combo;
      }
      break;
    }
    case ControlType::Static:
      return false;
  }
  return true;
}

bool Dialog::mouseUp(int dialogX, int dialogY) {
  Control* c = captured_;
  if (!c) return false;
  // Released before any event, so a handler already sees no control held.
  captured_ = nullptr;
  if (c->type() == ControlType::Button || c->type() == ControlType::CheckBox) {
    auto* button = static_cast<Button*>(c);
    button->pressed_ = false;
    // Releasing away from the control cancels the click, as users expect.
    if (c->isVisible() && c->bounds().contains(dialogX, dialogY)) {
      if (c->type() == ControlType::CheckBox) {
        auto* box = static_cast<CheckBox*>(c);
        box->setChecked(!box->isChecked());
        raise(Event::CheckBoxChanged, *c);
      } else {
        raise(Event::ButtonClicked, *c);
      }
    }
  }
  // A cancelled click still counts as used, since the press belonged to the dialog.
  return true;
}

bool Dialog::mouseMove(int dialogX, int dialogY) {
  Control* hit = hitTest(dialogX, dialogY);
  // Stored before the slider drag, so that a handler hiding the slider clears it rather than
  // having it overwritten afterwards.
  hovered_ = hit;
  if (captured_ && captured_->type() == ControlType::Slider) {
    dragSlider(*static_cast<Slider*>(captured_), dialogX);
    return true;
  }
  hoveredItem_ = openCombo_ ? openCombo_->itemAt(dialogX, dialogY) : -1;
  if (hoveredItem_ >= 0) {
    // The list lies over other controls, so its combo box replaces whatever hitTest found beneath
    // the mouse.
    hovered_ = openCombo_;
    return true;
  }
  return captured_ != nullptr;
}

void Dialog::dragSlider(Slider& slider, int dialogX) {
  const int value = slider.valueAt(dialogX);
  // Mouse moves that leave the value the same raise no event.
  if (value == slider.value()) return;
  slider.setValue(value);
  raise(Event::SliderValueChanged, slider);
}

bool Dialog::render(float elapsedSeconds) { return resources_.renderDialog(*this, elapsedSeconds); }

Rect Dialog::paintedBounds() const { return resources_.paintedBounds(*this); }

Rect Dialog::paintedBounds(const Control& control) const {
  return resources_.paintedBounds(control);
}

}  // namespace gui
