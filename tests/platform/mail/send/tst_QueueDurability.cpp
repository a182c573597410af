// The Outbox queue's record against what a full disk, a power loss and a crash do to it: each
// step that must outlast a power loss is flushed before it, and what could not be recorded is
// held as possibly delivered and never sent again by itself. Sending goes to a loopback SMTP server; a power loss puts every queue database file
// back as it was at its last flush, in a process of its own, and the test starts again after it.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/mail/MimeUtil.h"
#include "platform/mail/send/Delivery.h"
#include "platform/mail/send/DeliveryNews.h"
#include "platform/mail/send/MaildirWriter.h"
#include "platform/mail/send/OutboxQueue.h"
#include "platform/mail/send/QueueDatabase.h"
#include "platform/mail/send/Spooler.h"
#include "platform/ui/DataFolder.h"
#include "tests/platform/mail/send/AioSmtpServer.h"
#include "tests/platform/mail/send/SendTestUtil.h"
#include "tests/platform/mail/send/SmtpTestServer.h"
#include "tests/support/TestMain.h"

using namespace mail::send;
using namespace sendtest;

namespace {

QByteArray letter(const QByteArray& to, const QByteArray& subject, const QByteArray& body = "Hello.\n")
{
    return message(to, "Subject: " + subject + "\n", body).replace("Subject: Test\n", "");
}

// How many rows of the queue's database carry a mark, read as another program would.
int markedRows(const QString& outbox)
{
    QueueDatabase::Opening o = QueueDatabase::Open(outbox + "/.queue.db");
    if (!o.db)
        return -1;
    QueueDatabase::Query q = o.db->query("SELECT count(*) FROM messages WHERE mark > 0");
    return q.next() ? int(q.integer(0)) : -1;
}

DeliveryOptions failingAfter(RunStep at, std::shared_ptr<int> writes)
{
    DeliveryOptions o;
    o.step = [at, writes](RunStep s) {
        if (s != at || *writes >= 0)
            return;
        *writes = 0;
        SetQueueFault([writes](qint64 bytes) { return bytes > 0 && ++*writes == 1 ? QueueFault::Fail : QueueFault::None; });
    };
    return o;
}

// A small file system of its own at `at`, taken away at the end; none when not root.
struct SmallDisk {
    QString at;
    bool mounted = false;
    explicit SmallDisk(const QString& where) : at(where)
    {
        mounted = ::geteuid() == 0 && QDir().mkpath(at)
                  && ::mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0, "size=600k") == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(QFile::encodeName(at).constData(), MNT_DETACH);
    }
    // The rest of its room taken.
    void fill() const
    {
        QFile ballast(at + "/ballast");
        if (ballast.open(QIODevice::WriteOnly)) {
            const QByteArray block(4096, 'x');
            while (ballast.write(block) == block.size() && ballast.flush()) {
            }
        }
    }
    void free() const { QFile::remove(at + "/ballast"); }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
};

// Edit and Send of a queued message, as the program makes it (its caller holds the original
// and releases it after), then another message queued.
void editThenQueue(const QString& outbox, const QString& unique)
{
    const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(outbox);
    q->newTally();    // the log begun anew: the next commits are written, not flushed
    if (!q->hold(unique))
        return;
    q->enqueue(letter("a@example.net", "Edited"), nullptr, unique);
    q->release(unique);
    q->enqueue(letter("b@example.net", "Next"), nullptr);
}

// When a full disk is met.
enum class FullWhen { Opening, InARun, Queueing };

// The steps a child process takes before its power goes.
enum class Loss { Placed, Answered, Filed };

} // namespace

Q_DECLARE_METATYPE(FullWhen)

class TestQueueDurability : public QObject {
    Q_OBJECT

    QString m_home, m_outbox, m_sent;

    QString queue(const QByteArray& bytes)
    {
        QString error;
        const QString path = QueueMessage(m_outbox, bytes, &error);
        [&] { QVERIFY2(!path.isEmpty(), qPrintable(error)); }();
        return path;
    }

    // An Outbox as an earlier version left it: one message, whose journal says that the server
    // took it for a<n> and deferred b<n> and c. Returns the message's unique name.
    static QString oldOutbox(const QString& outbox, const QByteArray& n)
    {
        const QString file = WriteToMaildir(
            outbox, letter("a" + n + "@example.net, b" + n + "@example.net, c@example.net", "Old " + n), MaildirSub::Cur, "S");
        const QByteArray unique = MaildirUniquePart(file).toUtf8();
        QFile j(outbox + "/.queue");
        if (!j.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        j.write("ferrowyn-queue 1\nQ " + unique + "\nR " + unique + "\tw\t1\t-\tt\t450 try later\ta" + n + "@example.net\ta\t-\t\tb" + n
                + "@example.net\td\t-\t450 try later\tc@example.net\td\t-\t450 try later\n");
        return QString::fromUtf8(unique);
    }

    // The journal of oldOutbox taken over as it stood: nothing held, nothing told, and no journal
    // left to be read again.
    static void checkTakenOver(const QString& outbox, const QString& unique, const QByteArray& n, const QString& where)
    {
        const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(outbox);
        const QueueStatus st = q->status(unique);
        QVERIFY2(st.state == QueueState::Waiting, qPrintable(where));
        QVERIFY2(st.recipients.size() == 3 && st.recipients[0].address == "a" + n + "@example.net"
                     && st.recipients[0].state == RecipientState::Accepted,
                 qPrintable(where));
        const QString finding = q->takeFinding();
        QVERIFY2(finding.isEmpty(), qPrintable(where + ": " + finding));
        const QStringList left = QDir(outbox).entryList({".queue", ".queue.taken", ".queue.damaged-*", ".queue.db.*"},
                                                        QDir::AllEntries | QDir::Hidden | QDir::System);
        QVERIFY2(left.isEmpty(), qPrintable(where + ": " + left.join(' ')));
    }

    // A child of this program, run to its end (or its kill).
    static QProcess::ExitStatus child(const QStringList& args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QCoreApplication::applicationFilePath(), args);
        if (!p.waitForFinished(60000))
            return QProcess::CrashExit;
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? QProcess::NormalExit : QProcess::CrashExit;
    }

private Q_SLOTS:
    void initTestCase() { mail::mime::ensureInit(); }

    void init()
    {
        m_home = testsupport::TestHome::reset();
        m_outbox = ui::DataPath(QStringLiteral("Mail/Outbox"));
        m_sent = ui::DataPath(QStringLiteral("Mail/Sent Items"));
    }
    void cleanup()
    {
        SetQueueFault({});
        SetDirSyncFault({});
    }

