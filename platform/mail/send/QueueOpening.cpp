// Opening an Outbox's queue: taking the Outbox for this process, opening its database, or making
// one anew (taking over an earlier version's journal, setting a damaged one aside), then tidying
// it against the folder and settling what a stop left (marks of a run, an edit's original).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/mail/send/Delivery.h"
#include "platform/mail/send/MaildirWriter.h"
#include "platform/mail/send/OldJournal.h"
#include "platform/mail/send/Outgoing.h"
#include "platform/mail/send/QueueDatabase.h"
#include "platform/mail/send/QueueRows.h"

namespace mail::send {

using namespace detail;

namespace {

// Held (flock) by the process that owns the Outbox; it names that process.
const char kOwnerLock[] = ".queue.lock";
const char kJournal[] = ".queue";    // an earlier version's
// The journal once taken over, moved out of the way before its database is put in place: never
// read again, unless that database never got there.
const char kTakenJournal[] = ".queue.taken";
const QString kAnswerPrefix = QStringLiteral(".answer.");    // an earlier version's
// A file in tmp/ that no queue mark names is what a crash left half-written once it is this old.
constexpr int kTmpDebrisSeconds = 3600;

const QString kStoppedText = QStringLiteral("The program stopped while this message was being sent: it may have been delivered. "
                                            "Send it again only if its recipients did not get it.");
// Marked to be sent soon when the computer stopped: its transfer may not have begun, or gone further.
const QString kNextInLineText = QStringLiteral("This message was next in line to be sent when the computer stopped, and whether "
                                               "its sending had begun is not known: it may have been delivered. Send it again only "
                                               "if its recipients did not get it.");
const QString kHeldText = QStringLiteral("The Outbox's delivery record did not say whether this message was sent, so it may have "
                                         "been delivered, to some of its recipients or to all. It is not sent by itself: check "
                                         "with its recipients, then send it again or delete it.");

QString heldTail(qsizetype held)
{
    if (held == 1)
        return QStringLiteral(" So 1 message in the Outbox may have been delivered already. It is not sent by itself: open it "
                              "in the Outbox to see its recipients, then send it again or delete it.");
    return QStringLiteral(" So %1 messages in the Outbox may have been delivered already. None of them is sent by itself: open "
                          "each one marked in the Outbox to see its recipients, then send it again or delete it.")
        .arg(held);
}

// Moves a file that cannot be trusted out of the way, under a name that is never read.
QString setAside(const QString& path, QString* error)
{
    const QString aside = path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (!RenameQueueFile(path, aside)) {
        *error = QString::fromLocal8Bit(strerror(errno));
        return {};
    }
    // Its log belongs to it: an old log beside a new database would be read into it.
    for (const char* tail : {"-wal", "-shm"})
        RenameQueueFile(path + QLatin1String(tail), aside + QLatin1String(tail));
    return aside;
}

// A stored message's header block, made ready as for the wire (who it goes to).
Outgoing headOfFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray head;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        head += line;
        if (line == "\n" || line == "\r\n")
            break;
    }
    return PrepareOutgoing(head);
}

// The names in a folder; false when it cannot be listed (an empty listing is not "none").
bool listNames(const QString& dir, QStringList* names)
{
    DIR* d = ::opendir(QFile::encodeName(dir).constData());
    if (!d)
        return false;
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.')
            names->append(QFile::decodeName(e->d_name));
        errno = 0;
    }
    // Kept for the caller's strerror: closedir may set errno too.
    const int error = errno;
    ::closedir(d);
    errno = error;
    return error == 0;
}

enum class Schema { Sound, Missing, Unknown, Unreadable };

Schema schemaOf(QueueDatabase& db)
{
    QueueDatabase::Query t = db.query("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'meta'");
    if (!t.next())
        return Schema::Unreadable;
    if (t.integer(0) == 0)
        return Schema::Missing;
    QueueDatabase::Query q = db.query("SELECT value FROM meta WHERE key = 'format'");
    if (q.next())
        return q.integer(0) == kFormat ? Schema::Sound : Schema::Unknown;
    return Schema::Unreadable;
}

