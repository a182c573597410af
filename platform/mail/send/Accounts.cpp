/*
 * Reads and writes the accounts file as INI-style text, one bracketed section per account, and
 * picks the account a queued message goes through. LoadAccounts trims each line, opens or reopens
 * an account at each section header and passes each key=value pair to setKey. SaveAccounts checks
 * the names, then writes every account back through oneLine and quotedIfNeeded so that the text
 * reads back as written, and replaces the file through a temporary one. FindAccount,
 * DefaultAccount and QueuedAccount search a loaded list, and IsAccountMissingText recognizes the
 * sentences QueuedAccount puts in *why.
 */
#include "platform/mail/send/Accounts.h"

#include <QFile>
#include <QUuid>
#include <cstdio>
#include <unistd.h>

#include "platform/mail/send/Outgoing.h"
#include "platform/ui/DataFolder.h"

namespace mail::send {

namespace {

// Only the six listed words count, after trimming and lowering case. Anything else, empty
// included, gives fallback: "SendReceive=maybe" keeps sending on, and "Default=maybe" leaves the
// account not default.
bool parseBool(const QString& v, bool fallback)
{
    const QString s = v.trimmed().toLower();
    if (s == QLatin1String("true") || s == QLatin1String("yes") || s == QLatin1String("1"))
        return true;
    if (s == QLatin1String("false") || s == QLatin1String("no") || s == QLatin1String("0"))
        return false;
    return fallback;
}

// A password's blanks at either end are part of it, and lines are read trimmed: such a value
// is written between double quotes, and one pair of quotes around a value is taken off.
bool wrappedInQuotes(const QString& v)
{
    // At least two characters, so a lone double quote is a value of its own and not an empty
    // quoted one.
    return v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'));
}

QString unquoted(const QString& v) { return wrappedInQuotes(v) ? v.mid(1, v.size() - 2) : v; }

QString quotedIfNeeded(const QString& v)
{
    // A value already wrapped in quotes is quoted again so that reading takes off only the added
    // pair: the password "x" (quotes included) is written ""x"" and read back as "x". A password "
    // pw" is written " pw" with its quotes.
    return v != v.trimmed() || wrappedInQuotes(v) ? QLatin1Char('"') + v + QLatin1Char('"') : v;
}

// Keys match without letter case, and unknown keys are ignored. A repeated key overwrites the
// earlier value, except FormerName, which adds to the list and skips empty values and names
// already listed in any case. Only Password is unquoted, and any StartTLS value other than
// "required" clears requireStartTls.
void setKey(Account& a, const QString& key, const QString& value)
{
    const QString k = key.toLower();
    if (k == QLatin1String("id"))
        a.id = value;
    else if (k == QLatin1String("displayname"))
        a.displayName = value;
    else if (k == QLatin1String("address"))
        a.address = value;
    else if (k == QLatin1String("transport"))
        a.transport = value;
    else if (k == QLatin1String("user"))
        a.user = value;
    else if (k == QLatin1String("password"))
        a.password = unquoted(value);
    else if (k == QLatin1String("passwordcommand"))
        a.passwordCommand = value;
    else if (k == QLatin1String("starttls"))
        a.requireStartTls = value.trimmed().compare(QLatin1String("required"), Qt::CaseInsensitive) == 0;
    else if (k == QLatin1String("serverkey"))
        a.serverKey = value;
    else if (k == QLatin1String("receivecommand"))
        a.receiveCommand = value;
    else if (k == QLatin1String("sendreceive"))
        a.sendReceive = parseBool(value, true);
    else if (k == QLatin1String("default"))
        a.isDefault = parseBool(value, false);
    else if (k == QLatin1String("formername") && !value.isEmpty() && !a.formerNames.contains(value, Qt::CaseInsensitive))
        a.formerNames << value;
}

// Values are kept on one line: a line break would start a new key.
QString oneLine(const QString& v)
{
    // Each CR and each LF becomes one blank, so "a\r\nb" is written "a  b".
    QString s = v;
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

} // namespace

bool Account::isSmtp() const
{
    // Case and blanks around the value are ignored: any other transport, such as a command, is not
    // SMTP.
    const QString t = transport.trimmed().toLower();
    return t.startsWith(QLatin1String("smtp://")) || t.startsWith(QLatin1String("smtps://"));
}

QString Account::problem() const
{
    // The first problem found is the one returned. An empty server key is no problem, and only a
    // non-empty one must have the right form.
    if (address.trimmed().isEmpty())
        return QStringLiteral("The account \"%1\" has no e-mail address.").arg(name);
    if (transport.trimmed().isEmpty())
        return QStringLiteral("The account \"%1\" has no way to send (no server or command).").arg(name);
    if (!serverKey.isEmpty() && !IsServerKey(serverKey))
        return QStringLiteral("The server key of the account \"%1\" (%2) is not one: accounts.ini writes it as "
                              "ServerKey=sha256// and the base64 of 32 bytes. Accept the server's key again in Setup > Mail Accounts.")
            .arg(name, serverKey);
    return {};
}

bool IsServerKey(const QString& key)
{
    static const QLatin1String prefix("sha256//");
    // 32 bytes take 44 base64 characters, the last one padding, so any other length or ending is
    // refused before decoding. Decoding then refuses any character outside base64.
    if (!key.startsWith(prefix) || key.size() != prefix.size() + 44 || !key.endsWith(QLatin1Char('=')))
        return false;
    const QByteArray b64 = key.mid(prefix.size()).toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 32;
}

QString AccountsFile() { return ui::DataPath(QStringLiteral("accounts.ini")); }

QList<Account> LoadAccounts(const QString& file)
{
    QList<Account> out;
    QFile f(file);
    // A file that is missing or cannot be opened gives no accounts and no error.
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QString text = QString::fromUtf8(f.readAll());
    Account* current = nullptr;
    // Lines split at LF only: the CR of a CRLF ending goes with the trimming below.
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // A comment must start the line: a ';' or '#' after a value stays part of that value.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = line.mid(1, line.size() - 2).trimmed();
            // A header "[]" leaves no current account, so the keys after it up to the next header
            // are dropped.
            current = nullptr;
            if (name.isEmpty())
                continue;
            // A repeated section adds to the account it names (names are matched without case).
            for (Account& a : out)
                if (a.name.compare(name, Qt::CaseInsensitive) == 0)
                    current = &a;
            if (!current) {
                out.append(Account{});
                current = &out.last();
                current->name = name;
            }
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Keys before any section, lines without '=', and lines whose '=' comes first are skipped.
        // Only the first '=' splits, so a value such as a base64 server key keeps its own '='
        // signs.
        if (!current || eq <= 0)
            continue;
        setKey(*current, line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    // A section copied by hand is another account: it gets an id of its own when next saved.
    QStringList ids;
    // The first account with an id keeps it, and a later one with the same id, case ignored, is
    // left with an empty id. Empty ids are never recorded.
    for (Account& a : out) {
        if (ids.contains(a.id, Qt::CaseInsensitive))
            a.id.clear();
        else if (!a.id.isEmpty())
            ids << a.id;
    }
    return out;
}

bool SaveAccounts(const QList<Account>& accounts, const QString& file, QString* error)
{
    // A nameless or repeated account would not read back as written.
    QStringList names;
    // Names are checked in the form the section headers get, and all of them before anything is
    // written, so a refused list leaves the file as it was.
    for (const Account& a : accounts) {
        const QString name = oneLine(a.name).trimmed();
        if (name.isEmpty() || names.contains(name, Qt::CaseInsensitive)) {
            if (error)
                *error = name.isEmpty() ? QStringLiteral("An account needs a name.")
                                        : QStringLiteral("There is already an account \"%1\".").arg(name);
            return false;
        }
        names << name;
    }
    QString text;
    QStringList claimed;    // former names, each kept by the first account that claims it
    QStringList ids;        // an account copied in memory is another one
    for (const Account& a : accounts) {
        // A blank line between sections, and none before the first.
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QStringLiteral("[%1]\n").arg(oneLine(a.name).trimmed());
        // Empty values are left out, so they read back as the defaults. An empty password stays
        // empty after quotedIfNeeded and is not written, while SendReceive and Default are always
        // written.
        auto put = [&](const char* key, const QString& v) {
            if (!v.isEmpty())
                text += QLatin1String(key) + QLatin1Char('=') + oneLine(v) + QLatin1Char('\n');
        };
        QString id = oneLine(a.id).trimmed();
        // An empty or repeated id gets a new UUID in the file only: the accounts passed in keep
        // their old id until the file is loaded again.
        if (id.isEmpty() || ids.contains(id, Qt::CaseInsensitive))
            id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ids << id;
        put("Id", id);
        put("DisplayName", a.displayName);
        put("Address", a.address);
        put("Transport", a.transport);
        put("User", a.user);
        put("Password", quotedIfNeeded(a.password));
        put("PasswordCommand", a.passwordCommand);
        if (a.requireStartTls)
            put("StartTLS", QStringLiteral("required"));
        put("ServerKey", a.serverKey);
        put("ReceiveCommand", a.receiveCommand);
        put("SendReceive", a.sendReceive ? QStringLiteral("true") : QStringLiteral("false"));
        put("Default", a.isDefault ? QStringLiteral("true") : QStringLiteral("false"));
        // A name another account has now stays: its messages are told apart by their sender.
        for (const QString& former : a.formerNames) {
            const QString f = oneLine(former).trimmed();
            // A former name equal to the account's own name, or already written for an earlier
            // account, is skipped, so each name reads back as belonging to one account only.
            if (f.isEmpty() || f.compare(oneLine(a.name).trimmed(), Qt::CaseInsensitive) == 0 || claimed.contains(f, Qt::CaseInsensitive))
                continue;
            claimed << f;
            put("FormerName", f);
        }
    }
    // It holds passwords: owner only from the first byte on, and replaced in one rename.
    const QString tmp = file + QStringLiteral(".new");
    // Removes a temporary file left by an earlier failed save: NewOnly below then fails if one
    // appears in between, and the file gets owner-only rights as it is created.
    QFile::remove(tmp);
    QFile f(tmp);
    const QByteArray bytes = text.toUtf8();
    // A short write, a failed flush or a failed fsync each count as failure, so the bytes are on
    // disk before the rename.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || f.write(bytes) != bytes.size() || !f.flush() || ::fsync(f.handle()) != 0) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(file, f.errorString());
        f.close();
        QFile::remove(tmp);
        return false;
    }
    f.close();
    // rename replaces the target in one step. On failure the temporary file is removed and the old
    // file stays in place.
    if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(file).constData()) != 0) {
        if (error)
            *error = QStringLiteral("Cannot replace %1").arg(file);
        QFile::remove(tmp);
        return false;
    }
    return true;
}