    // The server takes a message and its outcome cannot be recorded (a full disk): it is held as
    // possibly delivered, told so, and never sent again by a run, not even one whose own first
    // write fails too; Send Again, the user's choice, settles it first.
    void anOutcomeNotRecordedIsInFlight()
    {
        SmtpTestServer server;
        const QList<Account> accounts{smtpAccount("Work", server.url())};
        const QString file = queue(letter("a@example.net, b@example.net", "Once"));
        const QString unique = MaildirUniquePart(file);
        const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
        auto writes = std::make_shared<int>(-1);
        const RunReport first = DeliverOutbox(m_outbox, m_sent, accounts, {}, nullptr, nullptr, failingAfter(RunStep::Answered, writes));
        SetQueueFault({});
        QVERIFY(*writes >= 1);
        QCOMPARE(server.messageCount(), 1);
        Q_UNUSED(first);
        QVERIFY(TellDelivery(*q, accounts).lines.join('\n').contains("could not be written"));
        QCOMPARE(q->status(unique).state, QueueState::MaybeDelivered);
        QCOMPARE(q->count(QueueState::Waiting), 0);
        QVERIFY(TellDelivery(*q, accounts).lines.join('\n').contains("may have been delivered"));

        // The next run's first write fails: it stops, says why, and sends nothing.
        auto again = std::make_shared<int>(0);
        SetQueueFault([again](qint64 bytes) { return bytes > 0 && ++*again == 1 ? QueueFault::Fail : QueueFault::None; });
        QVERIFY(DeliverOutbox(m_outbox, m_sent, accounts).stopped);
        SetQueueFault({});
        QCOMPARE(server.messageCount(), 1);
        QVERIFY(q->told(10).runNotes.join('\n').contains("could not be written"));
        for (int run = 0; run < 2; ++run)
            DeliverOutbox(m_outbox, m_sent, accounts);
        QCOMPARE(server.messageCount(), 1);
        QCOMPARE(q->status(unique).state, QueueState::MaybeDelivered);
        QVERIFY(q->status(unique).answer.contains("could not be written"));

        // Sent again by the user, knowing it may have gone.
        QString error;
        QVERIFY2(q->requeue(unique, &error), qPrintable(error));
        DeliverOutbox(m_outbox, m_sent, accounts);
        QCOMPARE(server.messageCount(), 2);
        QVERIFY(filesIn(m_outbox).isEmpty());
    }

    // The same on a real file system that fills while the run goes: nobody gets a message twice,
    // whatever the next runs do once there is room again.
    void aDiskThatFillsNeverSendsTwice()
    {
        const SmallDisk disk(m_home + "/small");
        if (!disk.mounted)
            QSKIP("a small file system cannot be mounted here (it needs root)");
        const QString outbox = disk.at + "/Outbox";
        SmtpTestServer server;
        const QList<Account> accounts{smtpAccount("Work", server.url())};
        constexpr int kCount = 40;
        {
            const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(outbox);
            for (int k = 0; k < kCount; ++k)
                QVERIFY(!q->enqueue(letter("x" + QByteArray::number(k) + "@example.net", "Fill " + QByteArray::number(k)), nullptr).isEmpty());
            // The rest of the room goes while the run goes.
            DeliveryOptions o;
            auto filled = std::make_shared<bool>(false);
            o.step = [filled, &disk](RunStep s) {
                if (s != RunStep::Answered || *filled)
                    return;
                *filled = true;
                disk.fill();
            };
            DeliverOutbox(outbox, m_sent, accounts, {}, nullptr, nullptr, o);
            DeliverOutbox(outbox, m_sent, accounts);
            disk.free();
            DeliverOutbox(outbox, m_sent, accounts);
        }
        for (int run = 0; run < 3; ++run)
            DeliverOutbox(outbox, m_sent, accounts);
        checkOnce(deliveriesBySubject(server));
        // What did not go is held for the user, never silently left.
        for (const QString& f : filesIn(outbox))
            QVERIFY2(forTheUser(queued(outbox, f)), qPrintable(f));
        QVERIFY(server.messageCount() + int(filesIn(outbox).size()) >= kCount);
    }

    // A full disk is told as that, in one wording, whatever SQLite or the system said of it: when
    // the record is made anew (it was lost), when a run writes and when a message cannot be put in
    // the Outbox.
    void aFullDiskIsToldAsFull_data()
    {
        QTest::addColumn<FullWhen>("when");
        QTest::newRow("making the record") << FullWhen::Opening;
        QTest::newRow("a run") << FullWhen::InARun;
        QTest::newRow("queueing a message") << FullWhen::Queueing;
    }
    void aFullDiskIsToldAsFull()
    {
        QFETCH(FullWhen, when);
        const SmallDisk disk(m_home + "/small");
        if (!disk.mounted)
            QSKIP("a small file system cannot be mounted here (it needs root)");
        const QString outbox = disk.at + "/Outbox";
        SmtpTestServer server;
        const QList<Account> accounts{smtpAccount("Work", server.url())};
        {
            const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(outbox);
            for (int k = 0; k < 3; ++k)
                QVERIFY(!q->enqueue(letter("x" + QByteArray::number(k) + "@example.net", "Full"), nullptr).isEmpty());
        }
        QString told;
        if (when == FullWhen::InARun) {
            DeliveryOptions o;
            o.step = [&disk](RunStep s) {
                if (s == RunStep::Answered && !QFile::exists(disk.at + "/ballast"))
                    disk.fill();
            };
            const RunReport r = DeliverOutbox(outbox, m_sent, accounts, {}, nullptr, nullptr, o);
            told = r.unwritable;
            const QString box = StoppedText(r.unwritable, outbox);
            QVERIFY2(box.contains("(" + outbox + ") is full") && box.contains(".\n\nFree some space"), qPrintable(box));
        } else if (when == FullWhen::Queueing) {
            const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(outbox);
            disk.fill();
            QVERIFY(q->enqueue(letter("late@example.net", "Full"), &told).isEmpty());
        } else {
            for (const char* tail : {"", "-wal", "-shm"})
                QFile::remove(outbox + "/.queue.db" + tail);
            disk.fill();
            told = OutboxQueue::Of(outbox)->problem();
        }
        QVERIFY2(told.contains(QLatin1String(kDiskFullText)) && !told.contains("I/O") && !told.contains("database or disk")
                     && !told.contains("No space left"),
                 qPrintable(told));
    }

