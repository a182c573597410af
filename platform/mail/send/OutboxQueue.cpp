// An Outbox's queue made, kept and closed (one a folder in the process), and what the user does
// to its messages: queueing one or many, an edit taking a message's place, Send Again, holding a
// message while it is edited, moved or removed, and its leaving the Outbox. Opening the queue is
// in QueueOpening.cpp, its rows in QueueRows.cpp, a delivery run's steps in QueueRun.cpp, and what
// it tells in QueueTold.cpp.
#include "platform/mail/send/OutboxQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "platform/mail/send/MaildirWriter.h"
#include "platform/mail/send/QueueDatabase.h"
#include "platform/mail/send/QueueRows.h"

namespace mail::send {

using namespace detail;

namespace {

const char kDatabase[] = ".queue.db";

std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}

QHash<QString, std::weak_ptr<OutboxQueue>>& registry()
{
    static QHash<QString, std::weak_ptr<OutboxQueue>> r;
    return r;
}

QString canonical(const QString& dir)
{
    const QString c = QFileInfo(dir).canonicalFilePath();
    return c.isEmpty() ? QDir::cleanPath(QFileInfo(dir).absoluteFilePath()) : c;
}

} // namespace

std::shared_ptr<OutboxQueue> OutboxQueue::Of(const QString& outbox)
{
    EnsureMaildir(outbox);
    const QString key = canonical(outbox);
    std::lock_guard lock(registryMutex());
    if (std::shared_ptr<OutboxQueue> q = registry().value(key).lock())
        return q;
    std::shared_ptr<OutboxQueue> q(new OutboxQueue(key));
    registry().insert(key, q);
    return q;
}

OutboxQueue::OutboxQueue(const QString& outbox) : m_outbox(outbox)
{
    std::lock_guard lock(m_mutex);
    open(true, true);
}

OutboxQueue::~OutboxQueue()
{
    {
        std::lock_guard lock(m_mutex);
        // What could not be recorded after a transfer, if it can be now.
        if (!m_unrecordedNoted)
            write([] {});
        if (m_db)
            m_db->checkpoint();
        m_db.reset();
    }
    // The Outbox is free for another program.
    if (m_ownerFd >= 0)
        ::close(m_ownerFd);
    std::lock_guard lock(registryMutex());
    auto it = registry().find(m_outbox);
    if (it != registry().end() && it->expired())
        registry().erase(it);
}

QString OutboxQueue::databasePath() const { return m_outbox + QLatin1Char('/') + QLatin1String(kDatabase); }

QString OutboxQueue::enqueue(const QByteArray& bytes, QString* error, const QString& replacing)
{
    // Nothing is written into an Outbox that cannot be queued into (another program has it).
    if (!tryOpen()) {
        if (error)
            *error = problem().isEmpty() ? QStringLiteral("The Outbox's delivery record cannot be opened.") : problem();
        return {};
    }
    const QString unique = MaildirUniqueName();
    if (!WriteToMaildirTmp(m_outbox, unique, bytes, error))
        return {};
    const Queued q = enqueueWritten({unique}, replacing).constFirst();
    if (q.path.isEmpty() && error)
        *error = q.error;
    return q.path;
}

