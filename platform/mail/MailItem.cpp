/*
 * Gives the items of the file-backed folders their behaviour: an Item is a file at rel_ inside a
 * session folder node, or unsaved with no node, and is moved, copied or deleted through the
 * session's file operations. A MailItem is first made from its header block alone; ensureBody
 * parses the whole file the first time the body, HTML or attachments are wanted, and attachment
 * bytes come later still, all at once, from loadAttachmentContents. A message whose dirty_ is set
 * is rebuilt by outgoing() and mime::buildMessage when saved, copied or sent. Sending goes through
 * submit, which checks the message, puts it in the session's outbox queue and wakes the spooler;
 * Hooks() carries the host's windows, printing and change notices.
 */
#include "platform/mail/MailItem.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <pwd.h>
#include <unistd.h>

#include "platform/mail/ContactItem.h"
#include "platform/mail/MAPIFolder.h"
#include "platform/mail/MailStore.h"
#include "platform/mail/send/Accounts.h"
#include "platform/mail/send/MaildirWriter.h"
#include "platform/mail/send/OutboxQueue.h"
#include "platform/mail/send/Outgoing.h"
#include "platform/mail/send/Spooler.h"

namespace mail {

using detail::Kind;
using detail::NodePtr;

// One instance for the whole program, made on first use; the Application fills in its callbacks,
// and each caller here checks that a callback is set before calling it.
MailHostHooks& Hooks()
{
    static MailHostHooks hooks;
    return hooks;
}

MailItemPtr AsMailItem(const ItemPtr& item) { return std::dynamic_pointer_cast<MailItem>(item); }
ContactItemPtr AsContactItem(const ItemPtr& item) { return std::dynamic_pointer_cast<ContactItem>(item); }

// ---- Item ----

Item::Item(std::shared_ptr<detail::Session> session, NodePtr node, QString rel)
    : session_(std::move(session)), node_(std::move(node)), rel_(std::move(rel))
{
}

Item::~Item() = default;

QString Item::EntryID() const
{
    // An unsaved item has no folder and so no id: empty.
    if (!node_)
        return {};
    // The folder's id, then the unique name's UTF-8 in upper-case hex.
    static constexpr char16_t hex[] = u"0123456789ABCDEF";
    const QStringView unique = detail::Session::uniqueView(node_, rel_);
    const QByteArray utf8 = unique.toUtf8();
    // Each UTF-8 byte becomes two hex digits, so the length is known in advance and every
    // character of the uninitialized string gets written. Example: unique name "a1" is bytes 0x61
    // 0x31, giving the folder id followed by "6131"; GetItemFromID splits an id at the folder-id
    // length and decodes the rest back.
    QString id(node_->id.size() + 2 * utf8.size(), Qt::Uninitialized);
    QChar* out = std::copy(node_->id.cbegin(), node_->id.cend(), id.data());
    for (const char c : utf8) {
        *out++ = QChar(hex[static_cast<unsigned char>(c) >> 4]);
        *out++ = QChar(hex[static_cast<unsigned char>(c) & 15]);
    }
    return id;
}

FolderPtr Item::Parent() const
{
    return node_ ? std::make_shared<MAPIFolder>(session_, node_) : nullptr;
}

// Empty for an unsaved item; fileBytes then cannot open it and throws.
QString Item::FilePath() const { return node_ ? node_->path + QLatin1Char('/') + rel_ : QString(); }

QByteArray Item::fileBytes() const
{
    QFile f(FilePath());
    if (!f.open(QIODevice::ReadOnly))
        throw MailError(QStringLiteral("The item could not be read."));
    return f.readAll();
}

// The base item cannot be written into a folder; moving an unsaved item relies on the kind's own
// writeInto.
void Item::writeInto(const NodePtr&) { throw MailError(QStringLiteral("The item cannot be saved.")); }

// In Deleted Items or a contacts folder the file is removed for good and the item becomes unsaved;
// elsewhere it is moved to Deleted Items. An unsaved item is left as it is.
void Item::Delete()
{
    if (!node_)
        return;
    const NodePtr deleted = session_->defaultFolder(olFolderDeletedItems);
    if (node_ == deleted || node_->kind == Kind::Contacts) {
        session_->removeFile(node_, rel_);
        node_.reset();
        rel_.clear();
        return;
    }
    Move(std::make_shared<MAPIFolder>(session_, deleted));
}

void Item::checkDestination(const FolderPtr& dest) const
{
    // Null destinations, and contacts into mail folders or the reverse, are refused with
    // MailError.
    if (!dest)
        throw MailError(QStringLiteral("There is no folder to move the item to."));
    const Kind mine = isContact() ? Kind::Contacts : Kind::Mail;
    if (dest->node()->kind != mine)
        throw MailError(QStringLiteral("The item cannot be moved into a folder of another kind."));
}

void Item::Move(const FolderPtr& dest)
{
    // Moving to the folder it is in does nothing; an unsaved item is written into the destination
    // as a new file instead.
    if (dest && dest->node() == node_)
        return;
    checkDestination(dest);
    const NodePtr& to = dest->node();
    if (!node_) {
        writeInto(to);
        return;
    }
    // rel_ takes the name moveFile gives the file in its new folder, then node_ follows; the two
    // change together, as FilePath and EntryID join them.
    rel_ = session_->moveFile(node_, rel_, to);
    node_ = to;
}

// ---- Recipients ----

QList<AddressEntry> SplitAddressLine(const QString& text)
{
    QStringList entries;
    QString current;
    bool quoted = false;
    int angle = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Inside quotes a backslash keeps the next character with it, so an escaped quote does not
        // end the quoted part; both go into the entry.
        if (quoted && c == QLatin1Char('\\') && i + 1 < text.size()) {
            current += c;
            current += text.at(++i);
            continue;
        }
        // Quotes toggle, each '<' goes one level deeper and a '>' climbs out only when inside, so
        // a stray '>' cannot make the depth negative; all of these characters stay in the entry.
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && c == QLatin1Char('<'))
            ++angle;
        else if (!quoted && c == QLatin1Char('>') && angle > 0)
            --angle;
        else if (!quoted && angle == 0 && (c == QLatin1Char(';') || c == QLatin1Char(','))) {
            entries << current;
            current.clear();
            continue;
        }
        current += c;
    }
    // The text after the last separator is the final entry; empty entries, such as one after a
    // trailing comma, are dropped below.
    entries << current;

    QList<AddressEntry> out;
    for (const QString& entry : entries) {
        if (entry.trimmed().isEmpty())
            continue;
        const QList<mime::Address> parsed = mime::parseAddressList(entry);
        const bool addresses = !parsed.isEmpty() && std::all_of(parsed.begin(), parsed.end(), [](const mime::Address& a) { return !a.address.isEmpty(); });
        // When the parse finds no address, or any part lacks one, the whole trimmed entry is kept
        // as the address with no name, so nothing typed is lost.
        if (!addresses) {
            out.append({QString(), entry.trimmed()});
            continue;
        }
        for (const mime::Address& a : parsed)
            out.append({a.name, a.address});
    }
    return out;
}

