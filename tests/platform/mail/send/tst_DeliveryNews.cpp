// What the user is told of delivery, worded from what the queue holds: the status line's summary
// and the lines behind it.
#include <QTemporaryDir>
#include <QtTest>

#include <sys/inotify.h>
#include <unistd.h>

#include "platform/mail/MimeUtil.h"
#include "platform/mail/send/Delivery.h"
#include "platform/mail/send/DeliveryNews.h"
#include "platform/mail/send/MaildirWriter.h"
#include "tests/platform/mail/send/SendTestUtil.h"
#include "tests/support/TestMain.h"

using namespace mail::send;

// Registering both types with Qt's metatype system lets QTest::addColumn and QFETCH carry them as
// data columns.
Q_DECLARE_METATYPE(OutboxQueue::Told)
Q_DECLARE_METATYPE(QueueStatus)

namespace {

// A message waiting in the Outbox, as the queue tells it.
OutboxQueue::Standing standing(const QString& dir, const QByteArray& to, const QueueStatus& status)
{
    // The message file goes into the maildir's cur folder, and its unique part and path are paired
    // with the given status, so the functions under test get a real file whose headers name the
    // recipients.
    const QString path = WriteToMaildir(dir, sendtest::message(to), MaildirSub::Cur, QStringLiteral("S"));
    return {MaildirUniquePart(path), path, status};
}

// How many files of the watched folder were opened since it was last asked.
int opened(int watch)
{
    // The watch descriptor is non-blocking, so once the queued events are drained read returns -1
    // and the loop ends; a full 4096-byte buffer is simply followed by another read.
    int n = 0;
    // The alignment lets each record in the buffer be read through an inotify_event pointer.
    alignas(inotify_event) char buf[4096];
    // Each record is sizeof(inotify_event) plus its len bytes of name. Opening the watched
    // directory itself, as a listing does, reports IN_ISDIR, so only opens of files are counted.
    for (ssize_t got; (got = ::read(watch, buf, sizeof buf)) > 0;)
        for (char* p = buf; p < buf + got; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
            n += (reinterpret_cast<inotify_event*>(p)->mask & IN_ISDIR) ? 0 : 1;
    return n;
}

} // namespace

// All cases share dir as their maildir; it is created once in initTestCase before any message is
// written into it.
class TestDeliveryNews : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private Q_SLOTS:
    void initTestCase()
    {
        // MIME support is set up before any case writes or parses a message.
        mail::mime::ensureInit();
        QVERIFY(EnsureMaildir(dir.path()));
    }

    // What the Outbox's list tells of each message that waits (its account, its recipients) at
    // each reload reads each message's file once, and again only once the file has changed.
    void aMessageIsReadOncePerChange()
    {
        // A maildir of its own keeps the watch on cur from seeing files that other cases write
        // into dir.
        QTemporaryDir box;
        QVERIFY(EnsureMaildir(box.path()));
        QStringList paths;
        // All three messages name the account "Gone", which is absent from accounts, so each first
        // telling reports it missing.
        for (int k = 0; k < 3; ++k)
            paths << WriteToMaildir(box.path(), sendtest::message("a@example.net, b@example.net", "X-Ferrowyn-Account: Gone\n"),
                                    MaildirSub::Cur, QStringLiteral("S"));
        Account work = sendtest::smtpAccount("Work", "smtp://127.0.0.1:1");
        work.address = QStringLiteral("ann@example.org");
        const QList<Account> accounts{work};
        // One of the two addressees is deferred and the other is unknown, so the recipients fared
        // differently and TellRecipients has something to say.
        QueueStatus st{QueueState::Waiting, 1, {}, false, QStringLiteral("450 Try later"), {}};
        st.recipients = {{QStringLiteral("a@example.net"), RecipientState::Deferred, {}, QStringLiteral("450 Try later")}};
        // Each path adds two lines, its account line and then its recipients line. So index 0 and
        // 1 belong to the first path, and mid(2) leaves the other two.
        const auto tell = [&] {
            QStringList out;
            for (const QString& p : std::as_const(paths))
                out << TellAccountMissing(p, accounts) << TellRecipients(st, p);
            return out;
        };
        const QStringList first = tell();
        QVERIFY(first[0].contains("There is no mail account \"Gone\" any more.") && first[1].contains("a@example.net"));
        // The watch is made only after the first telling, so the reads that filled it are not
        // counted.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0 && ::inotify_add_watch(watch, QFile::encodeName(box.path() + "/cur").constData(), IN_OPEN) >= 0);
        // A second telling with nothing changed must match the first while opening no file in cur.
        QCOMPARE(tell(), first);
        QCOMPARE(opened(watch), 0);

        // Saved anew, through the account there is: read again, once.
        const QString tmp = WriteToMaildir(box.path(), sendtest::message("a@example.net, b@example.net", "X-Ferrowyn-Account: Work\n"),
                                           MaildirSub::Cur, QStringLiteral("S"));
        QVERIFY(QFile::remove(paths[0]) && QFile::rename(tmp, paths[0]));
        // This drains the events raised by the write and the rename, so the next count covers only
        // the telling.
        opened(watch);
        const QStringList after = tell();
        // Work exists, so the first message has no missing-account line.
        QVERIFY2(after[0].isEmpty(), qPrintable(after[0]));
        QCOMPARE(after.mid(2), first.mid(2));
        // The changed file is opened once, serving both its account line and its recipients line;
        // the two unchanged files are not opened.
        QCOMPARE(opened(watch), 1);
        ::close(watch);
    }

