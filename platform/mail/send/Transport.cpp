#include "platform/mail/send/Transport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QUrl>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/mail/send/Outgoing.h"

namespace mail::send {

namespace {

constexpr int kExTempFail = 75;    // sysexits: "try again later"
constexpr int kShCannotRun = 126;
constexpr int kShNotFound = 127;

void initCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Waits for a process in short steps so that an abort kills it promptly.
// Returns false (after killing it) on timeout or abort.
bool waitFinished(QProcess& p, int timeoutMs, const TransferAbort* abort)
{
    QElapsedTimer t;
    t.start();
    while (!p.waitForFinished(100)) {
        if (p.state() == QProcess::NotRunning)
            return true;
        if ((abort && abort->aborted()) || t.elapsed() > timeoutMs) {
            p.kill();
            p.waitForFinished(5000);
            return false;
        }
    }
    return true;
}

// The process has read all that was written to it, and its input is closed.
bool inputTaken(const QProcess& p) { return p.bytesToWrite() == 0; }

QByteArray toLf(const QByteArray& wire)
{
    QByteArray out = wire;
    out.replace("\r\n", "\n");
    return out;
}

// A pin no key hashes to: libcurl then tells the key the server showed, and refuses it.
const char kNoKey[] = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
const QByteArray kKeyHash = QByteArrayLiteral("public key hash: sha256//");

// The key libcurl said the server showed, in its verbose words; empty when they do not say it.
QString shownKey(const char* data, size_t size)
{
    const QByteArray text(data, qsizetype(size));
    const qsizetype at = text.indexOf(kKeyHash);
    if (at < 0)
        return {};
    return QString::fromLatin1(text.mid(at + kKeyHash.size() - 8).trimmed());
}

bool isSmtps(const QString& url) { return url.trimmed().startsWith(QLatin1String("smtps://"), Qt::CaseInsensitive); }

QUrl serverUrl(const Account& account) { return QUrl(account.transport.trimmed()); }

// The local address a connection to host:port leaves from, without sending anything; empty
// when the host cannot be found.
QString localAddressTowards(const QString& host, int port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const QByteArray name = host.contains(QLatin1Char(':')) ? host.toLatin1() : QUrl::toAce(host);    // an IPv6 address as it is
    if (name.isEmpty() || ::getaddrinfo(name.constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return {};
    QString out;
    for (const addrinfo* a = found; a && out.isEmpty(); a = a->ai_next) {
        const int fd = ::socket(a->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        sockaddr_storage local{};
        socklen_t len = sizeof local;
        char text[INET6_ADDRSTRLEN] = {};
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
            if (local.ss_family == AF_INET && ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, text, sizeof text))
                out = QString::fromLatin1(text);
            else if (local.ss_family == AF_INET6
                     && ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, text, sizeof text))
                out = QStringLiteral("IPv6:") + QString::fromLatin1(text);
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return out;
}

// The account's URL with what EHLO is to say.
QString urlWithEhlo(const Account& account)
{
    const QString url = account.transport.trimmed();
    QString name = EhloName(MachineName(), {});
    if (name.isEmpty()) {
        const QUrl u(url);
        name = EhloName({}, localAddressTowards(u.host(), u.port(isSmtps(url) ? 465 : 25)));
    }
    return WithEhloName(url, name);
}

// A socket libcurl opens, known to the abort (user data) so that it can shut it.
curl_socket_t openAbortable(void* user, curlsocktype, curl_sockaddr* a)
{
    auto* abort = static_cast<TransferAbort*>(user);
    if (abort->aborted())
        return CURL_SOCKET_BAD;
    const curl_socket_t fd = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
    if (fd != CURL_SOCKET_BAD)
        abort->addSocket(fd);
    return fd;
}

int closeAbortable(void* user, curl_socket_t fd)
{
    static_cast<TransferAbort*>(user)->removeSocket(fd);
    return ::close(fd);
}

void makeAbortable(CURL* curl, TransferAbort* abort)
{
    // The progress check does not run while curl waits for a reply; the sockets are known so
    // that an abort can shut them.
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &openAbortable);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, abort);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &closeAbortable);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, abort);
}