RecipientPtr Recipients::Item(int index) const
{
    // Indexes run from 1 to the list's size; outside that range MailError.
    if (index < 1 || index > list_.size())
        throw MailError(QStringLiteral("There is no recipient %1.").arg(index));
    return list_.at(index - 1);
}

RecipientPtr Recipients::Add(const QString& text)
{
    const QList<mime::Address> parsed = mime::parseAddressList(text);
    RecipientPtr r;
    // A single parsed address gives name and address; anything else, several or none, is kept
    // whole as the address text. Each new recipient is a To recipient.
    if (parsed.size() == 1 && !parsed.first().address.isEmpty())
        r = std::make_shared<Recipient>(parsed.first().name, parsed.first().address, olTo);
    else
        r = std::make_shared<Recipient>(QString(), text.trimmed(), olTo);
    list_.append(r);
    owner_->changed();
    return r;
}

void Recipients::Remove(int index)
{
    // Called only for its range check, which throws before anything is removed.
    Item(index);
    list_.removeAt(index - 1);
    owner_->changed();
}

// ---- Attachments ----

QByteArray Attachment::content() const
{
    // Bytes held since they were added or first read are returned as they are; otherwise they come
    // from the owning message's stored file.
    if (loaded_)
        return content_;
    // The owner is held weakly: once the message is gone, or when it is unsaved, there is no file
    // to read from.
    MailItemPtr owner = owner_.lock();
    if (!owner || !owner->isSaved())
        throw MailError(QStringLiteral("The attachment is no longer available."));
    // A removed attachment still held elsewhere is not in the list: it takes its own part.
    const QList<QByteArray> contents = owner->loadAttachmentContents();
    // loadAttachmentContents may have filled this one already, hence the second look at loaded_;
    // an empty result from a failed parse leaves it unloaded, and MailError follows.
    if (!loaded_ && ordinal_ >= 0 && ordinal_ < contents.size()) {
        content_ = contents.at(ordinal_);
        loaded_ = true;
    }
    if (!loaded_)
        throw MailError(QStringLiteral("The attachment could not be read."));
    return content_;
}

void Attachment::SaveAsFile(const QString& path) const
{
    const QByteArray bytes = content();
    // QSaveFile replaces path only on commit, after every byte was written, so a failed save
    // leaves any earlier file there untouched.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw MailError(QStringLiteral("The attachment could not be saved as %1.").arg(path));
}

AttachmentPtr Attachments::Item(int index) const
{
    if (index < 1 || index > list_.size())
        throw MailError(QStringLiteral("There is no attachment %1.").arg(index));
    return list_.at(index - 1);
}

AttachmentPtr Attachments::Add(const QString& source, int /*type: always a copy*/)
{
    // The stored attachments are listed first; otherwise a later ensureBody would append them
    // after the new one.
    owner_->ensureBody();
    QFile f(source);
    // Only regular files are taken; directories and unreadable files give MailError naming the
    // source.
    if (!QFileInfo(source).isFile() || !f.open(QIODevice::ReadOnly))
        throw MailError(QStringLiteral("The file %1 could not be read.").arg(source));
    auto a = std::make_shared<Attachment>();
    a->fileName_ = mime::safeFileName(QFileInfo(source).fileName());
    // The bytes are copied now and held, so the new attachment never reads from a file.
    a->content_ = f.readAll();
    a->loaded_ = true;
    list_.append(a);
    owner_->changed();
    return a;
}

AttachmentPtr Attachments::Add(const AttachmentPtr& source)
{
    owner_->ensureBody();
    auto a = std::make_shared<Attachment>();
    a->fileName_ = source->FileName();
    a->mimeType_ = source->mimeType();
    // content() reads the source now and throws if its message is gone or unreadable; the copy
    // then stands on its own bytes, with no owner.
    a->content_ = source->content();
    a->loaded_ = true;
    list_.append(a);
    owner_->changed();
    return a;
}

void Attachments::Remove(int index)
{
    // The list is completed first, so the index counts the stored attachments too.
    owner_->ensureBody();
    Item(index);
    list_.removeAt(index - 1);
    owner_->changed();
}