    // The status bar has one line: answers of several lines, and findings, are joined there; the
    // tooltip keeps them as they are.
    void theSummaryIsOneLine_data()
    {
        QTest::addColumn<OutboxQueue::Told>("told");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("detail");

        // Two answer lines: the summary must join them with "; ", while the detail keeps the line
        // break.
        const QString answers = QStringLiteral("550 5.1.1 bob: No such user\n550 5.1.1 carol: No such user");
        OutboxQueue::Told refused;
        refused.refused = 1;
        // The recipients are taken from the written file's To line. The summary names the first of
        // them and counts the other as "1 other".
        refused.standing = {standing(dir.path(), "bob@example.net, carol@example.net", {QueueState::Refused, 1, {}, false, answers, {}})};
        refused.standingTotal = 1;
        QTest::newRow("a message refused with two answers")
            << refused
            << QStringLiteral("Sending: 1 message refused. bob@example.net and 1 other: 550 5.1.1 bob: No such user; 550 5.1.1 carol: "
                              "No such user")
            << answers;

        // A CRLF between reply lines becomes a single space in the summary.
        const QString reply = QStringLiteral("550-5.1.1 The account does not exist.\r\n550 5.1.1 Check the address.");
        OutboxQueue::Told unlisted;
        // No message is listed in standing, so the summary is built only from the counts and
        // firstRefused.
        unlisted.retry = 11;
        unlisted.refusedRecipients = 1;
        unlisted.firstRefused = RecipientStatus{QStringLiteral("gone@example.net"), RecipientState::Refused, {}, reply};
        QTest::newRow("a reply of several lines, its message not listed")
            << unlisted
            << QStringLiteral("Sending: 11 messages waiting for a retry (1 recipient refused). gone@example.net: 550-5.1.1 The account "
                              "does not exist. 550 5.1.1 Check the address.")
            << QString();

        // Messages counted, recipients told apart from them.
        const RecipientStatus gone{QStringLiteral("gone@example.net"), RecipientState::Refused, {}, QStringLiteral("550 5.1.1 No such user")};
        OutboxQueue::Told one;
        one.retry = 1;
        one.refusedRecipients = 1;
        one.firstRefused = gone;
        QTest::newRow("one message to three, one of them refused")
            << one << QStringLiteral("Sending: 1 message waiting for a retry (1 recipient refused). gone@example.net: 550 5.1.1 No such user")
            << QString();
        // The sent message's note carries two refused recipients. With one message refused whole,
        // the summary reads "2 messages sent, 1 refused (and 2 recipients of the others)".
        OutboxQueue::Told mixed;
        mixed.sent = 2;
        mixed.notes = {{QStringLiteral("Test"), QStringLiteral("alice@example.net"), 3, {gone, gone}}};
        mixed.refused = 1;
        mixed.firstRefused = gone;
        QTest::newRow("sent with refusals, and a message refused as a whole")
            << mixed
            << QStringLiteral("Sending: 2 messages sent, 1 refused (and 2 recipients of the others). gone@example.net: 550 5.1.1 No such user")
            << QString();

        // A finding on two lines is joined with a space in the summary, and it follows the counts
        // when there are any.
        const QString finding = QStringLiteral("The Outbox's delivery record is missing.\nSo 1 message may have been delivered already.");
        OutboxQueue::Told found;
        found.finding = finding;
        QTest::newRow("a finding alone")
            << found << QStringLiteral("The Outbox's delivery record is missing. So 1 message may have been delivered already.")
            << finding;
        found.toSend = 2;
        QTest::newRow("a finding after the counts")
            << found
            << QStringLiteral("Sending: 2 messages waiting to be sent. The Outbox's delivery record is missing. So 1 message may "
                              "have been delivered already.")
            << finding;
    }

