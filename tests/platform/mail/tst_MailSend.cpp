// Sending through MailItem::Send: a real SMTP conversation on a loopback port.
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>

#include <functional>

#include <gmime/gmime.h>

#include "platform/mail/Application.h"
#include "platform/mail/Explorer.h"
#include "platform/mail/MAPIFolder.h"
#include "platform/mail/MailItem.h"
#include "platform/mail/MimeUtil.h"
#include "platform/mail/SendBatch.h"
#include "platform/mail/send/Accounts.h"
#include "platform/mail/send/DeliveryNews.h"
#include "platform/mail/send/OutboxQueue.h"
#include "platform/mail/send/QueueDatabase.h"
#include "platform/mail/send/Spooler.h"
#include "tests/platform/mail/send/AioSmtpServer.h"
#include "tests/platform/mail/send/SmtpTestServer.h"
#include "tests/support/TestMain.h"

using namespace mail;

namespace {

// Parses raw message bytes into a GMime message and holds one reference to it until destruction;
// the parser and stream are let go as soon as the message is built, and msg stays null when the
// bytes cannot be parsed, which is why tests check p.msg before using it.
struct Parsed {
    GMimeMessage* msg = nullptr;
    explicit Parsed(const QByteArray& bytes)
    {
        GMimeStream* s = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
        GMimeParser* p = g_mime_parser_new_with_stream(s);
        // Passing nullptr for the parser options makes GMime use its defaults.
        msg = g_mime_parser_construct_message(p, nullptr);
        g_object_unref(p);
        g_object_unref(s);
    }
    ~Parsed()
    {
        if (msg)
            g_object_unref(msg);
    }
    // Returns an empty QString when the header is absent, so callers can test isEmpty() rather
    // than null.
    QString header(const char* name) const
    {
        const char* v = g_mime_object_get_header(GMIME_OBJECT(msg), name);
        return v ? QString::fromUtf8(v) : QString();
    }
};

// Every file and folder under the folder, hidden ones too, with its size and time: what a program
// changed there, even a file it made and removed again.
QStringList snapshot(const QString& dir)
{
    QStringList out;
    // Walks the tree recursively, skipping only "." and "..", and writes one line per entry
    // holding its path, size and modification time in milliseconds, so a file whose content or
    // time changed gives a different line.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo f(it.next());
        out << QStringLiteral("%1 %2 %3").arg(f.filePath()).arg(f.size()).arg(f.lastModified().toMSecsSinceEpoch());
    }
    // Sorted because QDirIterator gives no fixed order, and two snapshots must compare equal when
    // nothing changed.
    out.sort();
    return out;
}

// The envelope recipients the test server recorded for one message, sorted so that a comparison
// ignores the order of the RCPT commands.
QStringList recipients(const SmtpTestServer::Message& m)
{
    QStringList out;
    for (const QByteArray& r : m.recipients)
        out << QString::fromUtf8(r);
    out.sort();
    return out;
}

} // namespace

// Each test starts in a fresh home with its own SMTP test server, a default account pointing at
// it, and a new Application, all built in init and torn down in cleanup.
class TestMailSend : public QObject {
    Q_OBJECT
    std::unique_ptr<SmtpTestServer> server;
    std::shared_ptr<Application> app;
    NameSpacePtr ns;

    // Counts the items in one of the default folders, such as olFolderOutbox or olFolderSentMail.
    int count(int folder) { return ns->GetDefaultFolder(folder)->Items()->Count(); }
    // Waits up to 20 seconds for the spooler to have nothing left to do; it returns false on
    // timeout, which is why every caller wraps it in QVERIFY.
    bool idle() { return app->spooler()->waitUntilIdle(20000); }

    // Replaces the whole account list with a single default account named "Work"; the display name
    // is not ASCII, so the From header has to be encoded, which
    // deliveredWithHeadersEncodingsAndAttachment checks.
    void writeAccount(const QString& transport, const QString& receive = {})
    {
        send::Account a;
        a.name = QStringLiteral("Work");
        a.displayName = QStringLiteral("Ann Ærøe");
        a.address = QStringLiteral("ann@example.org");
        a.transport = transport;
        a.receiveCommand = receive;
        a.isDefault = true;
        QVERIFY(send::SaveAccounts({a}));
    }

    // The body is always the same; only the To line and the subject vary between tests.
    MailItemPtr newItem(const QString& to, const QString& subject = QStringLiteral("Hello"))
    {
        MailItemPtr mi = app->CreateItem(olMailItem);
        mi->SetTo(to);
        mi->SetSubject(subject);
        mi->SetBody(QStringLiteral("Body text\n"));
        return mi;
    }

private Q_SLOTS:
    // Runs once before all tests, so MIME setup is done a single time for the process.
    void initTestCase() { mime::ensureInit(); }

    // Resetting the home comes first so the account is written into the fresh home; the server is
    // started before the account because the account's transport is the server's URL.
    void init()
    {
        testsupport::TestHome::reset();
        server = std::make_unique<SmtpTestServer>();
        writeAccount(server->url());
        app = std::make_shared<Application>();
        ns = app->GetNamespace(QStringLiteral("MAPI"));
    }

    // The reverse of init: the namespace and Application go before the server they deliver to.
    void cleanup()
    {
        ns.reset();
        app.reset();
        server.reset();
    }