QList<OutboxQueue::Queued> OutboxQueue::enqueueWritten(const QStringList& uniques, const QString& replacing)
{
    QList<Queued> out(uniques.size());
    auto tmpOf = [this](const QString& unique) { return m_outbox + QStringLiteral("/tmp/") + unique; };
    auto relOf = [](const QString& unique) { return QStringLiteral("cur/") + unique + QStringLiteral(":2,S"); };
    const bool replaces = !replacing.isEmpty() && uniques.size() == 1;
    QString refused;
    std::optional<Row> replaced;    // the message this one takes the place of
    QueueDatabase::Log log;
    {
        std::lock_guard lock(m_mutex);
        reopen();
        const bool written = write([&] {
            const std::optional<Row> old = replaces ? row(replacing) : std::nullopt;
            if (old && old->replacedBy.isEmpty()) {
                if (m_local.value(old->name).sending)
                    refused = QString::fromLatin1(kBeingSentText);
                else if (old->state == QueueState::Delivered)
                    refused = QString::fromLatin1(kAcceptedText);
            } else if (replaces && (old || !inOutbox(replacing))) {
                // Sent and filed, moved or deleted since the user opened it, or replaced already.
                refused = QString::fromLatin1(kNoLongerQueuedText);
            }
            if (!refused.isEmpty())
                return;
            for (const QString& u : uniques)
                m_db->query("INSERT INTO messages(name, rel, state) VALUES(?, ?, 'w')").bind(u).bind(relOf(u)).run();
            if (!old)
                return;
            QList<RecipientStatus> had = recipientsOf(old->id);
            had.removeIf([](const RecipientStatus& r) { return r.state != RecipientState::Accepted; });
            if (const std::optional<Row> fresh = row(uniques.first()))
                writeRecipients(fresh->id, had);
            // It leaves the queue with its file, below: until then a stop is settled by the next
            // opening of the queue (settleReplacements), never leaving both or neither queued.
            m_db->query("UPDATE messages SET replaced_by = ? WHERE id = ?").bind(uniques.first()).bind(old->id).run();
            replaced = old;
        });
        if (!refused.isEmpty() || !written) {
            replaced.reset();
            if (refused.isEmpty())
                refused = why();
            if (refused.isEmpty())
                refused = QStringLiteral("The Outbox's delivery record cannot be opened.");
        } else {
            for (const QString& u : uniques)
                m_local[u].placing = true;
            log = m_db->log();
        }
    }
    // The marks are on disk before the messages are in place: a crash in between leaves complete
    // messages in tmp/ that the next start puts in place.
    const bool committed = refused.isEmpty();
    if (committed && !QueueDatabase::SyncLog(log))
        refused = QStringLiteral("The Outbox's delivery record could not be written to the disk.");
    QList<bool> placed(uniques.size(), false);
    for (qsizetype k = 0; refused.isEmpty() && k < uniques.size(); ++k) {
        const QString target = m_outbox + QLatin1Char('/') + relOf(uniques[k]);
        placed[k] = ::rename(QFile::encodeName(tmpOf(uniques[k])).constData(), QFile::encodeName(target).constData()) == 0;
        if (placed[k])
            out[k].path = target;
    }
    std::lock_guard lock(m_mutex);
    QStringList failed;
    for (qsizetype k = 0; k < uniques.size(); ++k) {
        m_local.remove(uniques[k]);
        if (placed[k])
            continue;
        QFile::remove(tmpOf(uniques[k]));
        failed << uniques[k];
        out[k].error = !refused.isEmpty() ? refused : QStringLiteral("Cannot move into place %1/%2").arg(m_outbox, relOf(uniques[k]));
    }
    if (replaced && placed.first())
        write([&] { dropReplaced(*replaced); });
    if (failed.isEmpty() || !m_db || !committed)
        return out;
    // The message replaced waits again as it was. Should this not reach the disk, the edit's
    // record there names no file: the next opening of the queue takes it back all the same.
    const bool back = write([&] {
        for (const QString& u : failed)
            if (const std::optional<Row> r = row(u))
                removeRow(r->id);
        if (replaced && !placed.first())
            m_db->query("UPDATE messages SET replaced_by = NULL WHERE id = ?").bind(replaced->id).run();
    });
    if (replaced && !placed.first())
        out.first().error += back ? QStringLiteral(" Its earlier version is still in the Outbox, waiting to be sent.")
                                  : QStringLiteral(" Its earlier version is still in the Outbox; it waits to be sent once the "
                                                   "Outbox's delivery record can be written.");
    return out;
}

bool OutboxQueue::requeue(const QString& unique, QString* error)
{
    QueueDatabase::Log log;
    std::optional<Kept> before;
    {
        std::lock_guard lock(m_mutex);
        reopen();
        const std::optional<Row> r = row(unique);
        if (!r || !r->replacedBy.isEmpty()) {
            if (error)
                *error = !m_openError.isEmpty() ? unopenable() : QString();
            return false;
        }
        if (m_local.value(unique).sending) {
            if (error)
                *error = QString::fromLatin1(kBeingSentText);
            return false;
        }
        if (r->state == QueueState::Delivered) {
            if (error)
                *error = QString::fromLatin1(kAcceptedText);
            return false;
        }
        const bool written = write([&] {
            before = keep(*r);
            // A transfer whose outcome was not recorded: whom it may have reached is settled first.
            if (r->mark == 2)
                settleInFlight(*r);
            // Whoever the server took it for never gets it again.
            // Sent again by the user: its lifetime begins anew.
            m_db->query("UPDATE messages SET state = 'w', attempts = 0, next_try = NULL, answer = NULL, mark = 0, since = ? WHERE id = ?")
                .bind(QDateTime::currentDateTimeUtc())
                .bind(r->id)
                .run();
            QList<RecipientStatus> kept = recipientsOf(r->id);
            kept.removeIf([](const RecipientStatus& x) { return x.state != RecipientState::Accepted; });
            writeRecipients(r->id, kept);
        });
        if (!written) {
            if (error)
                *error = m_writeError;
            return false;
        }
        log = m_db->log();
    }
    // A Send Again that a power loss could undo is not made: the message stays as it was. When
    // that cannot be written either, it is made: the next run sends it.
    if (!QueueDatabase::SyncLog(log)) {
        std::lock_guard lock(m_mutex);
        const bool undone = write([&] {
            if (const std::optional<Row> now = row(unique))
                removeRow(now->id);
            putBack(*before);
        });
        if (undone) {
            if (error)
                *error = QStringLiteral("The Outbox's delivery record could not be written to the disk, so the message is not sent "
                                        "again. Try again later.");
            return false;
        }
    }
    std::lock_guard lock(m_mutex);
    m_foundInFlight.removeAll(unique);
    m_unrecorded.remove(unique);
    if (auto it = m_local.find(unique); it != m_local.end()) {
        it->parked = false;
        it->parkedUntil = {};
    }
    return true;
}