    // A run whose writes fail (the disk full as an outcome came in, so that no later run can
    // settle it) is not started again at once: the next waits, on doubling waits, and the stop
    // is told once. The user's asking goes at once; a run that writes again ends the waits.
    void aRunThatCannotWriteWaits()
    {
        SmtpTestServer server;
        const QList<Account> accounts{smtpAccount("Work", server.url())};
        QVERIFY(SaveAccounts(accounts));
        queue(letter("a@example.net", "First"));
        queue(letter("b@example.net", "Second"));
        const auto fail = [] { SetQueueFault([](qint64 bytes) { return bytes > 0 ? QueueFault::Fail : QueueFault::None; }); };
        Spooler spooler(m_outbox, m_sent);
        DeliveryOptions o;
        o.firstRetrySeconds = 2;
        o.lastRetrySeconds = 4;
        auto filled = std::make_shared<bool>(false);
        o.step = [filled, fail](RunStep s) {
            if (s == RunStep::Answered && !*filled) {
                *filled = true;
                fail();
            }
        };
        spooler.setOptions(o);
        QSignalSpy runs(&spooler, &Spooler::runFinished);
        QSignalSpy stops(&spooler, &Spooler::sendingStopped);
        spooler.deliver();
        QTRY_VERIFY_WITH_TIMEOUT(!runs.isEmpty(), 20000);
        QCOMPARE(server.messageCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(stops.size(), 1, 5000);
        QVERIFY2(stops[0][0].toString().contains(" is full"), qPrintable(stops[0][0].toString()));

        // Asked for, a run goes at once, its first write fails too, and the next waits; the stop
        // is not told again.
        for (int ask = 0; ask < 2; ++ask) {
            const qsizetype before = runs.size();
            spooler.deliver(ask == 1);
            QTRY_VERIFY_WITH_TIMEOUT(runs.size() > before, 1000);
            QTest::qWait(1500);
            QVERIFY2(runs.size() <= before + 2, qPrintable(QStringLiteral("%1 runs").arg(runs.size() - before)));
        }
        QCOMPARE(stops.size(), 1);
        QCOMPARE(server.messageCount(), 1);

        // Room again: the next run writes and sends the second; the first is held, never sent twice.
        SetQueueFault({});
        QTRY_COMPARE_WITH_TIMEOUT(server.messageCount(), 2, 20000);
        QVERIFY(spooler.waitUntilIdle(20000));
        QCOMPARE(spooler.queue()->count(QueueState::Waiting), 0);

        // A later stop is told again.
        queue(letter("c@example.net", "Third"));
        fail();
        spooler.deliver();
        QTRY_COMPARE_WITH_TIMEOUT(stops.size(), 2, 20000);
        SetQueueFault({});
        QCOMPARE(server.messageCount(), 2);
    }

    // Runs that cannot write wait longer and longer: each wait twice the one before it.
    void theWaitsAfterUnwritableRunsDouble()
    {
        QVERIFY(SaveAccounts({smtpAccount("Work", "smtp://127.0.0.1:1")}));
        queue(letter("a@example.net", "Stuck"));
        Spooler spooler(m_outbox, m_sent);
        DeliveryOptions o;
        o.firstRetrySeconds = 1;
        o.lastRetrySeconds = 8;
        spooler.setOptions(o);
        std::mutex mutex;
        QList<qint64> ends;
        QElapsedTimer clock;
        clock.start();
        connect(&spooler, &Spooler::runFinished, this, [&] {
            std::lock_guard lock(mutex);
            ends << clock.elapsed();
        }, Qt::DirectConnection);
        SetQueueFault([](qint64 bytes) { return bytes > 0 ? QueueFault::Fail : QueueFault::None; });
        spooler.deliver();
        QTRY_VERIFY_WITH_TIMEOUT([&] { std::lock_guard lock(mutex); return ends.size() >= 4; }(), 30000);
        spooler.stop();
        SetQueueFault({});
        std::lock_guard lock(mutex);
        const qint64 first = ends[1] - ends[0], second = ends[2] - ends[1], third = ends[3] - ends[2];
        QVERIFY2(first >= 900 && second >= 1800 && third >= 3600,
                 qPrintable(QStringLiteral("waits of %1, %2 and %3 ms").arg(first).arg(second).arg(third)));
    }

    // Messages the run passes over without trying (no recipient, a missing account) do not
    // stop it: the ones after them go.
    void passingOverMessagesNeverStopsARun()
    {
        SmtpTestServer server;
        const QList<Account> accounts{smtpAccount("Work", server.url())};
        queue(letter("first@example.net", "First"));
        for (int k = 0; k < 12; ++k)
            queue(k % 2 ? letter("", "Nobody") : message("x@example.net", "X-Ferrowyn-Account: Gone\nSubject: Lost\n"));
        queue(letter("last@example.net", "Last"));
        const RunReport r = DeliverOutbox(m_outbox, m_sent, accounts);
        QVERIFY(!r.stopped);
        QCOMPARE(deliveriesBySubject(server), (QStringList{"First first@example.net", "Last last@example.net"}));
        QVERIFY(!TellDelivery(*OutboxQueue::Of(m_outbox), accounts).lines.join('\n').contains("could not be written"));
    }

    // A message saved anew while the run reads it ahead, held before the read and released
    // after it, goes as it is now.
    void aSaveAroundTheReadAheadIsReadAgain()
    {
        SmtpTestServer server;
        const QList<Account> accounts{smtpAccount("Work", server.url())};
        QStringList files;
        for (int k = 0; k < 9; ++k)
            files << queue(letter("r" + QByteArray::number(k) + "@example.net", "M" + QByteArray::number(k)));
        const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
        const QString unique = MaildirUniquePart(files[8]);
        int transfers = 0;
        DeliveryOptions o;
        o.step = [&](RunStep s) {
            if (s != RunStep::Transferring)
                return;
            if (++transfers == 1) {
                // The save begins before the run reads the last one...
                QVERIFY(q->hold(unique));
            } else if (transfers == 2) {
                // ...which it has read by now; then the new text lands and the save ends.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                QFile f(m_outbox + "/tmp/saving");
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(letter("new@example.net", "M8", "Changed.\n"));
                f.close();
                QVERIFY(::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(files[8]).constData()) == 0);
                q->release(unique);
            }
        };
        DeliverOutbox(m_outbox, m_sent, accounts, {}, nullptr, nullptr, o);
        QCOMPARE(server.messageCount(), 9);
        QCOMPARE(server.messages().last().recipients, QList<QByteArray>{"new@example.net"});
        QVERIFY(server.messages().last().data.contains("Changed."));
    }

    // The last group of marks, still being written when a run that tried little ends, is
    // taken back with the rest: no never-tried message is left marked (after a reboot it would
    // read as possibly delivered).
    void aRunLeavesNoMarkBehind()
    {
        const QList<Account> accounts{smtpAccount("Work", "smtp://127.0.0.1:1")};
        for (int k = 0; k < 30; ++k)
            queue(letter("r" + QByteArray::number(k) + "@example.net", "Marked"));
        const auto main = std::this_thread::get_id();
        SetQueueFault([main](qint64 bytes) {
            if (bytes > 0 && std::this_thread::get_id() != main)
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            return QueueFault::None;
        });
        DeliverOutbox(m_outbox, m_sent, accounts);
        SetQueueFault({});
        QCOMPARE(markedRows(m_outbox), 0);
    }

    // A folder of the Outbox that cannot be listed says nothing of what is gone: the queue keeps
    // its messages.
    void anUnlistableFolderEmptiesNothing()
    {
        const QString unique = MaildirUniquePart(queue(letter("a@example.net", "Kept")));
        QVERIFY(QDir().rename(m_outbox + "/cur", m_outbox + "/cur.away"));
        {
            QFile blocker(m_outbox + "/cur");
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        OutboxQueue::Of(m_outbox)->pathOf(unique);    // opened and tidied while cur/ cannot be read
        QVERIFY(QFile::remove(m_outbox + "/cur"));
        QVERIFY(QDir().rename(m_outbox + "/cur.away", m_outbox + "/cur"));
        QCOMPARE(OutboxQueue::Of(m_outbox)->status(unique).state, QueueState::Waiting);
    }

    // A sent message leaves the queue only once its place in Sent Items is on the disk.
    void aFiledMessageLeavesTheQueueOnceItsFolderIsFlushed()
    {
        SmtpTestServer server;
        const QString unique = MaildirUniquePart(queue(letter("a@example.net", "Filed")));
        const QString sentCur = m_sent + "/cur";
        const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);    // as the program keeps it
        SetDirSyncFault([sentCur](const QString& dir) { return dir == sentCur; });
        DeliverOutbox(m_outbox, m_sent, {smtpAccount("Work", server.url())});
        SetDirSyncFault({});
        QCOMPARE(server.messageCount(), 1);
        QCOMPARE(filesIn(m_sent).size(), 1);
        QCOMPARE(q->status(unique).state, QueueState::Delivered);
        // Nor does an edit put it back in the queue.
        QString error;
        QVERIFY(q->enqueue(letter("a@example.net", "Filed, edited"), &error, unique).isEmpty());
        QCOMPARE(error, QString::fromLatin1(kAcceptedText));
        QCOMPARE(filesIn(m_outbox).size(), 0);
    }

