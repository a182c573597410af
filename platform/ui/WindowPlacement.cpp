/*
 * Places top-level windows within the available area of their screen, allowing for the frame the
 * window manager puts round them. ScreenArea and FrameMargins do the measuring;
 * CenterInScreenArea, FillScreenArea and WidenWithinScreenArea move and size a window from those
 * measures. A window that is not framed yet has no frame of its own, so FrameMargins borrows one
 * from another visible window as a guess. FillScreenArea then leaves a FrameWatcher on the window,
 * which fits it once more if the real frame turns out different and then removes itself.
 */
#include "platform/ui/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace ui {

namespace {
// The gap between the outer frame and the client geometry; null when the two rectangles coincide,
// as they do before the window is framed.
QMargins ownFrame(const QWidget& w)
{
    const QRect g = w.geometry(), f = w.frameGeometry();
    return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
}

// Fits a window to the screen area again once it is framed otherwise than guessed; then leaves
// it to the user.
class FrameWatcher : public QObject {
public:
    // Parented to the window, so a watcher whose frame never comes is deleted along with the
    // window.
    FrameWatcher(QWidget& window, const QMargins& guessed) : QObject(&window), window_(window), guessed_(guessed)
    {
        window.installEventFilter(this);
    }
    void setGuess(const QMargins& guessed) { guessed_ = guessed; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // The first of these events that finds a frame ends the watching, so later moves and
        // resizes by the user are left alone; returning false lets the window still get every
        // event.
        if (watched == &window_ && (e->type() == QEvent::Move || e->type() == QEvent::Resize || e->type() == QEvent::Show)
            && window_.isVisible()) {
            const QMargins frame = ownFrame(window_);
            if (!frame.isNull()) {
                window_.removeEventFilter(this);
                deleteLater();
                // A visible framed window gets no new watcher from FillScreenArea, so this refit
                // happens once.
                if (frame != guessed_) FillScreenArea(window_);
            }
        }
        return false;
    }

private:
    QWidget& window_;
    QMargins guessed_;
};
} // namespace

QRect ScreenArea(const QWidget& window)
{
    // A window not yet placed on a screen is measured against the primary screen; with no screen
    // at all the area is empty and the callers do nothing.
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QMargins FrameMargins(const QWidget& window)
{
    if (window.isVisible()) {
        const QMargins own = ownFrame(window);
        if (!own.isNull()) return own;
    }
    // The window it belongs to first: dialogs and main windows are framed alike.
    QList<const QWidget*> others;
    if (const QWidget* p = window.parentWidget()) others << p->window();
    for (const QWidget* w : QApplication::topLevelWidgets()) others << w;
    for (const QWidget* w : std::as_const(others)) {
        // Popups and tooltips have no frame, so their null margins would say nothing.
        if (w == &window || !w->isVisible() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip) continue;
        const QMargins m = ownFrame(*w);
        if (!m.isNull()) return m;
    }
    // Nothing framed to borrow from: callers treat the window as frameless.
    return {};
}

void CenterInScreenArea(QWidget& window)
{
    const QRect s = ScreenArea(window);
    if (s.isEmpty()) return;
    // Centres the outer frame, since move() places a top-level window by its frame; for example,
    // an area 1919 wide and an 800-wide client with 1-pixel sides gives (1919 - 802) / 2 = 558.5,
    // rounded to 559.
    const QSize f = window.size().grownBy(FrameMargins(window));
    const double left = (s.width() - f.width()) / 2.0;
    const double top = (s.height() - f.height()) / 2.0;
    window.move(s.x() + int(std::lround(left)), s.y() + int(std::lround(top)));
}

void FillScreenArea(QWidget& window)
{
    const QRect s = ScreenArea(window);
    if (s.isEmpty()) return;
    const QMargins frame = FrameMargins(window);
    window.resize(s.size().shrunkBy(frame));
    CenterInScreenArea(window);
    if (!window.isVisible() || ownFrame(window).isNull()) {
        // Not framed yet: the guess is checked when it is.
        FrameWatcher* watcher = nullptr;
        // Repeated calls before the frame is known keep one watcher, holding the latest guess.
        for (QObject* c : window.children())
            if (!watcher) watcher = dynamic_cast<FrameWatcher*>(c);
        if (watcher) watcher->setGuess(frame);
        else new FrameWatcher(window, frame);
    }
}

void WidenWithinScreenArea(QWidget& window, int dx)
{
    // Example: area 0 to 1919, 1-pixel frame sides, a 400-wide window at x 1500, dx 200: width
    // 600, outer 602, left clamped from 1400 down to 1318, so the client starts at 1319.
    const QRect s = ScreenArea(window);
    if (dx <= 0 || s.isEmpty()) return;
    const QMargins frame = FrameMargins(window);
    const int width = qMin(window.width() + dx, s.width() - frame.left() - frame.right());
    // Already as wide as the area allows: nothing moves.
    if (width <= window.width()) return;
    const int outer = width + frame.left() + frame.right();
    const int left = qBound(s.left(), window.x() - (width - window.width()) / 2, s.right() + 1 - outer);
    window.setGeometry(QRect(QPoint(left + frame.left(), window.geometry().top()), QSize(width, window.height())));
}

} // namespace ui
