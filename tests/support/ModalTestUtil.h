#pragma once
// Windows taken off the screen from outside, as a tool that destroys or withdraws an X window
// does, and a deadline that ends whatever modal window is still open, so that a test which finds
// one left never hangs.
#include <QApplication>
#include <QCoreApplication>
#include <QExposeEvent>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "platform/ui/ModalWindows.h"

namespace testsupport {

// While it lives, the modal guard sees a window taken away as out of sight, as the window system
// reports it; every other window as the platform says.
class WindowsTakenAway {
public:
    WindowsTakenAway()
    {
        ui::GuardModalWindows();
        ui::SetWindowSeenTest([this](const QWindow& w) { return !gone_.contains(&w) && w.isExposed(); });
    }
    ~WindowsTakenAway() { ui::SetWindowSeenTest({}); }
    WindowsTakenAway(const WindowsTakenAway&) = delete;
    WindowsTakenAway& operator=(const WindowsTakenAway&) = delete;

    void takeAway(QWidget& window)
    {
        QWindow* handle = window.windowHandle();
        if (!handle) return;
        gone_.insert(handle);
        QExposeEvent gone{QRegion()};
        QCoreApplication::sendEvent(handle, &gone);
    }

private:
    QSet<const QWindow*> gone_;
};

// From msec after it is made until it goes, closes the top modal window every tenth of a second
// and records the title of each one it had to close.
class ModalDeadline {
public:
    explicit ModalDeadline(int msec)
    {
        sweep_.setInterval(100);
        QObject::connect(&sweep_, &QTimer::timeout, &sweep_, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) return;
            left << modal->windowTitle();
            modal->close();
            if (modal->isVisible()) modal->hide();
        });
        QTimer::singleShot(msec, &sweep_, [this] { sweep_.start(); });
    }

    QStringList left;

private:
    QTimer sweep_;
};

} // namespace testsupport