bool OutboxQueue::hold(const QString& unique, QString* why)
{
    std::lock_guard lock(m_mutex);
    reopen();
    QString b;
    if (m_ownerElsewhere)
        b = unopenable();
    else if (m_local.value(unique).sending)
        b = QString::fromLatin1(kBeingSentText);
    if (!b.isEmpty()) {
        if (why)
            *why = b;
        return false;
    }
    Local& l = m_local[unique];
    ++l.holds;
    ++l.changes;
    return true;
}

quint64 OutboxQueue::changes(const QString& unique) const
{
    std::lock_guard lock(m_mutex);
    return m_local.value(unique).changes;
}

void OutboxQueue::release(const QString& unique)
{
    bool free = false;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_local.find(unique);
        if (it != m_local.end() && it->holds > 0) {
            free = --it->holds == 0;
            // Its file may have been written anew while it was held, after a run read it.
            ++it->changes;
        }
        prune(unique);
    }
    // Its retry time may have passed while it was held: the spooler looks again.
    if (free)
        tellWatchers();
}

void OutboxQueue::tellWatchers()
{
    std::lock_guard lock(m_watchMutex);
    for (const auto& [owner, told] : m_watchers)
        told();
}

void OutboxQueue::prune(const QString& unique)
{
    // What it changed stays known while the message is queued.
    auto it = m_local.find(unique);
    if (it != m_local.end() && !it->holds && !it->sending && !it->placing && !it->parked && !it->parkedUntil.isValid()
        && !it->changes)
        m_local.erase(it);
}

void OutboxQueue::forget(const QString& unique) { forget(QStringList{unique}); }

void OutboxQueue::forget(const QStringList& uniques)
{
    bool left = false;
    {
        std::lock_guard lock(m_mutex);
        QList<qint64> rows;
        for (const QString& u : uniques) {
            m_local.remove(u);
            if (const std::optional<Row> r = row(u))
                rows << r->id;
        }
        left = !rows.isEmpty();
        if (left)
            write([&] {
                for (const qint64 id : std::as_const(rows))
                    removeRow(id);
            });
    }
    if (left)
        tellWatchers();
}

void OutboxQueue::watch(const void* owner, std::function<void()> left)
{
    std::lock_guard lock(m_watchMutex);
    m_watchers[owner] = std::move(left);
}

void OutboxQueue::unwatch(const void* owner)
{
    std::lock_guard lock(m_watchMutex);
    m_watchers.erase(owner);
}

QString OutboxQueue::resolve(const Row& r)
{
    if (!r.rel.isEmpty() && QFileInfo::exists(m_outbox + QLatin1Char('/') + r.rel))
        return m_outbox + QLatin1Char('/') + r.rel;
    // Its flags changed since it was recorded.
    QString rel;
    for (const char* sub : {"cur", "new"}) {
        const QStringList names = QDir(m_outbox + QLatin1Char('/') + QLatin1String(sub))
                                      .entryList({r.name + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
        for (const QString& n : names)
            if (MaildirUniquePart(n) == r.name)
                rel = QLatin1String(sub) + QLatin1Char('/') + n;
    }
    if (rel.isEmpty())
        return {};
    m_db->query("UPDATE messages SET rel = ? WHERE id = ?").bind(rel).bind(r.id).run();
    return m_outbox + QLatin1Char('/') + rel;
}

QString OutboxQueue::pathOf(const QString& unique)
{
    std::lock_guard lock(m_mutex);
    const std::optional<Row> r = row(unique);
    return r ? resolve(*r) : QString();
}

QString OutboxQueue::placeOrForget(const QString& unique)
{
    {
        std::lock_guard lock(m_mutex);
        const std::optional<Row> r = row(unique);
        if (!r)
            return {};
        if (const QString where = resolve(*r); !where.isEmpty())
            return where;
        if (placeFromTmp(*r))
            return m_outbox + QLatin1Char('/') + r->rel;
        // Being put in place by this process at this moment: it stays queued.
        if (m_local.value(unique).placing)
            return {};
    }
    forget(unique);
    return {};
}

// The message's file is in cur/ or new/.
bool OutboxQueue::inOutbox(const QString& unique) const
{
    for (const char* sub : {"cur", "new"})
        for (const QString& n : QDir(m_outbox + QLatin1Char('/') + QLatin1String(sub)).entryList({unique + QLatin1Char('*')}, QDir::Files | QDir::Hidden))
            if (MaildirUniquePart(n) == unique)
                return true;
    return false;
}

QString QueueMessage(const QString& outbox, const QByteArray& bytes, QString* error)
{
    return OutboxQueue::Of(outbox)->enqueue(bytes, error);
}

} // namespace mail::send
