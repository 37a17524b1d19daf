#pragma once
// Turns a dialog's visible controls into Dear ImGui draw commands (shapes and text in window
// pixels), using ImGui's current style colours and font. Needs a current ImGui context inside a
// frame (between NewFrame and Render).
#include "platform/gui/control.h"

struct ImDrawList;
struct ImFont;

namespace gui {

class Dialog;

// Pixels a dialog's backing reaches beyond what it covers.
constexpr int BackingMargin = 6;

void paintDialog(const Dialog& dialog, ImDrawList& drawList);

// What painting the dialog covers with that font, in dialog coordinates (see
// Dialog::paintedBounds). Needs no frame.
Rect paintedBounds(const Dialog& dialog, const ImFont& font, float fontSize);
Rect paintedBounds(const Control& control, const ImFont& font, float fontSize);

}  // namespace gui