// ---- Inspector ----

Inspector::Inspector(const MailItemPtr& item) : item_(item) {}

int Inspector::EditorType() const
{
    MailItemPtr item = item_.lock();
    // HTML when the message is still alive and has an HTML body, which may load it; text
    // otherwise, also once the message is gone.
    return item && !item->HTMLBody().isEmpty() ? olEditorHTML : olEditorText;
}

void Inspector::Display(bool modal)
{
    MailItemPtr item = item_.lock();
    if (!item)
        throw MailError(QStringLiteral("The item is no longer available."));
    item->Display(modal);
}

void Inspector::Close(int saveMode)
{
    if (Hooks().closeInspector)
        Hooks().closeInspector(*this, saveMode);
}

// ---- MailItem ----

MailItem::MailItem(std::shared_ptr<detail::Session> session, NodePtr node, QString rel)
    : Item(std::move(session), std::move(node), std::move(rel))
{
}

MailItemPtr MailItem::create(std::shared_ptr<detail::Session> session)
{
    // A new message has no file, so body and attachments count as loaded and nothing is read for
    // it.
    MailItemPtr m(new MailItem(std::move(session), nullptr, QString()));
    m->bodyLoaded_ = true;
    m->attachmentsLoaded_ = true;
    return m;
}

MailItemPtr MailItem::fromFile(std::shared_ptr<detail::Session> session, NodePtr node, const QString& rel)
{
    const QString path = node->path + QLatin1Char('/') + rel;
    bool ok = false;
    // Only the header block is read; null when the file cannot be read.
    const QByteArray block = mime::readHeaderBlock(path, &ok);
    if (!ok)
        return nullptr;
    return fromHeaders(std::move(session), std::move(node), rel, mime::parseHeaders(block));
}

MailItemPtr MailItem::fromHeaders(std::shared_ptr<detail::Session> session, NodePtr node, const QString& rel, const mime::HeaderSummary& h)
{
    MailItemPtr m(new MailItem(std::move(session), std::move(node), rel));
    m->subject_ = h.subject;
    m->from_ = h.from.value(0);
    m->headerReplyTo_ = h.replyTo;
    for (const mime::Address& a : h.to)
        m->recipients_.list_.append(std::make_shared<Recipient>(a.name, a.address, olTo));
    for (const mime::Address& a : h.cc)
        m->recipients_.list_.append(std::make_shared<Recipient>(a.name, a.address, olCC));
    for (const mime::Address& a : h.bcc)
        m->recipients_.list_.append(std::make_shared<Recipient>(a.name, a.address, olBCC));
    for (const mime::Address& a : h.replyTo)
        m->replyRecipients_.list_.append(std::make_shared<Recipient>(a.name, a.address, olTo));
    m->sentOn_ = h.date;
    // The received time falls back to the Date header, then to the file's modification time in
    // UTC.
    m->receivedTime_ = h.received.isValid() ? h.received : h.date;
    if (!m->receivedTime_.isValid())
        m->receivedTime_ = QFileInfo(m->FilePath()).lastModified().toUTC();
    m->importance_ = h.importance;
    m->sensitivity_ = h.sensitivity;
    m->readReceipt_ = h.readReceipt;
    m->deleteAfterSubmit_ = h.deleteAfterSubmit;
    m->sendUsing_ = h.account;
    m->messageId_ = h.messageId;
    m->mediaType_ = h.mediaType;
    m->subType_ = h.subType;
    m->calendarMethod_ = h.calendarMethod;
    m->calendarClass_ = h.calendarClass;
    // A plain-text or HTML message can hold attachments only when its headers mark one at the top
    // level; otherwise its empty list counts as loaded and no body is read for it. Example:
    // text/plain without that mark gives maybeAttachments_ false and attachmentsLoaded_ true;
    // multipart/mixed gives the reverse.
    const bool plainText = h.mediaType == QLatin1String("text") && (h.subType == QLatin1String("plain") || h.subType == QLatin1String("html"));
    m->maybeAttachments_ = !plainText || h.topLevelAttachment;
    m->attachmentsLoaded_ = !m->maybeAttachments_;
    return m;
}

MailItemPtr MailItem::listFile(std::shared_ptr<detail::Session> session, NodePtr node, const QString& rel)
{
    mime::MessageFile file(node->path + QLatin1Char('/') + rel);
    bool ok = false;
    const QByteArray block = file.headerBlock(&ok);
    if (!ok)
        return nullptr;
    MailItemPtr m = fromHeaders(std::move(session), std::move(node), rel, mime::parseHeaders(block));
    // A message whose headers cannot tell its attachments (a report is never listed as mail).
    if (m->attachmentsLoaded_ || (m->mediaType_ == QLatin1String("multipart") && m->subType_ == QLatin1String("report")))
        return m;
    // The whole file, through the same MessageFile, is read only when the headers left the
    // attachments open.
    const QByteArray bytes = file.whole(&ok);
    if (!ok)
        return m;  // unreadable since its headers were read: as fromFile leaves it
    const mime::Structure s = mime::scanStructure(bytes);
    // m is passed as the owner each attachment keeps weakly to read its bytes later;
    // structureKnown_ lets Class skip a body parse.
    m->takeAttachments(m, s);
    m->meetingRequest_ = s.meetingRequest;
    m->structureKnown_ = true;
    return m;
}

