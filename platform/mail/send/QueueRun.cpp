// A delivery run's steps on an Outbox's queue: settling what an earlier run left, the messages
// it tries, the marks that keep one from going twice across a crash, each attempt's outcome,
// flushes, and the waits of accounts whose connection failed.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include "platform/mail/send/QueueDatabase.h"
#include "platform/mail/send/QueueRows.h"

namespace mail::send {

using namespace detail;

namespace {

// An account's wait is kept as meta "wait:<account>", its value a JSON object.
const QString kWaitKey = QStringLiteral("wait:");

// Reads the kernel's boot id once per process, on first use, and gives an empty string when the
// file cannot be opened. It returns a reference to the same static, so SetBootId changes what
// every later BootId call, and so every later markAhead, sees.
QString& bootId()
{
    static QString id = [] {
        QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().trimmed()) : QString();
    }();
    return id;
}

} // namespace

QString OutboxQueue::BootId() { return bootId(); }

void OutboxQueue::SetBootId(const QString& id) { bootId() = id; }

// Starts a run under the queue's lock. Any next_try later than `latest` is pulled back to
// `latest`, and so are account waits and timed parkings; earlier ones stand. For example, with
// latest 10:00, a next_try of 12:00 becomes 10:00 and one of 09:00 stays. Returns false when no
// database is open or the settling write fails.
bool OutboxQueue::beginRun(const QDateTime& latest)
{
    std::lock_guard lock(m_mutex);
    reopen();
    if (!m_db)
        return false;
    const bool settled = write([&] {
        settleMarks();
        settleReplacements();
        // The same `latest` fills both placeholders: set to it, where later than it.
        m_db->query("UPDATE messages SET next_try = ? WHERE next_try > ?").bind(latest).bind(latest).run();
    });
    // The unrecorded set is emptied only once settleMarks has run in a write that succeeded.
    if (settled)
        m_unrecorded.clear();
    {
        std::lock_guard waits(m_waitMutex);
        for (AccountWait& w : m_accountWaits)
            w.until = std::min(w.until, latest);
    }
    for (Local& l : m_local)
        if (l.parkedUntil.isValid())
            l.parkedUntil = std::min(l.parkedUntil, latest);
    return settled;
}

// Lists waiting messages, in name order, as the run may try them. With `toFile`, delivered ones
// are passed there instead, whatever `dueOnly` says. Rows with mark 2 still come back when
// delivered, so they can be filed.
QList<OutboxQueue::Candidate> OutboxQueue::candidates(bool dueOnly, const QDateTime& now, QList<Candidate>* toFile)
{
    QList<Candidate> out;
    std::lock_guard lock(m_mutex);
    if (!m_db)
        return out;
    // A transfer whose outcome is not on record (mark 2) may have reached the server: never again by itself.
    QueueDatabase::Query q = m_db->query("SELECT name, rel, state, attempts, next_try, "
                                         "EXISTS(SELECT 1 FROM recipients r WHERE r.message = messages.id), since FROM messages "
                                         "WHERE state IN ('w', 'd') AND (mark < 2 OR state = 'd') AND replaced_by IS NULL ORDER BY name");
    while (q.next()) {
        const QString name = q.text(0);
        // Not sent again since it was queued: its name begins with its queueing time in seconds.
        bool named = false;
        // The digits before the first '.' are taken as queueing seconds. A name "1700000000.x"
        // gives 1700000000 when the row has no `since`. A name whose first part is not a positive
        // number leaves `since` invalid.
        const qint64 queuedAt = name.section(QLatin1Char('.'), 0, 0).toLongLong(&named);
        QDateTime since = q.time(6);
        if (!since.isValid() && named && queuedAt > 0)
            since = QDateTime::fromSecsSinceEpoch(queuedAt, Qt::UTC);
        const Candidate c{name, m_outbox + QLatin1Char('/') + q.text(1), int(q.integer(3)), q.time(4), q.integer(5) != 0, since};
        const auto l = m_local.find(name);
        // A held message, or one being placed, is skipped entirely, including from `toFile`.
        if (l != m_local.end() && (l->holds > 0 || l->placing))
            continue;
        if (stateOf(q.text(2)) == QueueState::Delivered) {
            if (toFile)
                toFile->append(c);
            continue;
        }
        // Parked means parked with no end, or parked until a time still after `now`.
        const bool parked = l != m_local.end() && (l->parked || (l->parkedUntil.isValid() && l->parkedUntil > now));
        if (dueOnly && (parked || (c.nextTry.isValid() && c.nextTry > now)))
            continue;
        // A message that is returned loses its local parking, and prune is called for its entry.
        if (l != m_local.end()) {
            l->parked = false;
            l->parkedUntil = {};
            prune(name);
        }
        out.append(c);
    }
    return out;
}