// One connection that sends nothing: as far as the TLS handshake, its certificate checked or not
// (verify), pinned to a key none has so that libcurl tells the key it was shown and goes no
// further.
struct Probe {
    CURLcode rc = CURLE_OK;
    QString key;
    QString error;    // libcurl's words
};

int probeDebug(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    if (type == CURLINFO_TEXT)
        if (const QString key = shownKey(data, size); !key.isEmpty())
            *static_cast<QString*>(user) = key;
    return 0;
}

Probe probe(const Account& account, bool verify, TransferAbort* abort, int timeoutSeconds)
{
    initCurl();
    Probe p;
    CURL* c = curl_easy_init();
    if (!c) {
        p.rc = CURLE_FAILED_INIT;
        return p;
    }
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, urlWithEhlo(account).toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    if (!isSmtps(account.transport))
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    curl_easy_setopt(c, CURLOPT_PINNEDPUBLICKEY, kNoKey);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(std::max(1, std::min(30, timeoutSeconds))));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, long(std::max(1, timeoutSeconds)));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &probeDebug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &p.key);
    if (abort)
        makeAbortable(c, abort);
    p.rc = curl_easy_perform(c);
    p.error = QString::fromUtf8(errbuf).trimmed();
    if (p.error.isEmpty())
        p.error = QString::fromUtf8(curl_easy_strerror(p.rc));
    curl_easy_cleanup(c);
    if (p.rc != CURLE_SSL_PINNEDPUBKEYNOTMATCH)
        p.key.clear();
    return p;
}

// The user quit while the server had the whole message and had not answered: it may have it.
QString quitAfterText()
{
    return QStringLiteral("Sending was broken off when the program was quit, after the whole message had gone to the server and "
                          "before it answered, so the server may have received it. It will not be sent again by itself: check "
                          "with its recipients before you send it again.");
}

class SmtpTransport final : public Transport {
public:
    SmtpTransport(const Account& account, TransferAbort* abort, int timeoutSeconds)
        : m_account(account), m_abort(abort), m_timeout(std::max(1, timeoutSeconds))
    {
        initCurl();
        m_curl = curl_easy_init();
    }
    ~SmtpTransport() override
    {
        if (m_curl)
            curl_easy_cleanup(m_curl);    // says QUIT on a live connection
        curl_slist_free_all(m_rcpts);
    }