    // Each recipient's outcome when they fared differently; nothing of them when they fared
    // alike, the message's own state saying it then.
    void eachRecipientIsTold_data()
    {
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QueueStatus>("status");
        QTest::addColumn<QStringList>("told");

        // The retry time is formatted with the same WhenText, so the expected text does not depend
        // on its wording.
        const QDateTime next = QDateTime::currentDateTime().addSecs(3600);
        const QString at = WhenText(next);
        const RecipientStatus alice{QStringLiteral("alice@example.net"), RecipientState::Accepted, {}, {}};
        const RecipientStatus gone{QStringLiteral("gone@example.net"), RecipientState::Refused, {}, QStringLiteral("550 5.1.1 No such user")};
        const RecipientStatus grey{QStringLiteral("grey3@example.net"), RecipientState::Deferred, next, QStringLiteral("450 4.7.1 Greylisted")};
        const QString sent = QStringLiteral("Sent to alice@example.net. It will not be sent to that address again.");
        const QString refused = QStringLiteral("The server refused gone@example.net for good: 550 5.1.1 No such user. It will not be "
                                               "sent to that address unless you send it again.");
        const QString deferred = "The server refused grey3@example.net for now: 450 4.7.1 Greylisted. It will be tried again for that "
                                 "address at " + at + ".";
        // The line break inside the bytes gives the message a Bcc line, so grey3 is a recipient
        // only through Bcc.
        const QByteArray three = "alice@example.net, gone@example.net\nBcc: grey3@example.net";
        // nextTry is set only for Waiting. Without an answer of its own, the status takes the
        // answer that MessageAnswer derives from the recipients.
        const auto status = [&](QueueState state, const QList<RecipientStatus>& known, const QString& own = {}) {
            QueueStatus st{state, 1, state == QueueState::Waiting ? next : QDateTime(), false, own, known};
            if (own.isEmpty())
                st.answer = MessageAnswer(state, known);
            return st;
        };

        // No recipient has an outcome yet, so there are no lines.
        QTest::newRow("not tried yet") << three << status(QueueState::Waiting, {}) << QStringList();
        QTest::newRow("refused for now as a whole")
            << QByteArray("grey3@example.net, Grey4@Example.net")
            << status(QueueState::Waiting, {grey, {QStringLiteral("grey4@example.net"), RecipientState::Deferred, next, grey.answer}})
            << QStringList();
        QTest::newRow("refused for good as a whole") << QByteArray("gone@example.net") << status(QueueState::Refused, {gone}) << QStringList();
        QTest::newRow("sent, refused for good, refused for now, Bcc too")
            << three << status(QueueState::Waiting, {alice, gone, grey}) << QStringList{sent, refused, deferred};
        // Only alice has an outcome. Everyone else named in the headers is told as still waiting,
        // in a single line.
        QTest::newRow("sent again after that: who has it and who waits")
            << three << status(QueueState::Waiting, {alice})
            << QStringList{sent, QStringLiteral("It waits in the Outbox to be sent to gone@example.net and grey3@example.net.")};
        const RecipientStatus doubt{QStringLiteral("gone@example.net"), RecipientState::MaybeDelivered, {},
                                    QStringLiteral("The connection was lost before the server answered.")};
        // For a recipient that may have been delivered to, the line ends with the recipient's own
        // answer.
        QTest::newRow("may have been delivered to one")
            << QByteArray("alice@example.net, gone@example.net") << status(QueueState::MaybeDelivered, {alice, doubt})
            << QStringList{sent, "It may have been delivered to gone@example.net. " + doubt.answer};
        // Both are refused, but in different words, so each gets a line.
        QTest::newRow("refused one by one in the server's own words")
            << QByteArray("gone@example.net, old@example.net")
            << status(QueueState::Refused, {gone, {QStringLiteral("old@example.net"), RecipientState::Refused, {}, QStringLiteral("550 5.2.1 Mailbox disabled")}})
            << QStringList{refused, QStringLiteral("The server refused old@example.net for good: 550 5.2.1 Mailbox disabled. It will not be "
                                                   "sent to that address unless you send it again.")};
        // The message's own answer comes last, with its retry time.
        QTest::newRow("the message's own answer after a partial delivery")
            << three << status(QueueState::Waiting, {alice}, QStringLiteral("535 5.7.8 Authentication failed"))
            << QStringList{sent, QStringLiteral("It waits in the Outbox to be sent to gone@example.net and grey3@example.net."),
                           "535 5.7.8 Authentication failed. It will be tried again at " + at + "."};
    }