// Marks every given message as "may be tried soon", with this boot's id, in one write. The `mark =
// 0` condition keeps a mark 2 from being lowered to 1.
bool OutboxQueue::markAhead(const QStringList& uniques)
{
    std::lock_guard lock(m_mutex);
    const QString boot = BootId();
    return write([&] {
        for (const QString& u : uniques)
            m_db->query("UPDATE messages SET mark = 1, mark_boot = ? WHERE name = ? AND mark = 0").bind(boot).bind(u).run();
    });
}

// Snapshots the commit count and the log under the lock, then syncs outside it, so other calls are
// not held up by the sync. std::max keeps m_durable from going back when a concurrent flush has
// already recorded a higher count.
bool OutboxQueue::flush()
{
    quint64 upTo = 0;
    QueueDatabase::Log log;
    {
        std::lock_guard lock(m_mutex);
        if (!m_db)
            return false;
        upTo = m_db->commits();
        log = m_db->log();
    }
    if (!QueueDatabase::SyncLog(log))
        return false;
    std::lock_guard lock(m_mutex);
    m_durable = std::max(m_durable, upTo);
    return true;
}

// Skips the sync when an earlier flush already covered `commit`.
bool OutboxQueue::flushTo(quint64 commit)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_durable >= commit)
            return true;
    }
    return flush();
}

// Claims a message for sending. It fails when the message is not waiting, is replaced, is held or
// is already being sent. When its local change count differs from `readAt`, it fails with *changed
// set, because the message changed after the run read it. On success the `sending` flag stays set
// until settle or untried clears it.
bool OutboxQueue::startAttempt(const QString& unique, QString* path, quint64 readAt, bool* changed)
{
    std::lock_guard lock(m_mutex);
    const std::optional<Row> r = row(unique);
    const Local l = m_local.value(unique);
    *changed = false;
    if (!r || r->state != QueueState::Waiting || !r->replacedBy.isEmpty() || l.holds > 0 || l.sending)
        return false;
    if (l.changes != readAt) {
        *changed = true;
        return false;
    }
    // The run has just read it where the queue says; only a renamed one is looked for.
    const QString where = !r->rel.isEmpty() ? m_outbox + QLatin1Char('/') + r->rel : resolve(*r);
    if (where.isEmpty()) {
        // Taken away behind the program's back.
        write([&] { removeRow(r->id); });
        return false;
    }
    m_local[unique].sending = true;
    *path = where;
    return true;
}

// Mark 2 and the transfer count go up in the same write as the recipients. The row is read after
// the update, so with transfer 3 the recipients answered at RCPT are recorded against transfer 4.
bool OutboxQueue::endOfData(const QString& unique, const QList<RecipientStatus>& answered)
{
    std::lock_guard lock(m_mutex);
    return write([&] {
        m_db->query("UPDATE messages SET mark = 2, transfer = transfer + 1 WHERE name = ?").bind(unique).run();
        if (!answered.isEmpty())
            if (const std::optional<Row> r = row(unique))
                writeRecipients(r->id, answered, r->transfer);
    });
}

// Returns the commit number the outcome was written in, for flushTo. It returns 0 when the row is
// gone but the database is open, and nullopt when there is no database or the write failed.
// attempts rises only for a tried outcome, and the mark is cleared in either case.
std::optional<quint64> OutboxQueue::settle(const QString& unique, const Outcome& outcome)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_local.find(unique); it != m_local.end())
        it->sending = false;
    prune(unique);
    const std::optional<Row> r = row(unique);
    if (!r)
        return m_db ? std::optional<quint64>(0) : std::nullopt;
    const bool written = write([&] {
        m_db->query("UPDATE messages SET state = ?, attempts = attempts + ?, next_try = ?, answer = ?, mark = 0 WHERE id = ?")
            .bind(stateLetter(outcome.state))
            .bind(qint64(outcome.tried ? 1 : 0))
            .bind(outcome.nextTry)
            .bind(outcome.answer)
            .bind(r->id)
            .run();
        // A delivered message leaves the queue with its filing: who had it need not be kept.
        if (outcome.state != QueueState::Delivered)
            writeRecipients(r->id, outcome.recipients);
        // The `sent` tally grows for each message reported sent. A note is added only when some of
        // its recipients were refused.
        if (outcome.sent) {
            m_db->query("UPDATE meta SET value = value + 1 WHERE key = 'sent'").run();
            if (!outcome.sent->refused.isEmpty())
                addNote(*outcome.sent);
        }
    });
    // On failure the name joins m_unrecorded, and m_unrecordedNoted is reset so the failure is
    // reported again.
    if (!written) {
        // The transfer's end mark stands: until it is settled the message is in flight.
        m_unrecorded.insert(unique);
        m_unrecordedNoted = false;
        return std::nullopt;
    }
    m_unrecorded.remove(unique);
    return m_db->commits();
}