    // The queue's flushes find its log through SQLite, under whatever name SQLite opened it:
    // with the database behind a symbolic link, a flush that fails still fails a queueing.
    void aFlushReachesALogBehindALink()
    {
        const QString real = m_home + "/elsewhere.db";
        // Made by the queue, then moved behind a link.
        { OutboxQueue::Of(m_outbox)->databasePath(); }
        QVERIFY(QFile::rename(m_outbox + "/.queue.db", real));
        QVERIFY(QFile::link(real, m_outbox + "/.queue.db"));
        const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
        QVERIFY(!q->enqueue(letter("a@example.net", "Linked"), nullptr).isEmpty());
        SetQueueFault([](qint64 bytes) { return bytes == 0 ? QueueFault::Fail : QueueFault::None; });
        QString error;
        QVERIFY(q->enqueue(letter("b@example.net", "Linked"), &error).isEmpty());
        QVERIFY(error.contains("could not be written"));
    }

    // A statement of a transaction that fails (a full disk while SQLite spills its cache, which
    // rolls everything back) stops the transaction: nothing after it is committed on its own.
    void aFailedStatementStopsItsTransaction()
    {
        const QString path = m_home + "/t.db";
        {
            QueueDatabase::Opening o = QueueDatabase::Open(path);
            QVERIFY(o.db);
            QVERIFY(o.db->exec("CREATE TABLE t(x)"));
            QVERIFY(o.db->exec("PRAGMA cache_size=20"));
            int writes = 0;
            SetQueueFault([&](qint64 bytes) { return bytes > 0 && ++writes == 10 ? QueueFault::Fail : QueueFault::None; });
            QVERIFY(o.db->begin());
            o.db->query("INSERT INTO t VALUES(?)").bind(QString(4 << 20, QLatin1Char('x'))).run();
            o.db->query("INSERT INTO t VALUES('after')").run();
            QVERIFY(!o.db->commit());
            SetQueueFault({});
            QVERIFY(writes >= 10);
        }
        QueueDatabase::Opening o = QueueDatabase::Open(path);
        QVERIFY(o.db);
        QueueDatabase::Query q = o.db->query("SELECT count(*) FROM t");
        QVERIFY(q.next());
        QCOMPARE(q.integer(0), 0);
    }

    // An earlier version's journal taken over by a program whose flushes fail, whose disk fills at
    // any write of it, or that is killed at any call of it: the journal stays until the new record
    // is whole on the disk, and the next start takes it over as it stands, holding nothing.
    void aCutTakeOverIsDoneAgain_data()
    {
        QTest::addColumn<QString>("cut");
        QTest::newRow("a flush fails") << "flush";
        QTest::newRow("the disk fills at a write") << "fill";
        QTest::newRow("killed") << "kill";
    }
    void aCutTakeOverIsDoneAgain()
    {
        QFETCH(QString, cut);
        for (int at = 1;; ++at) {
            QVERIFY(at < 400);
            init();
            const QString where = QStringLiteral("at call %1").arg(at);
            const QString unique = oldOutbox(m_outbox, "1");
            bool reached = false;
            if (cut == "kill") {
                reached = child({"--open", m_outbox, QString::number(at)}) == QProcess::CrashExit;
            } else {
                int n = 0;
                SetQueueFault([&](qint64 bytes) {
                    if (cut == "flush" ? bytes != 0 : bytes <= 0)
                        return QueueFault::None;
                    if (++n == at)
                        reached = true;
                    // A full disk stays full.
                    return n == at ? (cut == "fill" ? QueueFault::Short : QueueFault::Fail)
                                   : n > at && cut == "fill" ? QueueFault::Fail : QueueFault::None;
                });
                OutboxQueue::Of(m_outbox).reset();
                SetQueueFault({});
                if (reached && QFileInfo::exists(m_outbox + "/.queue"))
                    QVERIFY2(!QFileInfo::exists(m_outbox + "/.queue.db"), qPrintable(where));
            }
            checkTakenOver(m_outbox, unique, "1", where);
            if (QTest::currentTestFailed() || !reached)
                break;
        }
    }

    // The same on a real file system with little room left, less each time.
    void aTakeOverOnAFullDiskIsDoneAgain()
    {
        const SmallDisk disk(m_home + "/small");
        if (!disk.mounted)
            QSKIP("a small file system cannot be mounted here (it needs root)");
        const QString mount = disk.at;
        int failed = 0;
        for (int room = 0; room < 64; ++room) {
            const QString where = QStringLiteral("with %1 KiB free").arg(room * 4);
            const QString outbox = mount + "/Outbox";
            QVERIFY(QDir(outbox).removeRecursively());
            const QString unique = oldOutbox(outbox, "1");
            {
                const int fd = ::open(QFile::encodeName(mount + "/ballast").constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                QVERIFY(fd >= 0);
                const QByteArray block(4096, 'x');
                off_t size = 0;
                while (::write(fd, block.constData(), size_t(block.size())) == block.size())
                    size += block.size();
                QVERIFY(::ftruncate(fd, std::max<off_t>(0, size - room * 4096)) == 0);
                ::close(fd);
            }
            bool full = false;
            {
                const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(outbox);
                full = !q->problem().isEmpty();
            }
            failed += full ? 1 : 0;
            QVERIFY(QFile::remove(mount + "/ballast"));
            checkTakenOver(outbox, unique, "1", where);
            if (QTest::currentTestFailed() || !full)
                break;
        }
        QVERIFY(failed > 0);
    }

    // A power loss at any call of taking over an earlier version's journal, or after a failure at
    // any of them and a run that goes on from there: after the restart the record is whole, and
    // nobody the server took the message for gets it again.
    void aPowerLossAroundATakeOverSendsNothingTwice_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("the power goes at a call") << "loss";
        QTest::newRow("a call fails, the power goes after a run") << "fail";
    }
    void aPowerLossAroundATakeOverSendsNothingTwice()
    {
        QFETCH(QString, fault);
        AioSmtpServer server({"--delay-for", "c@example.net=3600"});
        QVERIFY(server.ok());
        const QList<Account> accounts{smtpAccount("Work", server.url())};
        int calls = 0;
        oldOutbox(m_outbox, "0");
        SetQueueFault([&](qint64) {
            ++calls;
            return QueueFault::None;
        });
        OutboxQueue::Of(m_outbox).reset();
        SetQueueFault({});
        QVERIFY(calls > 5);
        const QString boot = OutboxQueue::BootId();
        struct Back {
            QString boot;
            ~Back() { OutboxQueue::SetBootId(boot); }
        } back{boot};
        for (int at = 1; at <= calls + 1; ++at) {
            OutboxQueue::SetBootId(boot);
            init();
            const QByteArray n = QByteArray::number(at);
            const QString where = QStringLiteral("at call %1 of %2").arg(at).arg(calls);
            const QString unique = oldOutbox(m_outbox, n);
            QCOMPARE(child({"--take-over-then-lose", m_outbox, m_sent, server.url(), QString::number(at), fault}),
                     QProcess::CrashExit);
            OutboxQueue::SetBootId(QStringLiteral("after-a-power-loss"));
            {
                const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
                const QString finding = q->takeFinding();
                QVERIFY2(finding.isEmpty(), qPrintable(where + ": " + finding));
                DeliverOutbox(m_outbox, m_sent, accounts);
                const QueueState state = q->status(unique).state;
                QVERIFY2(state == QueueState::Waiting || state == QueueState::MaybeDelivered, qPrintable(where));
            }
            const QStringList got = server.deliveries();
            QVERIFY2(got.count("b" + n + "@example.net") == 1 && !got.contains("a" + n + "@example.net"),
                     qPrintable(where + ": " + got.join(' ')));
            if (QTest::currentTestFailed())
                return;
        }
    }