// The attachments of the stored message, named as found; their content is read when asked for.
void MailItem::takeAttachments(const MailItemPtr& self, const mime::Structure& s)
{
    // Each ordinal is the attachment's position in the parsed structure, by which its bytes are
    // picked from what mime::attachmentContents returns.
    for (int i = 0; i < s.attachments.size(); ++i) {
        auto a = std::make_shared<Attachment>();
        a->fileName_ = s.attachments.at(i).fileName;
        a->mimeType_ = s.attachments.at(i).mimeType;
        a->owner_ = self;
        a->ordinal_ = i;
        attachments_.list_.append(a);
    }
    attachmentsLoaded_ = true;
}

void MailItem::ensureBody()
{
    if (bodyLoaded_)
        return;
    // Set before any work, so a parse that throws is not tried again and the body stays empty.
    bodyLoaded_ = true;
    if (!isSaved()) {
        // An unsaved message has nothing to parse; only a reply or forward has text to make, from
        // its original.
        if (quoteOf_) {
            // A reply or forward quotes its original when its text is first wanted.
            const MailItemPtr o = quoteOf_;
            // Dropping quoteOf_ lets the original go and makes the quote happen once.
            quoteOf_.reset();
            const QString when = o->sentOn_.isValid() ? o->SentOn().toString(Qt::RFC2822Date) : QString();
            QString head;
            // A forward puts the original's sender, date, subject and recipients above its text
            // and takes its HTML unchanged.
            if (forwardQuote_) {
                head = QStringLiteral("\n\n-------- Forwarded Message --------\nFrom: %1\nDate: %2\nSubject: %3\nTo: %4\n\n")
                           .arg(o->from_.address.isEmpty() ? o->SenderName() : QStringLiteral("%1 <%2>").arg(o->SenderName(), o->from_.address),
                                when, o->Subject(), o->To());
                body_ = head + o->Body();
                html_ = o->HTMLBody();
            } else {
                // A reply prefixes every line with "> " under an "On <date>, <sender> wrote:"
                // line, and keeps no HTML. Example: "hi\nok" becomes "> hi\n> ok\n".
                QString quoted;
                const QStringList lines = o->Body().split(QLatin1Char('\n'));
                for (const QString& l : lines)
                    quoted += QStringLiteral("> ") + l + QLatin1Char('\n');
                body_ = QStringLiteral("\n\nOn %1, %2 wrote:\n").arg(when, o->SenderName()) + quoted;
            }
        }
        return;
    }
    mime::Structure s;
    try {
        // On an unreadable file the list is taken as empty, so Attachments does not try again, and
        // the error goes on.
        s = mime::parseStructure(fileBytes());
    } catch (const MailError&) {
        attachmentsLoaded_ = true;
        throw;
    }
    body_ = s.body;
    html_ = s.html;
    meetingRequest_ = s.meetingRequest;
    // Attachments already found by listFile are kept, with their ordinals.
    if (!attachmentsLoaded_)
        takeAttachments(std::static_pointer_cast<MailItem>(shared_from_this()), s);
}

// One parse fills every attachment still unread: reading them one by one would parse the whole
// message again for each.
QList<QByteArray> MailItem::loadAttachmentContents()
{
    bool ok = false;
    const QList<QByteArray> contents = mime::attachmentContents(fileBytes(), &ok);
    // A failed parse fills none; content() then reports the attachment unreadable.
    if (!ok)
        return {};
    for (const AttachmentPtr& a : attachments_.list_) {
        // Only file attachments still unread are filled; added ones are loaded already.
        if (a->loaded_ || a->ordinal_ < 0 || a->ordinal_ >= contents.size())
            continue;
        a->content_ = contents.at(a->ordinal_);
        a->loaded_ = true;
    }
    return contents;
}

int MailItem::Class()
{
    // Order matters: a report stays a report whatever it holds; then come the calendar headers;
    // only a saved multipart message needs its body parsed to find a meeting request inside.
    if (mediaType_ == QLatin1String("multipart") && subType_ == QLatin1String("report"))
        return olReport;
    if (calendarClass_ || (mediaType_ == QLatin1String("text") && subType_ == QLatin1String("calendar") && calendarMethod_ == QLatin1String("request")))
        return olMeetingRequest;
    if (mediaType_ == QLatin1String("multipart") && isSaved()) {
        // listFile may have scanned the structure already; otherwise the body parse sets
        // meetingRequest_.
        if (!structureKnown_) {
            try {
                ensureBody();
            } catch (const MailError&) {
                return olMail;  // unreadable now: still listed as a message
            }
        }
        if (meetingRequest_)
            return olMeetingRequest;
    }
    return olMail;
}

void MailItem::SetSubject(const QString& s)
{
    subject_ = s;
    changed();
}

QString MailItem::Body()
{
    ensureBody();
    // An HTML-only message gives its text form here; body_ itself stays empty, so outgoing() still
    // passes an empty body.
    if (body_.isEmpty() && !html_.isEmpty())
        return mime::htmlToText(html_);
    return body_;
}

void MailItem::SetBody(const QString& text)
{
    ensureBody();
    body_ = text;
    changed();
}

QString MailItem::HTMLBody()
{
    ensureBody();
    return html_;
}

void MailItem::SetHTMLBody(const QString& html)
{
    ensureBody();
    html_ = html;
    changed();
}

QString MailItem::joined(int type) const
{
    // The display names of every recipient of that type, in list order.
    QStringList names;
    for (const RecipientPtr& r : recipients_.list_)
        if (r->Type() == type)
            names.append(r->Name());
    return names.join(QStringLiteral("; "));
}

