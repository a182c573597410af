// The mail host's windows and dialogs, driven headless through their public procedures.
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QTimer>
#include <QWindow>

#include "platform/mail/Application.h"
#include "platform/mail/MAPIFolder.h"
#include "platform/mail/MailItem.h"
#include "platform/mail/send/Accounts.h"
#include "platform/mail/send/DeliveryNews.h"
#include "platform/mail/send/MaildirWriter.h"
#include "platform/mail/send/Spooler.h"
#include "platform/mail/windows/MailWindows.h"
#include "platform/ui/ScriptedUi.h"
#include "tests/platform/mail/MailTestUtil.h"
#include "platform/ui/DataFolder.h"
#include "tests/platform/mail/send/AioSmtpServer.h"
#include "tests/platform/mail/send/SendTestUtil.h"
#include "tests/platform/mail/send/SmtpTestServer.h"
#include "tests/support/TestMain.h"

using namespace mail;

namespace {
// Every box the code shows, every queued answer, dialog handler and opened document goes through
// this object. The tests read it back to see what the user would have been asked or shown. The
// static_cast assumes the installed services object is a ScriptedUi.
ui::ScriptedUi& scripted() { return static_cast<ui::ScriptedUi&>(ui::services()); }

// Pending activation requests (a window just shown) run first, so that only w's turn counts.
void activate(QWidget* w)
{
    QCoreApplication::processEvents();
    QApplication::setActiveWindow(w);
    // The second pass delivers the activation change itself, so any Deactivate it causes has fired
    // before the caller checks.
    QCoreApplication::processEvents();
}
} // namespace

// Each slot starts from a fresh test home, a new Application and a paused spooler, set up in init.
// Messages sent by a test therefore stay in the Outbox until that test unpauses the spooler.
// Compose and message windows still open at the end are deleted in cleanup.
class TestMailWindows : public QObject {
    Q_OBJECT
    std::shared_ptr<Application> app;
    // The MAPI namespace of app. Every folder count and Outbox lookup below goes through it.
    NameSpacePtr ns;
    // Shown in init, so activation can be moved off a window under test onto something that is not
    // a mail window.
    std::unique_ptr<QWidget> elsewhere;  // another window to switch to

    // Item count of a default folder. For example, after one successful Send_Click with the
    // spooler paused, count(olFolderOutbox) is 1.
    int count(int folder) { return ns->GetDefaultFolder(folder)->Items()->Count(); }

    MailItemPtr received(const QByteArray& message)
    {
        // Stores the raw bytes as a message file in the Inbox and returns its item. Callers
        // prepend a From header so the message has a sender to reply to or name.
        return ns->GetDefaultFolder(olFolderInbox)->AddMessageFile(message);
    }

    ComposeWindow* composeFor(const MailItemPtr& mi)
    {
        mi->Display();
        // Display creates the inspector's window. The cast yields null when that window is not a
        // ComposeWindow, so callers QVERIFY the result.
        return qobject_cast<ComposeWindow*>(WindowOf(*mi->GetInspector()));
    }

    // A message to bob@example.net sent through "Authd" (ann@authd.example, at authdUrl), which
    // leaves it in the Outbox as `expected`; then "Authd" is removed, "Work" (at workUrl) left
    // as the default account.
    MailItemPtr leftByAGoneAccount(const QString& authdUrl, const QString& workUrl, const QString& subject,
                                   send::QueueState expected)
    {
        // The helper returns nullptr from any step that goes wrong, so the caller's QVERIFY fails
        // there rather than later on a missing item. Authd gets its own address so the window
        // texts can name both the old and the new sender.
        send::Account authd = sendtest::smtpAccount("Authd", authdUrl);
        authd.address = QStringLiteral("ann@authd.example");
        send::Account work = sendtest::smtpAccount("Work", workUrl);
        // Work is the default even though it is listed first, so once Authd is gone, Send Again
        // and the texts point at Work.
        work.isDefault = true;
        if (!send::SaveAccounts({work, authd}))
            return nullptr;
        MailItemPtr mi = app->CreateItem(olMailItem);
        mi->SetTo(QStringLiteral("bob@example.net"));
        mi->SetSubject(subject);
        mi->SetSendUsingAccount(QStringLiteral("Authd"));
        mi->Send();
        // The spooler was paused in init; without this the message would never leave the Outbox.
        app->spooler()->setPaused(false);
        if (!app->spooler()->waitUntilIdle(20000))
            return nullptr;
        // Items are numbered from 1; this is the only message in the Outbox.
        MailItemPtr left = AsMailItem(ns->GetDefaultFolder(olFolderOutbox)->Items()->Item(1));
        // The state is checked before Authd is removed. Thanks to the ||, the accounts file is
        // rewritten only when the message ended as expected.
        if (left->SendingStatus().state != expected || !send::SaveAccounts({work}))
            return nullptr;
        return left;
    }

private Q_SLOTS:
    void init()
    {
        // The home is reset before the Application is built, so the new Application reads an empty
        // data folder and the scripted UI starts with no boxes or answers.
        testsupport::TestHome::reset();
        scripted().clear();
        app = std::make_shared<Application>();
        ns = app->GetNamespace(QStringLiteral("MAPI"));
        // Paused so that Send only queues: each test decides when delivery begins.
        app->spooler()->setPaused(true);
        elsewhere = std::make_unique<QWidget>();
        elsewhere->show();
    }

    void cleanup()
    {
        // topLevelWidgets returns a list by value, so deleting windows while looping over it is
        // fine. Only mail windows are deleted here; elsewhere is released next.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<ComposeWindow*>(w) || qobject_cast<MessageWindow*>(w))
                delete w;
        elsewhere.reset();
        // The windows go before the namespace and Application whose items they show.
        ns.reset();
        app.reset();
    }

    // A compose window holds unsent typing, so losing activation must neither emit Deactivate nor
    // close it. Elsewhere in this file, message windows are closed on Deactivate.
    void composeKeepsItsTextAcrossDeactivation()
    {
        MailItemPtr mi = app->CreateItem(olMailItem);
        ComposeWindow* w = composeFor(mi);
        QVERIFY(w);
        // The spy is made after composeFor, once Display has created the inspector. Only
        // activation changes from here on are counted.
        QSignalSpy deactivated(mi->GetInspector().get(), &Inspector::Deactivate);
        activate(w);
        QTest::keyClicks(w->txtBody, QStringLiteral("Half a thought"));
        activate(elsewhere.get());
        activate(w);
        activate(elsewhere.get());
        // Two switches away and none reported: the inspector never signals Deactivate for a
        // compose window.
        QCOMPARE(deactivated.count(), 0);
        QCOMPARE(WindowOf(*mi->GetInspector()), w);
        QVERIFY(w->isVisible());
        QCOMPARE(w->txtBody->toPlainText(), QStringLiteral("Half a thought"));
    }

    // A saved subject names the window, as it names the draft.
    void savingRenamesTheComposeWindow()
    {
        MailItemPtr mi = app->CreateItem(olMailItem);
        ComposeWindow* w = composeFor(mi);
        QVERIFY(w);
        // With no subject, the title falls back to "Untitled"; both forms end in " - Message".
        QCOMPARE(w->windowTitle(), QStringLiteral("Untitled - Message"));
        QTest::keyClicks(w->txtSubject, QStringLiteral("Spring fair"));
        // Save_Click returns true once the draft is saved, and the saved subject then replaces
        // "Untitled" in the title.
        QVERIFY(w->Save_Click());
        QCOMPARE(w->windowTitle(), QStringLiteral("Spring fair - Message"));
        w->close();
    }