    // A program killed at any call of taking over an earlier version's journal, whose record is
    // later lost (removed or emptied, at once or after a run): once the record was in place the
    // journal is never taken up again. The loss is told as any lost record is, the message is
    // held, and nobody gets it twice.
    void aTakenOverJournalIsNeverTakenUpAgain_data()
    {
        QTest::addColumn<bool>("run");
        QTest::addColumn<bool>("emptied");
        QTest::newRow("removed at once") << false << false;
        QTest::newRow("emptied after a run") << true << true;
    }
    void aTakenOverJournalIsNeverTakenUpAgain()
    {
        QFETCH(bool, run);
        QFETCH(bool, emptied);
        AioSmtpServer server({"--delay-for", "c@example.net=3600"});
        QVERIFY(server.ok());
        const QList<Account> accounts{smtpAccount("Work", server.url())};
        for (int at = 1;; ++at) {
            QVERIFY(at < 400);
            init();
            const QByteArray n = QByteArray::number(at);
            const QString where = QStringLiteral("killed at call %1").arg(at);
            const QString unique = oldOutbox(m_outbox, n);
            const bool killed = child({"--open", m_outbox, QString::number(at)}) == QProcess::CrashExit;
            if (run)
                DeliverOutbox(m_outbox, m_sent, accounts);
            const bool inPlace = QFileInfo::exists(m_outbox + "/.queue.db");
            // The file alone, as a person removes it: what a kill left beside it stays.
            QFile::remove(m_outbox + "/.queue.db");
            if (emptied)
                QVERIFY(QFile(m_outbox + "/.queue.db").open(QIODevice::WriteOnly));
            const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
            const QString finding = q->takeFinding();
            if (inPlace) {
                QVERIFY2(finding.contains(emptied ? "was damaged" : "is missing")
                             && finding.contains("1 message in the Outbox may have been delivered"),
                         qPrintable(where + ": " + finding));
                QCOMPARE(q->status(unique).state, QueueState::MaybeDelivered);
            } else {
                QVERIFY2(finding.isEmpty(), qPrintable(where + ": " + finding));
            }
            DeliverOutbox(m_outbox, m_sent, accounts);
            const QStringList got = server.deliveries();
            QVERIFY2(got.count("b" + n + "@example.net") == (run || !inPlace ? 1 : 0) && !got.contains("a" + n + "@example.net"),
                     qPrintable(where + ": " + got.join(' ')));
            if (QTest::currentTestFailed() || !killed)
                break;
        }
    }

    // A new record damaged on its way to the disk after its flush (a disk that lies) is read back
    // before it goes in place: it never does, the journal it takes over stays, and the next start
    // makes it again.
    void aNewRecordDamagedAfterItsFlushIsNotPlaced()
    {
        const QString unique = oldOutbox(m_outbox, "1");
        const QString fresh = m_outbox + "/.queue.db.new";
        bool damaged = false;
        SetQueueFault([&](qint64 bytes) {
            // Its flush once it is whole: all of it in the file, its log gone.
            if (bytes == 0 && !damaged && QFileInfo(fresh).size() > 4096 && !QFileInfo::exists(fresh + "-wal")) {
                QFile f(fresh);
                damaged = f.open(QIODevice::ReadWrite) && f.seek(1024) && f.write(QByteArray(1024, '\xff')) == 1024;
            }
            return QueueFault::None;
        });
        {
            const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
            SetQueueFault({});
            QVERIFY(damaged);
            QVERIFY2(!q->isOpen() && !q->problem().isEmpty(), qPrintable(q->problem()));
            QVERIFY(!QFileInfo::exists(m_outbox + "/.queue.db"));
            QVERIFY(QFileInfo::exists(m_outbox + "/.queue"));
        }
        checkTakenOver(m_outbox, unique, "1", QStringLiteral("after the damage"));
    }

    // A disk full when the record is first made is told as what passes once there is room,
    // not as a file to mend; the next try makes it.
    void aFullDiskAtTheStartIsToldAsPassing()
    {
        SetQueueFault([](qint64 bytes) { return bytes > 0 ? QueueFault::Fail : QueueFault::None; });
        {
            const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
            const QString problem = q->problem();
            QVERIFY2(problem.contains("at this moment") && !problem.contains("make it a file"), qPrintable(problem));
            SetQueueFault({});
            QString error;
            QVERIFY2(!q->enqueue(letter("a@example.net", "Later"), &error).isEmpty(), qPrintable(error));
            QVERIFY(q->problem().isEmpty());
        }
    }

    // The program stops between recording a message and putting it in place (killed while it
    // flushes the record): the next start puts the message in place and sends it, rather than
    // forgetting it as gone and leaving its file behind in tmp/ with no record.
    void aMessageLeftInTmpGoesAfterARestart()
    {
        SmtpTestServer server;
        QCOMPARE(child({"--stop-placing", m_outbox}), QProcess::CrashExit);
        QCOMPARE(QDir(m_outbox + "/tmp").entryList(QDir::Files).size(), 1);
        QCOMPARE(filesIn(m_outbox).size(), 1);
        DeliverOutbox(m_outbox, m_sent, {smtpAccount("Work", server.url())});
        QStringList got = deliveriesBySubject(server);
        got.sort();
        QCOMPARE(got, (QStringList{"Left in tmp b@example.net", "Placed a@example.net"}));
        QVERIFY(filesIn(m_outbox).isEmpty());
        QVERIFY(QDir(m_outbox + "/tmp").entryList(QDir::Files).isEmpty());
        QCOMPARE(filesIn(m_sent).size(), 2);
    }