void MailItem::setKind(int type, const QString& text)
{
    // Every recipient of that type is replaced by those parsed from text, appended after the rest;
    // the other types keep their order.
    recipients_.list_.erase(std::remove_if(recipients_.list_.begin(), recipients_.list_.end(), [type](const RecipientPtr& r) { return r->Type() == type; }),
                            recipients_.list_.end());
    for (const AddressEntry& a : SplitAddressLine(text))
        recipients_.list_.append(std::make_shared<Recipient>(a.Name(), a.Address(), type));
    changed();
}

QString MailItem::ReceivedByName() const
{
    for (const RecipientPtr& r : recipients_.list_)
        if (r->Type() == olTo)
            return r->Name();
    return {};
}

void MailItem::SetImportance(int v)
{
    importance_ = v;
    changed();
}

void MailItem::SetSensitivity(int v)
{
    sensitivity_ = v;
    changed();
}

void MailItem::SetReadReceiptRequested(bool v)
{
    readReceipt_ = v;
    changed();
}

void MailItem::SetDeleteAfterSubmit(bool v)
{
    deleteAfterSubmit_ = v;
    changed();
}

bool MailItem::isComposing() const { return !node_ || node_ == session_->defaultFolder(olFolderDrafts); }

bool MailItem::isInOutbox() const { return node_ && session_->isOutbox(node_); }

void MailItem::SetSendUsingAccount(const QString& name)
{
    sendUsing_ = name.trimmed();
    changed();
}

void MailItem::setSender(const QString& name, const QString& address)
{
    from_ = {name, address};
    changed();
}

namespace {
QString flagsOf(const QString& rel)
{
    // The flags after the ":2," marker of the file name. Example: "cur/17.a:2,RS" gives "RS"; a
    // name without the marker gives none.
    const qsizetype at = rel.indexOf(QStringLiteral(":2,"));
    return at < 0 ? QString() : rel.mid(at + 3);
}
} // namespace

bool MailItem::UnRead() const
{
    // An unsaved message keeps its own flag, which decides the file's S flag once it is written.
    if (!isSaved())
        return unreadUnsaved_;
    // The flags decide, wherever the file lies: another program may leave a seen message in new/.
    return !flagsOf(rel_).contains(QLatin1Char('S'));
}

void MailItem::SetUnRead(bool v)
{
    if (!isSaved()) {
        unreadUnsaved_ = v;
        return;
    }
    // S is taken out and put back only for read, then the flags are sorted into the order maildir
    // names use. Example: "RS" marked unread becomes "R"; "F" marked read becomes "FS".
    QString flags = flagsOf(rel_);
    flags.remove(QLatin1Char('S'));
    if (!v)
        flags += QLatin1Char('S');
    std::sort(flags.begin(), flags.end());
    const QString unique = detail::Session::uniqueOf(node_, rel_);
    // The file is renamed into cur/ under the same unique name; the message is not rewritten or
    // marked changed.
    rel_ = session_->renameFile(node_, rel_, QStringLiteral("cur/") + unique + QStringLiteral(":2,") + flags);
}

mail::Attachments& MailItem::Attachments()
{
    // The attachments come with the body parse; when the file cannot be read the list stays empty
    // and is not tried again.
    if (!attachmentsLoaded_) {
        try {
            ensureBody();
        } catch (const MailError&) {
            attachmentsLoaded_ = true;  // unreadable now: shown without attachments
        }
    }
    return attachments_;
}

MailItemPtr MailItem::Reply()
{
    MailItemPtr r = create(session_);
    // Answers go to the Reply-To addresses when the headers had any, else to the sender; any entry
    // without an address is left out.
    const QList<mime::Address> to = headerReplyTo_.isEmpty() ? (from_.address.isEmpty() && from_.name.isEmpty() ? QList<mime::Address>() : QList<mime::Address>{from_})
                                                             : headerReplyTo_;
    for (const mime::Address& a : to)
        if (!a.address.isEmpty())
            r->recipients_.list_.append(std::make_shared<Recipient>(a.name, a.address, olTo));
    // RE: is added once; a subject already starting with it, in any letter case, is kept.
    r->subject_ = subject_.startsWith(QLatin1String("RE:"), Qt::CaseInsensitive) ? subject_ : QStringLiteral("RE: ") + subject_;
    if (!messageId_.isEmpty())
        r->inReplyTo_ = '<' + messageId_.toUtf8() + '>';
    r->quoteOf_ = std::static_pointer_cast<MailItem>(shared_from_this());
    // bodyLoaded_ false makes the first ensureBody quote quoteOf_ instead of reading a file.
    r->bodyLoaded_ = false;
    r->dirty_ = true;
    return r;
}

MailItemPtr MailItem::Forward()
{
    MailItemPtr f = create(session_);
    // A forward keeps the original's importance, unlike a reply.
    f->subject_ = subject_.startsWith(QLatin1String("FW:"), Qt::CaseInsensitive) ? subject_ : QStringLiteral("FW: ") + subject_;
    f->importance_ = importance_;
    // quoteOf_ and forwardQuote_ are set before attachments are added: each Add calls ensureBody
    // on the forward, which makes the quoted text at the first one.
    f->quoteOf_ = std::static_pointer_cast<MailItem>(shared_from_this());
    f->forwardQuote_ = true;
    f->bodyLoaded_ = false;
    // Reading the original's list may parse its file; each attachment's bytes are copied, so an
    // unreadable one throws here.
    mail::Attachments& mine = Attachments();
    for (int i = 1; i <= mine.Count(); ++i)
        f->attachments_.Add(mine.Item(i));
    f->dirty_ = true;
    return f;
}

