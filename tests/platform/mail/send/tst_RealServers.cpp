// Sending to a real mail server: a private Postfix instance on loopback ports, as Debian sets it
// up (STARTTLS with a self-signed certificate) or with the habits of servers on the Internet (a
// check of the HELO name, a rate limit, a size limit), and its own sendmail. Each test skips,
// saying why, where no instance can be started (not root, no postfix package).
#include <QFile>
#include <QLineEdit>

#include "platform/mail/MimeUtil.h"
#include "platform/mail/send/Delivery.h"
#include "platform/mail/send/DeliveryNews.h"
#include "platform/mail/send/MaildirWriter.h"
#include "platform/mail/send/OutboxQueue.h"
#include "platform/mail/send/Transport.h"
#include "platform/mail/windows/MailWindows.h"
#include "platform/ui/DataFolder.h"
#include "platform/ui/ScriptedUi.h"
#include "tests/platform/mail/send/PostfixServer.h"
#include "tests/platform/mail/send/SendTestUtil.h"
#include "tests/support/TestMain.h"

using namespace mail::send;
using namespace sendtest;

#define START_POSTFIX(server)                  \
    if (!(server).ok())                        \
        QSKIP(qPrintable((server).why()));

namespace {

ui::ScriptedUi& scripted() { return static_cast<ui::ScriptedUi&>(ui::services()); }

// A key no server here has.
const QString kOtherKey = QStringLiteral("sha256//") + QString::fromLatin1(QByteArray(32, '\x5a').toBase64());

// The account of a user who accepted the instance's key (its certificate is self-signed).
Account trusting(const PostfixServer& server)
{
    Account a = smtpAccount("Local", server.url());
    a.serverKey = server.serverKey();
    return a;
}

DeliveryOptions at(const QDateTime& when, bool dueOnly = false)
{
    DeliveryOptions o;
    o.dueOnly = dueOnly;
    o.clock = [when] { return when; };
    return o;
}

} // namespace

class TestRealServers : public QObject {
    Q_OBJECT

    QString m_outbox, m_sent;

    QString queue(const QByteArray& bytes)
    {
        const QString path = QueueMessage(m_outbox, bytes);
        [&] { QVERIFY(!path.isEmpty()); }();
        return path;
    }

    QueueStatus status(const QString& file) const { return queued(m_outbox, file); }
    RunReport deliver(const DeliveryOptions& o = {}) { return DeliverOutbox(m_outbox, m_sent, LoadAccounts(), {}, nullptr, nullptr, o); }
    DeliveryNews news() const { return TellDelivery(*OutboxQueue::Of(m_outbox), LoadAccounts()); }

private Q_SLOTS:
    void initTestCase() { mail::mime::ensureInit(); }

    void init()
    {
        testsupport::TestHome::reset();
        scripted().clear();
        m_outbox = ui::DataPath(QStringLiteral("Mail/Outbox"));
        m_sent = ui::DataPath(QStringLiteral("Mail/Sent Items"));
    }

