/*
 * Measures a dialog's controls and draws them as ImGui shapes and texts. TextLayout works out
 * where texts and check box parts land, and Painter draws from those same results, so the painted
 * bounds and the picture agree. paintDialog emits the backing, then the visible controls in the
 * order they were added, then an open list, because later commands cover earlier ones. Rectangles
 * stay in dialog coordinates until Painter adds the dialog's location.
 */
#include "platform/gui/dialog_painter.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/gui/dialog.h"

namespace gui {

namespace {

// Reorders the channels and keeps alpha: 0x80FF0000 becomes red 255, green 0, blue 0, alpha 128.
ImU32 toImColour(uint32_t argb) {
  return IM_COL32((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, argb >> 24);
}

// An empty rectangle counts as nothing rather than as a point. Without this, starting from an
// all-zero area would stretch every result to the dialog's corner at (0, 0).
Rect unite(const Rect& a, const Rect& b) {
  if (a.width() <= 0 || a.height() <= 0) return b;
  if (b.width() <= 0 || b.height() <= 0) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

// Where texts go, measured with one font: painting and the bounds of what painting covers
// place them alike.
struct TextLayout {
  // Held by reference, so a TextLayout must not outlive the font.
  const ImFont& font;
  float size;

  ImVec2 measure(const std::string& utf8) const {
    // FLT_MAX and a wrap width of 0 measure the text unwrapped, so only line breaks in the text
    // itself start new lines.
    ImVec2 extent = font.CalcTextSizeA(size, FLT_MAX, 0.0f, utf8.c_str());
    // Whole pixels, as ImGui's own measure rounds them.
    extent.x = std::floor(extent.x + 0.99999f);
    return extent;
  }

  // Vertically centred in the rectangle; across it as aligned.
  Rect place(const Rect& r, const std::string& utf8, TextAlignment alignment) const {
    const ImVec2 extent = measure(utf8);
    const int width = static_cast<int>(extent.x);
    const int height = static_cast<int>(std::ceil(extent.y));
    int left = r.left;
    // A text 40 wide in a rectangle from 10 to 110 starts at 10 + 60 / 2 = 40. One wider than its
    // rectangle starts at the left edge and runs out on the right.
    if (alignment == TextAlignment::Centre) left += std::max(0, (r.right - r.left - width) / 2);
    // Not clamped, so a text that is too wide runs out on the left here.
    if (alignment == TextAlignment::Right) left = r.right - width;
    // A text 13 high in a rectangle 20 high starts 3 below its top. A taller text gives a negative
    // offset and sticks out above and below.
    const int top = r.top + (r.bottom - r.top - height) / 2;
    return {left, top, left + width, top + height};
  }

  // Smoothed glyphs may touch the pixel beyond the text's box on any side.
  static Rect inked(const Rect& text) {
    return {text.left - 1, text.top - 1, text.right + 1, text.bottom + 1};
  }

  Rect checkBoxSquare(const Rect& r) const {
    // The smaller dimension keeps the square inside the control; it sits at the left and is
    // centred vertically.
    const int side = std::min(r.bottom - r.top, r.right - r.left);
    const int top = r.top + (r.bottom - r.top - side) / 2;
    return {r.left, top, r.left + side, top + side};
  }
  Rect checkBoxLabel(const Rect& r) const {
    // The label begins 4 pixels after the square, for painting and measuring alike.
    return {checkBoxSquare(r).right + 4, r.top, r.right, r.bottom};
  }

  // A static text covers its text alone, which may be narrower or wider than its rectangle;
  // other controls their rectangle, widened by their text where it runs past it.
  Rect covered(const Control& c) const {
    if (c.type() == ControlType::Static) {
      const auto& s = static_cast<const Static&>(c);
      return s.text().empty() ? Rect{} : inked(place(c.bounds(), narrow(s.text()), s.alignment()));
    }
    Rect area = c.bounds();
    if (c.type() == ControlType::Button) {
      const auto& b = static_cast<const Button&>(c);
      if (!b.text().empty())
        area = unite(area, inked(place(area, narrow(b.text()), TextAlignment::Centre)));
    } else if (c.type() == ControlType::CheckBox) {
      const auto& b = static_cast<const CheckBox&>(c);
      if (!b.text().empty())
        area =
            unite(area, inked(place(checkBoxLabel(area), narrow(b.text()), TextAlignment::Left)));
    }
    return area;
  }

  // Leaves out the backing's margin, which paintBacking and paintedBounds add themselves.
  Rect covered(const Dialog& dialog) const {
    Rect area;
    for (const auto& owned : dialog.controls())
      if (owned->isVisible()) area = unite(area, covered(*owned));
    return area;
  }
};

// Emits the draw commands for one dialog. It takes rectangles in dialog coordinates and shifts
// them by origin as they go to the draw list.
struct Painter {
  ImDrawList& list;
  ImVec2 origin;  // the dialog's location in window pixels
  TextLayout layout;

  ImVec2 topLeft(const Rect& r) const { return {origin.x + r.left, origin.y + r.top}; }
  ImVec2 bottomRight(const Rect& r) const { return {origin.x + r.right, origin.y + r.bottom}; }

  static ImU32 colour(ImGuiCol which) { return ImGui::GetColorU32(which); }

  void fill(const Rect& r, ImU32 c, float rounding = 0.0f) {
    list.AddRectFilled(topLeft(r), bottomRight(r), c, rounding);
  }

  void text(const Rect& r, const std::wstring& wide, TextAlignment alignment,
            std::uint32_t argb = 0) {
    // Nothing is emitted for an empty text, just as covered leaves it out of the bounds.
    if (wide.empty()) return;
    const std::string utf8 = narrow(wide);
    const Rect placed = layout.place(r, utf8, alignment);
    // A colour of 0 means the style's text colour; other values are taken as A8R8G8B8, alpha
    // included.
    const ImU32 ink = argb == 0 ? colour(ImGuiCol_Text) : toImColour(argb);
    list.AddText(&layout.font, layout.size, topLeft(placed), ink, utf8.c_str());
  }

  void paintBacking(const Dialog& dialog) {
    const uint32_t argb = dialog.backingColour();
    // Only the alpha byte decides, so a colour such as 0x00FFFFFF draws no backing. paintedBounds
    // tests the same byte, and the two must stay in step.
    if ((argb >> 24) == 0) return;
    const Rect area = layout.covered(dialog);
    if (area.width() <= 0 || area.height() <= 0) return;
    // An area from 10 to 110 is filled from 4 to 116, with corners rounded by the same 6 pixels.
    fill({area.left - BackingMargin, area.top - BackingMargin, area.right + BackingMargin,
          area.bottom + BackingMargin},
         toImColour(argb), static_cast<float>(BackingMargin));
  }

  // Centred by default: the panels place wide text boxes partly left of the dialog (x -52,
  // 256 wide) so that their lines sit centred over the controls below.
  void paintStatic(const Static& s) { text(s.bounds(), s.text(), s.alignment(), s.textColour()); }

  void paintButton(const Button& b, bool hovered) {
    // Pressed wins over hovered, so a held button keeps its pressed colour while the mouse is over
    // it.
    const ImGuiCol c = b.isPressed() ? ImGuiCol_ButtonActive
                       : hovered     ? ImGuiCol_ButtonHovered
                                     : ImGuiCol_Button;
    fill(b.bounds(), colour(c), ImGui::GetStyle().FrameRounding);
    // An edge of its own: a filled box alone reads as a label on a backing of a like colour.
    ImVec4 edge = ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive);
    // Forced opaque, so the outline stays visible where the style makes its button colours
    // translucent.
    edge.w = 1.0f;
    list.AddRect(topLeft(b.bounds()), bottomRight(b.bounds()), ImGui::GetColorU32(edge),
                 ImGui::GetStyle().FrameRounding, 0, 2.0f);
    text(b.bounds(), b.text(), TextAlignment::Centre);
  }

  void paintCheckBox(const CheckBox& b, bool hovered) {
    const Rect r = b.bounds();
    const Rect box = layout.checkBoxSquare(r);
    const int side = box.right - box.left;
    fill(box, colour(b.isPressed() ? ImGuiCol_FrameBgActive
                     : hovered     ? ImGuiCol_FrameBgHovered
                                   : ImGuiCol_FrameBg));
    if (b.isChecked()) {
      // A 20-pixel square gets an inset of 5 and a 10-pixel mark; the minimum of 2 keeps a rim
      // visible on small squares.
      const int inset = std::max(2, side / 4);
      fill({box.left + inset, box.top + inset, box.right - inset, box.bottom - inset},
           colour(ImGuiCol_CheckMark));
    }
    text(layout.checkBoxLabel(r), b.text(), TextAlignment::Left);
  }

  void paintSlider(const Slider& s, bool active) {
    const Rect r = s.bounds();
    const int h = r.bottom - r.top;
    // For a height of 20 the track is 5 thick and runs from 8 to 13 below the top; very low
    // sliders still get 2 pixels.
    const int trackH = std::max(2, h / 4);
    const int mid = r.top + h / 2;
    fill({r.left, mid - trackH / 2, r.right, mid - trackH / 2 + trackH}, colour(ImGuiCol_FrameBg));
    const int cx = s.thumbCentre();
    // The thumb is as wide as the slider is high. Adding h to the left edge, rather than h / 2 to
    // the centre, keeps the full width for odd heights: 21 gives cx - 10 to cx + 11.
    fill({cx - h / 2, r.top, cx - h / 2 + h, r.bottom},
         colour(active ? ImGuiCol_SliderGrabActive : ImGuiCol_SliderGrab),
         ImGui::GetStyle().GrabRounding);
  }

  void paintComboBox(const ComboBox& c, bool hovered) {
    const Rect r = c.bounds();
    fill(r, colour(hovered || c.isOpen() ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg));
    const int h = r.bottom - r.top;
    // A square at the right end, cut at the left edge when the box is narrower than it is high.
    const Rect arrow{std::max(r.left, r.right - h), r.top, r.right, r.bottom};
    fill(arrow, colour(ImGuiCol_Button));
    // Points down: for a height of 20 the upper corners lie 7 below the top, 5 in from either
    // side, and the tip lies 14 below the top.
    list.AddTriangleFilled(
        {origin.x + arrow.left + h * 0.25f, origin.y + r.top + h * 0.35f},
        {origin.x + arrow.right - h * 0.25f, origin.y + r.top + h * 0.35f},
        {origin.x + (arrow.left + arrow.right) * 0.5f, origin.y + r.top + h * 0.7f},
        colour(ImGuiCol_Text));
    text({r.left + 4, r.top, arrow.left, r.bottom}, c.itemText(c.selectedIndex()),
         TextAlignment::Left);
  }

  // Drawn last so that it covers the controls below the box.
  void paintOpenList(const ComboBox& c, const Control* hovered, int mouseItem) {
    const Rect bounds = c.listBounds();
    fill(bounds, colour(ImGuiCol_PopupBg));
    for (int i = 0; i < c.itemCount(); ++i) {
      // Each row is as high as the closed box: with a height of 20, item 2 covers 40 to 60 below
      // the list's top.
      const Rect row{bounds.left, bounds.top + i * c.height(), bounds.right,
                     bounds.top + (i + 1) * c.height()};
      // The selected row stays marked while the mouse is on another one. A mouseItem of -1 matches
      // no row.
      if (i == c.selectedIndex() || (hovered == &c && i == mouseItem))
        fill(row, colour(i == mouseItem ? ImGuiCol_HeaderHovered : ImGuiCol_Header));
      text({row.left + 4, row.top, row.right, row.bottom}, c.itemText(i), TextAlignment::Left);
    }
  }
};

}  // namespace

// Reads the dialog without changing it; hover, capture and open state come from the input handled
// before.
void paintDialog(const Dialog& dialog, ImDrawList& drawList) {
  Painter painter{drawList, ImVec2(static_cast<float>(dialog.x()), static_cast<float>(dialog.y())),
                  TextLayout{*ImGui::GetFont(), ImGui::GetFontSize()}};
  painter.paintBacking(dialog);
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
        // A slider is highlighted while it is held, not while the mouse is merely over it.
        painter.paintSlider(static_cast<const Slider&>(c), dialog.captured() == &c);
        break;
      case ControlType::ComboBox: {
        const auto& combo = static_cast<const ComboBox&>(c);
        painter.paintComboBox(combo, hovered);
        // Remembered rather than drawn here, since controls later in the loop would paint over the
        // list.
        if (combo.isOpen()) open = &combo;
        break;
      }
    }
  }
  if (open) painter.paintOpenList(*open, dialog.hovered(), dialog.hoveredItem());
}

Rect paintedBounds(const Control& control, const ImFont& font, float fontSize) {
  return TextLayout{font, fontSize}.covered(control);
}

Rect paintedBounds(const Dialog& dialog, const ImFont& font, float fontSize) {
  Rect area = TextLayout{font, fontSize}.covered(dialog);
  // Returned before the margin is added; otherwise a dialog with nothing visible would report a 12
  // by 12 area around its origin.
  if (area.width() <= 0 || area.height() <= 0) return {};
  if ((dialog.backingColour() >> 24) != 0)
    area = {area.left - BackingMargin, area.top - BackingMargin, area.right + BackingMargin,
            area.bottom + BackingMargin};
  return area;
}

}  // namespace gui