void removeDatabaseFiles(const QString& path)
{
    for (const char* tail : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(tail));
}

bool there(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

// Closes a database whose content must be all in its file: every frame of its log written back,
// and no log left beside it to be lost on the way. False with *error when it is not.
bool closeWhole(std::unique_ptr<QueueDatabase>& db, QString* error)
{
    const QString path = db->path();
    const bool whole = db->checkpoint();
    if (!whole)
        *error = db->error();
    db.reset();
    if (whole && there(path + QStringLiteral("-wal")))
        *error = QStringLiteral("its log could not be written back");
    return whole && !there(path + QStringLiteral("-wal"));
}

// What an earlier version left beside a database that is whole: its journal, taken over or not,
// and its answer files, never to be read again. Their removal must not reach the disk before
// the database's own place does.
void dropTakenOver(const QString& outbox)
{
    QStringList left;
    for (const char* name : {kJournal, kTakenJournal})
        if (there(outbox + QLatin1Char('/') + QLatin1String(name)))
            left << outbox + QLatin1Char('/') + QLatin1String(name);
    for (const QString& n : QDir(outbox).entryList({kAnswerPrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System))
        left << outbox + QLatin1Char('/') + n;
    if (left.isEmpty() || !SyncQueueFolder(outbox))
        return;
    for (const QString& f : std::as_const(left))
        RemoveQueueFile(f);
}

} // namespace

// Takes the Outbox for this process, which keeps it until the queue goes: true while it has it.
// Another program that has it is named (its process id, written into the lock file by it).
bool OutboxQueue::own()
{
    if (m_owned)
        return true;
    if (m_ownerFd < 0)
        m_ownerFd = ::open(QFile::encodeName(m_outbox + QLatin1Char('/') + QLatin1String(kOwnerLock)).constData(),
                           O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    int locked = -1;
    if (m_ownerFd >= 0)
        while ((locked = ::flock(m_ownerFd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
    if (locked != 0) {
        const int error = errno;
        m_ownerElsewhere = 0;
        m_openPasses = false;
        if (m_ownerFd >= 0 && error == EWOULDBLOCK) {
            char pid[24] = {};
            const ssize_t n = ::pread(m_ownerFd, pid, sizeof pid - 1, 0);
            bool ok = false;
            const qint64 holder = n > 0 ? QByteArray(pid, int(n)).trimmed().toLongLong(&ok) : 0;
            m_ownerElsewhere = ok && holder > 0 ? holder : -1;
            m_openPasses = true;
            m_openError = QStringLiteral("another program has the Outbox open");
        } else {
            m_openError = QStringLiteral("its lock file %1/%2 cannot be %3: %4")
                              .arg(m_outbox, QLatin1String(kOwnerLock), m_ownerFd < 0 ? QStringLiteral("opened") : QStringLiteral("locked"),
                                   QString::fromLocal8Bit(strerror(error)));
        }
        return false;
    }
    // Named for a program refused meanwhile; without its name the lock holds all the same.
    const QByteArray me = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(m_ownerFd, 0) == 0)
        (void)!::pwrite(m_ownerFd, me.constData(), size_t(me.size()), 0);
    m_owned = true;
    m_ownerElsewhere = 0;
    return true;
}

// atStart: tmp/ is tidied too. settle: no run of this process goes, and what one left marked is
// settled. The first opening once the Outbox is this process's is both: what was left there
// (a crash, another program that has quit) is settled and tidied.
void OutboxQueue::open(bool atStart, bool settle)
{
    const bool first = !m_owned;
    if (!own()) {
        m_db.reset();
        return;
    }
    openAt(atStart || first, settle || first);
}

// Opened again when it is not open: another program had the Outbox, or its record could not be read.
void OutboxQueue::reopen()
{
    if (!m_db)
        open(false, false);
}

bool OutboxQueue::tryOpen()
{
    std::lock_guard lock(m_mutex);
    reopen();
    return bool(m_db);
}

bool OutboxQueue::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return bool(m_db);
}

bool OutboxQueue::ownedElsewhere() const
{
    std::lock_guard lock(m_mutex);
    return m_ownerElsewhere != 0;
}

// The database opened becomes the queue's; else why not is kept, and whether it may pass.
bool OutboxQueue::adopt(QueueDatabase::Opening o)
{
    if (!o.db) {
        m_openError = o.error;
        m_openPasses = o.passes;
        return false;
    }
    m_db = std::move(o.db);
    return true;
}

void OutboxQueue::openAt(bool atStart, bool settle)
{
    const QString path = databasePath();
    const QString journal = m_outbox + QLatin1Char('/') + QLatin1String(kJournal);
    m_db.reset();
    m_openPasses = false;
    QString damage, aside;
    QFileInfo file(path);
    if (file.exists() || file.isSymLink()) {
        QueueDatabase::Opening o = QueueDatabase::Open(path);
        if (o.db) {
            switch (schemaOf(*o.db)) {
            case Schema::Sound:
                m_db = std::move(o.db);
                break;
            case Schema::Unreadable:
                // A read that failed (the disk, a lock held too long) passes; the file is kept.
                m_openError = o.db->error();
                m_openPasses = true;
                return;
            case Schema::Missing:
                // Emptied: a database is put in place whole, so a journal beside it is never taken up.
            case Schema::Unknown: damage = QStringLiteral("it holds no delivery record"); break;
            }
        } else if (o.damaged) {
            damage = o.error;
        } else {
            adopt(std::move(o));
            return;
        }
        if (!m_db && !damage.isEmpty()) {
            // Empty, overwritten, cut short, or not a queue's: kept for a look, and the queue begins anew.
            o.db.reset();
            QString why;
            aside = setAside(path, &why);
            if (aside.isEmpty()) {
                m_openError = QStringLiteral("it is damaged (%1) and cannot be moved out of the way (%2)").arg(damage, why);
                return;
            }
        }
    }
    if (!m_db && !build(path, journal, damage, aside))
        return;
    // Made by an earlier version: the columns it had none of are added, or nothing is read from it
    // until they can be (a full disk), as every query names them.
    if (!addLaterColumns()) {
        m_openError = m_db->error();
        m_openPasses = true;
        m_db.reset();
        return;
    }
    m_openError.clear();
    loadAccountWaits();
    dropTakenOver(m_outbox);
    {
        // What opening found, until its message box has been shown.
        QueueDatabase::Query q = m_db->query("SELECT value FROM meta WHERE key = 'unseen'");
        m_finding = q.next() ? q.text(0) : QString();
    }
    write([&] {
        tidy(atStart);
        if (settle)
            settleMarks();
    });
}

// The columns of messages that earlier versions did not make (see kSchema): an edit's original
// kept beside it (replaced_by), a lifetime begun anew by Send Again (since).
bool OutboxQueue::addLaterColumns()
{
    for (const auto& [name, type] : {std::pair{"replaced_by", "TEXT"}, std::pair{"since", "INTEGER"}}) {
        QueueDatabase::Query q = m_db->query("SELECT count(*) FROM pragma_table_info('messages') WHERE name = ?");
        if (!q.bind(QString::fromLatin1(name)).next())
            return false;
        if (q.integer(0) == 0
            && !write([&] { m_db->exec(QStringLiteral("ALTER TABLE messages ADD COLUMN %1 %2").arg(QLatin1String(name), QLatin1String(type)).toUtf8().constData()); }))
            return false;
    }
    return true;
}

// A new database, made whole under another name with what it takes over (an earlier version's
// journal), flushed and checked. Then the journal goes out of the way, and the database is put in
// place: once there, the journal is never read again, even should the database be lost. A crash
// or a full disk before that leaves the journal, and the next start takes it over again; one
// between the two leaves the new database beside the journal moved away, and the next start
// moves it back and does the same. On true the database is the queue's.
bool OutboxQueue::build(const QString& path, const QString& journal, const QString& damage, const QString& aside)
{
    QHash<QString, QString> inPlace;
    if (!placed(&inPlace)) {
        m_openError = QStringLiteral("the Outbox's folders cannot be read: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    const QString fresh = path + QStringLiteral(".new");
    const QString taken = m_outbox + QLatin1Char('/') + QLatin1String(kTakenJournal);
    // Nothing could be recorded (a full disk): nothing is sent until it can be.
    auto failed = [&](const QString& why) {
        m_openError = QStringLiteral("The Outbox's delivery record could not be written: %1").arg(why);
        m_openPasses = true;
        m_writeError.clear();
        m_db.reset();
        return false;
    };
    if (damage.isEmpty() && there(taken) && there(fresh) && !there(journal) && !RenameQueueFile(taken, journal))
        return failed(QString::fromLocal8Bit(strerror(errno)));
    removeDatabaseFiles(fresh);
    if (!adopt(QueueDatabase::Open(fresh)))
        return false;
    // Flushed once, whole, below.
    m_db->exec("PRAGMA synchronous=OFF");
    const bool journalThere = there(journal);
    const bool converting = journalThere && damage.isEmpty();
    bool journalDamaged = false;
    bool ok = write([&] {
        for (const char* sql : kSchema)
            m_db->exec(sql);
        QStringList held;
        QString why;
        if (converting) {
            journalDamaged = !takeOver(journal, inPlace, &why);
            if (journalDamaged)
                held = inPlace.keys();
        } else if (!inPlace.isEmpty()) {
            // No state for messages that wait: whether they went cannot be told.
            why = damage.isEmpty()
                      ? QStringLiteral("The Outbox's delivery record %1 is missing.").arg(path)
                      : QStringLiteral("The Outbox's delivery record %1 was damaged (%2); it is kept as %3.").arg(path, damage, aside);
            held = inPlace.keys();
        }
        if (!held.isEmpty()) {
            std::sort(held.begin(), held.end());
            holdForTheUser(held, inPlace, kHeldText);
            const QString finding = why + heldTail(held.size());
            // Told on the status line until the next Send, and in a box until one has shown it.
            m_db->query("INSERT INTO meta VALUES('finding', ?), ('unseen', ?)").bind(finding).bind(finding).run();
        }
    });
    if (!ok)
        return failed(m_db->error());
    // All of it in the file itself and flushed, read back whole, before anything depends on it.
    QString why;
    if (!closeWhole(m_db, &why))
        return failed(why);
    if (!SyncQueueFile(fresh))
        return failed(QString::fromLocal8Bit(strerror(errno)));
    QueueDatabase::Opening check = QueueDatabase::Open(fresh);
    if (!check.db || schemaOf(*check.db) != Schema::Sound)
        return failed(check.db ? check.db->error() : check.error);
    if (!closeWhole(check.db, &why))
        return failed(why);
    if (journalThere) {
        // Taken over, or not to be trusted: never read again once the database is in place.
        if (converting && !journalDamaged ? !RenameQueueFile(journal, taken) : setAside(journal, &why).isEmpty())
            return failed(QString::fromLocal8Bit(strerror(errno)));
    }
    // A log left beside a missing database would be read into this one.
    for (const char* tail : {"-wal", "-shm"})
        if (!RemoveQueueFile(path + QLatin1String(tail)))
            return failed(QString::fromLocal8Bit(strerror(errno)));
    if (!RenameQueueFile(fresh, path) || !SyncQueueFolder(m_outbox))
        return failed(QString::fromLocal8Bit(strerror(errno)));
    QueueDatabase::Opening o = QueueDatabase::Open(path);
    if (o.db && schemaOf(*o.db) != Schema::Sound) {
        o.db.reset();
        o.error = QStringLiteral("it holds no delivery record");
    }
    return adopt(std::move(o));
}

// An earlier version's journal, with its answer files, taken into the new database: what it
// says of the messages in place (inPlace) and of what the runs told. False, with *why, when it
// does not read whole: what was read before the damage is taken, and the caller holds the rest.
bool OutboxQueue::takeOver(const QString& journal, const QHash<QString, QString>& inPlace, QString* why)
{
    QFile f(journal);
    OldJournal j;
    if (QFileInfo(journal).isDir())
        j.damage = QStringLiteral("it is a folder");
    else if (!f.open(QIODevice::ReadOnly))
        j.damage = f.errorString();
    else
        j = ReadOldJournal(f.readAll(), BootId());
    QHash<QString, QString> answerFiles;
    for (const QString& n : QDir(m_outbox).entryList({kAnswerPrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden))
        answerFiles.insert(n.mid(kAnswerPrefix.size()), m_outbox + QLatin1Char('/') + n);
    for (const auto& [name, s] : j.entries) {
        // Queued and not put in place before a crash: the start puts it there.
        const QString rel = inPlace.contains(name) ? inPlace.value(name) : QStringLiteral("cur/") + name + QStringLiteral(":2,S");
        if (!inPlace.contains(name) && !QFileInfo::exists(m_outbox + QStringLiteral("/tmp/") + name))
            continue;
        QueueStatus st = s;
        if (st.answer.isEmpty() && answerFiles.contains(name)) {
            QFile a(answerFiles.value(name));
            if (a.open(QIODevice::ReadOnly))
                st.answer = ReadOldAnswer(a.readAll());
        }
        // An earlier version's retry copy went only to its envelope's recipients: the
        // others had the message already.
        if (const Outgoing head = headOfFile(m_outbox + QLatin1Char('/') + rel); !head.envelope.isEmpty()) {
            QSet<QString> owed, known;
            for (const QString& a : head.envelope)
                owed.insert(AddressKey(a));
            for (const RecipientStatus& r : std::as_const(st.recipients))
                known.insert(AddressKey(r.address));
            for (const QString& a : head.recipients)
                if (!owed.contains(AddressKey(a)) && !known.contains(AddressKey(a)))
                    st.recipients.append({a, RecipientState::Accepted, {}, {}});
        }
        // The doubt an earlier version kept as the transport's bare words is told whole.
        for (RecipientStatus& r : st.recipients)
            if (r.state == RecipientState::MaybeDelivered && r.answer != kStoppedText)
                r.answer = LostConnectionText(r.answer);
        // Its recipients' answers are kept with them; the message keeps only its own.
        const bool own = !st.answer.isEmpty() && MessageAnswer(st.state, st.recipients).isEmpty();
        m_db->query("INSERT INTO messages(name, rel, state, attempts, next_try, answer, mark, mark_boot) "
                    "VALUES(?, ?, ?, ?, ?, ?, ?, '')")
            .bind(name)
            .bind(rel)
            .bind(stateLetter(st.state))
            .bind(qint64(st.attempts))
            .bind(st.nextTry)
            .bind(own ? st.answer : QString())
            .bind(qint64(j.inFlight.contains(name) ? 2 : 0))
            .run();
        if (const std::optional<Row> r = row(name))
            writeRecipients(r->id, st.recipients);
    }
    m_db->query("UPDATE meta SET value = ? WHERE key = 'sent'").bind(qint64(j.sent)).run();
    for (const SentNote& n : j.notes)
        addNote(n);
    for (const QString& n : j.runNotes)
        m_db->query("INSERT INTO run_notes(text) VALUES(?)").bind(n).run();
    if (j.damage.isEmpty())
        return true;
    *why = QStringLiteral("The Outbox's delivery record %1 could not be read whole (%2).").arg(journal, j.damage);
    return false;
}

// Messages whose state cannot be told: each waits for the user, who has the answer to read.
void OutboxQueue::holdForTheUser(const QStringList& names, const QHash<QString, QString>& inPlace, const QString& answer)
{
    for (const QString& name : names) {
        if (std::optional<Row> r = row(name)) {
            m_db->query("UPDATE messages SET state = 'm', answer = ?, mark = 0 WHERE id = ?").bind(answer).bind(r->id).run();
            continue;
        }
        m_db->query("INSERT INTO messages(name, rel, state, answer) VALUES(?, ?, 'm', ?)")
            .bind(name)
            .bind(inPlace.value(name))
            .bind(answer)
            .run();
    }
}

bool OutboxQueue::placed(QHash<QString, QString>* out) const
{
    for (const char* sub : {"cur", "new"}) {
        QStringList names;
        if (!listNames(m_outbox + QLatin1Char('/') + QLatin1String(sub), &names))
            return false;
        for (const QString& n : std::as_const(names))
            out->insert(MaildirUniquePart(n), QLatin1String(sub) + QLatin1Char('/') + n);
    }
    return true;
}

// What the folder holds against what the queue says: messages gone from it leave the queue,
// renamed ones are found where they are. When the Outbox is taken (atStart), what a crash left
// in tmp/ goes into place if it was queued; what was never queued goes once it is old, so that
// a message this process is writing there to queue it is left alone.
void OutboxQueue::tidy(bool atStart)
{
    // Holds an earlier version recorded here for other processes: holds live in memory now.
    m_db->exec("DELETE FROM meta WHERE key > 'hold:' AND key < 'hold;'");
    QList<Row> rows = readRows("SELECT " ROW_COLUMNS " FROM messages");
    const QString tmpDir = m_outbox + QStringLiteral("/tmp");
    QStringList inTmp;
    QHash<QString, QString> inPlace;
    // A folder that cannot be listed says nothing of what is gone.
    const bool listed = listNames(tmpDir, &inTmp) && placed(&inPlace);
    if (atStart && listed) {
        QHash<QString, const Row*> byName;
        for (const Row& r : rows)
            byName.insert(r.name, &r);
        const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-kTmpDebrisSeconds);
        for (const QString& n : std::as_const(inTmp)) {
            const QString from = tmpDir + QLatin1Char('/') + n;
            if (const Row* r = byName.value(n); r && !inPlace.contains(n) && placeFromTmp(*r)) {
                inPlace.insert(n, r->rel);
                continue;
            }
            if (!byName.contains(n) && QFileInfo(from).lastModified() < old)
                QFile::remove(from);
        }
    }
    if (listed) {
        settleReplacements();
        rows = readRows("SELECT " ROW_COLUMNS " FROM messages");
    }
    // Still in tmp/: being put in place by this process, or what the start could not place.
    const QSet<QString> beingQueued(inTmp.cbegin(), inTmp.cend());
    for (const Row& r : std::as_const(rows)) {
        const QString rel = inPlace.value(r.name);
        if (rel.isEmpty()) {
            if (listed && !beingQueued.contains(r.name) && !m_local.value(r.name).placing)
                removeRow(r.id);
        } else if (rel != r.rel) {
            m_db->query("UPDATE messages SET rel = ? WHERE id = ?").bind(rel).bind(r.id).run();
        }
    }
}

// A waiting message whose queue mark is on disk is complete in tmp/ (the program stopped before
// putting it in place): put in place as it would have been.
bool OutboxQueue::placeFromTmp(const Row& r)
{
    if (r.state != QueueState::Waiting || r.rel.isEmpty() || m_local.value(r.name).placing)
        return false;
    const QString from = m_outbox + QStringLiteral("/tmp/") + r.name;
    const QString to = m_outbox + QLatin1Char('/') + r.rel;
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 || QFileInfo::exists(to);
}

// What a run left marked (a crash, a failed write), settled while no run goes.
void OutboxQueue::settleMarks()
{
    for (const Row& r : readRows("SELECT " ROW_COLUMNS " FROM messages WHERE mark > 0 AND replaced_by IS NULL"))
        settleInFlight(r);
}

// Messages an edit took the place of, whose files were not gone yet when the program stopped (or
// could not be removed): once the edit has been in place, the message goes (file, then record);
// an edit that never got there is taken back, and the message waits again as it was.
void OutboxQueue::settleReplacements()
{
    for (const Row& r : readRows("SELECT " ROW_COLUMNS " FROM messages WHERE replaced_by IS NOT NULL")) {
        // The edit's row gone: it was in place, and has left the Outbox since (sent, say).
        const std::optional<Row> edit = row(r.replacedBy);
        if (edit && m_local.value(edit->name).placing)
            continue;    // being put in place at this moment
        if (edit && resolve(*edit).isEmpty() && !placeFromTmp(*edit)) {
            removeRow(edit->id);
            m_db->query("UPDATE messages SET replaced_by = NULL WHERE id = ?").bind(r.id).run();
            continue;
        }
        dropReplaced(r);
    }
}

// A message whose edit took its place goes: its file first, gone on the disk, and only then its
// record, so that it never stays in the Outbox without one. (Should the edit's own placing not
// reach the disk, the edit is back in tmp/ with its mark, and the next start puts it in place.)
void OutboxQueue::dropReplaced(const Row& r)
{
    if (const QString file = resolve(r); !file.isEmpty()
        && (!RemoveQueueFile(file) || !SyncQueueFolder(QFileInfo(file).absolutePath())))
        return;
    removeRow(r.id);
}

// A message marked by a run that did not settle it (a crash, a failed write). On this boot a
// mark without the end of the text never handed all of it over: it waits again. Otherwise the
// recipients that the server did not refuse at RCPT may have it; those it refused keep their
// answers, and the ones it refused for now are tried again by themselves.
void OutboxQueue::settleInFlight(const Row& row)
{
    const bool sameBoot = !BootId().isEmpty() && row.markBoot == BootId();
    if (sameBoot && row.mark == 1) {
        m_db->query("UPDATE messages SET mark = 0 WHERE id = ?").bind(row.id).run();
        return;
    }
    const QStringList all = headOfFile(m_outbox + QLatin1Char('/') + row.rel).recipients;
    QList<RecipientStatus> known = recipientsOf(row.id);
    QSet<QString> answered;
    if (row.mark == 2 && row.transfer > 0) {
        QueueDatabase::Query q = m_db->query("SELECT address FROM recipients WHERE message = ? AND rcpt = ?");
        q.bind(row.id).bind(row.transfer);
        while (q.next())
            answered.insert(AddressKey(q.text(0)));
    }
    const QString doubt = doubtOf(row);
    QList<RecipientStatus> outcome;
    for (const QString& a : OwedRecipients(all, known))
        if (!answered.contains(AddressKey(a)))
            outcome.append({a, RecipientState::MaybeDelivered, {}, doubt});
    known = MergeOutcome(known, outcome);
    const QueueState state = all.isEmpty() ? QueueState::MaybeDelivered : MessageState(all, known);
    m_db->query("UPDATE messages SET state = ?, answer = ?, mark = 0 WHERE id = ?")
        .bind(stateLetter(state))
        .bind(state == QueueState::MaybeDelivered ? doubt : QString())
        .bind(row.id)
        .run();
    writeRecipients(row.id, known);
    m_settled << row.name;
}

// Why a transfer's outcome is not on record: a write that failed after it (here, or as the record
// says, before the program started again), or a program that stopped.
QString OutboxQueue::doubtOf(const Row& row) const
{
    if (m_unrecorded.contains(row.name) || row.answer == kUnrecordedText)
        return kUnrecordedText;
    return row.mark == 1 ? kNextInLineText : kStoppedText;
}

} // namespace mail::send