mime::OutgoingMessage MailItem::outgoing()
{
    // The body and the complete attachment list are loaded first, as the message is built from
    // them.
    ensureBody();
    Attachments();
    mime::OutgoingMessage m;
    m.from = from_;
    for (const RecipientPtr& r : recipients_.list_) {
        // A recipient whose name is just its address gets no separate name; CC and BCC go to their
        // lists, every other type to To.
        const mime::Address a{r->Name() == r->Address() ? QString() : r->Name(), r->Address()};
        (r->Type() == olCC ? m.cc : r->Type() == olBCC ? m.bcc : m.to).append(a);
    }
    for (const RecipientPtr& r : replyRecipients_.list_)
        m.replyTo.append({r->Name() == r->Address() ? QString() : r->Name(), r->Address()});
    m.subject = subject_;
    m.body = body_;
    m.html = html_;
    m.date = sentOn_;
    m.importance = importance_;
    m.sensitivity = sensitivity_;
    m.readReceipt = readReceipt_;
    m.deleteAfterSubmit = deleteAfterSubmit_;
    m.account = sendUsing_;
    m.messageId = messageId_;
    m.inReplyTo = inReplyTo_;
    if (isSaved()) {
        bool ok = false;
        // A saved message carries the headers mime::preservedHeaders picks from its stored file.
        m.preserved = mime::preservedHeaders(mime::readHeaderBlock(FilePath(), &ok));
    }
    // Every attachment's bytes are read now, from the file when not yet loaded; one that cannot be
    // read throws.
    for (const AttachmentPtr& a : attachments_.list_)
        m.attachments.append({a->FileName(), a->mimeType(), a->content(), {}, {}});
    return m;
}

QByteArray MailItem::MimeContent()
{
    // A saved message unchanged since is its file, byte for byte; anything else is built from its
    // fields.
    if (isSaved() && !dirty_)
        return fileBytes();
    return mime::buildMessage(outgoing());
}

void MailItem::writeInto(const NodePtr& node)
{
    const QByteArray bytes = MimeContent();
    // Once in a folder the item reads its attachments from its own file.
    rel_ = session_->writeNewFile(node, bytes, unreadUnsaved_ ? QString() : QStringLiteral("S"));
    node_ = node;
    dirty_ = false;
    // Only the header block is parsed for the Message-ID and Date the built message got. Example:
    // "A: b\n\nbody" has "\n\n" at 4, so its first 5 bytes are parsed; with no blank line, nothing
    // is.
    const mime::HeaderSummary h = mime::parseHeaders(bytes.left(bytes.indexOf("\n\n") + 1));
    messageId_ = h.messageId;
    // Times already set are kept.
    if (!sentOn_.isValid())
        sentOn_ = h.date;
    if (!receivedTime_.isValid())
        receivedTime_ = h.date;
}

void MailItem::Save()
{
    if (!isSaved()) {
        // A first save writes into Drafts and tells the host with no former id.
        writeInto(session_->defaultFolder(olFolderDrafts));
        tellChanged(QString());
        return;
    }
    if (!dirty_)
        return;
    const QByteArray bytes = mime::buildMessage(outgoing());
    // The file is replaced under the same name, so the id stays and is given as both the former
    // and the new one.
    session_->replaceFile(node_, rel_, bytes);
    dirty_ = false;
    tellChanged(EntryID());
}

void MailItem::tellChanged(const QString& formerId) const
{
    // Items outside any folder are never reported.
    if (Hooks().itemChanged && node_)
        Hooks().itemChanged(node_->id, EntryID(), formerId);
}

MailItemPtr MailItem::Copy()
{
    // An unsaved message is copied field by field into another unsaved one; Message-ID, times and
    // In-Reply-To are not carried over.
    if (!isSaved()) {
        MailItemPtr c = create(session_);
        // Completing the body first also makes a reply's or forward's quoted text before it is
        // copied.
        ensureBody();
        c->from_ = from_;
        c->subject_ = subject_;
        c->body_ = body_;
        c->html_ = html_;
        c->importance_ = importance_;
        c->sensitivity_ = sensitivity_;
        c->readReceipt_ = readReceipt_;
        c->deleteAfterSubmit_ = deleteAfterSubmit_;
        c->sendUsing_ = sendUsing_;
        // Recipients are new objects, so editing the copy's leaves these alone; attachments are
        // copied with their bytes.
        for (const RecipientPtr& r : recipients_.list_)
            c->recipients_.list_.append(std::make_shared<Recipient>(*r));
        for (const RecipientPtr& r : replyRecipients_.list_)
            c->replyRecipients_.list_.append(std::make_shared<Recipient>(*r));
        for (const AttachmentPtr& a : Attachments().list_)
            c->attachments_.Add(a);
        c->dirty_ = true;
        return c;
    }
    // A saved message is copied as a new file in its own folder.
    return copyInto(node_);
}

MailItemPtr MailItem::Copy(const FolderPtr& dest)
{
    // Checked before anything is made, saved or not.
    checkDestination(dest);
    if (!isSaved()) {
        MailItemPtr c = Copy();
        c->Move(dest);
        return c;
    }
    return copyInto(dest->node());
}

MailItemPtr MailItem::copyInto(const NodePtr& node)
{
    const QByteArray bytes = MimeContent();
    const QString flags = flagsOf(rel_);
    // The copy keeps the original's flags and lands in new/ when the original is there, else in
    // cur/.
    const QString rel = session_->writeNewFile(node, bytes, flags, rel_.startsWith(QLatin1String("new/")) ? QStringLiteral("new") : QStringLiteral("cur"));
    // Read back from its new file, so the copy has its own name and id; MailError when that fails.
    MailItemPtr c = fromFile(session_, node, rel);
    if (!c)
        throw MailError(QStringLiteral("The copy could not be read."));
    return c;
}

