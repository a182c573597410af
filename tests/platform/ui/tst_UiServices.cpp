/*
 * Tests the UI service layer: message boxes, modal dialogs, the common file dialog, the printer,
 * the mouse pointer, the document opener, the data folder, theme icons and the guard over modal
 * windows. Most tests run against a ScriptedUi installed as ui::services(). Its queued answers and
 * recorded calls let a test check what was asked without showing anything, and init wipes that
 * record before each test. The production tests install setServices(nullptr) and put the scripted
 * service back afterwards, most of them through a scope guard. These tests show real windows and
 * use single-shot timers to inspect or end a modal window from inside its own event loop.
 */
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QWindow>
#include <QScrollArea>
#include <QTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <optional>

#include "platform/ui/CommonDialog.h"
#include "platform/ui/DataFolder.h"
#include "platform/ui/ModalWindows.h"
#include "platform/ui/ScriptedUi.h"
#include "platform/ui/ThemeIcon.h"
#include "tests/support/ModalTestUtil.h"
#include "tests/support/ProbeIconTheme.h"
#include "tests/support/TestMain.h"

class TestUiServices : public QObject {
    Q_OBJECT
    ui::ScriptedUi& scripted() { return static_cast<ui::ScriptedUi&>(ui::services()); }

private Q_SLOTS:
    // Clearing the scripted record before every test makes the counts of boxes, files, dialogs and
    // prompts below start from zero.
    void init() { scripted().clear(); }

    void msgBoxTitleAndAnswers()
    {
        // Only one answer is queued, so the first MsgBox returns vbNo. The second and third calls
        // find the queue empty and, as the checks expect, get the positive answer their buttons
        // offer: vbOK for style 64 and vbYes for the Yes/No question.
        scripted().boxAnswers.enqueue(ui::vbNo);
        QCOMPARE(ui::MsgBox(QStringLiteral("Delete?"), 36), int(ui::vbNo));
        QCOMPARE(ui::MsgBox(QStringLiteral("Done"), 64, QStringLiteral("Other")), int(ui::vbOK));
        QCOMPARE(ui::MsgBox(QStringLiteral("Sure?"), ui::vbYesNo | ui::vbQuestion), int(ui::vbYes));
        QCOMPARE(scripted().boxes.size(), 3);
        // With no title passed, the box is given "Ferrowyn", while the second call's explicit
        // "Other" is kept.
        QCOMPARE(scripted().boxes.at(0).title, QStringLiteral("Ferrowyn"));
        QCOMPARE(scripted().boxes.at(0).style, 36);
        QCOMPARE(scripted().boxes.at(1).title, QStringLiteral("Other"));
    }

    void modalDialogDrivenByHandler()
    {
        QDialog dlg;
        // With no handler registered for the dialog's class, the scripted ShowModal shows nothing
        // and returns Rejected.
        QCOMPARE(ui::ShowModal(&dlg), int(QDialog::Rejected));
        // Handlers are looked up by class name. The handler receives the dialog itself, may change
        // it, and its return value becomes ShowModal's result.
        scripted().dialogHandlers.insert(QStringLiteral("QDialog"), [](QDialog* d) {
            d->setWindowTitle(QStringLiteral("driven"));
            return int(QDialog::Accepted);
        });
        QCOMPARE(ui::ShowModal(&dlg), int(QDialog::Accepted));
        QCOMPARE(dlg.windowTitle(), QStringLiteral("driven"));
        // Both calls are recorded by class name, whether or not a handler answered them.
        QCOMPARE(scripted().dialogsShown, QStringList({QStringLiteral("QDialog"), QStringLiteral("QDialog")}));
    }