    // A message read to be edited, sent and filed meanwhile: the edit finds it gone and is
    // refused, never queued afresh for everyone.
    void anEditOfWhatWasSentMeanwhileIsRefused()
    {
        SmtpTestServer server;
        const QString unique = MaildirUniquePart(queue(letter("a@example.net, b@example.net", "Sent there")));
        const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
        DeliverOutbox(m_outbox, m_sent, {smtpAccount("Work", server.url())});
        QCOMPARE(server.messageCount(), 1);
        QVERIFY(q->hold(unique));    // Edit and Send holds it first
        QString error;
        QVERIFY(q->enqueue(letter("a@example.net, b@example.net", "Sent there, edited"), &error, unique).isEmpty());
        QCOMPARE(error, QString::fromLatin1(kNoLongerQueuedText));
        q->release(unique);
        DeliverOutbox(m_outbox, m_sent, {smtpAccount("Work", server.url())});
        QCOMPARE(server.messageCount(), 1);
        QVERIFY(filesIn(m_outbox).isEmpty());
        QVERIFY(QDir(m_outbox + "/tmp").entryList(QDir::Files).isEmpty());
    }

    // An edit whose record cannot be flushed: the message it was to replace waits again as it
    // was, with whom the server took it for, and the user is told so.
    void anEditThatCannotBeFlushedKeepsTheOriginal()
    {
        SmtpTestServer server;
        server.refuseRecipient("busy@example.net", "450 4.2.0 Greylisted", 1);
        const QList<Account> accounts{smtpAccount("Work", server.url())};
        const QString original = queue(letter("a@example.net, busy@example.net", "Original"));
        const QString unique = MaildirUniquePart(original);
        const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
        DeliverOutbox(m_outbox, m_sent, accounts);
        QCOMPARE(server.messageCount(), 1);
        const QueueStatus before = q->status(unique);
        QCOMPARE(before.state, QueueState::Waiting);
        QVERIFY(q->hold(unique));
        q->newTally();    // the log begun anew: the next commits are written, not flushed
        SetQueueFault([](qint64 bytes) { return bytes == 0 ? QueueFault::Fail : QueueFault::None; });
        QString error;
        const QString path = q->enqueue(letter("a@example.net, busy@example.net", "Edited"), &error, unique);
        SetQueueFault({});
        q->release(unique);
        QVERIFY(QDir(m_outbox + "/tmp").entryList(QDir::Files).isEmpty());
        QVERIFY(path.isEmpty());
        QVERIFY2(error.contains("could not be written") && error.contains("earlier version is still in the Outbox, waiting"),
                 qPrintable(error));
        QCOMPARE(q->status(unique), before);
        DeliverOutbox(m_outbox, m_sent, accounts);
        QCOMPARE(deliveriesBySubject(server), (QStringList{"Original a@example.net", "Original busy@example.net"}));
        QVERIFY(filesIn(m_outbox).isEmpty());
    }

    // An edit whose record is on the disk but whose file cannot be put in place: the message it
    // was to replace is queued again, the user is told it waits, and that outlasts a power loss,
    // also when the record of its return cannot be flushed.
    void aFailedEditIsUndoneOnTheDisk_data()
    {
        QTest::addColumn<bool>("flushFails");
        QTest::newRow("its return flushed") << false;
        QTest::newRow("its return not flushed") << true;
    }
    void aFailedEditIsUndoneOnTheDisk()
    {
        QFETCH(bool, flushFails);
        const QString unique = MaildirUniquePart(queue(letter("a@example.net", "Original")));
        QCOMPARE(child({"--edit-power-loss", m_outbox, unique, flushFails ? "1" : "0"}), QProcess::CrashExit);
        const QStringList blocked = QDir(m_outbox + "/cur").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(blocked.size(), 1);
        QVERIFY(QDir(m_outbox + "/cur/" + blocked.first()).removeRecursively());
        const QString told = QString::fromUtf8(readFile(m_home + "/told"));
        QVERIFY2(told.contains("Its earlier version is still in the Outbox, waiting to be sent."), qPrintable(told));
        QCOMPARE(OutboxQueue::Of(m_outbox)->status(unique).state, QueueState::Waiting);
        QCOMPARE(filesIn(m_outbox).size(), 1);
    }

