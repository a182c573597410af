// What an Outbox's queue tells: a message's state, the counts, why the queue cannot be read or
// written, what opening it found, and what the runs did since the user last sent or checked mail
// (`told`, which DeliveryNews words for the user).
#include <QSet>

#include "platform/mail/send/QueueDatabase.h"
#include "platform/mail/send/QueueRows.h"

// A message of `messages m` that waits and has no answer yet, its own or a recipient's.
#define NOT_TRIED_YET                                                                                                           \
    "m.state = 'w' AND m.mark < 2 AND m.answer IS NULL AND m.replaced_by IS NULL "                                          \
    "AND NOT EXISTS(SELECT 1 FROM recipients r WHERE r.message = m.id AND r.state = 'd')"

namespace mail::send {

using namespace detail;

QString OutboxQueue::unopenable() const
{
    if (m_ownerElsewhere)
        return QStringLiteral("Another program %1has the Outbox %2 open. Nothing is queued into it or sent from it here while that "
                              "program runs: quit it, and this program takes the Outbox over.")
            .arg(m_ownerElsewhere > 0 ? QStringLiteral("(process %1) ").arg(m_ownerElsewhere) : QString(), m_outbox);
    if (m_openPasses)
        return QStringLiteral("The Outbox's delivery record %1 cannot be read at this moment: %2. Nothing is sent from the Outbox "
                              "until it can be; it is tried again with the next delivery.")
            .arg(databasePath(), m_openError);
    return QStringLiteral("The Outbox's delivery record %1 cannot be opened: %2. Nothing is sent from the Outbox until it can be: "
                          "make it a file you can read and write, or move it out of the way.")
        .arg(databasePath(), m_openError);
}

QString OutboxQueue::why() const { return !m_openError.isEmpty() ? unopenable() : m_writeError; }

QString OutboxQueue::problem() const
{
    std::lock_guard lock(m_mutex);
    return why();
}

QueueStatus OutboxQueue::status(const QString& unique) const
{
    std::lock_guard lock(m_mutex);
    if (!m_db) {
        // Nothing can be told of it: it waits, as possibly delivered, until the queue can be read.
        QueueStatus s;
        s.state = QueueState::MaybeDelivered;
        s.answer = unopenable();
        return s;
    }
    const std::optional<Row> r = row(unique);
    return r && r->replacedBy.isEmpty() ? statusOf(*r) : QueueStatus{};
}

int OutboxQueue::waitingCount() const { return count(QueueState::Waiting); }

int OutboxQueue::count(QueueState state) const
{
    std::lock_guard lock(m_mutex);
    if (!m_db)
        return 0;
    int sending = 0;
    for (const Local& l : m_local)
        sending += l.sending ? 1 : 0;
    if (state == QueueState::Sending)
        return sending;
    QueueDatabase::Query q = m_db->query("SELECT count(*) FROM messages WHERE state = ? AND replaced_by IS NULL");
    const int n = q.bind(stateLetter(state)).next() ? int(q.integer(0)) : 0;
    if (state != QueueState::Waiting && state != QueueState::MaybeDelivered)
        return n;
    int unsettled = 0;
    for (const Row& r : readRows("SELECT " ROW_COLUMNS " FROM messages WHERE mark = 2 AND state = 'w' AND replaced_by IS NULL"))
        unsettled += inFlight(r) ? 1 : 0;
    if (state == QueueState::Waiting)
        return n - sending - unsettled;
    // Their outcome is not on record.
    return n + unsettled;
}

QString OutboxQueue::takeFinding()
{
    std::lock_guard lock(m_mutex);
    QString f;
    f.swap(m_finding);
    if (f.isEmpty() && !m_openError.isEmpty()) {
        // Told once a process: the file may be mended meanwhile.
        static QSet<QString> told;
        if (!told.contains(m_outbox)) {
            told.insert(m_outbox);
            f = unopenable();
        }
    }
    return f;
}

void OutboxQueue::findingSeen()
{
    std::lock_guard lock(m_mutex);
    if (m_db)
        write([&] { m_db->exec("DELETE FROM meta WHERE key = 'unseen'"); });
}

OutboxQueue::Told OutboxQueue::told(qsizetype first) const
{
    Told t;
    std::lock_guard lock(m_mutex);
    if (!m_db) {
        t.problem = unopenable();
        return t;
    }
    t.problem = m_writeError;
    {
        QueueDatabase::Query q = m_db->query("SELECT key, value FROM meta WHERE key IN ('sent', 'finding')");
        while (q.next()) {
            if (q.text(0) == QLatin1String("sent"))
                t.sent = int(q.integer(1));
            else
                t.finding = q.text(1);
        }
    }
    {
        QHash<qint64, qsizetype> at;
        QueueDatabase::Query n = m_db->query("SELECT id, subject, first, recipients FROM notes ORDER BY id");
        while (n.next()) {
            at.insert(n.integer(0), t.notes.size());
            t.notes.append({n.text(1), n.text(2), int(n.integer(3)), {}});
        }
        QueueDatabase::Query r = m_db->query("SELECT note, address, answer FROM note_refused ORDER BY rowid");
        while (r.next())
            if (const qsizetype k = at.value(r.integer(0), -1); k >= 0)
                t.notes[k].refused.append({r.text(1), RecipientState::Refused, {}, r.text(2)});
        QueueDatabase::Query k = m_db->query("SELECT text FROM run_notes ORDER BY seq");
        while (k.next())
            t.runNotes << k.text(0);
    }
    // Queued and not tried yet, most of a large send while it goes: counted in one go, as they are
    // read twice a second then. One being sent at this moment is told as being sent.
    {
        QueueDatabase::Query q = m_db->query("SELECT count(*) FROM messages m WHERE " NOT_TRIED_YET);
        t.toSend = q.next() ? int(q.integer(0)) : 0;
    }
    for (auto l = m_local.cbegin(); l != m_local.cend(); ++l) {
        if (!l->sending)
            continue;    // most of them: held, parked, or changed while queued
        QueueDatabase::Query q = m_db->query("SELECT count(*) FROM messages m WHERE m.name = ? AND " NOT_TRIED_YET);
        if (q.bind(l.key()).next() && q.integer(0) > 0) {
            --t.toSend;
            ++t.sending;
        }
    }
    // Every other message with how many of its recipients are deferred and refused, in queue order.
    QueueDatabase::Query q = m_db->query(
        "SELECT m.id, m.name, m.rel, m.state, m.answer IS NOT NULL, count(CASE WHEN r.state = 'd' THEN 1 END), "
        "count(CASE WHEN r.state = 'p' THEN 1 END), min(CASE WHEN r.state = 'p' THEN r.id END), m.mark, m.answer "
        "FROM messages m LEFT JOIN recipients r ON r.message = m.id WHERE m.replaced_by IS NULL AND NOT (" NOT_TRIED_YET ") "
        "GROUP BY m.id ORDER BY m.name");
    QList<Row> listed;
    qint64 firstRefusedId = 0;
    while (q.next()) {
        QueueState state = stateOf(q.text(3));
        // Told as its window tells it: being sent, whatever it waited for before.
        if (state == QueueState::Waiting && m_local.value(q.text(1)).sending) {
            ++t.sending;
            continue;
        }
        // Its outcome is not on record: the server may have it.
        if (state == QueueState::Waiting && q.integer(8) == 2)
            state = QueueState::MaybeDelivered;
        const bool retry = state == QueueState::Waiting && (q.integer(4) != 0 || q.integer(5) > 0);
        if (state == QueueState::Refused)
            ++t.refused;
        else if (state == QueueState::MaybeDelivered)
            ++t.maybeDelivered;
        else if (retry)
            ++t.retry;
        else
            continue;
        const qint64 refused = q.integer(6);
        if (refused > 0 && !firstRefusedId)
            firstRefusedId = q.integer(7);
        if (state != QueueState::Refused)
            t.refusedRecipients += int(refused);
        if (t.standingTotal++ < first) {
            Row r;
            r.id = q.integer(0);
            r.name = q.text(1);
            r.rel = q.text(2);
            listed.append(r);
        } else if (retry && q.integer(4) != 0) {
            ++t.unlistedRetryAnswers[q.text(9)];
        }
    }
    for (const Row& shown : listed)
        if (const std::optional<Row> r = row(shown.name))
            t.standing.append({r->name, m_outbox + QLatin1Char('/') + r->rel, statusOf(*r)});
    if (firstRefusedId) {
        QueueDatabase::Query r = m_db->query("SELECT r.address, r.until, a.text FROM recipients r "
                                             "LEFT JOIN answers a ON a.id = r.answer WHERE r.id = ?");
        if (r.bind(firstRefusedId).next())
            t.firstRefused = RecipientStatus{r.text(0), RecipientState::Refused, r.time(1), r.text(2)};
    }
    return t;
}

void OutboxQueue::newTally()
{
    std::lock_guard lock(m_mutex);
    write([&] {
        m_db->exec("UPDATE meta SET value = 0 WHERE key = 'sent'");
        m_db->exec("DELETE FROM meta WHERE key = 'finding'");
        m_db->exec("DELETE FROM notes");
        m_db->exec("DELETE FROM note_refused");
        m_db->exec("DELETE FROM run_notes");
    });
}

void OutboxQueue::setRunNotes(const QStringList& notes)
{
    std::lock_guard lock(m_mutex);
    if (!m_db)
        return;
    QStringList now;
    {
        QueueDatabase::Query q = m_db->query("SELECT text FROM run_notes ORDER BY seq");
        while (q.next())
            now << q.text(0);
    }
    if (now == notes && m_writeError.isEmpty())
        return;
    write([&] {
        m_db->exec("DELETE FROM run_notes");
        for (const QString& n : notes)
            m_db->query("INSERT INTO run_notes(text) VALUES(?)").bind(n).run();
    });
}

} // namespace mail::send