    void commonDialogAnswersAndCancel()
    {
        ui::CommonDialog cd;
        // The filter is a pipe-separated run of description|pattern pairs. qtFilters turns each
        // pair into Qt's "description (patterns)" form. "*.*" becomes "*", a description already
        // carrying its patterns is not given them twice, and "*.csv;*.tab" becomes "(*.csv *.tab)"
        // after "Lists".
        cd.Filter = QStringLiteral("Text (*.txt)|*.txt|All Files (*.*)|*.*|Lists|*.csv;*.tab");
        cd.FileName = QStringLiteral("export.csv");
        QCOMPARE(cd.qtFilters(), QStringList({QStringLiteral("Text (*.txt)"), QStringLiteral("All Files (*)"), QStringLiteral("Lists (*.csv *.tab)")}));
        // Two answers are queued: a path for the save, then an empty string that the open treats
        // as Cancel. On Cancel, ShowOpen returns false, sets Cancelled and leaves FileName at the
        // path the save stored.
        scripted().fileAnswers.enqueue(QStringLiteral("/tmp/a.txt"));
        scripted().fileAnswers.enqueue(QString());
        QVERIFY(cd.ShowSave());
        QCOMPARE(cd.FileName, QStringLiteral("/tmp/a.txt"));
        QVERIFY(!cd.ShowOpen());
        QVERIFY(cd.Cancelled);
        QCOMPARE(cd.FileName, QStringLiteral("/tmp/a.txt"));
        // The first dialog was offered the preset FileName "export.csv", before the answer
        // replaced it.
        QCOMPARE(scripted().files.at(0).fileName, QStringLiteral("export.csv"));
    }

    void printerPrintsToPdfInTests()
    {
        // In tests, ui::Printer() prints to PDF and returns the same object on every call.
        QCOMPARE(ui::Printer().outputFormat(), QPrinter::PdfFormat);
        QCOMPARE(&ui::Printer(), &ui::Printer());
    }