    void deliveredWithHeadersEncodingsAndAttachment()
    {
        // The 3000 bytes come from i * 7 % 256, and because 7 and 256 share no factor every byte
        // value appears; the tail adds a lone-dot line and a dot-led line, which SMTP's DATA phase
        // would read as the end of the message or need to dot-stuff had they gone unencoded.
        QByteArray binary;
        for (int i = 0; i < 3000; ++i)
            binary += char(i * 7 % 256);
        binary += "\r\n.\r\n.dot\n";
        // The file name is not ASCII, so the attachment's filename parameter has to go out in RFC
        // 2231 form.
        const QString file = testsupport::TestHome::path() + QStringLiteral("/naïve résumé.bin");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(binary);
        f.close();

        // Both the display name in To and the subject are not ASCII, so both need RFC 2047 encoded
        // words.
        MailItemPtr mi = newItem(QStringLiteral("Bob Bäcker <bob@example.net>"), QStringLiteral("Grüße – ünïcode"));
        mi->SetCC(QStringLiteral("carol@example.net"));
        mi->SetBCC(QStringLiteral("hidden@example.net"));
        // A body line that starts with a dot must reach the server dot-stuffed and come back
        // whole, as the Sent Items check below shows.
        mi->SetBody(QStringLiteral("Ünïcode body\n.leading dot\n"));
        mi->Attachments().Add(file, olByValue);
        mi->Send();
        // Send only queues the message; idle() waits for the spooler to have delivered it.
        QVERIFY(idle());

        const QList<SmtpTestServer::Message> got = server->messages();
        QCOMPARE(got.size(), 1);
        // The envelope sender is the account's bare address, with no display name.
        QCOMPARE(got[0].from, QByteArray("ann@example.org"));
        // BCC recipients are given to the server in the envelope only, so all three addresses
        // appear here.
        QCOMPARE(recipients(got[0]), QStringList({"bob@example.net", "carol@example.net", "hidden@example.net"}));
        const QByteArray wire = got[0].data;
        // The BCC address must not appear anywhere in the bytes that were sent.
        QVERIFY(!wire.contains("hidden@"));
        // No header with the program's own X- prefix may reach the server.
        QVERIFY(!wire.contains("X-Ferrowyn"));
        // Lowercased so the checks hold however the header names and the charset label are
        // capitalised.
        const QByteArray lower = wire.toLower();
        QVERIFY(lower.contains("subject: =?utf-8?"));        // RFC 2047 on the wire
        QVERIFY(lower.contains("from: ann =?utf-8?"));
        QVERIFY(lower.contains("filename*=utf-8''"));        // RFC 2231 for the file name
        QVERIFY(lower.contains("text/plain; charset=utf-8"));

        // Parsing the sent bytes back checks that the encoded words decode to the text the item
        // was given.
        Parsed p(wire);
        QVERIFY(p.msg);
        QCOMPARE(QString::fromUtf8(g_mime_message_get_subject(p.msg)), QStringLiteral("Grüße – ünïcode"));
        InternetAddress* from = internet_address_list_get_address(g_mime_message_get_from(p.msg), 0);
        QCOMPARE(QString::fromUtf8(internet_address_get_name(from)), QStringLiteral("Ann Ærøe"));
        // Send adds Message-Id and Date, since the item was never given either.
        QVERIFY(!p.header("Message-Id").isEmpty());
        QVERIFY(!p.header("Date").isEmpty());

        // The copy in Sent Items keeps BCC and reads back whole.
        QCOMPARE(count(olFolderOutbox), 0);
        QCOMPARE(count(olFolderSentMail), 1);
        // Items are numbered from 1.
        MailItemPtr sent = AsMailItem(ns->GetDefaultFolder(olFolderSentMail)->Items()->Item(1));
        QCOMPARE(sent->BCC(), QStringLiteral("hidden@example.net"));
        QCOMPARE(sent->Body(), QStringLiteral("Ünïcode body\n.leading dot\n"));
        QCOMPARE(sent->Attachments().Count(), 1);
        QCOMPARE(sent->Attachments().Item(1)->FileName(), QStringLiteral("naïve résumé.bin"));
        QCOMPARE(sent->Attachments().Item(1)->content(), binary);
    }

    void sendsGoOutInOrderEachWithItsOwnId()
    {
        // Paused, the spooler queues all 30 messages before it sends any, so the delivery order
        // comes from the queue alone.
        app->spooler()->setPaused(true);
        QStringList queued;
        for (int i = 1; i <= 30; ++i) {
            queued << QStringLiteral("Issue %1").arg(i);
            newItem(QStringLiteral("reader%1@example.net").arg(i), queued.last())->Send();
        }
        app->spooler()->setPaused(false);
        QVERIFY(idle());
        const QList<SmtpTestServer::Message> got = server->messages();
        QStringList arrived;
        QSet<QString> ids;
        for (const SmtpTestServer::Message& m : got) {
            Parsed p(m.data);
            arrived << QString::fromUtf8(g_mime_message_get_subject(p.msg));
            ids << p.header("Message-Id");
        }
        // Messages arrive in the order Send was called.
        QCOMPARE(arrived, queued);
        // The set would be smaller than 30 if any two messages shared a Message-Id.
        QCOMPARE(ids.size(), 30);
    }

    // With DeleteAfterSubmit the message is still delivered, but no copy is kept in Sent Items and
    // none stays in the Outbox.
    void deleteAfterSubmitKeepsNoCopy()
    {
        MailItemPtr mi = newItem(QStringLiteral("bob@example.net"));
        mi->SetDeleteAfterSubmit(true);
        mi->Send();
        QVERIFY(idle());
        QCOMPARE(server->messageCount(), 1);
        QCOMPARE(count(olFolderOutbox), 0);
        QCOMPARE(count(olFolderSentMail), 0);
    }

    void temporaryRefusalIsTriedAgainBySendReceive()
    {
        // The server answers the message with this subject with a 451 reply, a temporary refusal
        // in SMTP; the later Send/Receive run goes through, so the refusal does not hold for that
        // run.
        server->refuseMessage("Retry me", "451 4.3.0 Try again later", 1);
        newItem(QStringLiteral("bob@example.net"), QStringLiteral("Retry me"))->Send();
        QVERIFY(idle());
        QCOMPARE(server->messageCount(), 0);
        const ItemsPtr waiting = ns->GetDefaultFolder(olFolderOutbox)->Items();
        QCOMPARE(waiting->Count(), 1);  // the kept answer beside it is not listed
        // The sending status keeps both the queue state and the text of the server's last answer.
        const send::QueueStatus st = AsMailItem(waiting->Item(1))->SendingStatus();
        QCOMPARE(st.state, send::QueueState::Waiting);
        QVERIFY(st.answer.contains(QStringLiteral("Try again later")));

        ExplorerPtr ex = ns->GetDefaultFolder(olFolderInbox)->GetExplorer();
        // The spy catches SendAndReceiveFinished, and wait() below returns once it fires or fails
        // after 20 seconds.
        QSignalSpy done(ex.get(), &Explorer::SendAndReceiveFinished);
        ex->SendAndReceive();
        QVERIFY(done.wait(20000));
        // The first argument of the first emission is a string list, compared here to an empty
        // one.
        QCOMPARE(done.first().first().toStringList(), QStringList());
        QCOMPARE(server->messageCount(), 1);
        QCOMPARE(count(olFolderOutbox), 0);
        QCOMPARE(count(olFolderSentMail), 1);
    }