    // A server whose certificate cannot be verified takes nothing, and its key is told where the
    // user looks. Once the account has that key, the message goes; a server that shows another
    // key then takes nothing, and the key it showed is told.
    void aServerIsTrustedByTheKeyTheUserAccepted_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<bool>("login");
        QTest::newRow("port 25, STARTTLS offered") << 0 << false;
        QTest::newRow("submission, STARTTLS required, login") << 1 << true;
        QTest::newRow("TLS from the start, login") << 2 << true;
    }
    void aServerIsTrustedByTheKeyTheUserAccepted()
    {
        QFETCH(int, service);
        QFETCH(bool, login);
        PostfixServer::Config config;
        config.submission = true;
        PostfixServer server(config);
        START_POSTFIX(server);
        Account a = smtpAccount("Local", service == 0 ? server.url() : service == 1 ? server.submissionUrl() : server.smtpsUrl());
        if (login) {
            a.user = QStringLiteral("ann");
            a.password = QStringLiteral("s3cret");
        }
        QVERIFY(SaveAccounts({a}));
        const QString file = queue(message("bob@example.net"));

        QCOMPARE(deliver().delivered, 0);
        QueueStatus st = status(file);
        QCOMPARE(st.state, QueueState::Waiting);
        QVERIFY2(st.answer.startsWith("The server of \"Local\" (127.0.0.1:" + a.transport.section(':', -1) + ") shows the key "
                                      + server.serverKey() + " with a certificate that could not be verified"),
                 qPrintable(st.answer));
        // The status line, the Outbox's tooltip and the message window all give the key.
        const DeliveryNews told = news();
        QVERIFY2(told.summary.contains(server.serverKey()), qPrintable(told.summary));
        QVERIFY2(told.lines.join('\n').contains(server.serverKey()), qPrintable(told.lines.join('\n')));
        QVERIFY(TellWaiting(st, file, LoadAccounts()).contains(server.serverKey()));

        a.serverKey = server.serverKey();
        QVERIFY(SaveAccounts({a}));
        QCOMPARE(deliver().delivered, 1);
        QCOMPARE(server.delivered(1).size(), 1);
        QCOMPARE(server.delivered(1).first().deliveredTo, QByteArray("bob@example.net"));

        a.serverKey = kOtherKey;
        QVERIFY(SaveAccounts({a}));
        const QString other = queue(message("carol@example.net"));
        QCOMPARE(deliver().delivered, 0);
        st = status(other);
        QCOMPARE(st.state, QueueState::Waiting);
        QVERIFY2(st.answer.contains("shows the key " + server.serverKey() + ", not the one accepted for it"), qPrintable(st.answer));
        QCOMPARE(server.delivered(2, 500).size(), 1);
    }

    // Setup > Mail Accounts asks the server for its key, says from which server it came, what it
    // is and why it is asked, and keeps it only when the user says yes; OK writes it as
    // ServerKey=. The message that waited then goes.
    void theAccountsWindowAcceptsAServersKey()
    {
        PostfixServer server;
        START_POSTFIX(server);
        QVERIFY(SaveAccounts({smtpAccount("Local", server.url())}));
        queue(message("bob@example.net"));
        QCOMPARE(deliver().delivered, 0);

        QString prompt;
        int style = 0;
        QString shownAfterNo;
        scripted().boxAnswers << ui::vbNo << ui::vbYes;
        scripted().dialogHandlers[QStringLiteral("mail::AccountsDialog")] = [&](QDialog* d) {
            auto* dlg = static_cast<mail::AccountsDialog*>(d);
            dlg->SelectAccount(0);
            dlg->CheckServerKey_Click();
            [&] { QTRY_COMPARE_WITH_TIMEOUT(scripted().boxes.size(), 1, 20000); }();
            shownAfterNo = dlg->txtServerKey->text();
            dlg->CheckServerKey_Click();
            [&] { QTRY_COMPARE_WITH_TIMEOUT(scripted().boxes.size(), 2, 20000); }();
            prompt = scripted().boxes.last().prompt;
            style = scripted().boxes.last().style;
            testsupport::SaveShot(dlg, QStringLiteral("accounts-server-key"));
            return dlg->OK_Click() ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
        QCOMPARE(mail::ShowAccountsDialog(nullptr), int(QDialog::Accepted));
        QVERIFY(shownAfterNo.isEmpty());
        for (const QString& said : {server.serverKey(), QStringLiteral("127.0.0.1:") + server.url().section(':', -1), QStringLiteral("\"Local\""),
                                    QStringLiteral("self-signed certificate")})
            QVERIFY2(prompt.contains(said), qPrintable(prompt + "\nlacks: " + said));
        QCOMPARE(style & 0x7, int(ui::vbYesNo));
        QVERIFY2(style & ui::vbDefaultButton2, "No is the box's default button");
        QVERIFY(sendtest::readFile(AccountsFile()).contains("\nServerKey=" + server.serverKey().toLatin1() + "\n"));

        QCOMPARE(deliver().delivered, 1);
        QCOMPARE(server.delivered(1).size(), 1);
    }

    // EHLO gives a fully qualified name (or the address literal of the connection's end), which a
    // server that checks it takes; the Message-ID is under the sender's domain.
    void aServerThatChecksTheHeloNameTakesTheMessage()
    {
        PostfixServer::Config config;
        config.main = QStringList{QStringLiteral("smtpd_helo_required = yes"),
                                  QStringLiteral("smtpd_helo_restrictions = reject_non_fqdn_helo_hostname")};
        PostfixServer server(config);
        START_POSTFIX(server);
        QVERIFY(SaveAccounts({trusting(server)}));
        mail::mime::OutgoingMessage m;
        m.from = {QStringLiteral("Local"), QStringLiteral("local@example.org")};
        m.to = {{QString(), QStringLiteral("bob@example.net")}};
        m.subject = QStringLiteral("Hello");
        m.body = QStringLiteral("Hi.\n");
        queue(mail::mime::buildMessage(m));

        const RunReport r = deliver();
        QVERIFY2(r.delivered == 1, qPrintable(news().lines.join('\n')));
        const QList<PostfixServer::Delivered> got = server.delivered(1);
        QCOMPARE(got.size(), 1);
        const QByteArray received = got.first().header("Received");
        const QString ehlo = EhloName(MachineName(), QStringLiteral("127.0.0.1"));
        QVERIFY2(received.startsWith("from " + ehlo.toUtf8() + " "), received.constData());
        QVERIFY2(got.first().header("Message-ID").endsWith("@example.org>"), got.first().header("Message-ID").constData());
    }

    // A server's rate limit ("450 4.7.1 Error: too much mail" at MAIL FROM) concerns the account:
    // its other messages wait with it, each saying why, without a connection of their own; a
    // restart keeps the wait it told, and once it is over, the next run opens one connection.
    void aRateLimitIsNotHammered()
    {
        PostfixServer::Config config;
        config.main = QStringList{QStringLiteral("smtpd_client_message_rate_limit = 2"),
                                  QStringLiteral("smtpd_client_event_limit_exceptions ="), QStringLiteral("anvil_rate_time_unit = 3600s")};
        PostfixServer server(config);
        START_POSTFIX(server);
        QVERIFY(SaveAccounts({trusting(server)}));
        QStringList files;
        for (int i = 0; i < 5; ++i)
            files << queue(message(QByteArray("reader") + QByteArray::number(i) + "@example.net"));

        const QDateTime start = QDateTime::currentDateTimeUtc();
        RunReport r = deliver(at(start, true));
        QCOMPARE(r.delivered, 2);
        QCOMPARE(r.notTried, 2);
        QVERIFY2(server.sessions() == 1, qPrintable(server.log()));
        const QueueStatus limited = status(files[2]);
        QCOMPARE(limited.state, QueueState::Waiting);
        QVERIFY2(limited.answer.startsWith("450 4.7.1"), qPrintable(limited.answer));
        QVERIFY(limited.nextTry > start);
        for (const QString& f : files.mid(3)) {
            const QueueStatus st = status(f);
            QCOMPARE(st.state, QueueState::Waiting);
            QCOMPARE(st.attempts, 0);
            QCOMPARE(st.nextTry, limited.nextTry);
            QVERIFY2(st.answer.startsWith("It was not tried. The server of \"Local\" answered 450 4.7.1"), qPrintable(st.answer));
        }

        // Started again before the wait is over: nothing goes, a message queued meanwhile waits
        // with the account, and what is told still holds.
        const QString later = queue(message("reader5@example.net"));
        r = deliver(at(start.addSecs(30), true));
        QCOMPARE(r.delivered, 0);
        QCOMPARE(r.notTried, 1);
        QTest::qWait(300);
        QCOMPARE(server.sessions(), 1);
        QCOMPARE(status(files[4]).nextTry, limited.nextTry);
        QCOMPARE(status(later).nextTry, limited.nextTry);
        QVERIFY2(status(later).answer.startsWith("It was not tried. The server of \"Local\" answered 450 4.7.1"),
                 qPrintable(status(later).answer));

        // Its time come (the limit still holds): one connection, one refusal, the rest wait again.
        r = deliver(at(limited.nextTry.addSecs(1), true));
        QCOMPARE(r.delivered, 0);
        QCOMPARE(r.notTried, 3);
        QCOMPARE(server.sessions(), 2);
        QCOMPARE(server.delivered(2).size(), 2);

        // Past the message's lifetime the refusal is final for it: it waits for the user, saying
        // why; the others still wait with the account.
        DeliveryOptions late = at(start.addSecs(7200), true);
        late.lifetimeSeconds = 3600;
        r = deliver(late);
        QCOMPARE(r.permanent, 1);
        QCOMPARE(r.notTried, 3);
        QCOMPARE(status(files[2]).state, QueueState::Refused);
        QVERIFY2(status(files[2]).answer.startsWith("It could not be delivered within an hour, so it is not tried again by itself. "
                                                    "The last answer was: 450 4.7.1"),
                 qPrintable(status(files[2]).answer));
        QCOMPARE(status(files[3]).state, QueueState::Waiting);
    }

    // Postfix's own sendmail gets the account's address as the envelope sender. A message it
    // refuses for now (exit 75: too big for the server) waits while its lifetime lasts, from its
    // queueing on; past it, it waits for the user, saying why. Send Again starts its lifetime anew.
    void theSendmailRoadKeepsItsSenderAndEnds()
    {
        PostfixServer::Config config;
        config.main = QStringList{QStringLiteral("message_size_limit = 20000")};
        PostfixServer server(config);
        START_POSTFIX(server);
        Account a = smtpAccount("Local", {});
        a.transport = server.sendmailCommand() + QStringLiteral(" -oi");
        QVERIFY(SaveAccounts({a}));
        queue(message("bob@example.net"));
        QCOMPARE(deliver().delivered, 1);
        const QList<PostfixServer::Delivered> got = server.delivered(1);
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().returnPath, QByteArray("<local@example.org>"));

        // Queued six days ago: its name says when.
        const QString unique = QStringLiteral("%1.M000000P1Q000000000001R00000000.test").arg(QDateTime::currentSecsSinceEpoch() - 6 * 86400);
        QVERIFY(WriteToMaildirTmp(m_outbox, unique, message("carol@example.net", {}, QByteArray(50000, 'x') + "\n")));
        const QString big = OutboxQueue::Of(m_outbox)->enqueueWritten({unique}).value(0).path;
        QVERIFY(!big.isEmpty());
        DeliveryOptions longer;
        longer.lifetimeSeconds = 7 * 86400;
        QCOMPARE(deliver(longer).temporary, 1);
        QueueStatus st = status(big);
        QCOMPARE(st.state, QueueState::Waiting);
        QVERIFY2(st.answer.contains("message file too big"), qPrintable(st.answer));

        QCOMPARE(deliver().permanent, 1);
        st = status(big);
        QCOMPARE(st.state, QueueState::Refused);
        QVERIFY2(st.answer.startsWith("It could not be delivered within 5 days, so it is not tried again by itself. The last answer "
                                      "was: ")
                     && st.answer.contains("message file too big"),
                 qPrintable(st.answer));
        QVERIFY2(news().summary.contains("within 5 days"), qPrintable(news().summary));

        QVERIFY(OutboxQueue::Of(m_outbox)->requeue(unique));
        QCOMPARE(deliver().temporary, 1);
        QCOMPARE(status(big).state, QueueState::Waiting);
    }
};

FERROWYN_TEST_MAIN(TestRealServers)
#include "tst_RealServers.moc"