    void productionPointerDoesNotStack()
    {
        // The scripted service is kept so that it can be reinstalled at the end.
        ui::UiServices* scriptedServices = &ui::services();
        ui::setServices(nullptr);
        // Two hourglass calls followed by a single vbArrow switch the cursor shape, and a single
        // vbDefault leaves no override cursor at all. If each call pushed its own override cursor,
        // one vbDefault would leave a cursor still set and the check would fail.
        ui::SetMousePointer(ui::vbHourglass);
        ui::SetMousePointer(ui::vbHourglass);
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        ui::SetMousePointer(ui::vbArrow);
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::ArrowCursor);
        ui::SetMousePointer(ui::vbDefault);
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QCOMPARE(ui::GetMousePointer(), int(ui::vbDefault));
        ui::setServices(scriptedServices);
    }

    // A production box fits its screen: a text too long for it scrolls, its buttons in view; a
    // short one is a plain box.
    void productionBoxFitsTheScreen_data()
    {
        // The text has `lines` lines in all, and scrolls says whether the box must put them in a
        // scroll area. Three lines fit as a plain box, while 200 lines must scroll, both for a
        // critical notice and for a Yes/No question.
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("style");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("short") << 3 << int(ui::vbCritical) << false;
        QTest::newRow("a long list") << 200 << int(ui::vbCritical) << true;
        QTest::newRow("a long question") << 200 << int(ui::vbYesNo + ui::vbQuestion) << true;
    }

    // MsgBox blocks in the modal box's event loop, so the zero-delay timer runs inside that loop.
    // It reads the geometry, checks the scroll area and the buttons, saves a screenshot, then
    // clicks the first button so that MsgBox returns.
    void productionBoxFitsTheScreen()
    {
        QFETCH(int, lines);
        QFETCH(int, style);
        QFETCH(bool, scrolls);
        // One heading line plus lines-1 recipient lines gives exactly `lines` lines.
        QStringList text{QStringLiteral("These 45 recipients were skipped:")};
        for (int i = 1; i < lines; ++i) text << QStringLiteral("recipient%1@example.net: 550 5.1.1 No such user").arg(i);
        ui::UiServices* scriptedServices = &ui::services();
        ui::setServices(nullptr);
        // The guard reinstalls the scripted service even when a QVERIFY returns early.
        const auto restore = qScopeGuard([&] { ui::setServices(scriptedServices); });
        QWidget owner;
        owner.resize(300, 200);
        // A shown, active owner window gives the production box a window to open over.
        owner.show();
        QApplication::setActiveWindow(&owner);
        QRect frame, area;
        bool scrolled = false, buttonsShown = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            frame = box->frameGeometry();
            area = box->screen()->availableGeometry();
            // The text shown in it, not only moved there.
            const auto* scroll = box->findChild<QScrollArea*>();
            // A scroll area counts only if both it and its inner widget are visible, so text
            // merely reparented into a hidden area does not pass.
            scrolled = scroll && scroll->isVisible() && scroll->widget() && scroll->widget()->isVisible();
            buttonsShown = !box->buttons().isEmpty();
            for (QAbstractButton* b : box->buttons()) {
                // The button's rectangle is mapped into box coordinates and must lie inside
                // box->rect(). A button pushed past the box's edge by long text therefore fails.
                const QRect r(b->mapTo(box, QPoint(0, 0)), b->size());
                buttonsShown = buttonsShown && b->isVisible() && box->rect().contains(r);
            }
            testsupport::SaveShot(box, QStringLiteral("message-box-%1-lines").arg(lines));
            // Clicking the first button ends the box's loop, so MsgBox returns and the checks
            // below run.
            box->buttons().first()->click();
        });
        ui::MsgBox(text.join(QLatin1Char('\n')), style);
        QVERIFY(!frame.isEmpty());
        // The whole frame must lie within the screen's available geometry. The failure message
        // gives its size and position.
        QVERIFY2(area.contains(frame), qPrintable(QStringLiteral("%1x%2 at %3,%4").arg(frame.width()).arg(frame.height()).arg(frame.x()).arg(frame.y())));
        QCOMPARE(scrolled, scrolls);
        QVERIFY(buttonsShown);
    }

    // Unless the caller keeps silent, a file that could not be opened, at once or when the opener
    // ends, is told with its name and the reason.
    void openFailureIsToldUnlessSilent()
    {
        const QString path = QStringLiteral("/data/report.pdf");
        // The notice ends in two spaces, after which the reason is appended.
        const QString told = QStringLiteral("The file /data/report.pdf could not be opened.  ");
        // With openDocumentResult false, the scripted opener refuses at once. Silent suppresses
        // the box, and the default call shows one critical box holding the path and
        // openDocumentReason.
        scripted().openDocumentResult = false;
        QVERIFY(!ui::OpenDocument(path, ui::OpenFailure::Silent));
        QVERIFY(scripted().boxes.isEmpty());
        QVERIFY(!ui::OpenDocument(path));
        QCOMPARE(scripted().boxes.size(), 1);
        QCOMPARE(scripted().lastPrompt(), told + scripted().openDocumentReason);
        QCOMPARE(scripted().boxes.last().style, int(ui::vbCritical));

        // Now the opener starts, and openDocumentFailedLater reports a failure afterwards. The
        // silent call's late failure adds no box, while the default call's late failure adds the
        // second box, with the late reason in place of openDocumentReason.
        scripted().openDocumentResult = true;
        QVERIFY(ui::OpenDocument(path, ui::OpenFailure::Silent));
        scripted().openDocumentFailedLater(QStringLiteral("It failed."));
        QCOMPARE(scripted().boxes.size(), 1);
        QVERIFY(ui::OpenDocument(path));
        scripted().openDocumentFailedLater(QStringLiteral("It failed."));
        QCOMPARE(scripted().boxes.size(), 2);
        QCOMPARE(scripted().lastPrompt(), told + QStringLiteral("It failed."));
        // All four calls recorded the path, both those refused and those started.
        QCOMPARE(scripted().openedDocuments, QStringList(4, path));
    }

    // The desktop's opener is xdg-open: its absence, or the status it ends with, is the reason.
    // Without a desktop session it lasts as long as the program it started and ends with status 4
    // when that program does with an error: only soon after the start does that mean the file was
    // not shown.
    void productionOpenerSaysWhy_data()
    {
        // The script is the body of a fake xdg-open placed alone on PATH. quickMs overrides how
        // long after the start a status 4 still means the file was not shown. started is
        // openDocument's return value, and reason is the refusal or the late failure expected.
        QTest::addColumn<QByteArray>("script");  // empty: no xdg-open on the path
        QTest::addColumn<int>("quickMs");        // how soon a status 4 counts; 0: the program's own
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("reason");  // empty: opened
        QTest::newRow("not installed") << QByteArray() << 0 << false
                                       << "No program to open files with was found: xdg-open (package xdg-utils) is not installed.";
        QTest::newRow("opens") << QByteArray("echo \"$1\" > \"${0%/*}/opened\"") << 0 << true << QString();
        QTest::newRow("no program for the type") << QByteArray("exit 3") << 0 << true << "No program to open files of this type was found.";
        QTest::newRow("the program failed") << QByteArray("exit 4") << 0 << true << "The program that opens it reported a failure.";
        // The script exits 4 after 0.5 s, past the 200 ms window, so the file counts as shown and
        // no reason is given. Status 3 and a kill count as failures however late they come.
        QTest::newRow("the program failed after showing it")
            << QByteArray("echo \"$1\" > \"${0%/*}/opened\"; sleep 0.5; exit 4") << 200 << true << QString();
        QTest::newRow("no program, found late") << QByteArray("sleep 0.5; exit 3") << 200 << true
                                                << "No program to open files of this type was found.";
        QTest::newRow("another status") << QByteArray("exit 9") << 0 << true << "xdg-open ended with status 9.";
        QTest::newRow("killed") << QByteArray("kill -9 $$") << 0 << true << "xdg-open stopped unexpectedly.";
        QTest::newRow("killed late") << QByteArray("sleep 0.5; kill -9 $$") << 200 << true << "xdg-open stopped unexpectedly.";
    }
    void productionOpenerSaysWhy()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, quickMs);
        QFETCH(bool, started);
        QFETCH(QString, reason);
        // SetOpenerQuickFailureMs returns the previous value, which is kept so that the guard can
        // restore it. This happens only for rows that set one.
        const int programsQuickMs = quickMs ? ui::SetOpenerQuickFailureMs(quickMs) : 0;
        const auto restore = qScopeGuard([=] {
            if (quickMs) ui::SetOpenerQuickFailureMs(programsQuickMs);
        });
        QTemporaryDir bin;
        if (!script.isEmpty()) {
            QFile opener(bin.filePath(QStringLiteral("xdg-open")));
            QVERIFY(opener.open(QIODevice::WriteOnly));
            // The path holds nothing but the opener.
            const QByteArray sleep = QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("sleep")));
            // replace changes script in place. Matching "sleep " with its space touches only the
            // command word.
            opener.write("#!/bin/sh\n" + script.replace("sleep ", sleep + ' ') + "\n");
            opener.close();
            // The owner-execute bit lets the shell run the file found on PATH.
            QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        const QByteArray path = qgetenv("PATH");
        // With an empty script, the directory holds no xdg-open at all, which gives the "not
        // installed" refusal.
        qputenv("PATH", bin.path().toUtf8());
        ui::UiServices* scriptedServices = &ui::services();
        ui::setServices(nullptr);
        QString refusal;
        std::optional<QString> failedLater;
        // openDocument returns whether the opener started, fills refusal when it did not, and
        // calls the callback with a reason if the opener fails after starting.
        const bool ok =
            ui::services().openDocument(QStringLiteral("/data/report.pdf"), &refusal, [&](const QString& why) { failedLater = why; });
        // The services and PATH are restored straight after the call, so no early return from a
        // check below can leave them changed.
        ui::setServices(scriptedServices);
        qputenv("PATH", path);
        QCOMPARE(ok, started);
        if (!started) {
            QCOMPARE(refusal, reason);
            return;
        }
        // The verdict comes when the opener ends, and nothing of it is left.
        QTRY_VERIFY(qApp->findChildren<QProcess*>().isEmpty());
        // No callback call counts as an empty reason, the same as success.
        QCOMPARE(failedLater.value_or(QString()), reason);
        if (reason.isEmpty()) {
            QFile opened(bin.filePath(QStringLiteral("opened")));
            QVERIFY(opened.open(QIODevice::ReadOnly));
            QCOMPARE(opened.readAll(), QByteArray("/data/report.pdf\n"));
        }
    }

    void dataFolderFromEnvironmentCreatedOnUse()
    {
        // FERROWYN_HOME names a nested directory that does not exist yet. DataFolder returns it
        // and creates it, and DataPath joins a file name under it with "/".
        const QString home = testsupport::TestHome::path() + QStringLiteral("/nested/home");
        qputenv("FERROWYN_HOME", home.toUtf8());
        QCOMPARE(ui::DataFolder(), home);
        QVERIFY(QFileInfo(home).isDir());
        QCOMPARE(ui::DataPath(QStringLiteral("dv.db")), home + QStringLiteral("/dv.db"));
        testsupport::TestHome::reset();
    }
    void themeIconFallsBackToStandardIcon()
    {
        // The probe theme supplies "mail-send", and the check expects its icon, red at the centre
        // pixel. An unknown name falls back to the given standard icon, and an unknown name
        // without a fallback gives a null icon.
        testsupport::ProbeIconTheme theme(QStringLiteral("mail-send"));
        const QImage themed = ui::ThemeIcon(QStringLiteral("mail-send"), QStyle::SP_DialogSaveButton).pixmap(16).toImage();
        QCOMPARE(themed.pixelColor(8, 8), QColor(Qt::red));
        const QImage standard = QApplication::style()->standardIcon(QStyle::SP_DialogSaveButton).pixmap(16).toImage();
        QCOMPARE(ui::ThemeIcon(QStringLiteral("no-such-icon"), QStyle::SP_DialogSaveButton).pixmap(16).toImage(), standard);
        QVERIFY(ui::ThemeIcon(QStringLiteral("no-such-icon")).isNull());
    }

    // A modal window out of sight never blocks the program: its window taken away from outside
    // (destroyed or withdrawn) while the window under it is in view, it is closed as its close box
    // closes it (a Yes/No box answers No); minimized alone, it is shown again; with the whole
    // program out of sight (minimized, another desktop) it is left as it is.
    void aModalWindowOutOfSightBlocksNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("taken away") << "taken away";
        QTest::newRow("box taken away") << "box taken away";
        QTest::newRow("all out of sight") << "all out of sight";
        QTest::newRow("minimized alone") << "minimized alone";
    }
    void aModalWindowOutOfSightBlocksNothing()
    {
        QFETCH(QString, how);
        // The guard is installed before any window is shown. The seen test is replaced so that a
        // window counts as seen only while it is exposed and not in unseen. The scope guard
        // restores the default test with an empty function.
        ui::GuardModalWindows();
        QSet<const QWindow*> unseen;
        ui::SetWindowSeenTest([&](const QWindow& w) { return !unseen.contains(&w) && w.isExposed(); });
        auto restore = qScopeGuard([] { ui::SetWindowSeenTest({}); });
        QWidget main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QMessageBox box(QMessageBox::Question, QStringLiteral("Q"), QStringLiteral("Go on?"), QMessageBox::Yes | QMessageBox::No, &main);
        QDialog plain(&main);
        // The "box taken away" row runs the Yes/No box, and the other rows run the plain dialog.
        // Both are owned by main.
        QDialog& d = how == "box taken away" ? static_cast<QDialog&>(box) : plain;
        bool stillOpen = false, minimizedAfter = true;
        // Once the guard has seen it in view, it goes out of sight; what is left open is ended.
        QTimer::singleShot(600, &d, [&] {
            if (how == "minimized alone") {
                d.setWindowState(Qt::WindowMinimized);
                return;
            }
            unseen.insert(d.windowHandle());
            if (how == "all out of sight") unseen.insert(main.windowHandle());
            QExposeEvent gone{QRegion()};
            QCoreApplication::sendEvent(d.windowHandle(), &gone);
        });
        // At 1600 ms, whatever is still open is ended with 42. A result of 42 therefore proves
        // that the guard left the window alone.
        QTimer::singleShot(1600, &d, [&] {
            stillOpen = d.isVisible();
            minimizedAfter = d.isMinimized();
            if (stillOpen) d.done(42);
        });
        const int result = d.exec();
        // A window taken away is closed as its close box would close it: Rejected for a dialog, No
        // for a Yes/No box. A window minimized alone must also be shown again.
        if (how == "taken away") {
            QVERIFY(!stillOpen);
            QCOMPARE(result, int(QDialog::Rejected));
        } else if (how == "box taken away") {
            QVERIFY(!stillOpen);
            QCOMPARE(result, int(QMessageBox::No));
        } else {
            QVERIFY(stillOpen);
            QCOMPARE(result, 42);
            if (how == "minimized alone") QVERIFY(!minimizedAfter);
        }
    }

    // No modal window outlives the window that opened it: when that window goes, closed by the
    // program or taken off the screen from outside, a dialog, message box or file dialog it opened
    // closes as its close box would (Cancel, No, OK), and nothing modal is left to block the
    // program.
    void aModalWindowGoesWithTheWindowThatOpenedIt_data()
    {
        QTest::addColumn<QString>("child");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("answer");
        // The expected answer for each kind of child is what its close box gives. For the file
        // dialog it is 0, since ShowOpen returns false. Each child is paired with both ways of
        // losing its opener, which gives eight rows.
        const std::pair<const char*, int> children[] = {
            {"dialog", QDialog::Rejected}, {"question", ui::vbNo}, {"notice", ui::vbOK}, {"file", 0}};
        for (const auto& [child, answer] : children)
            for (const char* how : {"closed", "taken away"})
                QTest::addRow("%s, its opener %s", child, how) << QString::fromLatin1(child) << QString::fromLatin1(how) << answer;
    }
    void aModalWindowGoesWithTheWindowThatOpenedIt()
    {
        QFETCH(QString, child);
        QFETCH(QString, how);
        QFETCH(int, answer);
        ui::UiServices* scriptedServices = &ui::services();
        // Production services are used so that real modal windows open. The guard puts the
        // scripted service back whatever happens.
        ui::setServices(nullptr);
        const auto restore = qScopeGuard([&] { ui::setServices(scriptedServices); });
        testsupport::WindowsTakenAway outside;
        QWidget main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QDialog opener(&main);
        opener.setWindowTitle(QStringLiteral("Opener"));
        QDialog dialog(&opener);
        dialog.setWindowTitle(QStringLiteral("Dialog"));
        // ModalDeadline is built with 3500. The check after the run expects its left list to be
        // empty.
        testsupport::ModalDeadline deadline(3500);
        int answered = -1;
        // The zero-delay timer runs once the opener's modal loop is running. It arms a second
        // timer that removes the opener one second later, then opens the child modally, which
        // nests a loop inside the opener's. The child must end when the opener goes, or answered
        // would never be set.
        QTimer::singleShot(0, &opener, [&] {
            // Once the guard has seen both in view, the opener goes.
            QTimer::singleShot(1000, &opener, [&] { how == "closed" ? void(opener.close()) : outside.takeAway(opener); });
            if (child == "dialog") {
                answered = ui::ShowModal(&dialog);
            } else if (child == "question") {
                answered = ui::MsgBox(QStringLiteral("Go on?"), ui::vbYesNo | ui::vbQuestion);
            } else if (child == "notice") {
                answered = ui::MsgBox(QStringLiteral("Done."), ui::vbInformation);
            } else {
                ui::CommonDialog file;
                answered = file.ShowOpen() ? 1 : 0;
            }
        });
        // ShowModal blocks until the opener is gone and returns Rejected whether it was closed or
        // taken away.
        const int opened = ui::ShowModal(&opener);
        QCOMPARE(deadline.left, QStringList());
        QCOMPARE(answered, answer);
        QCOMPARE(opened, int(QDialog::Rejected));
        // Once both loops have ended, no modal widget may remain to block the program.
        QVERIFY(!QApplication::activeModalWidget());
    }
};

FERROWYN_TEST_MAIN(TestUiServices)
#include "tst_UiServices.moc"
