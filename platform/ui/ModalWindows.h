#pragma once
// Modal windows never leave the program dead: none outlives the window that opened it, and none
// blocks the program while it cannot be seen.
#include <functional>

class QDialog;
class QWindow;

namespace ui {

// Runs the dialog modally, as every modal window of the program runs (dialogs, message boxes,
// file and printer dialogs): should the window it was opened over go meanwhile (closed, hidden,
// deleted, or closed by the guard below), it closes as its close box would (Cancel; a message box
// answers its Escape button), so that the program never waits on a dialog of a window that is
// gone. Returns its result code.
int RunModal(QDialog& dialog);
// The same for a modal window shown without waiting for it: it closes once the window it was
// shown over goes.
void CloseWithOpener(QDialog& window);

// No modal window blocks the program while it cannot be seen and a window it blocks can: one
// minimized alone is shown again; one whose window was taken off the screen from outside (destroyed
// or withdrawn, as a tool may do) is closed as its close box closes it (a message box answers its
// Escape button), for nothing could bring it back; the same for a modal window under another, whose
// dialogs then close with it. Installed once for the program, at start-up.
void GuardModalWindows();
// For tests: whether a window can be seen now (by default: the window system shows it).
void SetWindowSeenTest(std::function<bool(const QWindow&)> seen);

} // namespace ui