    // Edit and Send replaces a message by its edit; the program stops (its power goes) at any
    // step of it or of the next queueing, or after both. After the restart the original or its
    // edit is queued, never both and never neither, and every file in the Outbox is queued.
    void anEditAndItsOriginalNeverBothGo()
    {
        int calls = 0;
        {
            const QString unique = MaildirUniquePart(queue(letter("a@example.net", "Original")));
            SetQueueFault([&](qint64) {
                ++calls;
                return QueueFault::None;
            });
            editThenQueue(m_outbox, unique);
            SetQueueFault({});
        }
        QVERIFY(calls > 3);
        for (int at = 1; at <= calls + 1; ++at) {
            init();
            const QString where = QStringLiteral("at call %1 of %2").arg(at).arg(calls);
            SmtpTestServer server;
            const QString unique = MaildirUniquePart(queue(letter("a@example.net", "Original")));
            QCOMPARE(child({"--edit-then-lose", m_outbox, unique, QString::number(at)}), QProcess::CrashExit);
            const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
            for (const QString& f : filesIn(m_outbox))
                QVERIFY2(q->status(MaildirUniquePart(f)).state == QueueState::Waiting, qPrintable(where + ": not queued: " + f));
            DeliverOutbox(m_outbox, m_sent, {smtpAccount("Work", server.url())});
            const QStringList got = deliveriesBySubject(server);
            QVERIFY2(got.count("Original a@example.net") + got.count("Edited a@example.net") == 1, qPrintable(where + ": " + got.join(", ")));
            QVERIFY2(filesIn(m_outbox).isEmpty(), qPrintable(where));
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Send Again whose record cannot be flushed is not made (a power loss would undo it
    // unseen): the user is told, and the message stays as it was. When even its undoing cannot be
    // written, it is made, and told so: the next run sends it.
    void aSendAgainThatCannotBeFlushedIsNotMade_data()
    {
        QTest::addColumn<bool>("undoFails");
        QTest::newRow("undone") << false;
        QTest::newRow("its undoing not written") << true;
    }
    void aSendAgainThatCannotBeFlushedIsNotMade()
    {
        QFETCH(bool, undoFails);
        SmtpTestServer server;
        server.refuseRecipient("gone@example.net", "550 5.1.1 No such user", 1);
        const QList<Account> accounts{smtpAccount("Work", server.url())};
        const QString unique = MaildirUniquePart(queue(letter("gone@example.net", "Refused")));
        const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
        DeliverOutbox(m_outbox, m_sent, accounts);
        const QueueStatus before = q->status(unique);
        QCOMPARE(before.state, QueueState::Refused);
        q->newTally();    // the log begun anew: the next commits are written, not flushed
        bool flushFailed = false;
        SetQueueFault([&](qint64 bytes) {
            if (bytes == 0)
                flushFailed = true;
            return bytes == 0 || (undoFails && flushFailed) ? QueueFault::Fail : QueueFault::None;
        });
        QString error;
        const bool requeued = q->requeue(unique, &error);
        SetQueueFault({});
        QCOMPARE(requeued, undoFails);
        if (!requeued) {
            QVERIFY2(error.contains("could not be written to the disk") && error.contains("not sent again"), qPrintable(error));
            QCOMPARE(q->status(unique), before);
        }
        DeliverOutbox(m_outbox, m_sent, accounts);
        QCOMPARE(server.messageCount(), requeued ? 1 : 0);
        QCOMPARE(q->status(unique).state, requeued ? QueueState::NotQueued : QueueState::Refused);
    }

    // A change undone puts the message back whole: the lifetime its last Send Again began stays,
    // neither lengthened by the Send Again undone nor cut back to its queueing.
    void anUndoneSendAgainKeepsTheLifetime()
    {
        const QString unique = MaildirUniquePart(queue(letter("a@example.net", "Waiting")));
        const QDateTime sentAgain = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
        {
            QueueDatabase::Opening o = QueueDatabase::Open(m_outbox + "/.queue.db");
            QVERIFY(o.db);
            QVERIFY(o.db->query("UPDATE messages SET since = ? WHERE name = ?").bind(sentAgain).bind(unique).run());
        }
        const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
        const auto since = [&] {
            for (const OutboxQueue::Candidate& c : q->candidates(false, QDateTime::currentDateTimeUtc()))
                if (c.unique == unique)
                    return c.since;
            return QDateTime();
        };
        QCOMPARE(since(), sentAgain);
        q->newTally();    // the log begun anew: the next commit is written, not flushed
        SetQueueFault([](qint64 bytes) { return bytes == 0 ? QueueFault::Fail : QueueFault::None; });
        QString error;
        const bool requeued = q->requeue(unique, &error);
        SetQueueFault({});
        QVERIFY(!requeued);
        QCOMPARE(since(), sentAgain);
    }

    // A message marked by a run that the program or the machine stopped: after a reboot it is
    // held, as it may have gone, and its words say how far it got. A mark "to be tried soon"
    // claims no transfer; an end mark says it was being sent.
    void aMarkFoundAfterARebootIsToldAsFarAsItWent_data()
    {
        QTest::addColumn<int>("mark");
        QTest::addColumn<bool>("sending");
        QTest::newRow("to be tried soon") << 1 << false;
        QTest::newRow("its text handed over") << 2 << true;
    }
    void aMarkFoundAfterARebootIsToldAsFarAsItWent()
    {
        QFETCH(int, mark);
        QFETCH(bool, sending);
        const QString unique = MaildirUniquePart(queue(letter("a@example.net", "Marked")));
        {
            QueueDatabase::Opening o = QueueDatabase::Open(m_outbox + "/.queue.db");
            QVERIFY(o.db);
            QVERIFY(o.db->query("UPDATE messages SET mark = ?, mark_boot = 'an earlier boot', transfer = 1 WHERE name = ?")
                        .bind(qint64(mark))
                        .bind(unique)
                        .run());
        }
        const QueueStatus st = OutboxQueue::Of(m_outbox)->status(unique);
        QCOMPARE(st.state, QueueState::MaybeDelivered);
        QVERIFY2(st.answer.contains("it may have been delivered") && st.answer.contains("was being sent") == sending, qPrintable(st.answer));
    }

    // A message left in flight is told once, even when the first try to settle it cannot be
    // recorded.
    void aMessageFoundInFlightIsToldOnce()
    {
        const QString unique = MaildirUniquePart(queue(letter("a@example.net", "In flight")));
        const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);    // open before the mark
        {
            // Marked on an earlier boot, its text handed over.
            const QString boot = OutboxQueue::BootId();
            OutboxQueue::SetBootId(QStringLiteral("an earlier boot"));
            QVERIFY(q->markAhead({unique}));
            OutboxQueue::SetBootId(boot);
            QVERIFY(q->endOfData(unique));
        }
        const QList<Account> accounts{smtpAccount("Work", "smtp://127.0.0.1:1")};
        auto writes = std::make_shared<int>(0);
        SetQueueFault([writes](qint64 bytes) { return bytes > 0 && ++*writes == 1 ? QueueFault::Fail : QueueFault::None; });
        QVERIFY(DeliverOutbox(m_outbox, m_sent, accounts).stopped);
        SetQueueFault({});
        QCOMPARE(DeliverOutbox(m_outbox, m_sent, accounts).maybeDelivered, 1);
        QCOMPARE(DeliverOutbox(m_outbox, m_sent, accounts).maybeDelivered, 0);
        QCOMPARE(q->status(unique).state, QueueState::MaybeDelivered);
    }

    // A run finds a message it listed gone while this program is putting it in place: it stays
    // queued.
    void aMessageBeingPlacedIsNotForgotten()
    {
        const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
        const QString tmp = m_outbox + "/tmp";
        q->newTally();    // the log begun anew: the next commits are written, not flushed
        QStringList found;
        SetQueueFault([&](qint64 bytes) {
            if (bytes == 0 && found.isEmpty())
                for (const QString& n : QDir(tmp).entryList(QDir::Files))
                    found << q->placeOrForget(n);
            return QueueFault::None;
        });
        const QString path = q->enqueue(letter("a@example.net", "Placing"), nullptr);
        SetQueueFault({});
        QCOMPARE(found, QStringList{QString()});
        QVERIFY(!path.isEmpty());
        QCOMPARE(q->status(MaildirUniquePart(path)).state, QueueState::Waiting);
    }

    // What could not be recorded after the server took a message is told in the same words
    // after the program starts again.
    void anUnrecordedOutcomeKeepsItsWordsAfterARestart()
    {
        SmtpTestServer server;
        const QList<Account> accounts{smtpAccount("Work", server.url())};
        const QString unique = MaildirUniquePart(queue(letter("a@example.net", "Unrecorded")));
        {
            const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
            auto writes = std::make_shared<int>(-1);
            DeliverOutbox(m_outbox, m_sent, accounts, {}, nullptr, nullptr, failingAfter(RunStep::Answered, writes));
            SetQueueFault({});
            QVERIFY(*writes >= 1);
            QVERIFY(q->status(unique).answer.contains("could not be written"));
        }    // the program ends
        const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
        const QueueStatus st = q->status(unique);
        QCOMPARE(st.state, QueueState::MaybeDelivered);
        QVERIFY2(st.answer.contains("could not be written") && !st.answer.contains("stopped"), qPrintable(st.answer));
        DeliverOutbox(m_outbox, m_sent, accounts);
        QCOMPARE(server.messageCount(), 1);
    }

    // A power loss drops what the queue had not flushed; the machine starts again on another
    // boot. Each step that must outlast it was flushed first: a queued message in place has its
    // mark, a message the server took is never sent again by itself, and a sent message's
    // refusals are still told.
    void aPowerLossKeepsEveryGuardedStep_data()
    {
        QTest::addColumn<int>("loss");
        QTest::newRow("messages in place") << int(Loss::Placed);
        QTest::newRow("the server has it") << int(Loss::Answered);
        QTest::newRow("filed in Sent Items") << int(Loss::Filed);
    }
    void aPowerLossKeepsEveryGuardedStep()
    {
        QFETCH(int, loss);
        SmtpTestServer server;
        server.refuseRecipient("gone@example.net", "550 5.1.1 <gone@example.net>: No such user");
        if (loss != int(Loss::Placed))
            queue(letter("a@example.net, gone@example.net", "Guarded"));
        QCOMPARE(child({"--power-loss", m_outbox, m_sent, server.url(), QString::number(loss)}), QProcess::CrashExit);
        const QString boot = OutboxQueue::BootId();
        OutboxQueue::SetBootId(QStringLiteral("after-a-power-loss"));
        struct Back {
            QString boot;
            ~Back() { OutboxQueue::SetBootId(boot); }
        } back{boot};
        const QList<Account> accounts{smtpAccount("Work", server.url())};
        const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
        switch (Loss(loss)) {
        case Loss::Placed:
            QCOMPARE(filesIn(m_outbox).size(), 3);
            for (const QString& f : filesIn(m_outbox))
                QCOMPARE(queued(m_outbox, f).state, QueueState::Waiting);
            break;
        case Loss::Answered:
            QCOMPARE(server.messageCount(), 1);
            for (int run = 0; run < 2; ++run)
                DeliverOutbox(m_outbox, m_sent, accounts);
            QCOMPARE(server.messageCount(), 1);
            QCOMPARE(waitingForTheUser(m_outbox), 1);
            break;
        case Loss::Filed: {
            QCOMPARE(filesIn(m_sent).size(), 1);
            DeliverOutbox(m_outbox, m_sent, accounts);
            QCOMPARE(server.messageCount(), 1);
            const OutboxQueue::Told t = q->told(10);
            QCOMPARE(t.sent, 1);
            QCOMPARE(t.notes.size(), 1);
            QCOMPARE(t.notes[0].refused.value(0).address, QStringLiteral("gone@example.net"));
            break;
        }
        }
    }
};

int main(int argc, char** argv)
{
    // "--open OUTBOX N": a program killed at the N-th call (a write, a flush, a rename, a removal)
    // on its queue's files while it opens the queue.
    if (argc == 4 && qstrcmp(argv[1], "--open") == 0) {
        QCoreApplication app(argc, argv);
        auto calls = std::make_shared<int>(0);
        const int at = QByteArray(argv[3]).toInt();
        SetQueueFault([calls, at](qint64) { return ++*calls == at ? QueueFault::Crash : QueueFault::None; });
        OutboxQueue::Of(QString::fromLocal8Bit(argv[2]))->databasePath();
        return 0;
    }
    // "--take-over-then-lose OUTBOX SENT URL N loss|fail": a program opening its queue whose power
    // goes at the N-th call on the queue's files; or whose N-th call fails, and whose power goes
    // after a run.
    if (argc == 7 && qstrcmp(argv[1], "--take-over-then-lose") == 0) {
        QCoreApplication app(argc, argv);
        mail::mime::ensureInit();
        TrackQueueFlushes();
        auto calls = std::make_shared<int>(0);
        const int at = QByteArray(argv[5]).toInt();
        const QueueFault fault = qstrcmp(argv[6], "loss") == 0 ? QueueFault::PowerLoss : QueueFault::Fail;
        SetQueueFault([calls, at, fault](qint64) { return ++*calls == at ? fault : QueueFault::None; });
        const QString outbox = QString::fromLocal8Bit(argv[2]);
        const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(outbox);
        SetQueueFault({});
        DeliverOutbox(outbox, QString::fromLocal8Bit(argv[3]), {smtpAccount("Work", QString::fromLocal8Bit(argv[4]))});
        LoseQueuePower();
    }
    // "--stop-placing OUTBOX": a program that queues one message, then is killed while it flushes
    // the record of a second, before putting it in place.
    if (argc == 3 && qstrcmp(argv[1], "--stop-placing") == 0) {
        QCoreApplication app(argc, argv);
        mail::mime::ensureInit();
        const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(QString::fromLocal8Bit(argv[2]));
        if (q->enqueue(letter("a@example.net", "Placed"), nullptr).isEmpty())
            return 1;
        SetQueueFault([](qint64 bytes) { return bytes == 0 ? QueueFault::Crash : QueueFault::None; });
        q->enqueue(letter("b@example.net", "Left in tmp"), nullptr);
        return 1;
    }
    // "--edit-power-loss OUTBOX UNIQUE FLUSHFAILS": a program that replaces the message by an edit
    // whose file cannot be put in place (a folder stands in its way), writes what it was told into
    // "told" beside the Outbox's folder, then loses its power; with FLUSHFAILS 1 no flush after
    // the first succeeds.
    if (argc == 5 && qstrcmp(argv[1], "--edit-power-loss") == 0) {
        QCoreApplication app(argc, argv);
        mail::mime::ensureInit();
        TrackQueueFlushes();
        const QString outbox = QString::fromLocal8Bit(argv[2]);
        const QString unique = QString::fromLocal8Bit(argv[3]);
        const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(outbox);
        q->newTally();
        if (!q->hold(unique))
            return 1;
        bool blocked = false;
        const bool flushFails = qstrcmp(argv[4], "1") == 0;
        SetQueueFault([&](qint64 bytes) {
            if (bytes != 0)
                return QueueFault::None;
            if (blocked)
                return flushFails ? QueueFault::Fail : QueueFault::None;
            for (const QString& n : QDir(outbox + "/tmp").entryList(QDir::Files))
                blocked = QDir().mkpath(outbox + "/cur/" + n + ":2,S/in-the-way");
            return QueueFault::None;
        });
        QString error;
        if (!q->enqueue(letter("a@example.net", "Edited"), &error, unique).isEmpty() || !blocked)
            return 1;
        QFile told(QFileInfo(outbox).absolutePath() + "/../told");
        if (!told.open(QIODevice::WriteOnly) || told.write(error.toUtf8()) != error.toUtf8().size())
            return 1;
        told.close();
        LoseQueuePower();
    }
    // "--edit-then-lose OUTBOX UNIQUE N": a program that edits the message and sends it, then
    // queues another, and whose power goes at the N-th call on its queue's files, or after all.
    if (argc == 5 && qstrcmp(argv[1], "--edit-then-lose") == 0) {
        QCoreApplication app(argc, argv);
        mail::mime::ensureInit();
        TrackQueueFlushes();
        auto calls = std::make_shared<int>(0);
        const int at = QByteArray(argv[4]).toInt();
        SetQueueFault([calls, at](qint64) { return ++*calls == at ? QueueFault::PowerLoss : QueueFault::None; });
        editThenQueue(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        LoseQueuePower();
    }
    // "--power-loss OUTBOX SENT URL STEP": a program whose power goes at the step.
    if (argc == 6 && qstrcmp(argv[1], "--power-loss") == 0) {
        QCoreApplication app(argc, argv);
        mail::mime::ensureInit();
        TrackQueueFlushes();
        const QString outbox = QString::fromLocal8Bit(argv[2]);
        const Loss loss = Loss(QByteArray(argv[5]).toInt());
        if (loss == Loss::Placed) {
            // Kept open, as the program keeps it: closing it would fold the log into the file.
            const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(outbox);
            for (int k = 0; k < 3; ++k)
                if (q->enqueue(letter("a@example.net", "Placed"), nullptr).isEmpty())
                    return 1;
            LoseQueuePower();
        }
        DeliveryOptions o;
        o.step = [loss](RunStep s) {
            if ((loss == Loss::Answered && s == RunStep::Answered) || (loss == Loss::Filed && s == RunStep::Filed))
                LoseQueuePower();
        };
        DeliverOutbox(outbox, QString::fromLocal8Bit(argv[3]), {smtpAccount("Work", QString::fromLocal8Bit(argv[4]))}, {}, nullptr,
                      nullptr, o);
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testsupport::TestHome::reset();
    QApplication app(argc, argv);
    TestQueueDurability tc;
    return testsupport::runTests(argc, argv, &tc);
}

#include "tst_QueueDurability.moc"