namespace {
const QString kBeingSent = QString::fromLatin1(send::kBeingSentText);
} // namespace

std::optional<send::Account> MailItem::checkSendable(const QList<send::Account>& accounts) const
{
    std::optional<send::Account> account;
    // A named account must exist; without a name, the default account, which may be none.
    if (!sendUsing_.isEmpty()) {
        account = send::FindAccount(accounts, sendUsing_);
        if (!account)
            throw MailError(QStringLiteral("There is no mail account \"%1\".").arg(sendUsing_));
    } else {
        account = send::DefaultAccount(accounts);
    }
    bool anyRecipient = false;
    // Each recipient must have a sendable address, and at least one recipient is needed.
    for (const RecipientPtr& r : recipients_.list_) {
        // Named by the address, not the display name: the fault is in the address.
        if (!send::IsSendableAddress(r->Address()))
            throw MailError(
                QStringLiteral("\"%1\" is not an e-mail address.").arg(send::ShowHiddenCharacters(r->Address())));
        anyRecipient = true;
    }
    if (!anyRecipient)
        throw MailError(QStringLiteral("The message has no recipients."));
    return account;
}

mime::OutgoingMessage MailItem::messageToSend(const std::optional<send::Account>& account)
{
    mime::OutgoingMessage m = outgoing();
    // The account's address signs the message when it has one; else the message's own From stays,
    // and with no address there either, From is left empty.
    if (account && !account->address.isEmpty())
        m.from = {account->displayName, account->address};
    else if (from_.address.isEmpty())
        m.from = {};  // no usable account yet: the account that sends it signs it
    // Account name and id travel with the message; the date is now; Message-ID and kept headers
    // are cleared, so nothing of an earlier stored copy's identity goes out.
    m.account = account ? account->name : QString();
    m.accountId = account ? account->id : QString();
    m.date = QDateTime::currentDateTime();
    m.messageId.clear();
    m.preserved.clear();
    return m;
}

QStringList MailItem::recipientAddresses() const
{
    QStringList out;
    for (const RecipientPtr& r : recipients_.list_)
        out << r->Address();
    return out;
}

QString MailItem::sendProblem(const QByteArray& bytes, const QStringList& addresses)
{
    // The spooler's own reading of the message: a recipient it would refuse is refused now. The
    // header block alone says who gets it.
    const qsizetype end = bytes.indexOf("\n\n");
    // With no blank line the whole message counts as headers; otherwise the block up to and
    // including the blank line.
    const send::Outgoing wire = send::PrepareOutgoing(end < 0 ? bytes : bytes.left(end + 2));
    QSet<QString> readable;
    for (const QString& a : wire.recipients)
        readable.insert(send::AddressKey(a));
    // Addresses are compared by AddressKey on both sides; the first listed address missing from
    // what the spooler would send to is named, else the spooler's own problem, empty when there is
    // none.
    for (const QString& a : addresses)
        if (!readable.contains(send::AddressKey(a)))
            return QStringLiteral("\"%1\" is not an e-mail address.").arg(send::ShowHiddenCharacters(a));
    return wire.problem;
}

void MailItem::queuedAt(const QString& path, const mime::Address& from, const mime::HeaderSummary& h)
{
    // The item now stands for the queued file in the Outbox's cur/, with the From, Message-ID and
    // date it was queued with.
    node_ = session_->defaultFolder(olFolderOutbox);
    rel_ = QStringLiteral("cur/") + QFileInfo(path).fileName();
    dirty_ = false;
    from_ = from;
    messageId_ = h.messageId;
    sentOn_ = h.date;
    receivedTime_ = h.date;
}

void MailItem::Send() { submit(true); }

