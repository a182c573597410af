// The queue's rows: a message's row read and written, its recipients' rows, the transaction every
// change is made in, and a message's rows kept to be put back as they were.
#include "platform/mail/send/QueueRows.h"

#include <QHash>
#include <QSet>

#include "platform/mail/send/Delivery.h"
#include "platform/mail/send/Outgoing.h"
#include "platform/mail/send/QueueDatabase.h"

namespace mail::send {

namespace detail {

// Maps a message state to the one letter kept in messages.state. Sending has no letter of its own,
// so it is stored as "w" and read back by stateOf as Waiting.
QString stateLetter(QueueState s)
{
    switch (s) {
    case QueueState::Refused: return QStringLiteral("p");
    case QueueState::MaybeDelivered: return QStringLiteral("m");
    case QueueState::Delivered: return QStringLiteral("d");
    default: return QStringLiteral("w");    // a message being sent reads back as waiting
    }
}

// Reads a message state letter back. Any letter other than "p", "m" or "d", including an empty
// one, is taken as Waiting.
QueueState stateOf(const QString& letter)
{
    if (letter == QLatin1String("p"))
        return QueueState::Refused;
    if (letter == QLatin1String("m"))
        return QueueState::MaybeDelivered;
    if (letter == QLatin1String("d"))
        return QueueState::Delivered;
    return QueueState::Waiting;
}

// Maps a recipient state to its letter in recipients.state. These letters differ from the message
// letters: "d" here is Deferred, while for a message it is Delivered. Owed falls through the
// switch to "o".
QString recipientLetter(RecipientState s)
{
    switch (s) {
    case RecipientState::Deferred: return QStringLiteral("d");
    case RecipientState::Accepted: return QStringLiteral("a");
    case RecipientState::Refused: return QStringLiteral("p");
    case RecipientState::MaybeDelivered: return QStringLiteral("m");
    case RecipientState::Owed: break;
    }
    return QStringLiteral("o");
}

// Reads a recipient state letter back. Any unknown letter is taken as Owed, a state that
// writeRecipients never stores.
RecipientState recipientOf(const QString& letter)
{
    if (letter == QLatin1String("d"))
        return RecipientState::Deferred;
    if (letter == QLatin1String("a"))
        return RecipientState::Accepted;
    if (letter == QLatin1String("p"))
        return RecipientState::Refused;
    if (letter == QLatin1String("m"))
        return RecipientState::MaybeDelivered;
    return RecipientState::Owed;
}

} // namespace detail

using namespace detail;

// Reads every row the query returns. The query must select ROW_COLUMNS in the order readRow
// expects. Unlike row(), it does not check for a missing database, so callers need an open one.
QList<OutboxQueue::Row> OutboxQueue::readRows(const char* sql) const
{
    QList<Row> rows;
    QueueDatabase::Query q = m_db->query(sql);
    while (q.next()) {
        Row r;
        readRow(q, r);
        rows.append(r);
    }
    return rows;
}

// Finds a message's row by its name. It gives nothing when no database is open or no row has that
// name, and only the first match is read.
std::optional<OutboxQueue::Row> OutboxQueue::row(const QString& unique) const
{
    if (!m_db)
        return std::nullopt;
    QueueDatabase::Query q = m_db->query("SELECT " ROW_COLUMNS " FROM messages WHERE name = ?");
    if (!q.bind(unique).next())
        return std::nullopt;
    Row r;
    readRow(q, r);
    return r;
}

// Reads a message's recipients in the order their rows were made. The LEFT JOIN keeps a recipient
// that has no answer, and its answer becomes an empty string.
QList<RecipientStatus> OutboxQueue::recipientsOf(qint64 id) const
{
    QList<RecipientStatus> out;
    QueueDatabase::Query q = m_db->query("SELECT r.address, r.state, r.until, a.text FROM recipients r "
                                         "LEFT JOIN answers a ON a.id = r.answer WHERE r.message = ? ORDER BY r.id");
    q.bind(id);
    while (q.next())
        out.append({q.text(0), recipientOf(q.text(1)), q.time(2), q.isNull(3) ? QString() : q.text(3)});
    return out;
}

// Combines the stored row with what this process holds in memory (m_local). A hold count above
// zero marks it held, and a local send shows it as Sending. Its answer is the row's own answer or,
// when the row has none, one derived from the recipients. A transfer left unrecorded overrides all
// of this with MaybeDelivered and the doubt text.
QueueStatus OutboxQueue::statusOf(const Row& r) const
{
    QueueStatus s;
    s.state = r.state;
    s.attempts = r.attempts;
    s.nextTry = r.nextTry;
    s.recipients = recipientsOf(r.id);
    const auto local = m_local.constFind(r.name);
    if (local != m_local.constEnd()) {
        s.held = local->holds > 0;
        if (local->sending)
            s.state = QueueState::Sending;
    }
    s.answer = !r.answer.isEmpty() ? r.answer : MessageAnswer(r.state, s.recipients);
    if (inFlight(r)) {
        // Its outcome is not on record: the server may have it.
        s.state = QueueState::MaybeDelivered;
        s.answer = doubtOf(r);
    }
    return s;
}

// A transfer whose outcome is not on record, by no transfer of this process.
bool OutboxQueue::inFlight(const Row& r) const
{
    return r.mark == 2 && r.state == QueueState::Waiting && !m_local.value(r.name).sending;
}

// Runs body in one transaction and gives false when there is no database, the transaction cannot
// begin, or the commit fails. m_settled is cleared first, so it collects only the names this body
// settles. Those names are passed to m_foundInFlight only after a successful commit, each name
// once. On failure they are dropped, and m_writeError holds the database's error.
bool OutboxQueue::write(const std::function<void()>& body)
{
    if (!m_db)
        return false;
    m_settled.clear();
    {
        QueueDatabase::Transaction t(*m_db);
        if (t.begun()) {
            body();
            // The unrecorded note is tried in every write until one commit that carries it
            // succeeds. m_unrecordedNoted is set only after that commit, so a failed write retries
            // the note.
            const bool noting = !m_unrecordedNoted;
            if (noting)
                noteUnrecorded();
            if (t.commit()) {
                m_writeError.clear();
                m_unrecordedNoted = m_unrecordedNoted || noting;
                // Told once, only what the record now says.
                if (!m_settled.isEmpty()) {
                    QSet<QString> told(m_foundInFlight.cbegin(), m_foundInFlight.cend());
                    for (const QString& name : std::as_const(m_settled))
                        if (!told.contains(name)) {
                            told.insert(name);
                            m_foundInFlight << name;
                        }
                    m_settled.clear();
                }
                return true;
            }
        }
    }
    m_settled.clear();
    m_writeError = QStringLiteral("The Outbox's delivery record could not be written: %1").arg(m_db->error());
    return false;
}

// What this process could not record after a transfer's end, written with the next write that
// can be: the words stay true after a restart.
void OutboxQueue::noteUnrecorded()
{
    // Only rows still marked 2 and waiting get the text. Since doubtOf also checks row.answer, the
    // same doubt is told after a restart, when m_unrecorded is empty again.
    for (const QString& name : std::as_const(m_unrecorded))
        m_db->query("UPDATE messages SET answer = ? WHERE name = ? AND mark = 2 AND state = 'w'").bind(kUnrecordedText).bind(name).run();
}

// Each refused recipient is linked to the note by its row id from last_insert_rowid. If that id
// cannot be read, 0 is used.
void OutboxQueue::addNote(const SentNote& n)
{
    m_db->query("INSERT INTO notes(subject, first, recipients) VALUES(?, ?, ?)")
        .bind(n.subject)
        .bind(n.firstRecipient)
        .bind(qint64(n.recipients))
        .run();
    QueueDatabase::Query last = m_db->query("SELECT last_insert_rowid()");
    const qint64 note = last.next() ? last.integer(0) : 0;
    for (const RecipientStatus& r : n.refused)
        m_db->query("INSERT INTO note_refused VALUES(?, ?, ?)").bind(note).bind(r.address).bind(r.answer).run();
}

// Deletes the recipient and answer rows that point at the message before the message row itself.
void OutboxQueue::removeRow(qint64 id)
{
    m_db->query("DELETE FROM recipients WHERE message = ?").bind(id).run();
    m_db->query("DELETE FROM answers WHERE message = ?").bind(id).run();
    m_db->query("DELETE FROM messages WHERE id = ?").bind(id).run();
}

// Takes a snapshot of a message for putBack: its row, its answers with their ids, and its
// recipients. A recipient with no answer gets the answer id 0.
OutboxQueue::Kept OutboxQueue::keep(const Row& row) const
{
    Kept k;
    k.row = row;
    QueueDatabase::Query a = m_db->query("SELECT id, text FROM answers WHERE message = ?");
    a.bind(row.id);
    while (a.next())
        k.answers.append({a.integer(0), a.text(1)});
    QueueDatabase::Query r = m_db->query("SELECT address, state, until, answer, rcpt FROM recipients WHERE message = ? ORDER BY id");
    r.bind(row.id);
    while (r.next())
        k.recipients.append({r.text(0), r.text(1), r.time(2), r.isNull(3) ? 0 : r.integer(3), r.integer(4)});
    return k;
}

// Recreates a kept message. The new row gets a new id, so its answers are inserted again with new
// ids. answerIds maps each old id to its new one, so that the recipients point at the copies. For
// example, kept answer 7 might become 42, and a recipient that had answer 7 is written with 42.
void OutboxQueue::putBack(const Kept& k)
{
    const Row& r = k.row;
    // An empty text is bound as a null QString rather than an empty one.
    auto orNull = [](const QString& s) { return s.isEmpty() ? QString() : s; };
    m_db->query("INSERT INTO messages(name, rel, state, attempts, next_try, answer, mark, mark_boot, transfer, replaced_by, since) "
                "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(r.name)
        .bind(r.rel)
        .bind(stateLetter(r.state))
        .bind(qint64(r.attempts))
        .bind(r.nextTry)
        .bind(orNull(r.answer))
        .bind(qint64(r.mark))
        .bind(orNull(r.markBoot))
        .bind(r.transfer)
        .bind(orNull(r.replacedBy))
        .bind(r.since)
        .run();
    // If the insert did not take, nothing is left to attach the answers and recipients to.
    const std::optional<Row> back = row(r.name);
    if (!back)
        return;
    QHash<qint64, qint64> answerIds;
    for (const auto& [id, text] : k.answers) {
        m_db->query("INSERT INTO answers(message, text) VALUES(?, ?)").bind(back->id).bind(text).run();
        QueueDatabase::Query last = m_db->query("SELECT last_insert_rowid()");
        answerIds.insert(id, last.next() ? last.integer(0) : 0);
    }
    for (const Kept::Recipient& x : k.recipients) {
        QueueDatabase::Query q = m_db->query("INSERT INTO recipients(message, address, state, until, answer, rcpt) VALUES(?, ?, ?, ?, ?, ?)");
        q.bind(back->id).bind(x.address).bind(x.state).bind(x.until);
        (x.answer ? q.bind(answerIds.value(x.answer)) : q.bind(QString())).bind(x.rcpt).run();
    }
}

// The recipients' rows as given (the owed ones go), each server answer kept once; only what
// changed is written. rcpt: the transfer these were answered in at RCPT, or 0.
void OutboxQueue::writeRecipients(qint64 id, const QList<RecipientStatus>& recipients, qint64 rcpt)
{
    // Id 0 names no row, so nothing is written.
    if (!id)
        return;
    struct Stored {
        qint64 row;
        QString address;
        QString state;
        QDateTime until;
        qint64 answer;
        bool kept = false;
    };
    // Stored recipients are keyed by AddressKey, so an address that matches under that key updates
    // the existing row rather than adding a second one.
    QHash<QString, Stored> stored;
    {
        QueueDatabase::Query q = m_db->query("SELECT id, address, state, until, answer FROM recipients WHERE message = ?");
        q.bind(id);
        while (q.next())
            stored.insert(AddressKey(q.text(1)), {q.integer(0), q.text(1), q.text(2), q.time(3), q.isNull(4) ? 0 : q.integer(4)});
    }
    // Answers are keyed by their text, so two recipients refused with the same words share one
    // answers row.
    QHash<QString, qint64> answers;
    {
        QueueDatabase::Query q = m_db->query("SELECT id, text FROM answers WHERE message = ?");
        q.bind(id);
        while (q.next())
            answers.insert(q.text(1), q.integer(0));
    }
    QSet<qint64> used;
    auto answerId = [&](const QString& text) -> qint64 {
        if (text.isEmpty())
            return 0;
        if (const auto it = answers.constFind(text); it != answers.constEnd())
            return *it;
        m_db->query("INSERT INTO answers(message, text) VALUES(?, ?)").bind(id).bind(text).run();
        QueueDatabase::Query last = m_db->query("SELECT last_insert_rowid()");
        const qint64 a = last.next() ? last.integer(0) : 0;
        answers.insert(text, a);
        return a;
    };
    auto bindAnswer = [](QueueDatabase::Query& q, qint64 a) -> QueueDatabase::Query& {
        return a ? q.bind(a) : q.bind(QString());
    };
    for (const RecipientStatus& r : recipients) {
        // An owed recipient is never stored. When rcpt is 0, its old row is deleted below, because
        // it is never marked kept.
        if (r.state == RecipientState::Owed)
            continue;
        const qint64 a = answerId(r.answer);
        if (a)
            used.insert(a);
        const QString state = recipientLetter(r.state);
        auto it = stored.find(AddressKey(r.address));
        if (it == stored.end()) {
            QueueDatabase::Query q = m_db->query("INSERT INTO recipients(message, address, state, until, answer, rcpt) "
                                                 "VALUES(?, ?, ?, ?, ?, ?)");
            q.bind(id).bind(r.address).bind(state).bind(r.until);
            bindAnswer(q, a).bind(rcpt).run();
            // A new row is entered as kept and with row 0, so the loops below neither delete it
            // nor use its id.
            stored.insert(AddressKey(r.address), {0, r.address, state, r.until, a, true});
            continue;
        }
        it->kept = true;
        // A row that has not changed is left alone, unless rcpt is given, which is always written.
        // A change in the spelling of the address alone still counts as a change.
        if (it->address == r.address && it->state == state && it->until == r.until && it->answer == a && !rcpt)
            continue;
        QueueDatabase::Query q = m_db->query("UPDATE recipients SET address = ?, state = ?, until = ?, answer = ?, rcpt = ? WHERE id = ?");
        q.bind(r.address).bind(state).bind(r.until);
        bindAnswer(q, a).bind(rcpt).bind(it->row).run();
    }
    // With rcpt, the recipients left out of the list keep their rows, and their answers are
    // counted as used so they survive.
    if (rcpt) {
        // A mark of what the server said at RCPT: the others stay as they are.
        for (const Stored& s : std::as_const(stored))
            if (s.answer)
                used.insert(s.answer);
    } else {
        for (const Stored& s : std::as_const(stored)) {
            if (s.kept)
                continue;
            m_db->query("DELETE FROM recipients WHERE id = ?").bind(s.row).run();
        }
    }
    // Any answer row that no written or kept recipient points at is deleted.
    for (auto it = answers.cbegin(); it != answers.cend(); ++it)
        if (!used.contains(it.value()))
            m_db->query("DELETE FROM answers WHERE id = ?").bind(it.value()).run();
}

} // namespace mail::send
