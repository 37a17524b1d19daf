#include "platform/gui/dialog_painter.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "platform/gui/dialog.h"

namespace gui {

namespace {

struct Painter {
  ImDrawList& list;
  ImVec2 origin;  // the dialog's location in window pixels

  ImVec2 topLeft(const Rect& r) const { return {origin.x + r.left, origin.y + r.top}; }
  ImVec2 bottomRight(const Rect& r) const { return {origin.x + r.right, origin.y + r.bottom}; }

  static ImU32 colour(ImGuiCol which) { return ImGui::GetColorU32(which); }

  void fill(const Rect& r, ImU32 c, float rounding = 0.0f) {
    list.AddRectFilled(topLeft(r), bottomRight(r), c, rounding);
  }

  // Text vertically centred in the rectangle; horizontally at its left or centred.
  void text(const Rect& r, const std::wstring& wide, bool centred) {
    if (wide.empty()) return;
    const std::string utf8 = narrow(wide);
    const ImVec2 size = ImGui::CalcTextSize(utf8.c_str());
    float x = origin.x + r.left;
    if (centred) x += std::max(0.0f, (r.right - r.left - size.x) * 0.5f);
    const float y = origin.y + r.top + (r.bottom - r.top - size.y) * 0.5f;
    list.AddText({x, y}, colour(ImGuiCol_Text), utf8.c_str());
  }

  // Centred: the panels place wide text boxes partly left of the dialog (x -52, 256 wide) so
  // that their lines sit centred over the controls below; drawn from the left edge they
  // would start off screen.
  void paintStatic(const Static& s) { text(s.bounds(), s.text(), true); }

  void paintButton(const Button& b, bool hovered) {
    const ImGuiCol c = b.isPressed() ? ImGuiCol_ButtonActive
                       : hovered     ? ImGuiCol_ButtonHovered
                                     : ImGuiCol_Button;
    fill(b.bounds(), colour(c), ImGui::GetStyle().FrameRounding);
    text(b.bounds(), b.text(), true);
  }

  void paintCheckBox(const CheckBox& b, bool hovered) {
    const Rect r = b.bounds();
    const int side = std::min(r.bottom - r.top, r.right - r.left);
    const Rect box{r.left, r.top + (r.bottom - r.top - side) / 2, r.left + side,
                   r.top + (r.bottom - r.top - side) / 2 + side};
    fill(box, colour(b.isPressed() ? ImGuiCol_FrameBgActive
                     : hovered     ? ImGuiCol_FrameBgHovered
                                   : ImGuiCol_FrameBg));
    if (b.isChecked()) {
      const int inset = std::max(2, side / 4);
      fill({box.left + inset, box.top + inset, box.right - inset, box.bottom - inset},
           colour(ImGuiCol_CheckMark));
    }
    text({box.right + 4, r.top, r.right, r.bottom}, b.text(), false);
  }

  void paintSlider(const Slider& s, bool active) {
    const Rect r = s.bounds();
    const int h = r.bottom - r.top;
    const int trackH = std::max(2, h / 4);
    const int mid = r.top + h / 2;
    fill({r.left, mid - trackH / 2, r.right, mid - trackH / 2 + trackH}, colour(ImGuiCol_FrameBg));
    const int cx = s.thumbCentre();
    fill({cx - h / 2, r.top, cx - h / 2 + h, r.bottom},
         colour(active ? ImGuiCol_SliderGrabActive : ImGuiCol_SliderGrab),
         ImGui::GetStyle().GrabRounding);
  }

  void paintComboBox(const ComboBox& c, bool hovered) {
    const Rect r = c.bounds();
    fill(r, colour(hovered || c.isOpen() ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg));
    const int h = r.bottom - r.top;
    const Rect arrow{std::max(r.left, r.right - h), r.top, r.right, r.bottom};
    fill(arrow, colour(ImGuiCol_Button));
    list.AddTriangleFilled(
        {origin.x + arrow.left + h * 0.25f, origin.y + r.top + h * 0.35f},
        {origin.x + arrow.right - h * 0.25f, origin.y + r.top + h * 0.35f},
        {origin.x + (arrow.left + arrow.right) * 0.5f, origin.y + r.top + h * 0.7f},
        colour(ImGuiCol_Text));
    text({r.left + 4, r.top, arrow.left, r.bottom}, c.itemText(c.selectedIndex()), false);
  }

  // Drawn last so that it covers the controls below the box.
  void paintOpenList(const ComboBox& c, const Control* hovered, int mouseItem) {
    const Rect bounds = c.listBounds();
    fill(bounds, colour(ImGuiCol_PopupBg));
    for (int i = 0; i < c.itemCount(); ++i) {
      const Rect row{bounds.left, bounds.top + i * c.height(), bounds.right,
                     bounds.top + (i + 1) * c.height()};
      if (i == c.selectedIndex() || (hovered == &c && i == mouseItem))
        fill(row, colour(i == mouseItem ? ImGuiCol_HeaderHovered : ImGuiCol_Header));
      text({row.left + 4, row.top, row.right, row.bottom}, c.itemText(i), false);
    }
  }
};

}  // namespace

void paintDialog(const Dialog& dialog, ImDrawList& drawList) {
  Painter painter{drawList, ImVec2(static_cast<float>(dialog.x()), static_cast<float>(dialog.y()))};
  const ComboBox* open = nullptr;
  for (const auto& owned : dialog.controls()) {
    const Control& c = *owned;
    if (!c.isVisible()) continue;
    const bool hovered = dialog.hovered() == &c;
    switch (c.type()) {
      case ControlType::Static:
        painter.paintStatic(static_cast<const Static&>(c));
        break;
      case ControlType::Button:
        painter.paintButton(static_cast<const Button&>(c), hovered);
        break;
      case ControlType::CheckBox:
        painter.paintCheckBox(static_cast<const CheckBox&>(c), hovered);
        break;
      case ControlType::Slider:
        painter.paintSlider(static_cast<const Slider&>(c), dialog.captured() == &c);
        break;
      case ControlType::ComboBox: {
        const auto& combo = static_cast<const ComboBox&>(c);
        painter.paintComboBox(combo, hovered);
        if (combo.isOpen()) open = &combo;
        break;
      }
    }
  }
  if (open) painter.paintOpenList(*open, dialog.hovered(), dialog.hoveredItem());
}

}  // namespace gui
