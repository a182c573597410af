/*
 * Tests the Form16 dialog opened over the main window. Before each test, init starts the program
 * with a seeded Inbox of two messages and an empty Other maildir, and it keeps the Inbox's key.
 * The Exit tests use exitDialog and check that closing the dialog reads the shown folder again.
 * The Continue tests check that the Inbox is handed to the check, or that with no account only one
 * critical box appears.
 */
#include <QLabel>

#include "core/OLAPP.h"
#include "mainwindow/Form16.h"
#include "platform/mail/send/Accounts.h"
#include "tests/mainwindow/Form1GridTestUtil.h"

using namespace gridtest;

class TestForm16 : public QObject {
    Q_OBJECT
    Form1* f = nullptr;
    QString inbox;

    // Builds the dialog on the stack, presses Exit and requires QDialog::finished to have fired
    // before the dialog goes out of scope.
    void exitDialog()
    {
        Form16 dlg(f);
        bool closed = false;
        connect(&dlg, &QDialog::finished, [&closed] { closed = true; });
        dlg.Command2_Click();
        QVERIFY(closed);
    }

private Q_SLOTS:
    void init()
    {
        f = start([](const QString& home) {
            seedInbox(home, 2);
            maildir(home + "/Mail/Other");
        });
        QVERIFY(f);
        inbox = keyOf(f, "Inbox");
    }
    void cleanupTestCase() { end(); }

    void exitListsNewMailOfTheShownInbox()
    {
        click(f, inbox);
        // The two seeded messages are listed before the third arrives.
        QCOMPARE(f->xa->UpperBound(1), 2);
        // Mail arrives while the dialog is open.
        writeMessage(testsupport::TestHome::path() + "/Mail/Inbox", 3, "New <n@example.org>", "Message 3", QString(),
                     QByteArray(), "new");
        exitDialog();
        // Three rows now, so Exit read the Inbox again instead of keeping the list loaded by the
        // click.
        QCOMPARE(f->xa->UpperBound(1), 3);
        QCOMPARE(f->xa->Value(3, 5).toString(), QStringLiteral("Message 3"));
        // After the reload the previewed row and the grid's bookmark agree, both on row 1.
        QCOMPARE(previewedRow(f), f->TDBGrid1->Bookmark().toInt());
        QCOMPARE(previewedRow(f), 1);
        QCOMPARE(ui::GetMousePointer(), int(ui::vbArrow));
    }

    void exitWithAnotherFolderShown()
    {
        click(f, keyOf(f, "Other"));
        writeMessage(testsupport::TestHome::path() + "/Mail/Inbox", 3, "New <n@example.org>", "Message 3");
        exitDialog();
        // Exit reads the folder being shown, so the new Inbox mail does not appear and the Other
        // folder stays current.
        QCOMPARE(f->xa->UpperBound(1), 0);
        QCOMPARE(f->MessageListFolderKey(), keyOf(f, "Other"));
    }

    void exitWithTheInboxNowEmpty()
    {
        click(f, inbox);
        QCOMPARE(previewedRow(f), 1);
        QDir cur(testsupport::TestHome::path() + "/Mail/Inbox/cur");
        // Emptying cur leaves the Inbox with no messages, so the reload must clear both the list
        // and the preview subject.
        for (const QString& name : cur.entryList(QDir::Files)) QVERIFY(cur.remove(name));
        exitDialog();
        QCOMPARE(f->xa->UpperBound(1), 0);
        QCOMPARE(f->lblMessageHeaderSubject->text(), QString());
    }

    void continueHandsTheInboxToTheCheck()
    {
        Form16 dlg(f);
        QVERIFY(dlg.Label1->text().startsWith("Warning: This process will check only the accounts specified as Include"));
        dlg.Command1_Click();
        QVERIFY(OLAPPObject->CurrentFolder);
        QCOMPARE(OLAPPObject->CurrentFolder->EntryID(), inbox);
        QCOMPARE(ui::GetMousePointer(), int(ui::vbArrow));
    }

    // With no mail account there is nothing to send mail through or get it from: Continue says so
    // and where to set one up, and nothing else happens (no check runs, the dialog stays for Exit).
    void continueWithoutAnAccountSaysHowToSetOneUp_data()
    {
        QTest::addColumn<QByteArray>("accountsFile");
        QTest::newRow("no accounts file") << QByteArray();
        QTest::newRow("every account removed") << QByteArray("; no accounts\n");
    }
    void continueWithoutAnAccountSaysHowToSetOneUp()
    {
        QFETCH(QByteArray, accountsFile);
        // A null value writes no accounts file at all; the other row writes a file that lists no
        // account.
        if (!accountsFile.isNull()) {
            QFile file(mail::send::AccountsFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(accountsFile);
        }
        Form16 dlg(f);
        bool closed = false;
        connect(&dlg, &QDialog::finished, [&closed] { closed = true; });
        dlg.Command1_Click();
        // Exactly one box appears, and no CheckMessagesExplorer is created.
        QCOMPARE(scripted().boxes.size(), 1);
        QCOMPARE(scripted().lastPrompt(), QStringLiteral("Mail could not be checked.  No mail account is set up, so there is no server to send "
                                                         "mail through or get it from.  Set one up in Setup > Mail Accounts."));
        QCOMPARE(scripted().boxes.last().style, int(ui::vbCritical));
        QVERIFY(!OLAPPObject->CheckMessagesExplorer);
        QVERIFY(!closed);
        QCOMPARE(ui::GetMousePointer(), int(ui::vbArrow));
    }
};

FERROWYN_TEST_MAIN(TestForm16)
#include "tst_Form16.moc"