    SendResult send(const QString& from, const QStringList& recipients, const QByteArray& wire,
                    const EndOfData& endOfData) override
    {
        if (!m_curl)
            return beforeMessage({RecipientState::Deferred, QStringLiteral("Cannot start the mail transfer."), {}, true});
        if (!m_configured) {
            QString why;
            if (!configure(&why))
                return beforeMessage({RecipientState::Deferred, why, {}, true});
            m_configured = true;
        }
        m_from = "<" + from.toUtf8() + ">";
        curl_easy_setopt(m_curl, CURLOPT_MAIL_FROM, m_from.constData());
        curl_slist_free_all(m_rcpts);
        m_rcpts = nullptr;
        for (const QString& r : recipients)
            m_rcpts = curl_slist_append(m_rcpts, ("<" + r.toUtf8() + ">").constData());
        curl_easy_setopt(m_curl, CURLOPT_MAIL_RCPT, m_rcpts);
        m_data = &wire;
        m_pos = 0;
        m_endOfData = &endOfData;
        curl_easy_setopt(m_curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(wire.size()));
        m_partial.clear();
        m_lastReply.clear();
        m_refusal.clear();
        m_refusalTo = Command::Other;
        m_shownKey.clear();
        m_refused.clear();
        m_command = Command::Other;
        m_rcptsSent = 0;
        m_mailSent = false;
        m_authSent = false;
        m_dataOpen = false;
        m_dataAnswered = false;
        m_errbuf[0] = 0;

        const CURLcode rc = curl_easy_perform(m_curl);
        m_data = nullptr;
        m_endOfData = nullptr;
        if (rc == CURLE_OPERATION_TIMEDOUT)
            dropConnection();
        if (rc == CURLE_OK)
            return {RecipientState::Accepted, QString::fromUtf8(m_lastReply), m_refused, false};
        SendResult r = classify(rc, recipients.size(), handedOver(rc, wire.size()));
        return m_mailSent ? r : beforeMessage(r);
    }

private:
    // A server that fell silent is given up: libcurl would keep its connection and, at the end,
    // wait as long again for an answer to QUIT. A shut socket fails that QUIT at once, and is
    // never taken for a live connection by the next transfer.
    void dropConnection()
    {
        curl_socket_t fd = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(m_curl, CURLINFO_ACTIVESOCKET, &fd) == CURLE_OK && fd != CURL_SOCKET_BAD)
            ::shutdown(fd, SHUT_RDWR);
    }

    static SendResult beforeMessage(SendResult r)
    {
        r.sessionFailed = true;
        r.beforeMessage = true;
        return r;
    }

    bool configure(QString* why)
    {
        const QString url = m_account.transport.trimmed();
        curl_easy_setopt(m_curl, CURLOPT_URL, urlWithEhlo(m_account).toUtf8().constData());
        m_pinned = !m_account.serverKey.isEmpty();
        // An accepted key is the trust: the server must show it, whatever its certificate says;
        // and on smtp:// the connection must be encrypted, or a stripped STARTTLS would send in
        // the clear.
        if (m_pinned) {
            curl_easy_setopt(m_curl, CURLOPT_PINNEDPUBLICKEY, m_account.serverKey.toLatin1().constData());
            curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 0L);
        }
        if (!isSmtps(url))
            curl_easy_setopt(m_curl, CURLOPT_USE_SSL, long(m_account.requireStartTls || m_pinned ? CURLUSESSL_ALL : CURLUSESSL_TRY));
        if (!m_account.user.isEmpty()) {
            QByteArray password = m_account.password.toUtf8();
            if (!m_account.passwordCommand.isEmpty()) {
                QString err;
                if (!RunShellCommand(m_account.passwordCommand, &password, &err, 120000, m_abort)) {
                    *why = QStringLiteral("The password command of the account \"%1\" failed: %2").arg(m_account.name, err);
                    return false;
                }
            }
            curl_easy_setopt(m_curl, CURLOPT_USERNAME, m_account.user.toUtf8().constData());
            curl_easy_setopt(m_curl, CURLOPT_PASSWORD, password.constData());
        }
        curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 1L);
        // A refused recipient does not stop the message for the others.
        curl_easy_setopt(m_curl, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
        curl_easy_setopt(m_curl, CURLOPT_READFUNCTION, &SmtpTransport::readCb);
        curl_easy_setopt(m_curl, CURLOPT_READDATA, this);
        curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, long(std::min(30, m_timeout)));
        // A server that stops answering counts as a lost connection.
        curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, long(m_timeout));
        // An answer is awaited as long, not for libcurl's own limit.
        curl_easy_setopt(m_curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(m_timeout));
        curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, m_errbuf);
        // The server's own words come only through the debug stream.
        curl_easy_setopt(m_curl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(m_curl, CURLOPT_DEBUGFUNCTION, &SmtpTransport::debugCb);
        curl_easy_setopt(m_curl, CURLOPT_DEBUGDATA, this);
        if (m_abort) {
            curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, &SmtpTransport::progressCb);
            curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this);
            makeAbortable(m_curl, m_abort);
        }
        return true;
    }

    // The server said go ahead to DATA, every byte of the message was written to the connection
    // (the bytes written count the dots doubled, never fewer than the message), the final "."
    // after it did not fail to go, and no answer came: the server may have the whole message.
    // A failure to send is one of the text or of that ".": then the server cannot have it all.
    bool handedOver(CURLcode rc, qsizetype size) const
    {
        if (!m_dataOpen || m_dataAnswered || m_pos < size || rc == CURLE_SEND_ERROR || rc == CURLE_ABORTED_BY_CALLBACK)
            return false;
        curl_off_t written = 0;
        return curl_easy_getinfo(m_curl, CURLINFO_SIZE_UPLOAD_T, &written) == CURLE_OK && written >= size;
    }

    SendResult classify(CURLcode rc, qsizetype recipients, bool handedOver) const
    {
        if (m_refusal.isEmpty() && !m_refused.isEmpty() && m_refused.size() >= recipients) {
            // Every recipient refused: the message waits as the mildest refusal allows.
            SendResult r{RecipientState::Refused, {}, m_refused, false};
            QStringList lines;
            for (const RecipientRefusal& x : m_refused) {
                if (x.state == RecipientState::Deferred)
                    r.outcome = RecipientState::Deferred;
                lines << x.answer;
            }
            r.answer = lines.join(QLatin1Char('\n'));
            return r;
        }
        // The refusal that ended the transfer, not the QUIT exchange that may follow it.
        const QByteArray& decisive = m_refusal.isEmpty() ? m_lastReply : m_refusal;
        const QString reply = QString::fromUtf8(decisive).trimmed();
        const int code = decisive.size() >= 3 ? decisive.left(3).toInt() : 0;
        // Before MAIL FROM was answered the refusal is the session's (greeting, login, TLS); 421
        // closes the session whenever it comes.
        // A sender refused for now (a rate limit) is the account's: its other messages would fare
        // no better now. Nothing of the message was named yet.
        const bool senderDeferred = m_refusalTo == Command::Mail && code >= 400 && code < 500;
        const bool session = !m_mailSent || code == 421 || senderDeferred;
        const bool login = m_authSent && !m_mailSent;
        const QString account = QStringLiteral("\"%1\"").arg(m_account.name);
        // A refused login is the account's set-up, tried again as a refusal for now is.
        if (login && code >= 400 && code < 600)
            return {RecipientState::Deferred,
                    QStringLiteral("Could not log in to %1 (%2)").arg(account, reply)
                        + (code >= 500 ? QStringLiteral(": check the user name and password in Setup > Mail Accounts.")
                                       : QStringLiteral(".")),
                    m_refused, true};
        if (code >= 400 && code < 500) {
            SendResult r{RecipientState::Deferred, reply, m_refused, session};
            r.beforeMessage = senderDeferred;
            return r;
        }
        if (code >= 500 && code < 600)
            return {RecipientState::Refused, reply, m_refused, session};
        QString text = QString::fromUtf8(m_errbuf).trimmed();
        if (text.isEmpty())
            text = QString::fromUtf8(curl_easy_strerror(rc));
        const bool quit = m_abort && m_abort->aborted();
        if (rc == CURLE_PEER_FAILED_VERIFICATION && !m_pinned)
            return {RecipientState::Deferred, FailureText(unverifiedText(account), text), m_refused, true};
        if (rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH && m_pinned)
            return {RecipientState::Deferred, FailureText(changedKeyText(account), text), m_refused, true};
        if (!reply.isEmpty() && !handedOver)
            text += QStringLiteral(" (last answer: %1)").arg(reply);
        // Lost, timed out or broken off while the server had the whole message and had not
        // answered: it may have taken it.
        if (handedOver)
            return {RecipientState::MaybeDelivered, quit ? quitAfterText() : LostConnectionText(text), m_refused, true};
        // What the user's own quitting did needs no words of libcurl's.
        text = quit ? ours(rc, login, account) : FailureText(ours(rc, login, account), text);
        switch (rc) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_ABORTED_BY_CALLBACK:
        case CURLE_READ_ERROR:
        case CURLE_OUT_OF_MEMORY:
        case CURLE_SSL_CONNECT_ERROR:
            return {RecipientState::Deferred, text, m_refused, true};
        default:
            return {RecipientState::Refused, text, m_refused, true};
        }
    }

    // The server showed a certificate that could not be verified: the key it showed (learned on
    // a second connection that sends nothing) is told, for the user to accept if it is theirs.
    // The key comes early: the status line shows the start of the sentence.
    QString unverifiedText(const QString& account) const
    {
        const Probe p = probe(m_account, false, m_abort, std::min(30, m_timeout));
        if (p.key.isEmpty())
            return QStringLiteral("The server of %1 (%2) showed a certificate that could not be verified, so nothing was sent to it.")
                .arg(account, ServerOf(m_account));
        return QStringLiteral("The server of %1 (%2) shows the key %3 with a certificate that could not be verified, so nothing "
                              "was sent to it. If that is your server's key, accept it in Setup > Mail Accounts.")
            .arg(account, ServerOf(m_account), p.key);
    }

    QString changedKeyText(const QString& account) const
    {
        if (m_shownKey.isEmpty())
            return QStringLiteral("The server of %1 (%2) showed another key than the one accepted for it, so nothing was sent to it.")
                .arg(account, ServerOf(m_account));
        return QStringLiteral("The server of %1 (%2) shows the key %3, not the one accepted for it, so nothing was sent to it. If "
                              "its key was changed on purpose, accept the new one in Setup > Mail Accounts.")
            .arg(account, ServerOf(m_account), m_shownKey);
    }

    // What went wrong, in a sentence of ours; curl's words follow it as details.
    QString ours(CURLcode rc, bool login, const QString& account) const
    {
        if (m_abort && m_abort->aborted())
            return m_dataOpen ? QStringLiteral("Sending was broken off when the program was quit, before the whole message had gone "
                                               "to the server.")
                              : QStringLiteral("Sending was broken off when the program was quit.");
        const bool silent = rc == CURLE_OPERATION_TIMEDOUT;
        if (login)
            return silent ? QStringLiteral("Could not log in to %1: its server did not answer.").arg(account)
                          : QStringLiteral("Could not log in to %1: the connection to its server failed.").arg(account);
        switch (rc) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
            return QStringLiteral("The server of %1 could not be found.").arg(account);
        case CURLE_COULDNT_CONNECT:
            return QStringLiteral("The server of %1 could not be reached.").arg(account);
        case CURLE_OPERATION_TIMEDOUT:
            return m_mailSent ? QStringLiteral("The server of %1 stopped answering while the message was being sent.").arg(account)
                              : QStringLiteral("The server of %1 did not answer.").arg(account);
        case CURLE_USE_SSL_FAILED:
            return QStringLiteral("The server of %1 offers no encrypted connection (STARTTLS), which the account requires.").arg(account);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
            return QStringLiteral("No secure connection to the server of %1 could be made.").arg(account);
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return m_dataOpen ? QStringLiteral("The connection to the server of %1 was lost before the whole message had gone.").arg(account)
                              : QStringLiteral("The connection to the server of %1 was lost.").arg(account);
        default:
            return QStringLiteral("The message could not be sent through %1.").arg(account);
        }
    }

    static size_t readCb(char* buf, size_t size, size_t n, void* user)
    {
        auto* self = static_cast<SmtpTransport*>(user);
        if (!self->m_data)
            return 0;
        const qsizetype left = self->m_data->size() - self->m_pos;
        const qsizetype take = std::min<qsizetype>(left, qsizetype(size * n));
        // The last of the text goes only once its going is on record.
        if (take > 0 && take == left && self->m_endOfData && *self->m_endOfData && !(*self->m_endOfData)(self->m_refused))
            return CURL_READFUNC_ABORT;
        memcpy(buf, self->m_data->constData() + self->m_pos, size_t(take));
        self->m_pos += take;
        return size_t(take);
    }

    static int debugCb(CURL*, curl_infotype type, char* data, size_t size, void* user)
    {
        auto* self = static_cast<SmtpTransport*>(user);
        if (type == CURLINFO_TEXT) {
            // The key the server showed, said when it is checked against the accepted one.
            if (self->m_pinned)
                if (const QString key = shownKey(data, size); !key.isEmpty())
                    self->m_shownKey = key;
            return 0;
        }
        if (type == CURLINFO_HEADER_OUT) {
            // Which command the next reply answers; nothing else of what goes out is kept.
            const QByteArray out(data, qsizetype(std::min<size_t>(size, 1024)));
            if (out.startsWith("RCPT TO:")) {
                // Named one by one in the order given, each answered before the next goes: the
                // answer is the named one's, whatever the address looks like by now (an
                // international domain goes in its ASCII form).
                self->m_command = Command::Rcpt;
                ++self->m_rcptsSent;
            } else if (out.startsWith("AUTH ")) {
                self->m_command = Command::Other;
                self->m_authSent = true;
            } else if (out.startsWith("MAIL FROM:")) {
                self->m_command = Command::Mail;
                self->m_mailSent = true;
            } else if (out.startsWith("DATA")) {
                self->m_command = Command::Data;
            } else {
                self->m_command = Command::Other;
            }
            return 0;
        }
        if (type != CURLINFO_HEADER_IN)
            return 0;
        QByteArray line(data, qsizetype(size));
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (!self->m_partial.isEmpty())
            self->m_partial += '\n';
        self->m_partial += line;
        // "250-..." continues a reply, "250 ..." ends it.
        if (line.size() < 4 || line[3] != '-') {
            self->m_lastReply = self->m_partial;
            self->m_partial.clear();
            const bool refusal = self->m_lastReply.startsWith('4') || self->m_lastReply.startsWith('5');
            if (self->m_command == Command::Data) {
                // The first answer to DATA opens the message's text; the next one is the verdict.
                if (self->m_dataOpen)
                    self->m_dataAnswered = true;
                else
                    self->m_dataOpen = self->m_lastReply.startsWith("354");
            }
            // 421 closes the session, whichever command it answers: the transfer's, not a recipient's.
            if (refusal && self->m_command == Command::Rcpt && !self->m_lastReply.startsWith("421"))
                self->m_refused.append({self->m_rcptsSent - 1,
                                        self->m_lastReply.startsWith('5') ? RecipientState::Refused : RecipientState::Deferred,
                                        QString::fromUtf8(self->m_lastReply).trimmed()});
            else if (self->m_refusal.isEmpty() && refusal) {
                self->m_refusal = self->m_lastReply;
                self->m_refusalTo = self->m_command;
            }
        }
        return 0;
    }

    static int progressCb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* self = static_cast<SmtpTransport*>(user);
        // Once curl has the whole text, whether the end of it went cannot be told from an abort
        // here: the shut socket ends the transfer instead, failing the send of what did not go.
        if (self->m_data && self->m_pos >= self->m_data->size())
            return 0;
        return self->m_abort && self->m_abort->aborted() ? 1 : 0;
    }

    enum class Command { Other, Mail, Rcpt, Data };

    Account m_account;
    TransferAbort* m_abort;
    int m_timeout;
    CURL* m_curl = nullptr;
    bool m_configured = false;
    curl_slist* m_rcpts = nullptr;
    QByteArray m_from;
    const QByteArray* m_data = nullptr;
    qsizetype m_pos = 0;
    const EndOfData* m_endOfData = nullptr;
    QByteArray m_partial;
    QByteArray m_lastReply;
    QByteArray m_refusal;
    Command m_refusalTo = Command::Other;    // the command m_refusal answered
    bool m_pinned = false;    // the account accepted a key: the server must show it
    QString m_shownKey;       // the key the server showed, when it was checked
    QList<RecipientRefusal> m_refused;
    Command m_command = Command::Other;
    qsizetype m_rcptsSent = 0;    // RCPT commands of this transfer so far
    bool m_mailSent = false;
    bool m_authSent = false;      // a login began on this connection and MAIL has not gone yet
    bool m_dataOpen = false;       // the server answered DATA with 354
    bool m_dataAnswered = false;   // and then answered the message
    char m_errbuf[CURL_ERROR_SIZE] = {};
};

