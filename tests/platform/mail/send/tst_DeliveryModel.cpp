// Delivery against a server that answers at random, checked after every round: many rounds of the
// spooler's delivery over a few messages with several recipients each, the retry clock moved on
// by the test, and the program killed at a chosen point of some rounds (in a process of its own).
// What the server did is logged by the scripted transport in whichever process runs it.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <map>

#include "platform/mail/MimeUtil.h"
#include "platform/mail/send/Delivery.h"
#include "platform/mail/send/DeliveryNews.h"
#include "platform/mail/send/MaildirWriter.h"
#include "platform/mail/send/OutboxQueue.h"
#include "platform/mail/send/QueueDatabase.h"
#include "platform/ui/DataFolder.h"
#include "tests/platform/mail/send/SendTestUtil.h"
#include "tests/support/TestMain.h"

using namespace mail::send;

namespace {

// Where a round may be cut short: the transport's own points, then the run's.
enum class Crash {
    BeforeRecipients,   // connected, nothing named yet
    AfterRecipients,    // the server has answered every RCPT
    InText,             // part of the text went, its end not handed over
    AfterEndMark,       // the end is on record, the server has not got it
    AfterDelivery,      // the server took the message, its answer not back yet
    Answered,           // the transport returned, nothing recorded
    Recorded,           // the outcome recorded, the message not filed
    Filed,              // the message has left the Outbox
    InQueueWrite,       // half of a write of the queue's database done (the n-th of the round)
    None,
};
constexpr int kCrashPoints = int(Crash::None);
const char* const kCrashNames[kCrashPoints] = {"before the recipients", "after the recipients", "in the text",
                                               "after the end mark",   "after the delivery",   "answered",
                                               "recorded",             "filed",                "in a queue write"};

constexpr int kSeeds = 14;
constexpr int kRounds = 14;          // with chances of a crash; then rounds until nothing waits
constexpr int kSettlingRounds = 30;
constexpr int kFirstRetry = 60;
constexpr int kLastRetry = 600;
const QDateTime kStart = QDateTime::fromMSecsSinceEpoch(1'900'000'000'000, Qt::UTC);

// The messages, each with several recipients (one named twice, in two cases).
const QList<QStringList> kMessages = {
    {"a1@example.net", "a2@example.net", "a3@example.net"},
    {"b1@example.net", "b2@example.net", "b3@example.net", "b4@example.net"},
    {"c1@example.net", "c2@example.net", "c3@example.net"},
    {"d1@example.net", "d2@example.net"},
};

QByteArray stored(int k)
{
    const QStringList& to = kMessages[k];
    QByteArray head = "From: Ann <ann@example.org>\nTo: " + to[0].toUtf8() + ", " + to[1].toUtf8().toUpper() + "\n";
    if (to.size() > 2)
        head += "Cc: " + to.mid(2).join(QStringLiteral(", ")).toUtf8() + "\n";
    head += "Bcc: " + to[1].toUtf8() + "\n";
    return head + "Subject: Model " + QByteArray::number(k) + "\nMessage-ID: <m" + QByteArray::number(k)
           + "@example.org>\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\nHello.\n";
}

void appendLine(const QString& path, const QByteArray& line)
{
    // One write a fact, appended at once: a process killed a moment later has told it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    (void)!WriteAll(fd, (line + '\n').constData(), line.size() + 1);
    ::close(fd);
}

void die() { ::kill(::getpid(), SIGKILL); }

// One round's plan: where it is cut short (the how-manieth time that point is reached).
struct Plan {
    Crash crash = Crash::None;
    int at = 1;
    // The disk fills at the at-th write of the queue's database in this round, without a crash.
    QueueFault fault = QueueFault::None;
    // Instead: every write from the transport's first answer on fails (its outcome is not
    // recorded), and a second run follows at once whose own first write fails too.
    bool afterAnswer = false;
};

// A server answering at random. Its log: "T m r..." a transaction naming r...; "D m r" the server
// has the message for r; "P m r answer" r refused for good; "L m r" r refused for now.
class ScriptedServer final : public Transport {
public:
    ScriptedServer(const QString& log, quint64 seed, int round, const Plan& plan)
        : m_log(log), m_random(seed * 1'000'003 + quint64(round)), m_round(round), m_plan(plan)
    {
    }