void OutboxQueue::untried(const QString& unique)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_local.find(unique); it != m_local.end())
        it->sending = false;
    prune(unique);
    // Only a "may be tried soon" mark: once the end of the text was handed over, the attempt's
    // outcome (or, failing that, the next run) settles the message.
    if (const std::optional<Row> r = row(unique); r && r->mark == 1 && r->state == QueueState::Waiting)
        write([&] { m_db->query("UPDATE messages SET mark = 0 WHERE id = ?").bind(r->id).run(); });
}

// Hands over the found names and leaves the list empty, so each name is handed out once.
QStringList OutboxQueue::takeFoundInFlight()
{
    std::lock_guard lock(m_mutex);
    QStringList out;
    out.swap(m_foundInFlight);
    return out;
}

void OutboxQueue::checkpoint()
{
    std::lock_guard lock(m_mutex);
    if (m_db)
        m_db->checkpoint();
}

bool OutboxQueue::keepAnswer(const QString& unique, const QString& answer)
{
    std::lock_guard lock(m_mutex);
    const std::optional<Row> r = row(unique);
    // A missing row gives false without writing. An empty answer is bound as a default QString.
    return r && write([&] {
        m_db->query("UPDATE messages SET answer = ? WHERE id = ?").bind(answer.isEmpty() ? QString() : answer).bind(r->id).run();
    });
}

// Only the waits lock is taken, so waits can be read while another call holds the queue's lock.
std::optional<OutboxQueue::AccountWait> OutboxQueue::accountWait(const QString& account) const
{
    std::lock_guard lock(m_waitMutex);
    auto it = m_accountWaits.constFind(account);
    return it == m_accountWaits.constEnd() ? std::nullopt : std::optional<AccountWait>(*it);
}

// Locks are always taken queue first, then waits, here and in every other method that holds both.
void OutboxQueue::setAccountWait(const QString& account, const AccountWait& wait)
{
    std::lock_guard lock(m_mutex);
    {
        std::lock_guard waits(m_waitMutex);
        m_accountWaits.insert(account, wait);
    }
    recordAccountWait(account, &wait);
}

// The first check takes only the waits lock, so a missing account costs no queue lock. That lock
// is released before the queue's lock is taken, which keeps the queue-then-waits order.
void OutboxQueue::clearAccountWait(const QString& account)
{
    {
        std::lock_guard waits(m_waitMutex);
        if (!m_accountWaits.contains(account))
            return;
    }
    std::lock_guard lock(m_mutex);
    {
        std::lock_guard waits(m_waitMutex);
        m_accountWaits.remove(account);
    }
    recordAccountWait(account, nullptr);
}