void MailItem::submit(bool newTally)
{
    // Loaded before any check, as the message to queue is built from them.
    ensureBody();
    Attachments();
    const NodePtr outbox = session_->defaultFolder(olFolderOutbox);
    const bool inOutbox = node_ == outbox;
    const std::shared_ptr<send::OutboxQueue> queue = session_->outboxQueue();
    // Only a message in the Outbox has a queue entry; unique is empty otherwise.
    const QString unique = inOutbox ? detail::Session::uniqueOf(node_, rel_) : QString();
    // A message being sent is refused with QueueRefusal, one the server has taken with MailError;
    // any other state lets submit go on.
    const auto refuseFor = [](send::QueueState state) {
        if (state == send::QueueState::Sending)
            throw QueueRefusal(kBeingSent);
        if (state == send::QueueState::Delivered)
            throw MailError(QStringLiteral("This message has been sent already."));
    };
    // Being sent, or taken by the server already: neither sent again nor written afresh.
    const send::QueueStatus st = inOutbox ? queue->status(unique) : send::QueueStatus{};
    refuseFor(st.state);
    const QList<send::Account> accounts = send::LoadAccounts();
    // Queued through an account that is gone, or whose name is another identity's now: it goes
    // through the default account, written afresh with that account's From line. One renamed
    // since goes through it, by the name it has now.
    bool accountGone = false;
    if (inOutbox && !sendUsing_.isEmpty()) {
        bool ok = false;
        // The queued file's headers give the account it was queued for, with its id and sender.
        const send::Outgoing queued = send::PrepareOutgoing(mime::readHeaderBlock(FilePath(), &ok));
        // Another account chosen since it was queued is found by its name.
        const std::optional<send::Account> own = queued.account.compare(sendUsing_, Qt::CaseInsensitive) == 0
                                                     ? send::QueuedAccount(accounts, sendUsing_, queued.accountId, queued.sender)
                                                     : send::FindAccount(accounts, sendUsing_);
        // The account found lends its current name; with none, the default account takes over and
        // the message is written afresh for it. With neither, sendUsing_ stays for checkSendable
        // to judge.
        if (own)
            sendUsing_ = own->name;
        else if (const std::optional<send::Account> other = send::DefaultAccount(accounts)) {
            sendUsing_ = other->name;
            accountGone = true;
        }
    }
    // What would make the message undeliverable is said now, before anything is queued.
    const std::optional<send::Account> account = checkSendable(accounts);

    // Waiting in the Outbox unchanged: the user asks for another try, now.
    if (inOutbox && !dirty_ && !accountGone) {
        // Queued already: it is put back in line. An Outbox file the queue does not know falls
        // through and is queued as new.
        if (st.state != send::QueueState::NotQueued) {
            QString error;
            // A refusal with a reason is passed on as it is; one without is explained by the state
            // the message has now.
            if (!queue->requeue(unique, &error)) {
                if (!error.isEmpty())
                    throw QueueRefusal(error);
                // No reason: its transfer began meanwhile, or has ended and it has left the queue.
                const send::QueueState now = queue->status(unique).state;
                refuseFor(now);
                if (now == send::QueueState::NotQueued)
                    throw MailError(QStringLiteral("This message is no longer in the Outbox."));
                throw QueueRefusal(kBeingSent);
            }
            tellChanged(EntryID());    // its mark in the Outbox's list
            // With no spooler, after Quit, the message simply waits in the queue.
            if (send::Spooler* s = session_->spooler()) {
                if (newTally)
                    s->newTally();
                s->deliver(true);
            }
            return;
        }
        // A file put there by other means goes out only as the user's own message, written afresh.
    }

    // Built with the chosen account and checked as the spooler would read it, before the queue is
    // touched.
    const mime::OutgoingMessage m = messageToSend(account);
    const QByteArray bytes = mime::buildMessage(m);
    if (const QString problem = sendProblem(bytes, recipientAddresses()); !problem.isEmpty())
        throw MailError(problem);

    // A waiting message that is replaced is kept off the spooler first, so that it never goes too.
    if (QString why; inOutbox && !queue->hold(unique, &why))
        throw QueueRefusal(why.isEmpty() ? kBeingSent : why);
    QString error;
    // Edited in the Outbox: whoever the server took it for already is not sent it again.
    const QString path = queue->enqueue(bytes, &error, inOutbox ? unique : QString());
    if (path.isEmpty()) {
        if (inOutbox)
            queue->release(unique);
        throw MailError(QStringLiteral("The message could not be put in the Outbox: %1").arg(error));
    }

    // Sent from Drafts or changed in the Outbox: the earlier file goes.
    if (node_ && (inOutbox || node_ == session_->defaultFolder(olFolderDrafts))) {
        // The earlier file in Drafts or the Outbox goes once the new one is queued, and the queue
        // forgets the old name.
        try {
            session_->removeFile(node_, rel_);
        } catch (const MailError&) {
            // Already gone.
        }
        if (inOutbox)
            queue->forget(unique);
    }
    // Taken before queuedAt changes the folder and file name the id is made from.
    const QString formerId = inOutbox ? EntryID() : QString();
    queuedAt(path, m.from, mime::parseHeaders(bytes.left(bytes.indexOf("\n\n") + 1)));
    if (inOutbox)
        tellChanged(formerId);
    // newTally goes first when Send asks for it; then the spooler is woken for the new file.
    if (send::Spooler* s = session_->spooler()) {
        if (newTally)
            s->newTally();
        s->deliver();
    }
}

send::QueueStatus MailItem::SendingStatus()
{
    // Outside the Outbox: the default status.
    if (!node_ || !session_->isOutbox(node_))
        return {};
    return session_->outboxQueue()->status(detail::Session::uniqueOf(node_, rel_));
}

bool MailItem::HoldSending(QString* why)
{
    // A message outside the Outbox needs no hold.
    if (!node_ || !session_->isOutbox(node_))
        return true;
    const QString unique = detail::Session::uniqueOf(node_, rel_);
    if (QString refused; !session_->outboxQueue()->hold(unique, &refused)) {
        // why gets the queue's reason, or the being-sent text when it gave none.
        if (why)
            *why = refused.isEmpty() ? kBeingSent : refused;
        return false;
    }
    ReleaseSending();
    // Remembered so that ReleaseSending and the destructor let go of the hold.
    heldUnique_ = unique;
    return true;
}

// A message dropped while held lets its queue entry go.
MailItem::~MailItem() { ReleaseSending(); }

void MailItem::ReleaseSending()
{
    // Nothing held: a second call does nothing.
    if (heldUnique_.isEmpty())
        return;
    session_->outboxQueue()->release(heldUnique_);
    heldUnique_.clear();
}

void MailItem::Display(bool modal)
{
    // Showing and printing need the host's callbacks; without them MailError.
    if (!Hooks().display)
        throw MailError(QStringLiteral("Messages cannot be shown."));
    Hooks().display(std::static_pointer_cast<MailItem>(shared_from_this()), modal);
}

void MailItem::PrintOut()
{
    if (!Hooks().printOut)
        throw MailError(QStringLiteral("Printing is not available."));
    Hooks().printOut(std::static_pointer_cast<MailItem>(shared_from_this()));
}

InspectorPtr MailItem::GetInspector()
{
    // One inspector per message, made on first request; it holds the message weakly, so the two do
    // not keep each other alive.
    if (!inspector_)
        inspector_ = std::make_shared<Inspector>(std::static_pointer_cast<MailItem>(shared_from_this()));
    return inspector_;
}

} // namespace mail