    SendResult send(const QString&, const QStringList& named, const QByteArray& wire, const EndOfData& endOfData) override
    {
        const QByteArray m = messageOf(wire);
        appendLine(m_log, "T " + m + ' ' + named.join(QLatin1Char(' ')).toUtf8());
        reach(Crash::BeforeRecipients);
        // Acceptance grows with the rounds, so that the model comes to an end.
        const double sure = std::min(1.0, m_round / double(kRounds));
        QStringList accepted;
        QList<RecipientRefusal> refused;
        for (qsizetype k = 0; k < named.size(); ++k) {
            const QString& r = named[k];
            // The server names the recipient in words of its own.
            const QString echoed = r.toUpper();
            const double x = m_random.generateDouble();
            if (x < 0.55 + 0.4 * sure) {
                accepted << r;
            } else if (x < 0.9 + 0.05 * sure) {
                refused.append({k, RecipientState::Deferred, QStringLiteral("450 4.2.0 <%1>: Greylisted, try again later").arg(echoed)});
                appendLine(m_log, "L " + m + ' ' + r.toUtf8());
            } else {
                refused.append({k, RecipientState::Refused, QStringLiteral("550 5.1.1 <%1>: Recipient unknown").arg(echoed)});
                appendLine(m_log, "P " + m + ' ' + r.toUtf8() + ' ' + refused.last().answer.toUtf8());
            }
        }
        reach(Crash::AfterRecipients);
        if (accepted.isEmpty()) {
            SendResult all{RecipientState::Refused, {}, refused, false};
            QStringList answers;
            for (const RecipientRefusal& x : refused) {
                if (x.state == RecipientState::Deferred)
                    all.outcome = RecipientState::Deferred;
                answers << x.answer;
            }
            all.answer = answers.join(QLatin1Char('\n'));
            return all;
        }
        const double y = m_random.generateDouble();
        const double ok = 0.5 + 0.4 * sure;
        const double share = (1 - ok) / 5;
        if (y >= ok && y < ok + share)
            return {RecipientState::Deferred, QStringLiteral("Connection died before DATA"), refused, true};
        reach(Crash::InText);
        if (y >= ok + share && y < ok + 2 * share)
            return {RecipientState::Deferred, QStringLiteral("Send failure: Connection reset by peer"), refused, true};
        if (endOfData && !endOfData(refused))
            return {RecipientState::Deferred, QStringLiteral("The end of the text could not be recorded."), refused, true};
        reach(Crash::AfterEndMark);
        const bool lostAfter = y >= ok + 2 * share && y < ok + 3 * share;
        if (y < ok || lostAfter)
            for (const QString& r : accepted)
                appendLine(m_log, "D " + m + ' ' + r.toUtf8());
        reach(Crash::AfterDelivery);
        if (y < ok)
            return {RecipientState::Accepted, QStringLiteral("250 2.0.0 Ok: queued"), refused, false};
        if (lostAfter)
            return {RecipientState::MaybeDelivered, QStringLiteral("Connection died, no answer"), refused, true};
        if (y < ok + 4 * share) {
            for (const QString& r : accepted)
                appendLine(m_log, "L " + m + ' ' + r.toUtf8());
            return {RecipientState::Deferred, QStringLiteral("451 4.3.0 Try again later"), refused, false};
        }
        const QString rejected = QStringLiteral("554 5.7.1 %1: Message rejected").arg(QString::fromUtf8(m));
        for (const QString& r : accepted)
            appendLine(m_log, "P " + m + ' ' + r.toUtf8() + ' ' + rejected.toUtf8());
        return {RecipientState::Refused, rejected, refused, false};
    }

    // The run's own points.
    void reach(RunStep s)
    {
        switch (s) {
        case RunStep::Answered: reach(Crash::Answered); break;
        case RunStep::Recorded: reach(Crash::Recorded); break;
        case RunStep::Filed: reach(Crash::Filed); break;
        case RunStep::Transferring: break;
        }
    }

private:
    static QByteArray messageOf(const QByteArray& wire)
    {
        const qsizetype a = wire.indexOf("Message-ID: <") + 13;
        return wire.mid(a, wire.indexOf('@', a) - a);
    }