    void permanentRefusalWaitsUntilSentAgain()
    {
        // A 550 reply is a permanent refusal, so the message is marked Refused rather than
        // Waiting.
        server->refuseRecipient("gone@example.net", "550 5.1.1 No such user", 1);
        newItem(QStringLiteral("gone@example.net"))->Send();
        QVERIFY(idle());
        MailItemPtr waiting = AsMailItem(ns->GetDefaultFolder(olFolderOutbox)->Items()->Item(1));
        QCOMPARE(waiting->SendingStatus().state, send::QueueState::Refused);
        QVERIFY(waiting->SendingStatus().answer.contains(QStringLiteral("No such user")));

        // An ordinary delivery run skips Refused messages, leaving this one in the Outbox.
        app->spooler()->deliver();  // a plain run leaves it alone
        QVERIFY(idle());
        QCOMPARE(server->messageCount(), 0);
        QCOMPARE(count(olFolderOutbox), 1);

        // Calling Send again on the refused item queues it once more, and this time the server
        // takes it.
        waiting->Send();  // the user sends it again
        QVERIFY(idle());
        QCOMPARE(server->messageCount(), 1);
        QCOMPARE(count(olFolderOutbox), 0);
        // The hidden ".answer.*" file kept beside the waiting message is removed once it has gone.
        QVERIFY(QDir(app->spooler()->outbox()).entryList({".answer.*"}, QDir::Files | QDir::Hidden).isEmpty());
    }

    // Send Again refused by the queue says why: its record cannot be written, or cannot be opened
    // at all (naming the file); never that the message is being sent.
    void sendAgainRefusedForItsOwnReason_data()
    {
        // One row makes writes to the queue's record fail; the other makes the record impossible
        // to open at all.
        QTest::addColumn<bool>("unopenable");
        QTest::newRow("a write fails") << false;
        QTest::newRow("the record cannot be opened") << true;
    }

    void sendAgainRefusedForItsOwnReason()
    {
        QFETCH(bool, unopenable);
        server->refuseRecipient("gone@example.net", "550 5.1.1 No such user", 1);
        newItem(QStringLiteral("gone@example.net"))->Send();
        QVERIFY(idle());
        const QString outbox = app->spooler()->outbox();
        // The queue for this Outbox path reports where its database file lies.
        const QString database = send::OutboxQueue::Of(outbox)->databasePath();
        if (unopenable) {
            // The Application is released first so the database is closed before its files are
            // removed.
            ns.reset();
            app.reset();
            // The database file goes, together with the two files beside it named with -wal and
            // -shm suffixes.
            for (const char* tail : {"", "-wal", "-shm"})
                QFile::remove(database + QLatin1String(tail));
            // A directory at the database's path means the new Application cannot open the record
            // there.
            QVERIFY(QDir().mkdir(database));
            app = std::make_shared<Application>();
            ns = app->GetNamespace(QStringLiteral("MAPI"));
        } else {
            // The fault hook is given the number of bytes about to be written and makes every
            // write of one or more bytes fail.
            send::SetQueueFault([](qint64 bytes) { return bytes > 0 ? send::QueueFault::Fail : send::QueueFault::None; });
        }
        MailItemPtr waiting = AsMailItem(ns->GetDefaultFolder(olFolderOutbox)->Items()->Item(1));
        QString told;
        try {
            waiting->Send();
        } catch (const MailError& e) {
            told = e.message();
        }
        // The hook is cleared before any check, because a failed QVERIFY returns from the test and
        // would otherwise leave it set for the tests after.
        send::SetQueueFault({});
        QVERIFY2(!told.contains(QStringLiteral("being sent")), qPrintable(told));
        if (unopenable)
            QVERIFY2(told.contains(QStringLiteral("cannot be opened")) && told.contains(database), qPrintable(told));
        else
            QVERIFY2(told.startsWith(QStringLiteral("The Outbox's delivery record could not be written")), qPrintable(told));
        // Neither kind of failure may let the message reach the server.
        QCOMPARE(server->messageCount(), 0);
    }

    void refusedAtOnceAndNothingQueued_data()
    {
        // An empty account means no account was named, so the default one applies.
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("message");
        QTest::newRow("not an address") << "Bob Smith" << "" << "\"Bob Smith\" is not an e-mail address.";
        QTest::newRow("no recipient") << "" << "" << "The message has no recipients.";
        QTest::newRow("unknown account") << "bob@example.net" << "Home" << "There is no mail account \"Home\".";
        // Addresses the sending side's reader would refuse are refused here, named.
        QTest::newRow("unclosed comment") << "bob@(example.net" << "" << "\"bob@(example.net\" is not an e-mail address.";
        QTest::newRow("unbalanced quotes") << "\"bob@example.net" << "" << "\"\"bob@example.net\" is not an e-mail address.";
        QTest::newRow("two at signs") << "bob@@example.net" << "" << "\"bob@@example.net\" is not an e-mail address.";
        // Pasted from a web page: the refusal shows what the address editor would.
        const QString shown = QStringLiteral("\"bob@exam<U+200B>ple.net\" is not an e-mail address.");
        // U+200B is a zero-width space, invisible on screen; the expected refusal writes it out as
        // <U+200B>.
        QTest::newRow("hidden character") << QStringLiteral("bob@exam\u200bple.net") << "" << shown;
        QTest::newRow("hidden character, named") << QStringLiteral("Bob <bob@exam\u200bple.net>") << "" << shown;
    }

    // Each row is refused by Send throwing at once, before anything reaches the Outbox.
    void refusedAtOnceAndNothingQueued()
    {
        QFETCH(QString, to);
        QFETCH(QString, account);
        QFETCH(QString, message);
        MailItemPtr mi = newItem(to);
        mi->SetSendUsingAccount(account);
        try {
            mi->Send();
            QFAIL("Send did not refuse");
        } catch (const MailError& e) {
            QCOMPARE(e.message(), message);
        }
        QCOMPARE(count(olFolderOutbox), 0);
        // Adding an attachment from a file that does not exist throws as well.
        QVERIFY_THROWS_EXCEPTION(MailError, mi->Attachments().Add(QStringLiteral("/no/such/file.txt")));
    }