    // Every way of closing a compose window asks about what was typed, attached or taken off.
    void closingComposeWithChangesAsks_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("stillOpen");
        QTest::addColumn<int>("drafts");
        // Nine rows cover each way of closing with each answer: Cancel keeps the window, No
        // discards, and only Yes leaves one draft.
        for (const char* how : {"inspector", "escape", "close box"}) {
            const QString h = QString::fromLatin1(how);
            QTest::addRow("%s, cancel", how) << h << "typed" << int(ui::vbCancel) << true << 0;
            QTest::addRow("%s, no", how) << h << "typed" << int(ui::vbNo) << false << 0;
            QTest::addRow("%s, yes", how) << h << "typed" << int(ui::vbYes) << false << 1;
        }
        // Attaching a file counts as a change even with the subject and body left empty.
        QTest::newRow("escape, attached, cancel") << "escape" << "attached" << int(ui::vbCancel) << true << 0;
        QTest::newRow("escape, attached, yes") << "escape" << "attached" << int(ui::vbYes) << false << 1;
        // Removing an attachment the item came with is a change too, though nothing was typed.
        QTest::newRow("close box, attachment removed, no") << "close box" << "removed" << int(ui::vbNo) << false << 0;
    }

    void closingComposeWithChangesAsks()
    {
        QFETCH(QString, how);
        QFETCH(QString, change);
        QFETCH(int, answer);
        QFETCH(bool, stillOpen);
        QFETCH(int, drafts);
        // As the user or the program closes it: Esc, the window's close box, or its inspector.
        auto close = [&](ComposeWindow* w, const MailItemPtr& mi) {
            if (how == QLatin1String("escape"))
                QTest::keyClick(w->txtBody, Qt::Key_Escape);
            else if (how == QLatin1String("close box"))
                w->windowHandle()->close();
            else
                mi->GetInspector()->Close(olDiscard);  // the program asks; the user decides
        };
        // A real file is needed because AttachFile and Attachments().Add read from disk.
        const QString file = testsupport::TestHome::path() + QStringLiteral("/notes.txt");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("notes");
        f.close();

        MailItemPtr mi = app->CreateItem(olMailItem);
        // Here the attachment is on the item before the window opens, so taking it off in the
        // window is what counts as the change.
        if (change == QLatin1String("removed"))
            mi->Attachments().Add(file);
        QPointer<ComposeWindow> w = composeFor(mi);
        QVERIFY(w);
        if (change == QLatin1String("typed")) {
            QTest::keyClicks(w->txtSubject, QStringLiteral("Plans"));
        } else if (change == QLatin1String("attached")) {
            QVERIFY(w->AttachFile(file));
        } else {
            // RemoveAttachment_Click acts on the current row, so row 0 is selected first.
            w->lstAttachments->setCurrentRow(0);
            w->RemoveAttachment_Click();
        }
        // The answer is queued before closing, because the box comes up synchronously inside the
        // close and takes the first queued answer.
        scripted().boxAnswers.enqueue(answer);
        close(w, mi);
        // Exactly one box: no path asks twice or asks again after saving.
        QCOMPARE(scripted().boxes.size(), 1);
        QCOMPARE(scripted().boxes[0].prompt, QStringLiteral("Do you want to save changes?"));
        QCOMPARE(scripted().boxes[0].style, ui::vbYesNoCancel | ui::vbQuestion);
        // w is a QPointer, so a window deleted by the close reads as null. Both deleted and hidden
        // count as closed.
        QCOMPARE(w && w->isVisible(), stillOpen);
        QCOMPARE(count(olFolderDrafts), drafts);
        if (stillOpen) {
            // After Cancel the inspector still maps to the same window, and the subject and
            // attachment list are as they were before the close.
            QCOMPARE(WindowOf(*mi->GetInspector()), w.data());
            QCOMPARE(w->txtSubject->text(), change == QLatin1String("typed") ? QStringLiteral("Plans") : QString());
            QCOMPARE(w->lstAttachments->count(), change == QLatin1String("attached") ? 1 : 0);
        }
        if (drafts) {
            // A Yes leaves the only draft, at Item(1). It must carry what the window held, not
            // what the item held when it was opened.
            MailItemPtr saved = AsMailItem(ns->GetDefaultFolder(olFolderDrafts)->Items()->Item(1));
            QCOMPARE(saved->Subject(), change == QLatin1String("typed") ? QStringLiteral("Plans") : QString());
            QCOMPARE(saved->Attachments().Count(), change == QLatin1String("attached") ? 1 : 0);
        }

        // Without changes, it closes at once without asking.
        MailItemPtr other = app->CreateItem(olMailItem);
        QPointer<ComposeWindow> quiet = composeFor(other);
        close(quiet, other);
        QCOMPARE(scripted().boxes.size(), 1);
        QVERIFY(!quiet || !quiet->isVisible());
    }

    // Enter in a header box presses no button: the message goes by Send only.
    void enterInAHeaderBoxSendsNothing_data()
    {
        QTest::addColumn<int>("box");
        QTest::addColumn<int>("key");
        const char* names[] = {"To", "Cc", "Bcc", "Subject"};
        // Four boxes times Return and keypad Enter give eight rows. The box number indexes To, Cc,
        // Bcc, Subject in that order.
        for (int box = 0; box < 4; ++box) {
            QTest::addRow("%s, Return", names[box]) << box << int(Qt::Key_Return);
            QTest::addRow("%s, Enter", names[box]) << box << int(Qt::Key_Enter);
        }
    }

    void enterInAHeaderBoxSendsNothing()
    {
        QFETCH(int, box);
        QFETCH(int, key);
        // An account is saved so the Send at the end can queue the message. The spooler is still
        // paused from init, so the message stays in the Outbox to be counted.
        QVERIFY(send::SaveAccounts({sendtest::smtpAccount("Work", QStringLiteral("smtp://127.0.0.1:1"))}));
        MailItemPtr mi = app->CreateItem(olMailItem);
        QPointer<ComposeWindow> w = composeFor(mi);
        activate(w);
        QTest::keyClicks(w->txtTo, QStringLiteral("bob@example.net"));
        QTest::keyClicks(w->txtSubject, QStringLiteral("Plans"));
        QTest::keyClicks(w->txtBody, QStringLiteral("Hi"));
        QList<std::shared_ptr<QSignalSpy>> pressed;
        // Every push button is spied on, so a default or auto-default button fired by the key
        // would be caught whichever it is.
        for (QPushButton* b : w->findChildren<QPushButton*>())
            pressed << std::make_shared<QSignalSpy>(b, &QPushButton::clicked);
        // The box number picks the header line edit in the same order as the data rows.
        QLineEdit* edit = QList<QLineEdit*>{w->txtTo, w->txtCC, w->txtBCC, w->txtSubject}[box];
        edit->setFocus();
        // Key_Enter is sent with KeypadModifier, as the numeric keypad sends it. Return has no
        // modifier.
        QTest::keyClick(edit, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QCOMPARE(count(olFolderOutbox), 0);
        QVERIFY(w && w->isVisible());
        for (const auto& spy : pressed)
            QCOMPARE(spy->count(), 0);
        // No box either: the key neither sent nor tried to send and failed.
        QVERIFY(scripted().boxes.isEmpty());
        // Send_Click returns true when the message is queued, and the Outbox count rises from 0 to
        // 1.
        QVERIFY(w->Send_Click());  // the button still sends
        QCOMPARE(count(olFolderOutbox), 1);
    }

    void composeSendsQueuesAndCloses()
    {
        // The account is built field by field with a From address, so it can queue a message.
        send::Account a;
        a.name = QStringLiteral("Work");
        a.address = QStringLiteral("ann@example.org");
        a.transport = QStringLiteral("smtp://127.0.0.1:1");
        QVERIFY(send::SaveAccounts({a}));
        MailItemPtr mi = app->CreateItem(olMailItem);
        ComposeWindow* w = composeFor(mi);
        QTest::keyClicks(w->txtTo, QStringLiteral("Bob Smith"));
        // "Bob Smith" holds no address. Send_Click returns false, shows the quoted text in a box,
        // and queues nothing.
        QVERIFY(!w->Send_Click());  // not an address: told, kept open, nothing queued
        QCOMPARE(scripted().lastPrompt(), QStringLiteral("\"Bob Smith\" is not an e-mail address."));
        QVERIFY(w->isVisible());
        QCOMPARE(count(olFolderOutbox), 0);

        // A path that does not exist is refused, and the prompt names the path.
        QVERIFY(!w->AttachFile(QStringLiteral("/no/such/file")));
        QVERIFY(scripted().lastPrompt().contains(QStringLiteral("/no/such/file")));

        // The To line is cleared first; keyClicks would otherwise append to "Bob Smith".
        w->txtTo->clear();
        QTest::keyClicks(w->txtTo, QStringLiteral("Bob <bob@example.net>"));
        QTest::keyClicks(w->txtBCC, QStringLiteral("hidden@example.net"));
        QTest::keyClicks(w->txtBody, QStringLiteral("Hi"));
        QVERIFY(w->Send_Click());
        QCOMPARE(count(olFolderOutbox), 1);
        MailItemPtr queued = AsMailItem(ns->GetDefaultFolder(olFolderOutbox)->Items()->Item(1));
        // Bcc survives into the queued item even though it is not shown to the other recipients.
        QCOMPARE(queued->BCC(), QStringLiteral("hidden@example.net"));
        QCOMPARE(queued->Body().trimmed(), QStringLiteral("Hi"));
        // The two boxes are the two refusals above. A successful send adds no third box, so the
        // window closed without asking about changes.
        QCOMPARE(scripted().boxes.size(), 2);  // closed without asking
    }

    // An address pasted with an invisible character: the refusal shows it as the address editor
    // does, whichever line it is in.
    void composeRefusalShowsHiddenCharacters_data()
    {
        QTest::addColumn<int>("line");  // To, CC, BCC
        QTest::addColumn<QString>("pasted");
        // U+200B is a zero-width space: invisible when typed, but it makes the address invalid.
        const QString address = QStringLiteral("bob@exam\u200bple.net");
        QTest::newRow("To") << 0 << address;
        // In the named form the refusal quotes only the address between the angle brackets, as the
        // expected prompt shows.
        QTest::newRow("BCC, named") << 2 << "Bob <" + address + ">";
    }
    void composeRefusalShowsHiddenCharacters()
    {
        QFETCH(int, line);
        QFETCH(QString, pasted);
        ComposeWindow* w = composeFor(app->CreateItem(olMailItem));
        // When the pasted line is not To, To gets a valid address, so the only fault is in the
        // pasted line.
        if (line != 0)
            QTest::keyClicks(w->txtTo, QStringLiteral("ann@example.org"));
        // The address goes in through the clipboard, as a paste would bring it.
        QGuiApplication::clipboard()->setText(pasted);
        QList<QLineEdit*>{w->txtTo, w->txtCC, w->txtBCC}[line]->paste();
        QVERIFY(!w->Send_Click());
        // The invisible character is written as <U+200B>, so the user can see why an address that
        // looks right was refused.
        QCOMPARE(scripted().lastPrompt(), QStringLiteral("\"bob@exam<U+200B>ple.net\" is not an e-mail address."));
        QVERIFY(w->isVisible());
        QCOMPARE(count(olFolderOutbox), 0);
    }

    void replyAndForwardOpenInCompose()
    {
        const QString file = testsupport::TestHome::path() + QStringLiteral("/notes.txt");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("notes");
        f.close();
        MailItemPtr draft = app->CreateItem(olMailItem);
        draft->SetTo(QStringLiteral("me@example.org"));
        draft->Attachments().Add(file);
        // The draft's MIME bytes carry To and the attachment but no From. Prepending a From line
        // makes it a received message with a sender.
        QByteArray bytes = draft->MimeContent();
        bytes.prepend("From: Carol Jones <carol@example.net>\n");
        MailItemPtr mi = received(bytes);

        ComposeWindow* reply = composeFor(mi->Reply());
        QVERIFY(reply);
        // Reply addresses the sender in full, with display name and address.
        QCOMPARE(reply->txtTo->text(), QStringLiteral("Carol Jones <carol@example.net>"));
        // The prefilled reply is not modified, so closing it untouched would not ask about saving.
        QVERIFY(!reply->isModified());
        ComposeWindow* fwd = composeFor(mi->Forward());
        // Forward carries the received attachment, listed by file name only.
        QCOMPARE(fwd->lstAttachments->count(), 1);
        QCOMPARE(fwd->lstAttachments->item(0)->text(), QStringLiteral("notes.txt"));
    }

    void messageWindowShowsTextPlainlyAndOpensAttachments()
    {
        MailItemPtr draft = app->CreateItem(olMailItem);
        draft->SetTo(QStringLiteral("me@example.org"));
        // The subject holds markup and an ampersand. It must show literally, not as bold text or
        // as a mnemonic.
        draft->SetSubject(QStringLiteral("<b>&Offer</b>"));
        // The HTML body has a script and a remote image. The checks below show the script's output
        // never appears in the rendered text.
        draft->SetHTMLBody(QStringLiteral("<p>Hello</p><script>document.write('scripted')</script><img src=\"http://example.com/x.png\">"));
        const QString file = testsupport::TestHome::path() + QStringLiteral("/price list.csv");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("a,b\n1,2\n");
        f.close();
        draft->Attachments().Add(file);
        MailItemPtr mi = received("From: Shop <shop@example.com>\n" + draft->MimeContent());

        mi->Display();
        auto* w = qobject_cast<MessageWindow*>(WindowOf(*mi->GetInspector()));
        QVERIFY(w);
        QCOMPARE(w->lblSubject->textFormat(), Qt::PlainText);
        QCOMPARE(w->lblSubject->text(), QStringLiteral("<b>&Offer</b>"));
        QVERIFY(w->htmlBody);
        QVERIFY(w->htmlBody->toPlainText().contains(QStringLiteral("Hello")));
        QVERIFY(!w->htmlBody->toPlainText().contains(QStringLiteral("scripted")));

        // Attachments are numbered from 1. Opening one writes it out and hands the path to the
        // scripted opener.
        QVERIFY(w->OpenAttachment(1));
        QCOMPARE(scripted().openedDocuments.size(), 1);
        const QFileInfo opened(scripted().openedDocuments.first());
        QCOMPARE(opened.fileName(), QStringLiteral("price list.csv"));
        QCOMPARE(mailtest::readAll(opened.filePath()), QByteArray("a,b\n1,2\n"));
        // The directory the attachment is written to must not be readable by group or others.
        QCOMPARE(QFileInfo(opened.path()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
        // There is only one attachment, so index 2 is refused.
        QVERIFY(!w->OpenAttachment(2));
        // No program for it: which file and why.
        scripted().clear();
        // The opener now reports failure. The prompt names the written file, then two spaces, then
        // the opener's reason.
        scripted().openDocumentResult = false;
        QVERIFY(!w->OpenAttachment(1));
        QCOMPARE(scripted().lastPrompt(), "The file " + scripted().openedDocuments.value(0) + " could not be opened.  " +
                                              scripted().openDocumentReason);
    }

    // A box the message window shows comes up over it and takes activation: the window, which
    // closes when it loses activation, is not closed from under the box or the command that showed
    // it, and the box tells its message. Activation that goes elsewhere just before the box takes
    // it, and stays there after it, closes the window once the box is gone.
    void messageWindowOutlivesItsBoxes_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("told");  // the end of the prompt
        QTest::addColumn<bool>("left");     // activation went elsewhere as the box came up
        // Each command has the tail of the box it must show. Each is run twice: once with
        // activation staying put, once with it moved elsewhere just before the box takes it.
        const QList<std::pair<const char*, QString>> commands = {
            {"open", " could not be opened.  No program to open files of this type was found."},
            {"open, fails later", " could not be opened.  It failed."},
            {"send again", "There is no mail account \"Work\"."},
            {"delete", "The item could not be moved."},
        };
        for (const auto& [command, told] : commands) {
            QTest::addRow("%s", command) << QString::fromLatin1(command) << told << false;
            QTest::addRow("%s, left meanwhile", command) << QString::fromLatin1(command) << told << true;
        }
    }
    void messageWindowOutlivesItsBoxes()
    {
        QFETCH(QString, command);
        QFETCH(QString, told);
        QFETCH(bool, left);
        MailItemPtr mi;
        // The open commands need a received message with an attachment of a type no program opens.
        // The others need an Outbox message waiting under Work.
        if (command.startsWith(QLatin1String("open"))) {
            const QString file = testsupport::TestHome::path() + QStringLiteral("/odd.qqz");
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("?");
            f.close();
            MailItemPtr draft = app->CreateItem(olMailItem);
            draft->SetTo(QStringLiteral("me@example.org"));
            draft->SetSubject(QStringLiteral("Odd"));
            draft->Attachments().Add(file);
            mi = received("From: Ann <ann@example.org>\n" + draft->MimeContent());
        } else {
            // The spooler is still paused from init, so the sent message stays in the Outbox under
            // Work, where Send Again and Delete can act on it.
            QVERIFY(send::SaveAccounts({sendtest::smtpAccount("Work", QStringLiteral("smtp://127.0.0.1:1"))}));
            MailItemPtr draft = app->CreateItem(olMailItem);
            draft->SetTo(QStringLiteral("bob@example.net"));
            draft->SetSubject(QStringLiteral("Waiting"));
            draft->SetSendUsingAccount(QStringLiteral("Work"));
            draft->Send();
            mi = AsMailItem(ns->GetDefaultFolder(olFolderOutbox)->Items()->Item(1));
        }
        // As the program does: a message window that loses activation is closed.
        QObject guard;
        // The guard owns the connection, so it ends with this test. Like the program, it closes
        // the message window through its inspector on Deactivate.
        connect(mi->GetInspector().get(), &Inspector::Deactivate, &guard, [mi] { mi->GetInspector()->Close(olDiscard); });
        mi->Display();
        QPointer<MessageWindow> w = qobject_cast<MessageWindow*>(WindowOf(*mi->GetInspector()));
        QVERIFY(w);
        activate(w);
        QVERIFY(w->isActiveWindow());
        // The spy starts after the window has been activated, so only deactivations caused by the
        // commands below are counted.
        QSignalSpy deactivated(mi->GetInspector().get(), &Inspector::Deactivate);

        // Scripted boxes now take activation as real ones would, which is what would deactivate
        // the message window without the behaviour under test.
        scripted().boxesTakeActivation = true;
        // Posted just before the box comes up: runs in its event loop before it takes activation.
        bool wentElsewhere = false;
        // The call is posted just before the command runs. It is delivered inside the box's event
        // loop, before the box takes activation, and moves activation away for good.
        auto showsBox = [&] {
            if (left)
                QMetaObject::invokeMethod(elsewhere.get(), [&] {
                    QApplication::setActiveWindow(elsewhere.get());
                    wentElsewhere = true;
                }, Qt::QueuedConnection);
        };
        if (command.startsWith(QLatin1String("open"))) {
            // "open" fails at once inside the double-click. "open, fails later" succeeds at first,
            // then reports failure through the event loop.
            scripted().openDocumentResult = command == QLatin1String("open, fails later");
            QListWidget* list = w->lstAttachments;
            // The single click selects the attachment at its centre. The double-click at the same
            // point then opens it.
            const QPoint at = list->visualItemRect(list->item(0)).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            // For an immediate failure the box comes up inside the double-click, so the move
            // elsewhere must be posted before it.
            if (!scripted().openDocumentResult)
                showsBox();
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
            QCOMPARE(scripted().openedDocuments.size(), 1);
            // The opener's end comes through the event loop while the window is the active one.
            if (scripted().openDocumentResult) {
                showsBox();
                // The late failure arrives while the message window is still active, and raises
                // the box then.
                scripted().openDocumentFailedLater(QStringLiteral("It failed."));
            }
        } else if (command == QLatin1String("send again")) {
            // With no accounts at all, Send Again cannot find "Work" and shows a critical box.
            QVERIFY(send::SaveAccounts({}));
            showsBox();
            w->cmdSendAgain->click();
        } else {
            // The message file is removed, so Delete cannot move the item and must say so.
            QVERIFY(QFile::remove(mi->FilePath()));
            showsBox();
            w->cmdDelete->click();
        }
        QCOMPARE(wentElsewhere, left);
        QCOMPARE(scripted().boxes.size(), 1);
        // QVERIFY2 prints the whole prompt on failure; only its tail is fixed per command.
        QVERIFY2(scripted().boxes[0].prompt.endsWith(told), qPrintable(scripted().boxes[0].prompt));
        QCOMPARE(scripted().boxes[0].style, int(ui::vbCritical));
        // The box records what it was shown over, and that must match the message's subject.
        QCOMPARE(scripted().boxes[0].over, mi->Subject());
        QVERIFY(w && w->isVisible());
        // The window outlived the box in both variants; no Deactivate reached the guard while the
        // box was up.
        QCOMPARE(deactivated.count(), 0);

        // Without the earlier move, the window got activation back when the box closed. Moving it
        // away now is what should close it.
        if (!left) {
            QVERIFY(w->isActiveWindow());
            activate(elsewhere.get());
        }
        QCoreApplication::processEvents();
        // The close may only schedule the window's deletion. Flushing DeferredDelete lets the
        // QPointer go null before it is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(deactivated.count(), 1);
        QVERIFY(!w);
        // Once closed, the inspector no longer refers to any window.
        QVERIFY(!WindowOf(*mi->GetInspector()));
    }

    void aMessageShownOverAModalDialogTakesInput()
    {
        QDialog dialog;
        // The application-modal dialog blocks ordinary windows. A message window opened now must
        // still take input.
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        MailItemPtr mi = received("From: Ann <ann@example.org>\nSubject: Hello\n\nHi\n");
        mi->Display();
        QWidget* w = WindowOf(*mi->GetInspector());
        QVERIFY(w && w->isVisible());
        // On top of the modal stack: the dialog under it waits, the message can be read and closed.
        QCOMPARE(QApplication::activeModalWidget(), w);
        w->close();
        // Closing it hands the modal stack back to the dialog.
        QCOMPARE(QApplication::activeModalWidget(), &dialog);
    }

    // The message window shown over a modal dialog is modal with it: it goes when that dialog goes,
    // never left to block the windows under it.
    void aMessageShownOverAModalDialogGoesWithIt()
    {
        QDialog dialog;
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        MailItemPtr mi = received("From: Ann <ann@example.org>\nSubject: Hello\n\nHi\n");
        mi->Display();
        QPointer<QWidget> w = WindowOf(*mi->GetInspector());
        QVERIFY(w && w->isVisible());
        // Closing the dialog must take the message window with it. Otherwise a modal window would
        // be left blocking everything under it.
        dialog.close();
        // The message window may go through a deferred delete, so QTRY polls until the QPointer is
        // null.
        QTRY_VERIFY(!w);
        QVERIFY(!QApplication::activeModalWidget());
    }

    void printOutRendersTheMessage()
    {
        MailItemPtr mi = received("From: Carol <carol@example.net>\nTo: me@example.org\nSubject: Invoice 7\n\nPlease pay.\n");
        QPrinter& printer = ui::Printer();
        // Any earlier output is removed, so the size check can only pass on what this PrintOut
        // wrote.
        QFile::remove(printer.outputFileName());
        mi->PrintOut();
        QVERIFY(QFileInfo(printer.outputFileName()).size() > 0);
    }

    void accountsDialogEditsAccountsFile()
    {
        // The handler stands in for the dialog's exec and returns its result. It drives the dialog
        // only through its public procedures.
        scripted().dialogHandlers[QStringLiteral("mail::AccountsDialog")] = [](QDialog* d) {
            auto* dlg = static_cast<AccountsDialog*>(d);
            dlg->Add_Click();
            dlg->txtName->setText(QStringLiteral("Work"));
            dlg->txtDisplayName->setText(QStringLiteral("Ann"));
            dlg->txtTransport->setText(QStringLiteral("smtp://mail.example.org:587"));
            // With no address the first OK_Click must fail and show a box. If it succeeds instead,
            // the handler accepts early and the checks below fail.
            if (dlg->OK_Click())  // no address: refused
                return int(QDialog::Accepted);
            dlg->txtAddress->setText(QStringLiteral("ann@example.org"));
            dlg->Add_Click();
            dlg->txtName->setText(QStringLiteral("Home"));
            dlg->txtAddress->setText(QStringLiteral("ann@home.example"));
            dlg->txtTransport->setText(QStringLiteral("sendmail -t"));
            // Home is made the default although Work was added first.
            dlg->chkDefault->setChecked(true);
            return dlg->OK_Click() ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
        QCOMPARE(ShowAccountsDialog(nullptr), int(QDialog::Accepted));
        QCOMPARE(scripted().boxes.size(), 1);
        // The one box is the refusal of the address-less account.
        QVERIFY(scripted().boxes[0].prompt.contains(QStringLiteral("no e-mail address")));
        // Accounts are listed in the order they were added.
        QCOMPARE(send::AccountNames(), QStringList({"Work", "Home"}));
        const QList<send::Account> saved = send::LoadAccounts();
        QCOMPARE(send::DefaultAccount(saved)->name, QStringLiteral("Home"));
        // The accounts file holds a password field, and must not be readable by group or others.
        QCOMPARE(QFileInfo(send::AccountsFile()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());

        scripted().dialogHandlers[QStringLiteral("mail::AccountsDialog")] = [](QDialog* d) {
            auto* dlg = static_cast<AccountsDialog*>(d);
            // Row 0 is Work; removing it and pressing OK leaves only Home.
            dlg->SelectAccount(0);
            dlg->Remove_Click();
            return dlg->OK_Click() ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
        QCOMPARE(ShowAccountsDialog(nullptr), int(QDialog::Accepted));
        QCOMPARE(send::AccountNames(), QStringList({"Home"}));
    }

    // The list shows an account by the name being typed for it, not the one it had.
    void accountsDialogListFollowsTheNameTyped()
    {
        QString listed;
        scripted().dialogHandlers[QStringLiteral("mail::AccountsDialog")] = [&listed](QDialog* d) {
            auto* dlg = static_cast<AccountsDialog*>(d);
            dlg->Add_Click();
            // selectAll makes the typed text replace the default name rather than add to it.
            dlg->txtName->selectAll();
            QTest::keyClicks(dlg->txtName, QStringLiteral("Work"));
            // The current list row is read while the name is still being typed, before any OK. The
            // dialog is then rejected, so nothing is saved.
            listed = dlg->lstAccounts->currentItem() ? dlg->lstAccounts->currentItem()->text() : QString();
            return int(QDialog::Rejected);
        };
        ShowAccountsDialog(nullptr);
        QCOMPARE(listed, QStringLiteral("Work"));
    }

    // A renamed account keeps the name it had for the messages queued under it.
    void accountsDialogRenameKeepsTheFormerName()
    {
        // Authd exists as a saved account before the dialog opens, so renaming it is a rename of a
        // saved name.
        QVERIFY(send::SaveAccounts({sendtest::smtpAccount("Authd", "smtp://127.0.0.1:1")}));
        scripted().dialogHandlers[QStringLiteral("mail::AccountsDialog")] = [](QDialog* d) {
            auto* dlg = static_cast<AccountsDialog*>(d);
            // The name typed here, before the new account is added, is never kept: the checks at
            // the end find no account by it.
            dlg->txtName->setText(QStringLiteral("Temp"));
            dlg->Add_Click();   // a new account's names before the one it is saved with are no one's
            dlg->txtName->setText(QStringLiteral("Home"));
            dlg->txtAddress->setText(QStringLiteral("ann@home.example"));
            dlg->txtTransport->setText(QStringLiteral("sendmail -t"));
            // Back to row 0, the saved Authd, which is renamed Work.
            dlg->SelectAccount(0);
            dlg->txtName->setText(QStringLiteral("Work"));
            return dlg->OK_Click() ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
        QCOMPARE(ShowAccountsDialog(nullptr), int(QDialog::Accepted));
        const QList<send::Account> saved = send::LoadAccounts();
        QCOMPARE(send::AccountNames(), QStringList({"Work", "Home"}));
        // Work keeps Authd, its saved name, as a former name. Messages queued under "Authd" then
        // go through Work.
        QCOMPARE(saved[0].formerNames, QStringList({"Authd"}));
        // The account added in this dialog has no former names.
        QVERIFY(saved[1].formerNames.isEmpty());
        QCOMPARE(send::FindAccount(saved, QStringLiteral("Authd"))->name, QStringLiteral("Work"));
        QVERIFY(!send::FindAccount(saved, QStringLiteral("Temp")));
    }

    // Former names are each account's own: only a name it was saved under, and one account's at
    // most. A message an older version queued under a name (by name alone) never goes through an
    // account that had that name only in the dialog, or took it after another account had it.
    void accountsDialogFormerNamesAreEachAccountsOwn()
    {
        // The server records every transaction, so a message sent through the wrong account would
        // show up in transactions().
        AioSmtpServer server;
        QVERIFY(server.ok());
        QVERIFY(send::SaveAccounts({sendtest::smtpAccount("Work", server.url())}));
        // Each session runs the dialog once with the given edits and requires OK to succeed.
        const auto session = [](const std::function<void(AccountsDialog*)>& edit) {
            scripted().dialogHandlers[QStringLiteral("mail::AccountsDialog")] = [edit](QDialog* d) {
                auto* dlg = static_cast<AccountsDialog*>(d);
                edit(dlg);
                return dlg->OK_Click() ? int(QDialog::Accepted) : int(QDialog::Rejected);
            };
            QCOMPARE(ShowAccountsDialog(nullptr), int(QDialog::Accepted));
        };
        // Fills in a new account with a valid address and this server as transport, leaving only
        // the name to the caller.
        const auto newAccount = [&server](AccountsDialog* dlg, const QString& name) {
            dlg->Add_Click();
            dlg->txtName->setText(name);
            dlg->txtAddress->setText(QStringLiteral("ann@home.example"));
            dlg->txtTransport->setText(server.url());
        };
        // Work becomes Office; a new account is Work for a while, then Home, in the same dialog.
        session([&](AccountsDialog* dlg) {
            dlg->txtName->setText(QStringLiteral("Office"));
            newAccount(dlg, QStringLiteral("Work"));
            dlg->SelectAccount(0);
            // Switching from row 1 to row 0 and back does not save the new account; it is saved
            // only as Home at OK.
            dlg->SelectAccount(1);
            dlg->txtName->setText(QStringLiteral("Home"));
        });
        // A new account saved as Work, then renamed: Office had that name first.
        session([&](AccountsDialog* dlg) { newAccount(dlg, QStringLiteral("Work")); });
        session([](AccountsDialog* dlg) {
            // Renaming it does not pass Work on as a former name, because Office had that name
            // first.
            dlg->SelectAccount(2);
            dlg->txtName->setText(QStringLiteral("Spare"));
        });
        QList<QStringList> formerNames;
        for (const send::Account& a : send::LoadAccounts())
            formerNames << QStringList(a.name) + a.formerNames;
        // Each entry is the current name followed by former names: only Office remembers Work.
        QCOMPARE(formerNames, QList<QStringList>({{"Office", "Work"}, {"Home"}, {"Spare"}}));

        // Office goes: its messages wait for the user, through no other account.
        session([](AccountsDialog* dlg) {
            // Row 0 is Office, the only account with Work among its names.
            dlg->SelectAccount(0);
            dlg->Remove_Click();
        });
        QByteArray old = sendtest::message("bob@example.net", "X-Ferrowyn-Account: Work\n");
        old.replace("ann@example.org", "work@example.org");
        // Queued straight into the Outbox directory, bypassing MailItem::Send.
        const QString file = send::QueueMessage(ui::DataPath(QStringLiteral("Mail/Outbox")), old);
        QVERIFY(!file.isEmpty());
        app->spooler()->setPaused(false);
        app->spooler()->deliver();
        QVERIFY(app->spooler()->waitUntilIdle(20000));
        // No account took the message: it stays in the Outbox as Waiting with this answer.
        QCOMPARE(server.transactions().size(), 0);
        const send::QueueStatus st = sendtest::queued(ui::DataPath(QStringLiteral("Mail/Outbox")), file);
        QCOMPARE(st.state, send::QueueState::Waiting);
        QCOMPARE(st.answer, QStringLiteral("There is no mail account \"Work\" any more."));
    }

    // A message that may have been delivered through an account since removed: what Send Again
    // does is told with the outcome, before the transport's own words, which end the text.
    void theAccountGoneIsToldBeforeTheDetails()
    {
        SmtpTestServer gone;
        // The connection drops after DATA once, so the server may have the text even though no
        // answer came; the message is left as MaybeDelivered.
        gone.dropConnection("Dropped", SmtpTestServer::Drop::AfterData, 1);
        AioSmtpServer fallback;
        QVERIFY(fallback.ok());
        MailItemPtr maybe = leftByAGoneAccount(gone.url(), fallback.url(), QStringLiteral("Dropped"), send::QueueState::MaybeDelivered);
        QVERIFY(maybe);
        // The stored answer ends with the transport's details on their own line.
        QVERIFY(maybe->SendingStatus().answer.contains(QStringLiteral("\nDetails: ")));

        maybe->Display();
        auto* w = qobject_cast<MessageWindow*>(WindowOf(*maybe->GetInspector()));
        QVERIFY(w);
        const QString text = w->lblSending->text();
        const qsizetype details = text.indexOf(QStringLiteral("\nDetails: "));
        // The details start after a newline and contain no newline of their own, so they are the
        // last line of the label.
        QVERIFY2(details > 0 && !text.mid(details + 1).contains(QLatin1Char('\n')), qPrintable(text));
        // What Send Again would do, naming both the old and the new From address, comes just
        // before the details.
        QVERIFY2(text.left(details).endsWith(QStringLiteral("It will then be sent from work@example.org instead of ann@authd.example.")),
                 qPrintable(text));
        w->close();
    }

    // A refused message whose account is gone: its window says what Send Again does, from which
    // address; after it, the window shows the sender the message now goes from, the user is told
    // so, and the default account's server gets it from that address.
    void sendAgainThroughTheDefaultAccountShowsTheNewSender()
    {
        // The gone server refuses bob, so the message is left as Refused. The fallback accepts
        // everything.
        AioSmtpServer gone({"--refuse", "bob@example.net"}), fallback;
        QVERIFY(gone.ok() && fallback.ok());
        MailItemPtr refused = leftByAGoneAccount(gone.url(), fallback.url(), QStringLiteral("Refused"), send::QueueState::Refused);
        QVERIFY(refused);

        refused->Display();
        auto* w = qobject_cast<MessageWindow*>(WindowOf(*refused->GetInspector()));
        QVERIFY(w);
        QVERIFY2(w->lblSending->text().endsWith(QStringLiteral(
                     "\nThere is no mail account \"Authd\" any more. It waits for you: to send it through \"Work\", your default "
                     "account, open it in the Outbox and choose Send Again (or Edit, then Send). It will then be sent from "
                     "work@example.org instead of ann@authd.example.")),
                 qPrintable(w->lblSending->text()));
        // Before Send Again, the From line still shows the gone account's address.
        QVERIFY(w->lblFrom->text().contains(QStringLiteral("ann@authd.example")));

        // The box tells the user about the change of sender, and the From line is updated at once
        // in the open window.
        QVERIFY(w->SendAgain_Click());
        QCOMPARE(scripted().boxes.size(), 1);
        QCOMPARE(scripted().lastPrompt(), QStringLiteral("This message now goes through \"Work\", your default account, and is sent "
                                                         "from work@example.org instead of ann@authd.example."));
        QCOMPARE(w->lblFrom->text(), QStringLiteral("Work <work@example.org>"));
        // The spooler was unpaused inside the helper, so the resend goes straight out through
        // Work.
        QVERIFY(app->spooler()->waitUntilIdle(20000));
        QCOMPARE(fallback.transactions().size(), 1);
        // The envelope sender and the From header both use Work's address.
        QCOMPARE(fallback.transactions()[0].sender, QStringLiteral("work@example.org"));
        QCOMPARE(fallback.transactions()[0].accepted, QStringList{"bob@example.net"});
        QVERIFY(fallback.transactions()[0].from.contains(QStringLiteral("work@example.org")));
        // The gone server saw only the first, refused attempt.
        QCOMPARE(gone.transactions().size(), 1);
        w->close();
    }

    // A message queued through an account that sends from another address now: it waits for the
    // user, its window says why, and Send Again sends it from the account's address now, saying so.
    void anAccountThatChangedItsAddressIsToldBeforeSendAgain()
    {
        AioSmtpServer server;
        QVERIFY(server.ok());
        send::Account corp = sendtest::smtpAccount("Corp", server.url());
        // A fixed id lets the account be saved again with a new address while staying the same
        // account.
        corp.id = QStringLiteral("corp-id");
        corp.address = QStringLiteral("me@corp.example");
        corp.isDefault = true;
        QVERIFY(send::SaveAccounts({corp}));
        MailItemPtr mi = app->CreateItem(olMailItem);
        mi->SetTo(QStringLiteral("bob@example.net"));
        mi->SetSubject(QStringLiteral("Moved"));
        mi->Send();
        corp.address = QStringLiteral("me@newcorp.example");
        // The address changes while the message waits. When the spooler runs, it holds the message
        // back rather than sending it from either address.
        QVERIFY(send::SaveAccounts({corp}));
        app->spooler()->setPaused(false);
        QVERIFY(app->spooler()->waitUntilIdle(20000));
        // Nothing reached the server: the mismatch was caught before any transfer.
        QVERIFY(server.transactions().isEmpty());
        MailItemPtr waiting = AsMailItem(ns->GetDefaultFolder(olFolderOutbox)->Items()->Item(1));

        waiting->Display();
        auto* w = qobject_cast<MessageWindow*>(WindowOf(*waiting->GetInspector()));
        QVERIFY(w);
        QVERIFY2(w->lblSending->text().startsWith(QStringLiteral("This message was not sent. The mail account \"Corp\" sends as "
                                                                 "me@newcorp.example now, and this message is from me@corp.example.")),
                 qPrintable(w->lblSending->text()));
        QVERIFY(w->SendAgain_Click());
        // Send Again sends from the account's current address and says so.
        QCOMPARE(scripted().lastPrompt(), QStringLiteral("This message now goes through \"Corp\", your default account, and is sent "
                                                         "from me@newcorp.example instead of me@corp.example."));
        QVERIFY(app->spooler()->waitUntilIdle(20000));
        QCOMPARE(server.transactions().size(), 1);
        QCOMPARE(server.transactions()[0].sender, QStringLiteral("me@newcorp.example"));
        QVERIFY(server.transactions()[0].from.contains(QStringLiteral("me@newcorp.example")));
        w->close();
    }

    // A refused login waits on the account: its window says so, and saving the account again
    // sends it at once.
    void aRefusedLoginGoesOnceTheAccountIsSaved()
    {
        SmtpTestServer server;
        // The server accepts only user "work" with password "right"; the saved account has the
        // wrong password.
        server.requireAuth("work", "right");
        send::Account a = sendtest::smtpAccount("Work", server.url());
        a.user = QStringLiteral("work");
        a.password = QStringLiteral("wrong");
        QVERIFY(send::SaveAccounts({a}));
        MailItemPtr mi = app->CreateItem(olMailItem);
        mi->SetTo(QStringLiteral("bob@example.net"));
        mi->SetSubject(QStringLiteral("Login"));
        mi->Send();
        app->spooler()->setPaused(false);
        QVERIFY(app->spooler()->waitUntilIdle(20000));
        MailItemPtr waiting = AsMailItem(ns->GetDefaultFolder(olFolderOutbox)->Items()->Item(1));
        {
            // The window is built directly and destroyed at the end of the block, before the
            // dialog runs.
            MessageWindow w(waiting);
            const QString text = w.lblSending->text();
            // The label quotes the server's refusal, points to the account setup, and then says
            // when the next try will be.
            QVERIFY2(text.startsWith(QStringLiteral("This message was not sent: Could not log in to \"Work\" (535 5.7.8 "
                                                    "Authentication credentials invalid): check the user name and password "
                                                    "in Setup > Mail Accounts.\nIt will be tried again at ")),
                     qPrintable(text));
        }
        scripted().dialogHandlers[QStringLiteral("mail::AccountsDialog")] = [](QDialog* d) {
            auto* dlg = static_cast<AccountsDialog*>(d);
            // Only the password is changed, on the account selected when the dialog opens.
            dlg->txtPassword->setText(QStringLiteral("right"));
            return dlg->OK_Click() ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
        QCOMPARE(ShowAccountsDialog(nullptr), int(QDialog::Accepted));
        // Saving the account starts the waiting message without waiting for its next try time;
        // QTRY polls up to 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(server.messageCount(), 1, 10000);
    }

    // Quitting while a message is being sent asks: Cancel stays, Yes waits for the transfer to
    // end (no other message starts), No quits at once.
    void quittingWhileSendingAsks()
    {
        SmtpTestServer server;
        // The server holds the Held message after DATA until releaseHeld, so a transfer stays
        // under way while MayQuit is asked.
        server.refuseMessage("Subject: Held", "HOLD", 1);
        QVERIFY(send::SaveAccounts({sendtest::smtpAccount("Work", server.url())}));
        for (const QString& subject : {QStringLiteral("Held"), QStringLiteral("Next")}) {
            MailItemPtr mi = app->CreateItem(olMailItem);
            mi->SetTo(QStringLiteral("bob@example.net"));
            mi->SetSubject(subject);
            mi->Send();
        }
        // Both messages are queued but nothing is being transferred, so MayQuit returns true
        // without a box.
        QVERIFY(app->MayQuit());    // nothing is being sent: nothing to ask
        QCOMPARE(scripted().boxes.size(), 0);
        app->spooler()->setPaused(false);
        // Once DATA has been seen once, Held is mid-transfer.
        QTRY_COMPARE_WITH_TIMEOUT(server.dataSeen(), 1, 20000);

        scripted().boxAnswers.enqueue(ui::vbCancel);
        // Cancel keeps the program running.
        QVERIFY(!app->MayQuit());
        QVERIFY(scripted().lastPrompt().startsWith(QStringLiteral("A message is being sent at this moment.")));
        // No's words cover both ends of a break-off: before all of the text went, and after.
        QVERIFY(scripted().lastPrompt().contains(QStringLiteral("before all of it had gone stays in the Outbox and is sent when you "
                                                                "next start the program")));
        QVERIFY(scripted().lastPrompt().contains(QStringLiteral("after all of it had gone, before the answer came, may have been "
                                                                "delivered: it waits in the Outbox")));
        scripted().boxAnswers.enqueue(ui::vbNo);
        // No allows quitting; the held message has not been delivered at this point.
        QVERIFY(app->MayQuit());
        QCOMPARE(server.messageCount(), 0);
        scripted().boxAnswers.enqueue(ui::vbYes);
        // The release is timed to come while MayQuit waits after Yes.
        QTimer::singleShot(300, [&server] { server.releaseHeld(); });
        // Yes returns only after the transfer ended, so the message count is 1 right after.
        QVERIFY(app->MayQuit());
        QCOMPARE(server.messageCount(), 1);
        // One box each for Cancel, No and Yes.
        QCOMPARE(scripted().boxes.size(), 3);
        // This gives the spooler time it would use to start Next. DATA still seen only once shows
        // it did not.
        QTest::qWait(200);
        QCOMPARE(server.dataSeen(), 1);    // the next one waits for the next start
    }

    // Once quitting is decided no transfer starts, so none is broken off unasked; Cancel lets
    // sending go on.
    void nothingStartsOnceQuittingIsDecided()
    {
        SmtpTestServer server;
        QVERIFY(send::SaveAccounts({sendtest::smtpAccount("Work", server.url())}));
        app->spooler()->setPaused(false);
        // With nothing being sent, MayQuit agrees without asking, and from then on no transfer may
        // start.
        QVERIFY(app->MayQuit());
        QCOMPARE(scripted().boxes.size(), 0);
        MailItemPtr mi = app->CreateItem(olMailItem);
        mi->SetTo(QStringLiteral("bob@example.net"));
        mi->SetSubject(QStringLiteral("Late"));
        mi->Send();
        // Half a second passes with the spooler unpaused, and no connection was made for Late.
        QTest::qWait(500);
        QCOMPARE(server.connections(), 0);

        // Asked while a transfer goes, Cancel: the rest is sent as before.
        app->spooler()->setPaused(false);
        server.refuseMessage("Subject: Held", "HOLD", 1);
        MailItemPtr held = app->CreateItem(olMailItem);
        held->SetTo(QStringLiteral("bob@example.net"));
        held->SetSubject(QStringLiteral("Held"));
        held->Send();
        // Two DATA commands: Late's, then Held's, which the server now holds.
        QTRY_COMPARE_WITH_TIMEOUT(server.dataSeen(), 2, 20000);
        scripted().boxAnswers.enqueue(ui::vbCancel);
        QVERIFY(!app->MayQuit());
        // Cancel leaves the spooler running, so Held and anything after it go on.
        QVERIFY(!app->spooler()->isPaused());
        server.releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(server.messageCount(), 2, 20000);
    }

    void optionsDialogListsStores()
    {
        const QString archive = testsupport::TestHome::path() + QStringLiteral("/archive");
        // The three subdirectories make the folder a Maildir store the dialog accepts.
        QDir().mkpath(archive + QStringLiteral("/cur"));
        QDir().mkpath(archive + QStringLiteral("/new"));
        QDir().mkpath(archive + QStringLiteral("/tmp"));
        scripted().dialogHandlers[QStringLiteral("mail::OptionsDialog")] = [&](QDialog* d) {
            auto* dlg = static_cast<OptionsDialog*>(d);
            dlg->txtStoreName->setText(QStringLiteral("Archive"));
            // A path that does not exist is refused with a box. If it were accepted, the handler
            // would reject and the test would fail.
            dlg->txtStorePath->setText(QStringLiteral("/no/such/folder"));
            if (dlg->Add_Click())
                return int(QDialog::Rejected);
            dlg->txtStorePath->setText(archive);
            if (!dlg->Add_Click())
                return int(QDialog::Rejected);
            // "archive" differs from the stored "Archive" only in case, yet is refused as a name
            // in use; that is the second box.
            dlg->txtStoreName->setText(QStringLiteral("archive"));  // a name in use
            if (dlg->Add_Click())
                return int(QDialog::Rejected);
            return dlg->OK_Click() ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
        QCOMPARE(ShowOptionsDialog(nullptr), int(QDialog::Accepted));
        QCOMPARE(scripted().boxes.size(), 2);

        // A fresh Application reads the saved stores: the default store plus Archive, which is
        // second.
        Application next;
        FoldersPtr stores = next.GetNamespace(QStringLiteral("MAPI"))->Folders();
        QCOMPARE(stores->Count(), 2);
        QCOMPARE(stores->Item(2)->Name(), QStringLiteral("Archive"));
    }

    // A message waiting in the Outbox: its window tells where it stands and offers Send Again,
    // Edit and Delete; none of them acts while its transfer is under way.
    void outboxMessageWindowWhileItIsBeingSent()
    {
        SmtpTestServer server;
        server.refuseMessage("Subject: Held", "HOLD", 1);
        QVERIFY(send::SaveAccounts({sendtest::smtpAccount("Work", server.url())}));
        MailItemPtr mi = app->CreateItem(olMailItem);
        mi->SetTo(QStringLiteral("bob@example.net"));
        mi->SetSubject(QStringLiteral("Held"));
        mi->Send();
        app->spooler()->setPaused(false);
        // DATA has been seen, so the message is mid-transfer and held there.
        QTRY_COMPARE_WITH_TIMEOUT(server.dataSeen(), 1, 20000);

        MailItemPtr waiting = AsMailItem(ns->GetDefaultFolder(olFolderOutbox)->Items()->Item(1));
        MessageWindow w(waiting);
        QCOMPARE(w.lblSending->text(), QStringLiteral("This message is being sent at this moment."));
        // All three commands are disabled while the transfer runs.
        QVERIFY(!w.cmdSendAgain->isEnabled() && !w.cmdEdit->isEnabled() && !w.cmdDelete->isEnabled());
        const QString busy = QStringLiteral("The message is being sent at this moment. Try again when this attempt has ended.");
        // Called directly, despite the disabled buttons, each refuses with the same box.
        QVERIFY(!w.Edit_Click());
        QCOMPARE(scripted().lastPrompt(), busy);
        QVERIFY(!w.Delete_Click());
        QCOMPARE(scripted().lastPrompt(), busy);
        // Changing the item is allowed, but Send and Save throw MailError while it is being
        // transferred.
        waiting->SetSubject(QStringLiteral("Changed"));
        QVERIFY_THROWS_EXCEPTION(MailError, waiting->Send());
        QVERIFY_THROWS_EXCEPTION(MailError, waiting->Save());

        server.releaseHeld();
        QVERIFY(app->spooler()->waitUntilIdle(20000));
        QCOMPARE(server.messageCount(), 1);
        // The server got the message as it was when the transfer began, with the original subject.
        QVERIFY(server.messages()[0].data.contains("Subject: Held"));
        QCOMPARE(count(olFolderOutbox), 0);
        QCOMPARE(count(olFolderSentMail), 1);
        // ShowSendingStatus re-reads the item's state. The message moved to Sent Mail, so the
        // window reports it gone from the Outbox.
        w.ShowSendingStatus();
        QCOMPARE(w.lblSending->text(), QStringLiteral("This message is no longer in the Outbox."));
    }

    // Edit takes a waiting message into the compose window, whose Send replaces it in the queue:
    // only the edited message goes.
    void editingAWaitingMessageReplacesIt()
    {
        SmtpTestServer server;
        // The first try of "First" is refused permanently; later messages are accepted.
        server.refuseMessage("Subject: First", "554 5.7.1 Rejected", 1);
        QVERIFY(send::SaveAccounts({sendtest::smtpAccount("Work", server.url())}));
        MailItemPtr mi = app->CreateItem(olMailItem);
        mi->SetTo(QStringLiteral("bob@example.net"));
        mi->SetSubject(QStringLiteral("First"));
        mi->Send();
        app->spooler()->setPaused(false);
        QVERIFY(app->spooler()->waitUntilIdle(20000));
        QCOMPARE(server.dataSeen(), 1);

        MailItemPtr waiting = AsMailItem(ns->GetDefaultFolder(olFolderOutbox)->Items()->Item(1));
        auto* w = new MessageWindow(waiting);
        // Like a window the program opens, it deletes itself when closed.
        w->setAttribute(Qt::WA_DeleteOnClose);
        // As the program does: a message window that loses activation is closed.
        QObject guard;
        // The guard scopes the connection; as in the program, losing activation closes the message
        // window.
        connect(waiting->GetInspector().get(), &Inspector::Deactivate, &guard, [waiting] { waiting->GetInspector()->Close(olDiscard); });
        w->show();
        activate(w);
        QCOMPARE(w->lblSending->text(), QStringLiteral("This message was not sent: 554 5.7.1 Rejected\n"
                                                        "It will not be tried again unless you send it again."));
        QVERIFY(w->cmdSendAgain->isEnabled() && w->cmdEdit->isEnabled() && w->cmdDelete->isEnabled());
        // Edit replaces the message window with a compose window on the same inspector.
        QVERIFY(w->Edit_Click());
        auto* compose = qobject_cast<ComposeWindow*>(WindowOf(*waiting->GetInspector()));
        QVERIFY(compose);
        // Activating the compose window deactivates the message window, which the guard closes.
        // Flushing deferred deletes then actually removes it.
        activate(compose);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(compose->isVisible());    // the message window going does not take it along
        // The message is marked held while it is edited.
        QCOMPARE(waiting->SendingStatus().held, true);
        // Even a forced delivery pass leaves a held message untried: DATA stays at one.
        app->spooler()->deliver(true);    // held: not tried while the user edits it
        QVERIFY(app->spooler()->waitUntilIdle(20000));
        QCOMPARE(server.dataSeen(), 1);
        compose->txtSubject->clear();
        QTest::keyClicks(compose->txtSubject, QStringLiteral("Second"));
        // Sending from compose replaces the queued message instead of adding a second one.
        QVERIFY(compose->Send_Click());
        QVERIFY(app->spooler()->waitUntilIdle(20000));
        // Only the edited message was delivered, and the Outbox is empty afterwards.
        QCOMPARE(server.messageCount(), 1);
        QVERIFY(server.messages()[0].data.contains("Subject: Second"));
        QCOMPARE(count(olFolderOutbox), 0);
    }

    // A message the server took for one recipient, refused for good for another and deferred
    // for the third: its window tells each; sent again, who has it already and who still waits.
    void outboxMessageWindowTellsEachRecipient()
    {
        SmtpTestServer server;
        // One recipient is refused for good with a 5xx code, another for now with a 4xx code;
        // alice is accepted.
        server.refuseRecipient("gone@example.net", "550 5.1.1 No such user");
        server.refuseRecipient("grey3@example.net", "450 4.7.1 Greylisted, try again later");
        QVERIFY(send::SaveAccounts({sendtest::smtpAccount("Work", server.url())}));
        MailItemPtr mi = app->CreateItem(olMailItem);
        mi->SetTo(QStringLiteral("alice@example.net; gone@example.net"));
        mi->SetBCC(QStringLiteral("grey3@example.net"));
        mi->SetSubject(QStringLiteral("Partly"));
        mi->Send();
        app->spooler()->setPaused(false);
        QVERIFY(app->spooler()->waitUntilIdle(20000));
        // Paused again so the deferred retry cannot change the state while the window is checked.
        app->spooler()->setPaused(true);
        QCOMPARE(server.messageCount(), 1);

        MailItemPtr waiting = AsMailItem(ns->GetDefaultFolder(olFolderOutbox)->Items()->Item(1));
        // The retry time comes from the greylisted recipient, and the window's text must quote it.
        const QDateTime next = waiting->SendingStatus().nextTry;
        QVERIFY(next.isValid());
        MessageWindow w(waiting);
        const QString sent = QStringLiteral("Sent to alice@example.net. It will not be sent to that address again.");
        // One line per recipient: accepted, refused for good, deferred with the same time as
        // nextTry.
        QCOMPARE(w.lblSending->text().split(QLatin1Char('\n')),
                 (QStringList{sent,
                              "The server refused gone@example.net for good: 550 5.1.1 No such user. It will not be sent to that "
                              "address unless you send it again.",
                              "The server refused grey3@example.net for now: 450 4.7.1 Greylisted, try again later. It will be "
                              "tried again for that address at " + send::WhenText(next) + "."}));
        QVERIFY(w.cmdSendAgain->isEnabled() && w.cmdEdit->isEnabled());
        w.show();
        // A screenshot of the window is saved under this name.
        testsupport::SaveShot(&w, QStringLiteral("outbox-partly-delivered"));

        QVERIFY(w.SendAgain_Click());
        // After Send Again, alice keeps her sent line. The other two are now simply waiting, with
        // their old answers dropped.
        QCOMPARE(w.lblSending->text().split(QLatin1Char('\n')),
                 (QStringList{sent, "It waits in the Outbox to be sent to gone@example.net and grey3@example.net."}));
    }

    // A bulk message whose recipients fared every way, the server answering each in its own
    // words: its window says it in a few lines, naming a few recipients of each outcome.
    void outboxMessageWindowWithManyRecipients()
    {
        const QDateTime next = QDateTime::currentDateTime().addSecs(3600);
        QStringList to;
        QList<send::RecipientStatus> known;
        // i % 4 splits 5000 addresses into four groups of 1250: accepted, refused with an answer
        // naming each address, deferred with one shared answer, and no status at all.
        for (int i = 0; i < 5000; ++i) {
            const QString a = QStringLiteral("r%1@example.net").arg(i);
            to << a;
            if (i % 4 == 0)
                known.append({a, send::RecipientState::Accepted, {}, {}});
            else if (i % 4 == 1)
                known.append({a, send::RecipientState::Refused, {}, QStringLiteral("550 5.1.1 <%1>: No such user").arg(a)});
            else if (i % 4 == 2)
                known.append({a, send::RecipientState::Deferred, next, QStringLiteral("450 4.7.1 Greylisted")});
        }
        const QString outbox = ns->GetDefaultFolder(olFolderOutbox)->Path();
        // The message is queued straight into the Outbox with all 5000 as recipients.
        const QString path = send::QueueMessage(outbox, sendtest::message(to.join(QStringLiteral(", ")).toUtf8()));
        QVERIFY(!path.isEmpty());
        // Settling writes the recipient statuses into the queue entry, as a finished delivery
        // attempt would.
        QVERIFY(send::OutboxQueue::Of(outbox)->settle(send::MaildirUniquePart(path), {send::QueueState::Waiting, true, next, {}, known, {}}));

        MessageWindow w(AsMailItem(ns->GetDefaultFolder(olFolderOutbox)->Items()->Item(1)));
        const QStringList lines = w.lblSending->text().split(QLatin1Char('\n'));
        // However many recipients, the summary stays at ten lines or fewer.
        QVERIFY2(lines.size() <= 10, qPrintable(QString::number(lines.size())));
        // Three addresses are named and the rest counted: 1250 − 3 = 1247 others.
        QCOMPARE(lines.first(), QStringLiteral("Sent to r0@example.net, r4@example.net, r8@example.net and 1247 others. It will not be "
                                               "sent to those addresses again."));
        QVERIFY(lines.contains("The server refused r2@example.net, r6@example.net, r10@example.net and 1247 others for now: 450 4.7.1 "
                               "Greylisted. It will be tried again for those addresses at " + send::WhenText(next) + "."));
        // The group with no status is reported as still waiting, with the same naming rule.
        QVERIFY(lines.contains(QStringLiteral("It waits in the Outbox to be sent to r3@example.net, r7@example.net, r11@example.net and "
                                              "1247 others.")));
        // Each refusal has its own wording, so only the first, r1, is quoted in full with its
        // answer.
        QVERIFY(lines.contains(QStringLiteral("The server refused r1@example.net for good: 550 5.1.1 <r1@example.net>: No such user. It "
                                              "will not be sent to that address unless you send it again.")));
        // The remaining refusals, each with a different answer, are folded into one closing count.
        QVERIFY2(lines.last().endsWith(QStringLiteral(" more recipients with other answers.")), qPrintable(lines.last()));
        w.show();
        // The To line ends at the window's edge rather than widening it past the screen.
        QCOMPARE(w.width(), 640);
        QVERIFY(w.lblSending->height() < w.height() / 2);
        testsupport::SaveShot(&w, QStringLiteral("outbox-many-recipients"));
    }

    // Send Again puts a refused message back in the queue; Delete takes it out.
    void sendAgainAndDeleteFromTheWindow()
    {
        SmtpTestServer server;
        // One is refused only on its first try; Two is refused on every try.
        server.refuseMessage("Subject: One", "554 5.7.1 Rejected", 1);
        server.refuseMessage("Subject: Two", "554 5.7.1 Rejected");
        QVERIFY(send::SaveAccounts({sendtest::smtpAccount("Work", server.url())}));
        for (const char* subject : {"One", "Two"}) {
            MailItemPtr mi = app->CreateItem(olMailItem);
            mi->SetTo(QStringLiteral("bob@example.net"));
            mi->SetSubject(QString::fromLatin1(subject));
            mi->Send();
        }
        app->spooler()->setPaused(false);
        QVERIFY(app->spooler()->waitUntilIdle(20000));
        ItemsPtr items = ns->GetDefaultFolder(olFolderOutbox)->Items();
        QCOMPARE(items->Count(), 2);
        MessageWindow one(AsMailItem(items->Item(1)));
        // Send Again on One queues it again, and this time it is accepted.
        QVERIFY(one.SendAgain_Click());
        QVERIFY(app->spooler()->waitUntilIdle(20000));
        QCOMPARE(server.messageCount(), 1);
        MessageWindow two(AsMailItem(items->Item(2)));
        // Delete moves Two to Deleted Items instead of removing the file.
        QVERIFY(two.Delete_Click());
        QCOMPARE(count(olFolderOutbox), 0);
        QCOMPARE(count(olFolderDeletedItems), 1);
        app->spooler()->deliver(true);
        QVERIFY(app->spooler()->waitUntilIdle(20000));
        // One was tried twice and Two once. The forced pass after Delete sent nothing more.
        QCOMPARE(server.dataSeen(), 3);    // Two was tried once only
    }

    // Sent again and refused again in the same words: the open window tells the new answer with
    // its time, so the user sees that it was tried.
    void sendAgainShowsTheNewAnswerAndItsTime()
    {
        SmtpTestServer server;
        // Every try gets the same refusal, so only a time can show the user that a new attempt was
        // made.
        server.refuseMessage("Subject: Refused", "554 5.7.1 Rejected");
        QVERIFY(send::SaveAccounts({sendtest::smtpAccount("Work", server.url())}));
        MailItemPtr mi = app->CreateItem(olMailItem);
        mi->SetTo(QStringLiteral("bob@example.net"));
        mi->SetSubject(QStringLiteral("Refused"));
        mi->Send();
        app->spooler()->setPaused(false);
        QVERIFY(app->spooler()->waitUntilIdle(20000));
        MessageWindow w(AsMailItem(ns->GetDefaultFolder(olFolderOutbox)->Items()->Item(1)));
        const QString before = w.lblSending->text();
        QVERIFY(before.startsWith(QStringLiteral("This message was not sent: 554 5.7.1 Rejected\n")));

        // One second of slack, so an answer stamped in the same second as the click still counts.
        const QTime from = QTime::currentTime().addSecs(-1);
        QVERIFY(w.SendAgain_Click());
        QVERIFY(app->spooler()->waitUntilIdle(20000));
        QCOMPARE(server.dataSeen(), 2);
        // The label changes, yet keeps the same first line with the same refusal; QTRY waits for
        // the refresh.
        QTRY_VERIFY_WITH_TIMEOUT(w.lblSending->text() != before && w.lblSending->text().startsWith(before.section('\n', 0, 0)), 5000);
        const QString text = w.lblSending->text();
        const qsizetype at = text.indexOf(QStringLiteral("That answer came at "));
        QVERIFY2(at > 0, qPrintable(text));
        // "That answer came at " is 20 characters long; the next 8 are the time in HH:mm:ss.
        const QTime when = QTime::fromString(text.mid(at + 20, 8), QStringLiteral("HH:mm:ss"));
        QVERIFY2(when.isValid() && when >= from && when <= QTime::currentTime(), qPrintable(text));
        // After another refusal, Send Again stays available.
        QVERIFY(w.cmdSendAgain->isEnabled());
    }

    // Enter in the message window of a waiting message presses none of its buttons.
    void enterInTheMessageWindowPressesNothing()
    {
        // The spooler stays paused, so the message waits in the Outbox with all its buttons
        // enabled.
        QVERIFY(send::SaveAccounts({sendtest::smtpAccount("Work", QStringLiteral("smtp://127.0.0.1:1"))}));
        MailItemPtr mi = app->CreateItem(olMailItem);
        mi->SetTo(QStringLiteral("bob@example.net"));
        mi->SetSubject(QStringLiteral("Waiting"));
        mi->Send();
        MailItemPtr waiting = AsMailItem(ns->GetDefaultFolder(olFolderOutbox)->Items()->Item(1));
        waiting->Display();
        QPointer<QWidget> w = WindowOf(*waiting->GetInspector());
        auto* message = qobject_cast<MessageWindow*>(w.data());
        // A waiting message's window has a body text widget to give focus to.
        QVERIFY(message && message->txtBody);
        activate(w);
        QVERIFY(message->cmdSendAgain->isEnabled() && message->cmdDelete->isEnabled());
        QList<std::shared_ptr<QSignalSpy>> pressed;
        // Every push button is spied on, so any default-button press would be seen.
        for (QPushButton* b : w->findChildren<QPushButton*>())
            pressed << std::make_shared<QSignalSpy>(b, &QPushButton::clicked);
        message->txtBody->setFocus();
        QTest::keyClick(message->txtBody, Qt::Key_Return);
        // Keypad Enter is sent separately from Return, with the keypad modifier.
        QTest::keyClick(message->txtBody, Qt::Key_Enter, Qt::KeypadModifier);
        for (const auto& spy : pressed)
            QCOMPARE(spy->count(), 0);
        QVERIFY(w && w->isVisible());
        QCOMPARE(count(olFolderOutbox), 1);
        // Nothing was resent or deleted: the message is still in the Outbox and Deleted Items is
        // empty.
        QCOMPARE(count(olFolderDeletedItems), 0);
    }

    // A file put in the Outbox by other means is listed, never sent, and says so.
    void foreignFileInTheOutboxIsNeverSent()
    {
        SmtpTestServer server;
        QVERIFY(send::SaveAccounts({sendtest::smtpAccount("Work", server.url())}));
        app->spooler()->setPaused(false);
        // The spooler is left to settle on an empty Outbox before the foreign file appears.
        QVERIFY(app->spooler()->waitUntilIdle(20000));
        const QString outbox = ns->GetDefaultFolder(olFolderOutbox)->Path();
        // Written with the Maildir writer into cur with flag "S", not queued: the file has no
        // queue entry.
        QVERIFY(!send::WriteToMaildir(outbox, sendtest::message("stranger@example.net"), send::MaildirSub::Cur, "S").isEmpty());
        app->spooler()->deliver(true);
        QVERIFY(app->spooler()->waitUntilIdle(20000));
        // A forced delivery pass ignores the file; no connection is made.
        QCOMPARE(server.connections(), 0);
        QCOMPARE(count(olFolderOutbox), 1);
        MessageWindow w(AsMailItem(ns->GetDefaultFolder(olFolderOutbox)->Items()->Item(1)));
        QVERIFY(w.lblSending->text().startsWith(QStringLiteral("This message was put in the Outbox by other means and will not be sent.")));
        // Such a message cannot be sent again from its window either.
        QVERIFY(!w.cmdSendAgain->isEnabled());
    }
};

FERROWYN_TEST_MAIN(TestMailWindows)
#include "tst_MailWindows.moc"