void OutboxQueue::clearAccountWaits(bool all, const QDateTime& now)
{
    std::lock_guard lock(m_mutex);
    QStringList cleared;
    {
        std::lock_guard waits(m_waitMutex);
        for (auto it = m_accountWaits.begin(); it != m_accountWaits.end();) {
            // Without `all`, only waits that are not for good and whose `until` has come are
            // cleared.
            if (all || (!it->forGood && it->until <= now)) {
                cleared << it.key();
                it = m_accountWaits.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const QString& account : std::as_const(cleared))
        recordAccountWait(account, nullptr);
}

// An invalid `until` parks a message until further notice, and a valid one parks it until then. In
// the database next_try is only ever raised. With next_try 10:00, an until of 09:00 leaves 10:00
// and an until of 11:00 gives 11:00; a NULL next_try takes the until. A NULL until leaves next_try
// as it was, while the answer is replaced either way. Only waiting rows change.
void OutboxQueue::postpone(const QList<Postponed>& messages)
{
    std::lock_guard lock(m_mutex);
    for (const Postponed& p : messages) {
        Local& l = m_local[p.unique];
        l.parkedUntil = p.until;
        l.parked = !p.until.isValid();
    }
    if (!m_db || messages.isEmpty())
        return;
    write([&] {
        for (const Postponed& p : messages)
            m_db->query("UPDATE messages SET next_try = CASE WHEN ?1 IS NULL THEN next_try ELSE max(coalesce(next_try, 0), ?1) END, "
                        "answer = ?2 WHERE name = ?3 AND state = 'w'")
                .bind(p.until)
                .bind(p.answer)
                .bind(p.unique)
                .run();
    });
}

void OutboxQueue::loadAccountWaits()
{
    QHash<QString, AccountWait> waits;
    // ';' follows ':' in ASCII, so the range holds every key that begins with "wait:" and has at
    // least one more character.
    QueueDatabase::Query q = m_db->query("SELECT key, value FROM meta WHERE key > 'wait:' AND key < 'wait;'");
    while (q.next()) {
        const QJsonObject o = QJsonDocument::fromJson(q.text(1).toUtf8()).object();
        AccountWait w;
        w.failures = o.value(QStringLiteral("failures")).toInt();
        const QJsonValue until = o.value(QStringLiteral("until"));
        if (until.isDouble())
            w.until = QDateTime::fromMSecsSinceEpoch(qint64(until.toDouble()), Qt::UTC);
        w.forGood = o.value(QStringLiteral("forGood")).toBool();
        w.why = o.value(QStringLiteral("why")).toString();
        waits.insert(q.text(0).mid(kWaitKey.size()), w);
    }
    std::lock_guard lock(m_waitMutex);
    // The whole map is replaced, so waits no longer in the database are dropped.
    m_accountWaits = waits;
}

void OutboxQueue::recordAccountWait(const QString& account, const AccountWait* wait)
{
    if (!m_db)
        return;
    write([&] {
        if (!wait) {
            m_db->query("DELETE FROM meta WHERE key = ?").bind(kWaitKey + account).run();
            return;
        }
        QJsonObject o{{QStringLiteral("failures"), wait->failures},
                      {QStringLiteral("forGood"), wait->forGood},
                      {QStringLiteral("why"), wait->why}};
        // An invalid `until` is left out, which loadAccountWaits reads back as invalid.
        if (wait->until.isValid())
            o.insert(QStringLiteral("until"), double(wait->until.toMSecsSinceEpoch()));
        m_db->query("INSERT OR REPLACE INTO meta VALUES(?, ?)")
            .bind(kWaitKey + account)
            .bind(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)))
            .run();
    });
}

// Gives when the next run is due, capped at `latest`. Each waiting message that is unmarked,
// unreplaced and not held, placed or parked indefinitely counts the later of its parking end and
// its next_try. Account waits count only when some message waits. Messages with neither time add
// nothing.
QDateTime OutboxQueue::nextDue(const QDateTime& latest, int together) const
{
    QList<QDateTime> due;
    auto add = [&](const QDateTime& t) {
        if (t.isValid())
            due << std::min(t, latest);
    };
    std::lock_guard lock(m_mutex);
    if (!m_db)
        return {};
    bool anyWaiting = false;
    QueueDatabase::Query q = m_db->query("SELECT name, next_try FROM messages WHERE state = 'w' AND mark < 2 AND replaced_by IS NULL");
    while (q.next()) {
        const QDateTime next = q.time(1);
        const auto l = m_local.constFind(q.text(0));
        if (l != m_local.constEnd() && (l->holds > 0 || l->placing || l->parked))
            continue;
        anyWaiting = true;
        const QDateTime parkedUntil = l != m_local.constEnd() ? l->parkedUntil : QDateTime();
        add(parkedUntil.isValid() && (!next.isValid() || parkedUntil > next) ? parkedUntil : next);
    }
    if (anyWaiting) {
        std::lock_guard waits(m_waitMutex);
        for (const AccountWait& w : m_accountWaits)
            if (!w.forGood)
                add(w.until);
    }
    if (due.isEmpty())
        return {};
    // Those that fall due together go together, however few milliseconds apart they were set.
    const QDateTime first = *std::min_element(due.cbegin(), due.cend());
    const QDateTime window = first.addSecs(together);
    QDateTime last = first;
    for (const QDateTime& t : std::as_const(due))
        if (t <= window && t > last)
            last = t;
    return last;
}

} // namespace mail::send