    // Only Send puts a message into the Outbox: moving, copying or filing one there is refused
    // with a message the caller can show, and the Outbox's messages leave it only whole.
    void nothingMovesOrCopiesIntoTheOutbox()
    {
        // The same refusal text is expected from every path into the Outbox.
        const FolderPtr outbox = ns->GetDefaultFolder(olFolderOutbox);
        const QString refusal = QStringLiteral("A message cannot be moved or copied into the Outbox: only Send puts a message there.");
        // AddMessageFile files raw message text, here into the Inbox, as if the message had been
        // received.
        MailItemPtr received = ns->GetDefaultFolder(olFolderInbox)->AddMessageFile("From: x@example.net\nTo: bob@example.net\nSubject: s\n\nb\n");
        // Three ways in: moving a received message, filing raw text straight into the Outbox, and
        // moving a new, unsent item.
        for (const std::function<void()>& attempt : std::initializer_list<std::function<void()>>{
                 [&] { received->Move(outbox); },
                 [&] { outbox->AddMessageFile("To: bob@example.net\n\nb\n"); },
                 [&] { newItem(QStringLiteral("bob@example.net"))->Move(outbox); }}) {
            try {
                attempt();
                QFAIL("not refused");
            } catch (const MailError& e) {
                QCOMPARE(e.message(), refusal);
            }
        }
        // Nothing got into the Outbox, and the refused move left the received message in the
        // Inbox.
        QCOMPARE(count(olFolderOutbox), 0);
        QCOMPARE(count(olFolderInbox), 1);

        // Paused, so the sent item stays in the Outbox and Copy and Move can be tried on it.
        app->spooler()->setPaused(true);
        newItem(QStringLiteral("bob@example.net"))->Send();
        MailItemPtr queued = AsMailItem(outbox->Items()->Item(1));
        try {
            queued->Copy();
            QFAIL("not refused");
        } catch (const MailError& e) {
            QCOMPARE(e.message(), refusal);
        }
        // Moved out, it leaves the queue: back in, it would have to be sent again.
        queued->Move(ns->GetDefaultFolder(olFolderDrafts));
        // Moving a queued item out of the Outbox takes it off the queue, so nothing is delivered
        // after the spooler resumes.
        QCOMPARE(queued->SendingStatus().state, send::QueueState::NotQueued);
        app->spooler()->setPaused(false);
        QVERIFY(idle());
        QCOMPARE(server->messageCount(), 0);
        QCOMPARE(count(olFolderDrafts), 1);
    }

    void withoutAccountMailWaitsAndIsSignedByTheAccountLater()
    {
        // With no accounts file there is no account, so the message is queued but cannot go.
        QFile::remove(send::AccountsFile());
        newItem(QStringLiteral("bob@example.net"))->Send();
        QVERIFY(idle());
        QCOMPARE(count(olFolderOutbox), 1);
        QCOMPARE(server->messageCount(), 0);

        // Once the account exists, a delivery run sends the waiting message and builds its From
        // header from that account.
        writeAccount(server->url());
        app->spooler()->deliver();
        QVERIFY(idle());
        QCOMPARE(server->messageCount(), 1);
        QVERIFY(server->messages()[0].data.toLower().contains("from: ann =?utf-8?"));
        QVERIFY(server->messages()[0].data.contains("<ann@example.org>"));
    }

    void namedAccountIsUsed()
    {
        // A second test server receives only the mail for the "Home" account, so a count on each
        // server shows which transport was used.
        SmtpTestServer other;
        send::Account home;
        home.name = QStringLiteral("Home");
        home.displayName = QStringLiteral("Ann at home");
        home.address = QStringLiteral("ann@home.example");
        home.transport = other.url();
        // The list read back holds the default "Work" account that init saved, and "Home" is added
        // to it.
        QList<send::Account> all = send::LoadAccounts();
        all << home;
        QVERIFY(send::SaveAccounts(all));
        MailItemPtr mi = newItem(QStringLiteral("bob@example.net"));
        mi->SetSendUsingAccount(QStringLiteral("Home"));
        mi->Send();
        QVERIFY(idle());
        QCOMPARE(server->messageCount(), 0);
        QCOMPARE(other.messageCount(), 1);
        QCOMPARE(other.messages()[0].from, QByteArray("ann@home.example"));
    }

    // Its account removed, a waiting message goes through the default account when the user
    // sends it again, signed by that account.
    void sendAgainWhenItsAccountIsGoneUsesTheDefault()
    {
        // A copy of the default account under another name and address but with the same
        // transport, marked as not the default.
        QList<send::Account> all = send::LoadAccounts();
        send::Account authd = all.first();
        authd.name = QStringLiteral("Authd");
        authd.address = QStringLiteral("ann@authd.example");
        authd.isDefault = false;
        QVERIFY(send::SaveAccounts(all + QList<send::Account>{authd}));
        // Paused, so the message is queued naming "Authd" before that account is removed.
        app->spooler()->setPaused(true);
        MailItemPtr mi = newItem(QStringLiteral("bob@example.net"));
        mi->SetSendUsingAccount(QStringLiteral("Authd"));
        mi->Send();
        // Saving the original list removes "Authd", so the delivery run finds no account for the
        // message and leaves it waiting.
        QVERIFY(send::SaveAccounts(all));
        app->spooler()->setPaused(false);
        QVERIFY(idle());
        QCOMPARE(server->messageCount(), 0);
        MailItemPtr waiting = AsMailItem(ns->GetDefaultFolder(olFolderOutbox)->Items()->Item(1));
        QCOMPARE(waiting->SendingStatus().state, send::QueueState::Waiting);

        // Sent again, the message goes through the default account: envelope sender, From header
        // and body carry nothing of the removed account.
        waiting->Send();
        QVERIFY(idle());
        QCOMPARE(server->messageCount(), 1);
        QCOMPARE(server->messages()[0].from, QByteArray("ann@example.org"));
        QVERIFY(server->messages()[0].data.contains("<ann@example.org>"));
        QVERIFY(!server->messages()[0].data.contains("authd.example"));
        QCOMPARE(count(olFolderOutbox), 0);
    }