    void reach(Crash c)
    {
        if (c == m_plan.crash && ++m_reached == m_plan.at)
            die();
    }

    QString m_log;
    QRandomGenerator m_random;
    int m_round;
    Plan m_plan;
    int m_reached = 0;
};

Account account()
{
    Account a;
    a.name = QStringLiteral("Model");
    a.address = QStringLiteral("ann@example.org");
    a.transport = QStringLiteral("smtp://model.invalid");
    return a;
}

// One round of delivery, in this process or in the one a crash round starts.
void deliverRound(const QString& home, quint64 seed, int round, qint64 clockMs, bool dueOnly, const Plan& plan)
{
    DeliveryOptions o;
    o.dueOnly = dueOnly;
    o.firstRetrySeconds = kFirstRetry;
    o.lastRetrySeconds = kLastRetry;
    o.clock = [clockMs] { return QDateTime::fromMSecsSinceEpoch(clockMs, Qt::UTC); };
    // The model's clock is years from the messages' queueing: no lifetime ends in it.
    o.lifetimeSeconds = std::numeric_limits<int>::max();
    auto server = std::make_shared<ScriptedServer*>(nullptr);
    o.transport = [=](const Account&) {
        auto t = std::make_unique<ScriptedServer>(home + "/server.log", seed, round, plan);
        *server = t.get();
        return t;
    };
    auto answered = std::make_shared<bool>(false);
    o.step = [server, answered, afterAnswer = plan.afterAnswer](RunStep s) {
        if (*server)
            (*server)->reach(s);
        if (afterAnswer && s == RunStep::Answered && !*answered) {
            // The disk is full from here to the end of the run.
            *answered = true;
            SetQueueFault([](qint64 bytes) { return bytes > 0 ? QueueFault::Fail : QueueFault::None; });
        }
    };
    const QueueFault fault = plan.crash == Crash::InQueueWrite ? QueueFault::Crash : plan.fault;
    if (plan.afterAnswer) {
        DeliverOutbox(home + "/Outbox", home + "/Sent", {account()}, {}, nullptr, nullptr, o);
        // The user chooses Check Mail at once: whatever waits is tried.
        auto writes = std::make_shared<int>(0);
        SetQueueFault([writes](qint64 bytes) { return bytes > 0 && ++*writes == 1 ? QueueFault::Fail : QueueFault::None; });
        o.dueOnly = false;
        DeliverOutbox(home + "/Outbox", home + "/Sent", {account()}, {}, nullptr, nullptr, o);
        SetQueueFault({});
        return;
    }
    if (fault != QueueFault::None) {
        auto writes = std::make_shared<int>(0);
        SetQueueFault([writes, fault, at = plan.at](qint64 bytes) {
            return bytes > 0 && ++*writes == at ? fault : QueueFault::None;
        });
    }
    DeliverOutbox(home + "/Outbox", home + "/Sent", {account()}, {}, nullptr, nullptr, o);
    SetQueueFault({});
}

struct ServerLog {
    QList<QStringList> transactions;            // each one's recipients
    QHash<QString, int> deliveries;             // "m r" -> how often the server had it
    QHash<QString, QString> lastWord;           // "m r" -> "D", "L" or the refusal for good
    QHash<QString, QList<QStringList>> byMessage;   // per message: each transaction's named, then delivered
    QHash<QString, QList<QSet<QString>>> deliveredIn;
};

ServerLog readLog(const QString& path)
{
    ServerLog log;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return log;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.size() < 3)
            continue;
        const QStringList w = line.split(QLatin1Char(' '));
        const QString key = w.value(1) + QLatin1Char(' ') + w.value(2).toLower();
        if (w[0] == QLatin1String("T")) {
            log.transactions.append(w.mid(2));
            log.byMessage[w[1]].append(w.mid(2));
            log.deliveredIn[w[1]].append(QSet<QString>());
        } else if (w[0] == QLatin1String("D")) {
            ++log.deliveries[key];
            log.lastWord[key] = QStringLiteral("D");
            log.deliveredIn[w[1]].last().insert(w[2].toLower());
        } else if (w[0] == QLatin1String("L")) {
            log.lastWord[key] = QStringLiteral("L");
        } else if (w[0] == QLatin1String("P")) {
            log.lastWord[key] = w.mid(3).join(QLatin1Char(' '));
        }
    }
    return log;
}

