#include "platform/ui/ModalWindows.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace ui {

namespace {

// Closes a modal window once a window it was opened over goes: its parent's window, the modal
// window in force when it opened (the one that opened it, whatever its parent), else the active one.
class OpenerWatch : public QObject {
public:
    explicit OpenerWatch(QDialog& dialog) : dialog_(&dialog)
    {
        if (QWidget* parent = dialog.parentWidget()) watch(parent->window());
        watch(QApplication::activeModalWidget());
        if (openers_.isEmpty()) watch(QApplication::activeWindow());
    }
    ~OpenerWatch() override
    {
        for (const QPointer<QWidget>& opener : std::as_const(openers_))
            if (opener) opener->removeEventFilter(this);
    }
    OpenerWatch(const OpenerWatch&) = delete;
    OpenerWatch& operator=(const OpenerWatch&) = delete;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Looked at once the hiding is over: a window hidden and shown again in one go stays.
        if (e->type() == QEvent::Hide && !e->spontaneous())
            QMetaObject::invokeMethod(this, &OpenerWatch::check, Qt::QueuedConnection);
        return false;
    }

private:
    void watch(QWidget* opener)
    {
        if (!opener || opener == dialog_ || !opener->isVisible() || openers_.contains(opener)) return;
        openers_ << opener;
        opener->installEventFilter(this);
        connect(opener, &QObject::destroyed, this, &OpenerWatch::check, Qt::QueuedConnection);
    }

    void check()
    {
        if (!dialog_ || !dialog_->isVisible() || closing_) return;
        for (const QPointer<QWidget>& opener : std::as_const(openers_)) {
            if (opener && opener->isVisible()) continue;
            // A window that asks before it closes (unsaved text) keeps the user's say.
            closing_ = true;
            dialog_->close();
            closing_ = false;
            return;
        }
    }

    QPointer<QDialog> dialog_;
    QList<QPointer<QWidget>> openers_;
    bool closing_ = false;
};

std::function<bool(const QWindow&)> g_seen;

bool seen(const QWindow& w) { return g_seen ? g_seen(w) : w.isExposed(); }

// Looks at the modal windows a moment after a window was shown, hidden, exposed or changed
// state, once the window manager has had its say.
class ModalGuard : public QObject {
public:
    ModalGuard()
    {
        m_check.setSingleShot(true);
        m_check.setInterval(300);
        connect(&m_check, &QTimer::timeout, this, &ModalGuard::check);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::Expose:
        case QEvent::WindowStateChange:
        case QEvent::Show:
        case QEvent::Hide:
            if (watched->isWindowType() || (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())) m_check.start();
            break;
        default:
            break;
        }
        return false;
    }

private:
    // Whether a window of the program other than this one is in view.
    static bool othersInView(const QWindow* handle)
    {
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w != handle && w->isVisible() && !(w->windowStates() & Qt::WindowMinimized) && seen(*w)) return true;
        return false;
    }

    void check()
    {
        // Closing a window may run event loops (its dialogs end, it may ask): a look asked for
        // meanwhile comes after this one.
        if (m_checking) {
            m_check.start();
            return;
        }
        m_checking = true;
        QList<QPointer<QWidget>> modals;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->isModal() && w->windowHandle()) modals << w;
        m_seen.removeIf([&](const QPointer<QWidget>& w) { return !w || !modals.contains(w); });
        for (const QPointer<QWidget>& modal : std::as_const(modals)) {
            if (!modal || !modal->isVisible()) continue;    // gone with another meanwhile
            QWindow* handle = modal->windowHandle();
            if (seen(*handle) && !modal->isMinimized()) {
                if (!m_seen.contains(modal)) m_seen << modal;
                continue;
            }
            if (!othersInView(handle)) continue;    // the whole program is out of sight (minimized, another desktop)
            if (modal->isMinimized()) {
                // Minimized alone, the top one blocks the rest unseen; one under it blocks nothing.
                if (modal != QApplication::activeModalWidget()) continue;
                modal->setWindowState(modal->windowState() & ~Qt::WindowMinimized);
                modal->raise();
                modal->activateWindow();
            } else if (m_seen.removeAll(modal) > 0) {
                // Its window is gone from outside while the program still holds it open.
                modal->close();
            }
        }
        m_checking = false;
    }

    QTimer m_check;
    QList<QPointer<QWidget>> m_seen;    // the modal windows seen in view, until they close
    bool m_checking = false;
};
} // namespace

int RunModal(QDialog& dialog)
{
    OpenerWatch watch(dialog);
    return dialog.exec();
}

void CloseWithOpener(QDialog& window)
{
    auto* watch = new OpenerWatch(window);
    QObject::connect(&window, &QObject::destroyed, watch, &QObject::deleteLater);
}

void GuardModalWindows()
{
    static ModalGuard* guard = nullptr;
    if (guard || !qApp) return;
    guard = new ModalGuard;
    guard->setParent(qApp);
    qApp->installEventFilter(guard);
}

void SetWindowSeenTest(std::function<bool(const QWindow&)> seen) { g_seen = std::move(seen); }

} // namespace ui