class CommandTransport final : public Transport {
public:
    CommandTransport(const Account& account, const TransferAbort* abort) : m_account(account), m_abort(abort) {}

    SendResult send(const QString& from, const QStringList& recipients, const QByteArray& wire,
                    const EndOfData& endOfData) override
    {
        const QString command = m_account.transport.trimmed();
        if (command.isEmpty())
            return {RecipientState::Refused, QStringLiteral("The account \"%1\" has no send command.").arg(m_account.name)};
        // A command may send what it has read before it ends: the end mark goes first.
        if (endOfData && !endOfData({}))
            return {RecipientState::Deferred, QStringLiteral("The Outbox's delivery record could not be written.")};
        // The shell reads the command as the user wrote it (quotes and all); the recipients, and
        // the account's address as the envelope sender unless the command names one, go in as
        // positional parameters, never through the shell's parser.
        const QString program = command.section(QLatin1Char(' '), 0, 0);
        const bool sender = !from.isEmpty() && !namesSender(command);
        QProcess p;
        p.start(QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"),
                            sender ? QStringLiteral("ferrowyn_sender=$1; shift; ") + command + QStringLiteral(" -f \"$ferrowyn_sender\" \"$@\"")
                                   : command + QStringLiteral(" \"$@\""),
                            QStringLiteral("sh")}
                    + (sender ? QStringList{from} : QStringList()) + recipients);
        if (!p.waitForStarted(30000))
            return {RecipientState::Deferred, QStringLiteral("Cannot start %1: %2").arg(program, p.errorString())};
        p.write(toLf(wire));
        p.closeWriteChannel();
        // Once it has the whole text, a command cut off (stopped, out of time, crashed) may have
        // sent it on, as a sending command does before it hears back from its server: it is not
        // run again by itself. Before that, it cannot have sent all of it.
        const bool finished = waitFinished(p, 300000, m_abort);
        const bool whole = inputTaken(p);
        const QString err = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        if (!finished || p.exitStatus() != QProcess::NormalExit) {
            const QString why = !finished ? (m_abort && m_abort->aborted() ? QStringLiteral("%1 was stopped when the program was quit.").arg(program)
                                                                           : QStringLiteral("%1 did not finish in time.").arg(program))
                                          : err.isEmpty() ? QStringLiteral("%1 crashed.").arg(program) : err;
            if (!whole)
                return {RecipientState::Deferred, why};
            return {RecipientState::MaybeDelivered,
                    QStringLiteral("%1 It had the whole message, so it may have sent it.").arg(why), {}, !finished};
        }
        if (p.exitCode() == 0)
            return {RecipientState::Accepted, err};
        const QString text = err.isEmpty() ? QStringLiteral("%1 ended with code %2.").arg(program).arg(p.exitCode()) : err;
        // A command that cannot run is a set-up fault: the message waits until it is mended.
        const int code = p.exitCode();
        const bool later = code == kExTempFail || code == kShCannotRun || code == kShNotFound;
        return {later ? RecipientState::Deferred : RecipientState::Refused, text};
    }

