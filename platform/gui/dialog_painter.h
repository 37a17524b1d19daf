#pragma once
// Turns a dialog's visible controls into Dear ImGui draw commands (shapes and text in window
// pixels), using ImGui's current style colours and font. Needs a current ImGui context inside a
// frame (between NewFrame and Render).
struct ImDrawList;

namespace gui {

class Dialog;

void paintDialog(const Dialog& dialog, ImDrawList& drawList);

}  // namespace gui