QStringList AccountNames(const QString& file)
{
    QStringList names;
    // Reads the file anew on every call.
    for (const Account& a : LoadAccounts(file))
        names << a.name;
    return names;
}

std::optional<Account> FindAccount(const QList<Account>& accounts, const QString& name)
{
    // All current names are searched before any former name, so an account's present name wins
    // over a name another account had before.
    for (const Account& a : accounts)
        if (a.name.compare(name, Qt::CaseInsensitive) == 0)
            return a;
    for (const Account& a : accounts)
        if (a.formerNames.contains(name, Qt::CaseInsensitive))
            return a;
    return std::nullopt;
}

std::optional<Account> DefaultAccount(const QList<Account>& accounts)
{
    // With several accounts marked default, the first in file order wins. An empty list gives
    // none.
    for (const Account& a : accounts)
        if (a.isDefault)
            return a;
    if (!accounts.isEmpty())
        return accounts.first();
    return std::nullopt;
}

std::optional<Account> QueuedAccount(const QList<Account>& accounts, const QString& name, const QString& id,
                                     const QString& sender, QString* why)
{
    // The account, by whichever road it is found, still sends as the message's sender: one that
    // sends from another address now never sends it.
    const QString key = sender.isEmpty() ? QString() : AddressKey(sender);
    // With no sender, every account counts as sending as it.
    const auto sameSender = [&](const Account& a) { return key.isEmpty() || AddressKey(a.address) == key; };
    if (!id.isEmpty())
        for (const Account& a : accounts)
            if (a.id.compare(id, Qt::CaseInsensitive) == 0) {
                if (sameSender(a))
                    return a;
                if (why)
                    *why = QStringLiteral("The mail account \"%1\" sends as %2 now, and this message is from %3.").arg(a.name, a.address, sender);
                return std::nullopt;
            }
    if (name.isEmpty()) {
        // A message that names no account goes through the default one, without the sender check.
        if (std::optional<Account> a = DefaultAccount(accounts))
            return a;
        if (why)
            *why = QString::fromLatin1(kNoAccountText);
        return std::nullopt;
    }
    // An account of that name (then one that had it) that still sends as the message's sender.
    // Queued by an older version, a message names its account by name alone: a name can pass to
    // an unrelated account, and the sender tells the two apart.
    const Account* other = nullptr;
    // Two passes, current names first, then former names. other keeps the first match that sends
    // from another address, for the reason below.
    for (const bool former : {false, true})
        for (const Account& a : accounts) {
            if (former ? !a.formerNames.contains(name, Qt::CaseInsensitive) : a.name.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            if (sameSender(a))
                return a;
            if (!other)
                other = &a;
        }
    if (why) {
        if (!other)
            *why = QStringLiteral("There is no mail account \"%1\" any more.").arg(name);
        else if (other->name.compare(name, Qt::CaseInsensitive) == 0)
            *why = QStringLiteral("The mail account \"%1\" is another one now: it sends as %2, and this message is from %3.")
                       .arg(other->name, other->address, sender);
        else
            *why = QStringLiteral("The mail account \"%1\", now \"%2\", sends as %3, and this message is from %4.")
                       .arg(name, other->name, other->address, sender);
    }
    return std::nullopt;
}

bool IsAccountMissingText(const QString& answer)
{
    // Matches the shapes of QueuedAccount's sentences, not their exact words, since they hold
    // account names and addresses. A sentence about another account's address is known by "sends
    // as " and ", and this message is from ".
    if (answer == QLatin1String(kNoAccountText))
        return true;
    if (answer.startsWith(QLatin1String("There is no mail account \"")))
        return answer.endsWith(QLatin1String("\" any more."));
    return answer.startsWith(QLatin1String("The mail account \"")) && answer.contains(QLatin1String("sends as "))
           && answer.endsWith(QLatin1Char('.')) && answer.contains(QLatin1String(", and this message is from "));
}

} // namespace mail::send