private:
    // The command names the envelope sender itself: -f or -r, its value apart or joined.
    static bool namesSender(const QString& command)
    {
        for (QString word : command.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            while (word.startsWith(QLatin1Char('\'')) || word.startsWith(QLatin1Char('"')))
                word.remove(0, 1);
            if (word.startsWith(QLatin1String("-f")) || word.startsWith(QLatin1String("-r")))
                return true;
        }
        return false;
    }

    Account m_account;
    const TransferAbort* m_abort;
};

} // namespace

void TransferAbort::abort()
{
    std::lock_guard lock(m_mutex);
    m_aborted = true;
    for (int fd : m_sockets)
        ::shutdown(fd, SHUT_RDWR);
}

void TransferAbort::addSocket(int fd)
{
    std::lock_guard lock(m_mutex);
    m_sockets.insert(fd);
    if (m_aborted)
        ::shutdown(fd, SHUT_RDWR);
}

void TransferAbort::removeSocket(int fd)
{
    std::lock_guard lock(m_mutex);
    m_sockets.erase(fd);
}

std::unique_ptr<Transport> MakeTransport(const Account& account, TransferAbort* abort, int timeoutSeconds)
{
    if (account.isSmtp())
        return std::make_unique<SmtpTransport>(account, abort, timeoutSeconds);
    return std::make_unique<CommandTransport>(account, abort);
}