    // A message the server took for some and refused for now for a mistyped address: the user
    // opens it in the Outbox, mends the address and sends it. Only the mended address gets it;
    // those who had it keep theirs, and the window named them.
    void editingAPartlyDeliveredMessageSendsOnlyToWhoWaits()
    {
        // The server is started with --delay-for naming the mistyped address, so it takes the
        // message for the other recipients and holds back that one.
        AioSmtpServer real({"--delay-for", "bob@exampel.net=3600"});
        QVERIFY(real.ok());
        // The "Work" account is rewritten to send through this server instead of the test server.
        writeAccount(real.url());
        // Three recipients separated by semicolons, one of them with a non-ASCII domain written as
        // UTF-8 bytes; the deliveries show that domain in its ASCII form.
        MailItemPtr mi = newItem(QString::fromUtf8("carol@example.net; bob@exampel.net; ida@b\xc3\xbc" "cher.example"));
        mi->SetCC(QStringLiteral("dave@example.net"));
        mi->Send();
        QVERIFY(idle());
        QCOMPARE(real.deliveries(), QStringList({"carol@example.net", "dave@example.net", "ida@xn--bcher-kva.example"}));
        MailItemPtr waiting = AsMailItem(ns->GetDefaultFolder(olFolderOutbox)->Items()->Item(1));
        QCOMPARE(waiting->SendingStatus().state, send::QueueState::Waiting);

        // As the compose window shows it (an international domain may read in its ASCII form).
        waiting->SetTo(waiting->To().replace(QStringLiteral("exampel"), QStringLiteral("example")));
        waiting->Send();
        QVERIFY(idle());
        // The mended address is added and nobody already served appears twice.
        QCOMPARE(real.deliveries(),
                 QStringList({"bob@example.net", "carol@example.net", "dave@example.net", "ida@xn--bcher-kva.example"}));
        QCOMPARE(count(olFolderOutbox), 0);
        QCOMPARE(count(olFolderSentMail), 1);
        // Sent as the user wrote it: its header names everyone, its envelope only who waited.
        const QList<AioSmtpServer::Transaction> all = real.transactions();
        // The last transaction's envelope named only the mended address.
        QCOMPARE(all.last().named, QStringList{"bob@example.net"});
    }