QString keyOf(int message, const QString& recipient) { return QStringLiteral("m%1 %2").arg(message).arg(recipient.toLower()); }

} // namespace

class TestDeliveryModel : public QObject {
    Q_OBJECT

    QString m_home, m_outbox;
    std::map<QString, int> m_messageOf;    // Outbox unique -> message number
    int m_crashes[kCrashPoints] = {};
    int m_faults = 0;
    int m_afterAnswer = 0;
    int m_edits = 0;

    // The user opens a partly delivered message, edits it and sends it, as the compose window
    // does: the edited copy takes its place in the queue.
    void editOne()
    {
        const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
        for (const auto& [unique, k] : m_messageOf) {
            const QueueStatus st = q->status(unique);
            const auto any = [&](RecipientState s) {
                return std::any_of(st.recipients.begin(), st.recipients.end(), [s](const RecipientStatus& r) { return r.state == s; });
            };
            // One that may have reached someone goes to that one again only as the user chooses,
            // knowing it: not the case this models.
            if (st.state != QueueState::Waiting || !any(RecipientState::Accepted) || any(RecipientState::MaybeDelivered)
                || !q->hold(unique))
                continue;
            const QString old = q->pathOf(unique);
            QString error;
            QByteArray edited = stored(k);
            edited.replace("Hello.", "Hello again.");
            const QString fresh = q->enqueue(edited, &error, unique);
            QVERIFY2(!fresh.isEmpty(), qPrintable(error));
            QVERIFY(!QFileInfo::exists(old));    // gone with its replacing
            q->release(unique);
            const int message = k;
            m_messageOf.erase(unique);
            m_messageOf[MaildirUniquePart(fresh)] = message;
            ++m_edits;
            return;
        }
    }
    int m_copiesOfCopies = 0;

    // Every queued message's state as the queue has it.
    std::map<QString, QueueStatus> states(const OutboxQueue& q) const
    {
        std::map<QString, QueueStatus> out;
        for (const auto& [unique, k] : m_messageOf) {
            const QueueStatus s = q.status(unique);
            if (s.state != QueueState::NotQueued)
                out[unique] = s;
        }
        return out;
    }