QString ServerOf(const Account& account)
{
    const QUrl u = serverUrl(account);
    const QString host = u.host().contains(QLatin1Char(':')) ? QLatin1Char('[') + u.host() + QLatin1Char(']') : u.host();
    return host + QLatin1Char(':') + QString::number(u.port(isSmtps(account.transport) ? 465 : 25));
}

ServerKeyCheck CheckServerKey(const Account& account, TransferAbort* abort, int timeoutSeconds)
{
    ServerKeyCheck out;
    Probe p = probe(account, true, abort, timeoutSeconds);
    if (p.rc == CURLE_PEER_FAILED_VERIFICATION) {
        out.unverified = p.error;
        p = probe(account, false, abort, timeoutSeconds);
    }
    if (!p.key.isEmpty()) {
        out.key = p.key;
        return out;
    }
    out.unverified.clear();
    const QString server = ServerOf(account);
    QString ours;
    switch (p.rc) {
    case CURLE_COULDNT_RESOLVE_HOST: ours = QStringLiteral("The server %1 could not be found.").arg(server); break;
    case CURLE_COULDNT_CONNECT: ours = QStringLiteral("The server %1 could not be reached.").arg(server); break;
    case CURLE_OPERATION_TIMEDOUT: ours = QStringLiteral("The server %1 did not answer.").arg(server); break;
    case CURLE_USE_SSL_FAILED:
        ours = QStringLiteral("The server %1 offers no encrypted connection (STARTTLS), so it has no key to accept.").arg(server);
        break;
    default:
        ours = abort && abort->aborted() ? QStringLiteral("Asking the server %1 for its key was broken off.").arg(server)
                                         : QStringLiteral("The server %1 showed no key.").arg(server);
    }
    out.error = FailureText(ours, p.error);
    return out;
}