    // The server took a message and filing it failed, so it is still in the Outbox: Send on it,
    // edited or through an account that is gone, is refused and nobody gets it again.
    void aMessageTheServerTookIsNeverSentAgain_data()
    {
        QTest::addColumn<bool>("accountGone");
        QTest::newRow("edited") << false;
        QTest::newRow("its account gone") << true;
    }
    // The server takes the message, but filing it in Sent Items fails, so it stays in the Outbox
    // with the state Delivered.
    void aMessageTheServerTookIsNeverSentAgain()
    {
        QFETCH(bool, accountGone);
        AioSmtpServer real;
        QVERIFY(real.ok());
        writeAccount(real.url());
        // Sent Items cannot take it.
        const QString sentCur = testsupport::TestHome::path() + QStringLiteral("/Mail/Sent Items/cur");
        // The folder's cur directory is replaced by a plain file of the same name so nothing can
        // be written into it.
        QVERIFY(QDir(sentCur).removeRecursively());
        {
            QFile blocker(sentCur);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        newItem(QStringLiteral("bob@example.net; carol@example.net"), QStringLiteral("Taken"))->Send();
        QVERIFY(idle());
        QCOMPARE(real.deliveries(), QStringList({"bob@example.net", "carol@example.net"}));
        MailItemPtr waiting = AsMailItem(ns->GetDefaultFolder(olFolderOutbox)->Items()->Item(1));
        QCOMPARE(waiting->SendingStatus().state, send::QueueState::Delivered);

        // In this row the message's "Work" account is removed by saving "Home" as the only,
        // default account.
        if (accountGone) {
            send::Account home;
            home.name = QStringLiteral("Home");
            home.address = QStringLiteral("ann@home.example");
            home.transport = real.url();
            home.isDefault = true;
            QVERIFY(send::SaveAccounts({home}));
        } else {
            // In the other row the message is edited after delivery.
            waiting->SetSubject(QStringLiteral("Taken, edited"));
        }
        QString told;
        try {
            waiting->Send();
        } catch (const MailError& e) {
            told = e.message();
        }
        // Either way Send refuses with the same words.
        QCOMPARE(told, QStringLiteral("This message has been sent already."));
        // A delivery run with the argument true, the same call the second program makes for Get
        // Mail, must not send it again either.
        app->spooler()->deliver(true);
        QVERIFY(idle());
        QCOMPARE(real.deliveries(), QStringList({"bob@example.net", "carol@example.net"}));
        // The message is still in the Outbox, since filing it never succeeded.
        QCOMPARE(count(olFolderOutbox), 1);
    }

    void draftsSaveAndSend()
    {
        // Paused, so Send on the draft leaves it in the Outbox where it can be counted.
        app->spooler()->setPaused(true);
        MailItemPtr mi = newItem(QStringLiteral("bob@example.net"));
        mi->SetSendUsingAccount(QStringLiteral("Work"));
        // Save puts the item into Drafts and keeps the chosen account with it.
        mi->Save();
        QCOMPARE(count(olFolderDrafts), 1);
        MailItemPtr draft = AsMailItem(ns->GetDefaultFolder(olFolderDrafts)->Items()->Item(1));
        QCOMPARE(draft->SendUsingAccount(), QStringLiteral("Work"));
        // Sending a draft moves it out of Drafts and into the Outbox.
        draft->Send();
        QCOMPARE(count(olFolderDrafts), 0);
        QCOMPARE(count(olFolderOutbox), 1);
    }

    // A second program on a data folder whose Mail is a link to this one's: while this one has
    // the Outbox open, queueing (one or in bulk), sending again, deleting there and Get Mail are
    // refused in words naming this program, and nothing of it changes; once this one has quit,
    // the second takes the Outbox over by itself, sends what waited there, and what it was
    // refused once sent again.
    void aSecondProgramWaitsUntilTheFirstHasQuit()
    {
        // Paused, so the first program's message is still in the Outbox when the second program
        // looks at it.
        app->spooler()->setPaused(true);
        newItem(QStringLiteral("first@example.net"), QStringLiteral("Queued by the first"))->Send();
        QTemporaryDir second;
        // The second home's Mail is a link to this home's Mail, so both programs share one Outbox,
        // while each has its own copy of the accounts.
        QVERIFY(QFile::link(testsupport::TestHome::path() + "/Mail", second.path() + "/Mail"));
        QVERIFY(QFile::copy(send::AccountsFile(), second.path() + "/accounts.ini"));
        const QString outbox = app->spooler()->outbox();
        // Compared after the refusals to show the second program changed nothing in the Outbox.
        const QStringList before = snapshot(outbox);

        QProcess other;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The home environment variable points the child at the second home.
        env.insert(QStringLiteral("FERROWYN_HOME"), second.path());
        other.setProcessEnvironment(env);
        // The child is this same test executable; main sends the --second-program argument to
        // secondProgram.
        other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--second-program")});
        QStringList refusals;
        // Reads lines until "waiting", waiting up to 30 seconds each time; on failure the lines
        // read so far are shown.
        while (!refusals.contains(QStringLiteral("waiting"))) {
            QVERIFY2(other.canReadLine() || other.waitForReadyRead(30000), qPrintable(refusals.join('\n')));
            while (other.canReadLine())
                refusals << QString::fromUtf8(other.readLine().trimmed());
        }
        const QString pid = QStringLiteral("(process %1)").arg(QCoreApplication::applicationPid());
        // Six lines: one for each of the four actions, the Get Mail summary, and "waiting"; the
        // first five must all name this process as the one holding the Outbox.
        QCOMPARE(refusals.size(), 6);
        for (const QString& told : refusals.mid(0, 5))
            QVERIFY2(told.contains(QStringLiteral("Another program ") + pid) && told.contains(QStringLiteral("has the Outbox")),
                     qPrintable(told));
        QCOMPARE(server->messageCount(), 0);
        // The refused actions left every file in the Outbox exactly as it was.
        QCOMPARE(snapshot(outbox), before);

        // This program quits; the second sends what it was refused again, as its composer kept it.
        ns.reset();
        app.reset();
        other.write("go\n");
        QVERIFY(other.waitForFinished(60000));
        const QString out = QString::fromUtf8(other.readAll());
        QVERIFY2(other.exitStatus() == QProcess::NormalExit && other.exitCode() == 0, qPrintable(out));
        QStringList got;
        for (const SmtpTestServer::Message& m : server->messages())
            got << recipients(m);
        got.sort();
        // The first program's waiting message and the second's resent one are delivered; the bulk
        // message, refused earlier, is not.
        QCOMPARE(got, (QStringList{"first@example.net", "second@example.net"}));
        // Nothing is left in the Outbox's cur directory after the takeover.
        QVERIFY(QDir(outbox + "/cur").isEmpty());
    }

    void quittingKeepsWhatIsQueued()
    {
        // Paused, so the three messages are still queued when the Application quits.
        app->spooler()->setPaused(true);
        for (int i = 0; i < 3; ++i)
            newItem(QStringLiteral("bob@example.net"))->Send();
        // After Quit the spooler is gone, yet Send still adds a fourth message to the queue.
        app->Quit();
        QCOMPARE(app->spooler(), nullptr);
        newItem(QStringLiteral("bob@example.net"))->Send();  // still queued after quitting
        ns.reset();
        app.reset();
        QCOMPARE(server->messageCount(), 0);

        // A new Application finds all four in the Outbox and delivers them.
        app = std::make_shared<Application>();
        ns = app->GetNamespace(QStringLiteral("MAPI"));
        QCOMPARE(count(olFolderOutbox), 4);
        app->spooler()->deliver();
        QVERIFY(idle());
        QCOMPARE(server->messageCount(), 4);
    }

    // More messages than the batch keeps in hand, written on its threads: queued, named and
    // delivered in the order handed over, each item then in the Outbox as after Send.
    void batchKeepsTheOrderHandedOver()
    {
        // Paused, so the batch writes everything before anything is delivered.
        app->spooler()->setPaused(true);
        QByteArray binary;
        for (int i = 0; i < 3000; ++i)
            binary += char(i * 13 % 256);
        const QString file = testsupport::TestHome::path() + QStringLiteral("/terms.bin");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(binary);
        f.close();
        // One item holds the attachment, and each batch message takes it from this item rather
        // than from the file.
        const MailItemPtr source = app->CreateItem(olMailItem);
        source->Attachments().Add(file, olByValue);

        constexpr int kMessages = 300;
        QStringList handed;
        QList<int> tags;
        std::vector<MailItemPtr> items;
        {
            SendBatch batch;
            // Gathers the tags of the results handed back so far, in the order they come, and
            // fails on any result with an error.
            auto take = [&](const QList<SendBatch::Result>& results) {
                for (const SendBatch::Result& r : results) {
                    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
                    tags << r.tag;
                }
            };
            for (int i = 1; i <= kMessages; ++i) {
                MailItemPtr mi = newItem(QStringLiteral("reader%1@example.net").arg(i), QStringLiteral("Issue %1").arg(i));
                mi->Attachments().Add(source->Attachments().Item(1));
                batch.Send(mi, i);
                handed << mi->Subject();
                items.push_back(mi);
                // TakeResults returns whatever has finished since the last call, so results are
                // taken while the batch is still writing.
                take(batch.TakeResults());
                if (i == 150) {
                    // Refused before anything is written: nothing handed over.
                    MailItemPtr bad = newItem(QStringLiteral("not an address"));
                    // A bad address is refused by throwing from Send itself, so tag -1 never shows
                    // up among the results.
                    QVERIFY_THROWS_EXCEPTION(MailError, batch.Send(bad, -1));
                }
            }
            // Finish returns the results still outstanding; the batch is destroyed when the block
            // ends.
            take(batch.Finish());
        }
        QList<int> expectedTags;
        for (int i = 1; i <= kMessages; ++i)
            expectedTags << i;
        // Every tag from 1 to 300 comes back once, in the order the messages were handed over.
        QCOMPARE(tags, expectedTags);
        for (const MailItemPtr& mi : items) {
            QVERIFY(mi->isInOutbox());
            QCOMPARE(mi->SendingStatus().state, send::QueueState::Waiting);
        }
        // The file names sort in the order handed over.
        const QString cur = app->spooler()->outbox() + QStringLiteral("/cur");
        // Sorted by name, so the check below shows that the file names sort in the order handed
        // over.
        const QStringList names = QDir(cur).entryList(QDir::Files, QDir::Name);
        QCOMPARE(names.size(), kMessages);
        QStringList stored;
        for (const QString& n : names) {
            bool read = false;
            // Only the header block is read; the flag reports whether it could be.
            stored << mime::parseHeaders(mime::readHeaderBlock(cur + QLatin1Char('/') + n, &read)).subject;
            QVERIFY(read);
        }
        QCOMPARE(stored, handed);
        // An empty tmp directory means no half-written message was left behind.
        QVERIFY(QDir(app->spooler()->outbox() + QStringLiteral("/tmp")).isEmpty());

        app->spooler()->setPaused(false);
        QVERIFY(idle());
        const QList<SmtpTestServer::Message> got = server->messages();
        QStringList arrived;
        for (const SmtpTestServer::Message& m : got) {
            Parsed p(m.data);
            arrived << QString::fromUtf8(g_mime_message_get_subject(p.msg));
            bool ok = false;
            // Decodes each attachment from the delivered bytes; the flag reports whether that
            // worked.
            const QList<QByteArray> contents = mime::attachmentContents(m.data, &ok);
            QVERIFY(ok);
            QCOMPARE(contents, QList<QByteArray>{binary});
        }
        QCOMPARE(arrived, handed);
    }

    // With the spooler delivering while the batch still writes, the messages still arrive in the
    // order handed over: each delivery run finds only ones whose earlier messages are in place.
    void batchDeliversInOrderWhileWriting()
    {
        // Not paused, so the spooler runs while the batch is still writing.
        QStringList handed;
        {
            SendBatch batch;
            for (int i = 1; i <= 120; ++i) {
                handed << QStringLiteral("Live %1").arg(i);
                batch.Send(newItem(QStringLiteral("reader%1@example.net").arg(i), handed.last()), i);
                for (const SendBatch::Result& r : batch.TakeResults())
                    QVERIFY(r.error.isEmpty());
            }
            for (const SendBatch::Result& r : batch.Finish())
                QVERIFY(r.error.isEmpty());
        }
        QVERIFY(idle());
        QStringList arrived;
        for (const SmtpTestServer::Message& m : server->messages())
            arrived << QString::fromUtf8(g_mime_message_get_subject(Parsed(m.data).msg));
        QCOMPARE(arrived, handed);
    }

    // A draft handed over between new messages goes as Send sends it, in its place.
    void batchSendsADraftInItsPlace()
    {
        app->spooler()->setPaused(true);
        // Saved as a draft first, so the batch is handed an item from Drafts between two new ones.
        MailItemPtr draft = newItem(QStringLiteral("bob@example.net"), QStringLiteral("Second"));
        draft->Save();
        QCOMPARE(count(olFolderDrafts), 1);
        QList<int> tags;
        {
            SendBatch batch;
            batch.Send(newItem(QStringLiteral("ann@example.net"), QStringLiteral("First")), 1);
            batch.Send(draft, 2);
            batch.Send(newItem(QStringLiteral("cy@example.net"), QStringLiteral("Third")), 3);
            for (const SendBatch::Result& r : batch.Finish()) {
                QVERIFY(r.error.isEmpty());
                tags << r.tag;
            }
        }
        // Results come back in the order handed over, the draft's among them.
        QCOMPARE(tags, (QList<int>{1, 2, 3}));
        // Like Send, the batch moves the draft out of Drafts and into the Outbox.
        QCOMPARE(count(olFolderDrafts), 0);
        QVERIFY(draft->isInOutbox());
        app->spooler()->setPaused(false);
        QVERIFY(idle());
        QStringList arrived;
        for (const SmtpTestServer::Message& m : server->messages())
            arrived << QString::fromUtf8(g_mime_message_get_subject(Parsed(m.data).msg));
        QCOMPARE(arrived, (QStringList{"First", "Second", "Third"}));
    }

    // An attachment encoded once for many messages is the very text GMime writes for it in each.
    void attachmentEncodedOnceIsGMimesOwn_data()
    {
        // Several sizes, some lying close together, each with a PDF name, plus one name with no
        // extension.
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("name");
        for (int size : {1, 56, 57, 58, 114, 20480})
            QTest::newRow(qPrintable(QString::number(size))) << size << QStringLiteral("report.pdf");
        QTest::newRow("unknown kind") << 300 << QStringLiteral("data");
    }
    void attachmentEncodedOnceIsGMimesOwn()
    {
        QFETCH(int, size);
        QFETCH(QString, name);
        QByteArray content;
        for (int i = 0; i < size; ++i)
            content += char((i * 131 + 7) & 0xff);
        mime::OutgoingMessage m;
        m.from = {QStringLiteral("Ann"), QStringLiteral("ann@example.org")};
        m.to = {{QString(), QStringLiteral("bob@example.net")}};
        m.body = QStringLiteral("Hello\n");
        m.messageId = QStringLiteral("fixed@example.org");
        // A fixed Message-Id and date make the two builds identical except for the MIME boundary.
        m.date = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
        m.attachments = {{name, QString(), content, {}, {}}};
        // Built with the raw content, so GMime encodes the attachment itself.
        const QByteArray plain = mime::buildMessage(m);

        // Encodes the attachment once, ahead of the build, as a bulk send does.
        const mime::OutgoingAttachment once = mime::encodeAttachment(m.attachments.first());
        QVERIFY(!once.encoded.isEmpty());
        // The pre-encoded text is exactly what GMime wrote as that part's body, after the blank
        // line that ends the part's headers.
        QVERIFY(plain.contains("\n\n" + once.encoded));
        m.attachments = {once};
        const QByteArray built = mime::buildMessage(m);
        // Built from the pre-encoded attachment, its text is placed as it is and followed by the
        // next boundary line.
        QVERIFY(built.contains("\n\n" + once.encoded + "\n--"));
        // The same message apart from its boundary.
        auto boundary = [](const QByteArray& bytes) {
            // Adding 10 skips the ten characters of boundary=" and lands on the first character of
            // the value, which runs to the next quote.
            const qsizetype at = bytes.indexOf("boundary=\"") + 10;
            return bytes.mid(at, bytes.indexOf('"', at) - at);
        };
        QByteArray a = plain, b = built;
        // Each build's boundary is replaced by "B" wherever it occurs, so the comparison ignores
        // only the boundary.
        a.replace(boundary(plain), "B");
        b.replace(boundary(built), "B");
        QCOMPARE(b, a);
        bool ok = false;
        // Decoding the pre-encoded build gives back the original bytes.
        QCOMPARE(mime::attachmentContents(built, &ok), QList<QByteArray>{content});
    }

    // A text attachment says how its bytes are read, whether it is encoded once for a bulk send
    // or while its message is built; the bytes themselves go as they are.
    void aTextAttachmentNamesItsCharset_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("charset");
        QTest::newRow("ASCII") << QStringLiteral("notes.txt") << QByteArray("plain words\n") << QByteArray("us-ascii");
        QTest::newRow("UTF-8") << QStringLiteral("brochure.txt") << QByteArray("Gr\xc3\xbc\xc3\x9f" "e\n") << QByteArray("utf-8");
        QTest::newRow("not UTF-8") << QStringLiteral("latin.csv") << QByteArray("Gr\xfc\xdf" "e;1\n") << QByteArray("windows-1252");
        QTest::newRow("UTF-16") << QStringLiteral("wide.txt") << QByteArray("\xff\xfeG\x00r\x00\xfc\x00", 8) << QByteArray("utf-16");
        QTest::newRow("HTML") << QStringLiteral("page.html") << QByteArray("<p>Gr\xc3\xbc\xc3\x9f" "e</p>") << QByteArray("utf-8");
        // A file that is not text carries no charset parameter, so the null pointer from GMime
        // compares equal to an empty QByteArray.
        QTest::newRow("not text") << QStringLiteral("report.pdf") << QByteArray("%PDF-1.4 \xfc\n") << QByteArray();
    }
    void aTextAttachmentNamesItsCharset()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, charset);
        mime::OutgoingMessage m;
        m.from = {QStringLiteral("Ann"), QStringLiteral("ann@example.org")};
        m.to = {{QString(), QStringLiteral("bob@example.net")}};
        m.attachments = {{name, QString(), content, {}, {}}};
        // Encoded once before the loop, whose first pass builds the message normally and whose
        // second pass uses this pre-encoded form.
        const mime::OutgoingAttachment once = mime::encodeAttachment(m.attachments.first());
        for (const bool encodedOnce : {false, true}) {
            if (encodedOnce)
                m.attachments = {once};
            const QByteArray built = mime::buildMessage(m);
            GMimeStream* stream = g_mime_stream_mem_new_with_buffer(built.constData(), size_t(built.size()));
            GMimeParser* parser = g_mime_parser_new_with_stream(stream);
            GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
            QVERIFY(msg);
            // Part index 1 is the multipart's second part, the attachment after the body at index
            // 0.
            GMimeObject* part = g_mime_multipart_get_part(GMIME_MULTIPART(g_mime_message_get_mime_part(msg)), 1);
            const char* said = g_mime_object_get_content_type_parameter(part, "charset");
            QCOMPARE(QByteArray(said), charset);
            g_object_unref(msg);
            g_object_unref(parser);
            g_object_unref(stream);
            bool ok = false;
            // Whichever way it was built, the attachment decodes to the same bytes it was given.
            QCOMPARE(mime::attachmentContents(built, &ok), QList<QByteArray>{content});
        }
    }

    void currentUserIsTheDefaultAccount()
    {
        // The current user is the default account's display name and address.
        RecipientPtr me = ns->CurrentUser();
        QCOMPARE(me->Name(), QStringLiteral("Ann Ærøe"));
        QCOMPARE(me->Address(), QStringLiteral("ann@example.org"));
        QFile::remove(send::AccountsFile());
        // With no accounts file, a name is still given but the address is empty.
        QVERIFY(!ns->CurrentUser()->Name().isEmpty());  // the login user
        QVERIFY(ns->CurrentUser()->Address().isEmpty());
    }
};