    // The invariants, read as a restart reads them. last: nothing waits any more.
    void check(const QString& when, const std::map<QString, QueueStatus>& live, bool last)
    {
        const ServerLog log = readLog(m_home + "/server.log");
        for (const QStringList& named : log.transactions) {
            QSet<QString> once;
            for (const QString& r : named)
                once.insert(r.toLower());
            QVERIFY2(once.size() == named.size(), qPrintable(when + ": a transaction names someone twice: " + named.join(' ')));
        }
        for (auto it = log.deliveries.cbegin(); it != log.deliveries.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(when + ": delivered twice: " + it.key()));

        std::map<QString, QueueStatus> replayed;
        DeliveryNews told;
        {
            const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
            replayed = states(*q);
            told = TellDelivery(*q, {account()});
        }
        if (!live.empty())
            QVERIFY2(replayed == live, qPrintable(when + ": the journal reads back otherwise than the queue stood"));
        {
            const std::shared_ptr<OutboxQueue> again = OutboxQueue::Of(m_outbox);
            QVERIFY2(states(*again) == replayed, qPrintable(when + ": a second reading differs"));
        }
        const QString text = told.lines.join('\n');

        for (const auto& [unique, k] : m_messageOf) {
            const auto st = replayed.find(unique);
            for (const QString& r : kMessages[k]) {
                const QString key = keyOf(k, r);
                const QString word = log.lastWord.value(key);
                RecipientState state = RecipientState::Owed;
                bool messageMaybe = false;
                if (st != replayed.end()) {
                    messageMaybe = st->second.state == QueueState::MaybeDelivered;
                    for (const RecipientStatus& x : st->second.recipients)
                        if (x.address.compare(r, Qt::CaseInsensitive) == 0)
                            state = x.state;
                }
                const bool toldMaybe = state == RecipientState::MaybeDelivered || messageMaybe;
                const bool owed = st != replayed.end() && (state == RecipientState::Owed || state == RecipientState::Deferred);
                // Refused for good, as the server last said: told in its words (after a restart
                // too), or told as possibly delivered (the program stopped before recording it),
                // or owed still (stopped before the end of the text, so tried again).
                if (!word.isEmpty() && word != QLatin1String("D") && word != QLatin1String("L"))
                    QVERIFY2(text.contains(word) || toldMaybe || owed,
                             qPrintable(when + ": a refusal is not told: " + key + " " + word + "\n" + text));
                if (toldMaybe)
                    QVERIFY2(text.contains(QStringLiteral("may have been delivered")),
                             qPrintable(when + ": not told it may have been delivered: " + key));
                if (!last)
                    continue;
                QVERIFY2(!owed, qPrintable(when + ": still owed at the end: " + key));
                const int got = log.deliveries.value(key);
                const bool refusedForGood = !word.isEmpty() && word != QLatin1String("D") && word != QLatin1String("L");
                QVERIFY2(got == 1 || refusedForGood || toldMaybe,
                         qPrintable(when + ": never delivered, never told why: " + key + " (" + word + ")"));
            }
        }
    }

    // Does a message go out a third time to fewer than before, after two partial deliveries?
    void countCopiesOfCopies()
    {
        const ServerLog log = readLog(m_home + "/server.log");
        for (auto it = log.byMessage.cbegin(); it != log.byMessage.cend(); ++it) {
            const QList<QSet<QString>>& got = log.deliveredIn.value(it.key());
            int partial = 0;
            for (qsizetype t = 0; t < it->size(); ++t)
                if (!got[t].isEmpty() && got[t].size() < it->at(t).size())
                    ++partial;
            if (partial >= 2 && it->size() >= 3)
                ++m_copiesOfCopies;
        }
    }

    void runSeed(quint64 seed)
    {
        m_home = QDir(testsupport::TestHome::reset()).filePath(QStringLiteral("model"));
        m_outbox = m_home + "/Outbox";
        QVERIFY(QDir().mkpath(m_home));
        m_messageOf.clear();
        OutboxQueue::Of(m_outbox)->newTally();
        for (int k = 0; k < kMessages.size(); ++k) {
            const QString path = QueueMessage(m_outbox, stored(k));
            QVERIFY(!path.isEmpty());
            m_messageOf[MaildirUniquePart(path)] = k;
        }
        QRandomGenerator plan(seed);
        qint64 clock = kStart.toMSecsSinceEpoch();
        // The points are taken in turn; one that a round did not reach is tried again next time.
        int nextCrash = int(seed % kCrashPoints);
        for (int round = 0; round < kRounds + kSettlingRounds; ++round) {
            const bool settling = round >= kRounds;
            const bool dueOnly = settling ? false : round % 4 != 3;
            const QString when = QStringLiteral("seed %1 round %2").arg(seed).arg(round);
            Plan p;
            if (!settling && round % 2 == 1) {
                p.crash = Crash(nextCrash);
                p.at = p.crash == Crash::InQueueWrite ? 1 + int(plan.bounded(40)) : 1 + int(plan.bounded(2));
            } else if (!settling && round % 4 == 2) {
                p.fault = plan.bounded(2) ? QueueFault::Short : QueueFault::Fail;
                p.at = 1 + int(plan.bounded(40));
                p.afterAnswer = plan.bounded(2) == 0;
                m_afterAnswer += p.afterAnswer ? 1 : 0;
                ++m_faults;
            }
            std::map<QString, QueueStatus> live;
            if (p.crash == Crash::None) {
                const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
                deliverRound(m_home, seed, round, clock, dueOnly, p);
                // After a failed write what the run left marked is settled by the next start.
                if (p.fault == QueueFault::None)
                    live = states(*q);
            } else {
                QProcess child;
                child.start(QCoreApplication::applicationFilePath(),
                            {QStringLiteral("--model-round"), m_home, QString::number(seed), QString::number(round),
                             QString::number(clock), dueOnly ? "1" : "0", QString::number(int(p.crash)), QString::number(p.at)});
                QVERIFY(child.waitForFinished(60000));
                if (child.exitStatus() == QProcess::CrashExit) {
                    ++m_crashes[int(p.crash)];
                    nextCrash = (nextCrash + 1) % kCrashPoints;
                } else {
                    QCOMPARE(child.exitCode(), 0);
                }
            }
            check(when, live, false);
            if (QTest::currentTestFailed())
                return;
            if (!settling && round % 3 == 2) {
                editOne();
                if (QTest::currentTestFailed())
                    return;
            }
            clock += 1000LL * (settling ? kLastRetry : qint64(plan.bounded(3)) * kFirstRetry);
            if (settling) {
                const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
                if (q->waitingCount() == 0)
                    break;
            }
        }
        {
            const std::shared_ptr<OutboxQueue> q = OutboxQueue::Of(m_outbox);
            QVERIFY2(q->waitingCount() == 0, qPrintable(QStringLiteral("seed %1: still waiting after the last round").arg(seed)));
        }
        check(QStringLiteral("seed %1 at the end").arg(seed), {}, true);
        countCopiesOfCopies();
    }

private Q_SLOTS:
    void initTestCase() { mail::mime::ensureInit(); }