QString EhloName(const QString& machineName, const QString& localAddress)
{
    // A name with a domain that resolves for others; "localhost" and the like say nothing.
    const QString n = machineName.trimmed().toLower();
    if (n.contains(QLatin1Char('.')) && !n.startsWith(QLatin1String("localhost")) && !n.endsWith(QLatin1String(".localdomain"))
        && IsSendableAddress(QStringLiteral("postmaster@") + n))
        return QString::fromLatin1(QUrl::toAce(n));
    return localAddress.isEmpty() ? QString() : QLatin1Char('[') + localAddress + QLatin1Char(']');
}

QString MachineName()
{
    static const QString name = [] {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0)
            return QString();
        if (std::strchr(host, '.'))
            return QString::fromLocal8Bit(host);
        // The name the resolver gives the machine ("vm" may be "vm.example.org" in /etc/hosts).
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        QString out = QString::fromLocal8Bit(host);
        if (::getaddrinfo(host, nullptr, &hints, &found) == 0) {
            if (found && found->ai_canonname)
                out = QString::fromLocal8Bit(found->ai_canonname);
            ::freeaddrinfo(found);
        }
        return out;
    }();
    return name;
}

QString WithEhloName(const QString& url, const QString& name)
{
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    const qsizetype path = url.indexOf(QLatin1Char('/'), scheme < 0 ? 0 : scheme + 3);
    // A path the account's URL gives is the user's own EHLO name.
    if (name.isEmpty() || (path >= 0 && path + 1 < url.size()))
        return url;
    return (path >= 0 ? url.left(path) : url) + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

QString LostConnectionText(const QString& why)
{
    return FailureText(QStringLiteral("The connection ended after the whole message had gone to the server and before it "
                                      "answered, so the server may have received it. It will not be sent again by itself: "
                                      "check with its recipients before you send it again."),
                       why);
}

namespace {
const QString kDetails = QStringLiteral("\nDetails: ");
} // namespace

QString FailureText(const QString& ours, const QString& detail)
{
    const QString d = detail.trimmed();
    return d.isEmpty() ? ours : ours + kDetails + d;
}

QString WithoutDetails(const QString& text)
{
    const qsizetype at = text.indexOf(kDetails);
    return at < 0 ? text : text.left(at);
}

bool RunShellCommand(const QString& command, QByteArray* output, QString* error, int timeoutMs,
                     const TransferAbort* abort)
{
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    p.closeWriteChannel();
    if (!p.waitForStarted(30000)) {
        *error = QStringLiteral("Cannot start the command: %1").arg(p.errorString());
        return false;
    }
    if (!waitFinished(p, timeoutMs, abort)) {
        *error = abort && abort->aborted() ? QStringLiteral("The command \"%1\" was stopped.").arg(command)
                                           : QStringLiteral("The command \"%1\" did not finish in time.").arg(command);
        return false;
    }
    const QString err = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = err.isEmpty() ? QStringLiteral("The command \"%1\" ended with code %2.").arg(command).arg(p.exitCode()) : err;
        return false;
    }
    if (output) {
        *output = p.readAllStandardOutput();
        if (output->endsWith('\n'))
            output->chop(1);
        if (output->endsWith('\r'))
            output->chop(1);
    }
    return true;
}

} // namespace mail::send