// "--second-program": a program on the data folder FERROWYN_HOME names, whose Mail is another's.
// It tells on its output each refusal, one a line, then "waiting"; at a line on its input it sends
// again what was refused and waits for the delivery.
int secondProgram(int argc, char** argv)
{
    // A QApplication of its own, with ui::ScriptedUi installed as the UI services before the
    // Application is built.
    QApplication qapp(argc, argv);
    ui::ScriptedUi scripted;
    ui::setServices(&scripted);
    mime::ensureInit();
    auto app = std::make_shared<Application>();
    const NameSpacePtr ns = app->GetNamespace(QStringLiteral("MAPI"));
    // Lines go to the parent through stdout and come from it through stdin; failing to open either
    // ends the child with exit code 1.
    QFile out, in;
    if (!out.open(stdout, QIODevice::WriteOnly) || !in.open(stdin, QIODevice::ReadOnly))
        return 1;
    // Each line is flushed at once so the parent's canReadLine sees it without waiting for more
    // output.
    const auto tell = [&](const QString& line) {
        out.write(line.toUtf8() + '\n');
        out.flush();
    };
    MailItemPtr mine = app->CreateItem(olMailItem);
    mine->SetTo(QStringLiteral("second@example.net"));
    mine->SetSubject(QStringLiteral("Sent by the second"));
    mine->SetBody(QStringLiteral("Body text\n"));
    // The first program's queued message, seen through the linked Mail folder.
    const MailItemPtr waiting = AsMailItem(ns->GetDefaultFolder(olFolderOutbox)->Items()->Item(1));
    // A one-message batch whose error is rethrown as a MailError, so it is told like the other
    // refusals.
    const auto sendInBulk = [&] {
        MailItemPtr one = app->CreateItem(olMailItem);
        one->SetTo(QStringLiteral("bulk@example.net"));
        SendBatch batch;
        batch.Send(one, 1);
        for (const SendBatch::Result& r : batch.Finish())
            if (!r.error.isEmpty())
                throw MailError(r.error);
    };
    // Four actions in turn: Send a new item, send in bulk, resend the waiting message, delete it;
    // each tells "done" or its refusal.
    for (const std::function<void()>& act : std::initializer_list<std::function<void()>>{
             [&] { mine->Send(); }, sendInBulk, [&] { waiting->Send(); }, [&] { waiting->Delete(); }}) {
        try {
            act();
            tell(QStringLiteral("done"));
        } catch (const MailError& e) {
            tell(e.message());
        }
    }
    // Get Mail: the run ends at once, and the status line says why nothing went.
    app->spooler()->deliver(true);
    if (!app->spooler()->waitUntilIdle(10000))
        return 1;
    // The delivery summary is the fifth line the parent checks for the other program's name.
    tell(send::TellDelivery(*app->spooler()->queue(), send::LoadAccounts()).summary);
    tell(QStringLiteral("waiting"));
    // Blocks until the parent writes a line after releasing its Application.
    in.readLine();
    // The Outbox is taken over by itself, and what waited there goes.
    QDeadlineTimer deadline(20000);
    // Polls every 50 ms for up to 20 seconds until this program's queue has opened the Outbox by
    // itself.
    while (!app->spooler()->queue()->isOpen() && !deadline.hasExpired())
        QThread::msleep(50);
    if (!app->spooler()->queue()->isOpen())
        return 1;
    try {
        // The item refused before is sent again; a second refusal is told and ends the child with
        // 1.
        mine->Send();
    } catch (const MailError& e) {
        tell(e.message());
        return 1;
    }
    // Exit code 0 only when the spooler has finished within 30 seconds.
    return app->spooler()->waitUntilIdle(30000) ? 0 : 1;
}

int main(int argc, char** argv)
{
    // Without a platform set, Qt uses offscreen so the tests need no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // With exactly this one argument the executable acts as the second program instead of running
    // the tests.
    if (argc == 2 && qstrcmp(argv[1], "--second-program") == 0)
        return secondProgram(argc, argv);
    // The home is reset before QApplication is built.
    testsupport::TestHome::reset();
    QApplication app(argc, argv);
    TestMailSend tc;
    return testsupport::runTests(argc, argv, &tc);
}
#include "tst_MailSend.moc"