    void eachRecipientIsTold()
    {
        QFETCH(QByteArray, to);
        QFETCH(QueueStatus, status);
        QFETCH(QStringList, told);
        // The status is paired with a freshly written file, whose headers give the recipients
        // TellRecipients speaks of.
        QCOMPARE(TellRecipients(status, standing(dir.path(), to, status).path), told);
    }

    // Thousands of recipients, each refused in words of its own: a few lines, a few names each.
    void manyRecipientsAreSummarised()
    {
        QStringList to;
        QList<RecipientStatus> known;
        // The first three (r0 to r2) are accepted and the rest are refused, each with an answer
        // naming itself, so no two refusals share a line.
        for (int i = 0; i < 5000; ++i) {
            to << QStringLiteral("r%1@example.net").arg(i);
            known.append({to.last(), i < 3 ? RecipientState::Accepted : RecipientState::Refused, {},
                          QStringLiteral("550 5.1.1 <%1>: No such user").arg(to.last())});
        }
        const QueueStatus st{QueueState::Delivered, 0, {}, false, {}, known};
        const QStringList lines = TellRecipients(st, standing(dir.path(), to.join(QStringLiteral(", ")).toUtf8(), st).path);
        // One sent line, four refusals (r3 to r6, the last at index 4), and a closing count: 5000
        // - 3 - 4 = 4993 more.
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0], QStringLiteral("Sent to r0@example.net, r1@example.net and r2@example.net. It will not be sent to those "
                                          "addresses again."));
        QCOMPARE(lines[4], QStringLiteral("The server refused r6@example.net for good: 550 5.1.1 <r6@example.net>: No such user. It "
                                          "will not be sent to that address unless you send it again."));
        QCOMPARE(lines[5], QStringLiteral("... and 4993 more recipients with other answers."));
    }

    // When a message goes again is told in our words, before the transport's own details.
    void theRetryComesBeforeTheDetails()
    {
        const QList<Account> accounts{sendtest::smtpAccount("Work", "smtp://127.0.0.1:1")};
        const QDateTime next = QDateTime::currentDateTime().addSecs(3600);
        const QString again = "It will be tried again at " + WhenText(next) + ".";
        // mid(10) removes "\nDetails: " (ten characters), so FailureText gets the transport's bare
        // text.
        const QString details = QStringLiteral("\nDetails: Failed to connect to 127.0.0.1 port 1: Connection refused");
        const QString ours = QStringLiteral("Could not connect to the mail server of \"Work\".");
        QueueStatus st{QueueState::Waiting, 1, next, false, FailureText(ours, details.mid(10)), {}};
        OutboxQueue::Told told;
        told.retry = 1;
        told.standing = {standing(dir.path(), "bob@example.net", st)};
        told.standingTotal = 1;
        // In the summary line, the retry time goes between our words and the transport's details.
        QCOMPARE(TellDelivery(told, accounts).lines,
                 QStringList{"A message to bob@example.net (\"Test\") could not be sent through \"Work\": " + ours + " " + again + details});
        // TellWaiting puts our words and the retry on separate lines.
        QCOMPARE(TellWaiting(st, told.standing[0].path, accounts), "This message was not sent: " + ours + "\n" + again + details);
        // Its recipients fared differently: the message's own answer closes their lines.
        st.recipients = {{QStringLiteral("alice@example.net"), RecipientState::Accepted, {}, {}}};
        const QStringList lines = TellRecipients(st, standing(dir.path(), "alice@example.net, bob@example.net", st).path);
        // value() yields an empty string if no line came back, so the comparison fails instead of
        // reading out of range. The details' leading line break is dropped here, and the parts are
        // joined by spaces.
        QCOMPARE(lines.value(lines.size() - 1), ours + " " + again + " " + details.mid(1));
    }

    void theSummaryIsOneLine()
    {
        QFETCH(OutboxQueue::Told, told);
        QFETCH(QString, summary);
        QFETCH(QString, detail);
        // No accounts are given; these rows depend only on the counts and findings in told.
        const DeliveryNews news = TellDelivery(told, {});
        QCOMPARE(news.summary, summary);
        // Rows with an empty detail check only the summary. Otherwise the detail must appear
        // unchanged in the joined lines.
        if (!detail.isEmpty())
            QVERIFY2(news.lines.join(QLatin1Char('\n')).contains(detail), qPrintable(news.lines.join(QLatin1Char('\n'))));
    }
};

FERROWYN_TEST_MAIN(TestDeliveryNews)
#include "tst_DeliveryNews.moc"
