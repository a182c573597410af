#pragma once
// The rows of an Outbox's queue as its database keeps them: the tables, a message's row, the
// letters states are kept under. For the queue's own files (OutboxQueue.cpp, QueueOpening.cpp,
// QueueRows.cpp, QueueRun.cpp, QueueTold.cpp); nothing else reads the queue's tables.
#include <QDateTime>
#include <QList>
#include <QString>

#include <utility>

#include "platform/mail/send/OutboxQueue.h"

namespace mail::send {

namespace detail {

// The layout of the database, as a new one is made; a database of another format is no queue's.
inline constexpr qint64 kFormat = 1;
inline const char* const kSchema[] = {
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID",
    // One row a queued message. mark: 1 "may be tried soon" (on the boot mark_boot), 2 the end of
    // its text was being handed over in transfer number `transfer`. answer: its own, not its
    // recipients'. replaced_by: the edit that takes its place, until its file is gone. since: when
    // the user last sent it again (NULL: its lifetime runs from its queueing, which its name tells).
    "CREATE TABLE messages(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, rel TEXT NOT NULL, state TEXT NOT NULL, "
    "attempts INTEGER NOT NULL DEFAULT 0, next_try INTEGER, answer TEXT, mark INTEGER NOT NULL DEFAULT 0, mark_boot TEXT, "
    "transfer INTEGER NOT NULL DEFAULT 0, replaced_by TEXT, since INTEGER)",
    // Each answer a server gave for a message's recipients, once.
    "CREATE TABLE answers(id INTEGER PRIMARY KEY, message INTEGER NOT NULL, text TEXT NOT NULL)",
    "CREATE INDEX answers_of ON answers(message)",
    // One row a recipient that is not simply owed; rcpt: the transfer in which the server
    // refused it at RCPT, recorded with the end mark.
    "CREATE TABLE recipients(id INTEGER PRIMARY KEY, message INTEGER NOT NULL, address TEXT NOT NULL, state TEXT NOT NULL, "
    "until INTEGER, answer INTEGER, rcpt INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX recipients_of ON recipients(message)",
    // What the runs tell since the user last sent or checked mail.
    "CREATE TABLE notes(id INTEGER PRIMARY KEY, subject TEXT NOT NULL, first TEXT NOT NULL, recipients INTEGER NOT NULL)",
    "CREATE TABLE note_refused(note INTEGER NOT NULL, address TEXT NOT NULL, answer TEXT NOT NULL)",
    "CREATE TABLE run_notes(seq INTEGER PRIMARY KEY, text TEXT NOT NULL)",
    "INSERT INTO meta VALUES('format', 1), ('sent', 0)",
};

// Why a message's outcome is not on record: a write failed after its transfer.
inline const QString kUnrecordedText = QStringLiteral("The server may have taken this message, but the Outbox's delivery record could not "
                                                "be written to say so: it may have been delivered. Send it again only if its "
                                                "recipients did not get it.");

// The letters a message's state and a recipient's are kept under.
QString stateLetter(QueueState s);
QueueState stateOf(const QString& letter);
QString recipientLetter(RecipientState s);
RecipientState recipientOf(const QString& letter);

} // namespace detail

struct OutboxQueue::Row {
    qint64 id = 0;
    QString name, rel;
    QueueState state = QueueState::Waiting;
    int attempts = 0;
    QDateTime nextTry;
    QString answer;
    int mark = 0;
    QString markBoot;
    qint64 transfer = 0;
    QString replacedBy;
    QDateTime since;
};

#define ROW_COLUMNS "id, name, rel, state, attempts, next_try, answer, mark, mark_boot, transfer, replaced_by, since"

// A message's rows as they stand, to be put back as they were when a change cannot be made whole.
struct OutboxQueue::Kept {
    Row row;
    struct Recipient {
        QString address, state;
        QDateTime until;
        qint64 answer = 0;    // 0: none
        qint64 rcpt = 0;
    };
    QList<Recipient> recipients;
    QList<std::pair<qint64, QString>> answers;
};

namespace detail {

template <typename Query>
void readRow(const Query& q, OutboxQueue::Row& r)
{
    r.id = q.integer(0);
    r.name = q.text(1);
    r.rel = q.text(2);
    r.state = stateOf(q.text(3));
    r.attempts = int(q.integer(4));
    r.nextTry = q.time(5);
    r.answer = q.text(6);
    r.mark = int(q.integer(7));
    r.markBoot = q.text(8);
    r.transfer = q.integer(9);
    r.replacedBy = q.text(10);
    r.since = q.time(11);
}

} // namespace detail

} // namespace mail::send
