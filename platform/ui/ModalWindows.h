#pragma once
// Modal windows never leave the program dead.
#include <functional>

class QWindow;

namespace ui {

// No modal window blocks the program while it cannot be seen and a window it blocks can: one
// minimized alone is shown again; one whose window was taken off the screen from outside (destroyed
// or withdrawn, as a tool may do) is closed as its close box closes it (a message box answers its
// Escape button), for nothing could bring it back. Installed once for the program, at start-up.
void GuardModalWindows();
// For tests: whether a window can be seen now (by default: the window system shows it).
void SetWindowSeenTest(std::function<bool(const QWindow&)> seen);

} // namespace ui