    void everyRoundKeepsTheInvariants()
    {
        // Which points a round reaches hangs on timing too (a loaded machine files later): seeds
        // are added, up to as many again, until the program was stopped at every point.
        auto unmet = [this] { return std::count(std::begin(m_crashes), std::end(m_crashes), 0) > 0; };
        for (quint64 seed = 0; seed < kSeeds || (seed < 2 * kSeeds && unmet()); ++seed) {
            runSeed(seed);
            if (QTest::currentTestFailed())
                return;
        }
        // What the model is for was met: a message partly delivered twice and sent a third time,
        // and the program stopped at every point.
        QString met = QStringLiteral("copies of copies %1; full disks %2 (%3 right after an answer); edited and sent %4; stopped")
                          .arg(m_copiesOfCopies)
                          .arg(m_faults)
                          .arg(m_afterAnswer)
                          .arg(m_edits);
        for (int c = 0; c < kCrashPoints; ++c)
            met += QStringLiteral(" %1: %2,").arg(QLatin1String(kCrashNames[c])).arg(m_crashes[c]);
        qInfo("%s", qPrintable(met));
        QVERIFY2(m_copiesOfCopies > 0, "no message went out a third time after two partial deliveries");
        QVERIFY2(m_edits > 0, "no partly delivered message was edited and sent");
        QVERIFY2(m_afterAnswer > 0, "no outcome failed to be recorded");
        for (int c = 0; c < kCrashPoints; ++c)
            QVERIFY2(m_crashes[c] > 0, qPrintable(QStringLiteral("never stopped %1").arg(QLatin1String(kCrashNames[c]))));
    }
};

// "--model-round HOME SEED ROUND CLOCK DUEONLY CRASH AT": one round in a process of its own, which
// kills itself at the point given.
int main(int argc, char** argv)
{
    if (argc == 9 && qstrcmp(argv[1], "--model-round") == 0) {
        QCoreApplication app(argc, argv);
        mail::mime::ensureInit();
        deliverRound(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toULongLong(), QByteArray(argv[4]).toInt(),
                     QByteArray(argv[5]).toLongLong(), qstrcmp(argv[6], "1") == 0,
                     {Crash(QByteArray(argv[7]).toInt()), QByteArray(argv[8]).toInt()});
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testsupport::TestHome::reset();
    QApplication app(argc, argv);
    TestDeliveryModel tc;
    return testsupport::runTests(argc, argv, &tc);
}

#include "tst_DeliveryModel.moc"
