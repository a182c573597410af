#pragma once
// A private Postfix instance (Debian's postfix package) for tests that meet a real server: its own
// configuration, queue and data folders in a temporary folder, smtpd on free loopback ports, mail
// for example.net and example.org delivered into one Maildir there, nothing ever relayed onwards.
// It never reads or writes the machine's /etc/postfix or its mail system, and its master process
// (a child of the test, in a session of its own) is stopped when the object goes.
//
// Besides port 25's kind (STARTTLS offered with a self-signed certificate, as Debian sets it up)
// it can run a submission service (STARTTLS required, login required) and one that speaks TLS
// from the start (login required). Logins are checked by a stand-in for Dovecot's authentication
// service on the queue's private socket, so no mail server need be installed for them.
//
// It needs root (Postfix's master runs as root) and the postfix package; ok() is false when it
// could not start, and why() says why, for the test to skip.
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <thread>

class PostfixServer {
public:
    struct Config {
        QStringList main;          // more main.cf lines ("name = value"), after the instance's own
        bool submission = false;   // also the submission and TLS-from-the-start services
        QByteArray user = "ann";   // the login those take
        QByteArray password = "s3cret";
    };

    PostfixServer() : PostfixServer(Config{}) {}
    explicit PostfixServer(const Config& config) : m_config(config) { m_why = start(); }

    ~PostfixServer()
    {
        if (m_master.state() != QProcess::NotRunning) {
            m_master.terminate();    // the master stops every process of its own
            if (!m_master.waitForFinished(15000)) {
                m_master.kill();
                m_master.waitForFinished(5000);
            }
        }
        m_stopAuth = true;
        if (m_authFd >= 0)
            ::shutdown(m_authFd, SHUT_RDWR);
        if (m_auth.joinable())
            m_auth.join();
        if (m_authFd >= 0)
            ::close(m_authFd);
    }

    bool ok() const { return m_why.isEmpty(); }
    QString why() const { return m_why; }

    QString url() const { return QStringLiteral("smtp://127.0.0.1:%1").arg(m_port); }
    QString submissionUrl() const { return QStringLiteral("smtp://127.0.0.1:%1").arg(m_submissionPort); }
    QString smtpsUrl() const { return QStringLiteral("smtps://127.0.0.1:%1").arg(m_smtpsPort); }
    // Postfix's own sendmail, on this instance.
    QString sendmailCommand() const { return QStringLiteral("/usr/sbin/sendmail -C %1").arg(m_etc); }
    // The key its certificate carries, in libcurl's pinned-key form: "sha256//<base64>".
    QString serverKey() const { return m_key; }

    struct Delivered {
        QByteArray returnPath;    // the envelope sender, as Postfix wrote it
        QByteArray deliveredTo;   // the envelope recipient
        QByteArray data;          // the whole file
        QByteArray header(const QByteArray& name) const
        {
            const QByteArray head = data.left(data.indexOf("\n\n"));
            for (const QByteArray& line : head.split('\n'))
                if (line.size() > name.size() && line[name.size()] == ':' && line.left(name.size()).compare(name, Qt::CaseInsensitive) == 0)
                    return line.mid(name.size() + 1).trimmed();
            return {};
        }
    };
    // What has arrived, once at least `count` messages have (or the time is up), oldest first.
    QList<Delivered> delivered(int count = 0, int timeoutMs = 30000) const
    {
        QElapsedTimer t;
        t.start();
        QList<Delivered> out;
        for (;;) {
            out.clear();
            for (const char* sub : {"new", "cur"}) {
                const QString dir = m_mail + QStringLiteral("/inbox/") + QLatin1String(sub);
                for (const QString& n : QDir(dir).entryList(QDir::Files, QDir::Name)) {
                    QFile f(dir + QLatin1Char('/') + n);
                    if (!f.open(QIODevice::ReadOnly))
                        continue;
                    Delivered d;
                    d.data = f.readAll();
                    d.returnPath = d.header("Return-Path");
                    d.deliveredTo = d.header("Delivered-To");
                    out << d;
                }
            }
            if (out.size() >= count || t.elapsed() > timeoutMs)
                return out;
            QThread::msleep(50);
        }
    }

    // The mail log as far as it is written.
    QString log() const
    {
        QFile f(m_dir.filePath(QStringLiteral("maillog")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Sessions port 25's smtpd held (connections that said anything), once each has ended (or
    // the time is up).
    int sessions(int timeoutMs = 10000) const
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            int connects = 0, ends = 0, silent = 0;
            for (const QString& line : log().split(QLatin1Char('\n'))) {
                if (!line.contains(QLatin1String("postfix/smtpd[")))
                    continue;
                connects += line.contains(QLatin1String("]: connect from")) ? 1 : 0;
                ends += line.contains(QLatin1String("]: disconnect from")) ? 1 : 0;
                // The instance's own check that it listens.
                silent += line.contains(QLatin1String(" commands=0/0")) ? 1 : 0;
            }
            if (connects == ends || t.elapsed() > timeoutMs)
                return connects - silent;
            QThread::msleep(50);
        }
    }

private:

    static quint16 freePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }

    static bool accepts(quint16 port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }

    static bool write(const QString& path, const QByteArray& text)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    }

    static QString shell(const QString& command, QByteArray* out = nullptr)
    {
        QProcess p;
        p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QStringLiteral("\"%1\" failed: %2").arg(command, QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
        if (out)
            *out = p.readAllStandardOutput().trimmed();
        return {};
    }

    QString start()
    {
        const QString master = QStringLiteral("/usr/lib/postfix/sbin/master");
        if (::geteuid() != 0)
            return QStringLiteral("a private Postfix instance needs root");
        if (!QFile::exists(master) || !QFile::exists(QStringLiteral("/usr/sbin/sendmail")))
            return QStringLiteral("Postfix is not installed (Debian's postfix package)");
        // Each look-up overwrites the last one's answer: the numbers are kept at once.
        const passwd* pw = ::getpwnam("postfix");
        const uid_t postfixUid = pw ? pw->pw_uid : 0;
        const gid_t postfixGid = pw ? pw->pw_gid : 0;
        const group* gr = ::getgrnam("postdrop");
        const gid_t postdropGid = gr ? gr->gr_gid : 0;
        const passwd* nb = ::getpwnam("nobody");
        const uid_t nobodyUid = nb ? nb->pw_uid : 0;
        const gid_t nobodyGid = nb ? nb->pw_gid : 0;
        if (!postfixUid || !postdropGid || !nobodyUid)
            return QStringLiteral("the postfix user, the postdrop group or the nobody user is missing");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        const QString root = m_dir.path();
        m_etc = root + QStringLiteral("/etc");
        m_mail = root + QStringLiteral("/mail");
        const QString queue = root + QStringLiteral("/queue");
        const QString data = root + QStringLiteral("/data");
        // The delivery agent and the daemons reach into it as other users.
        ::chmod(QFile::encodeName(root).constData(), 0755);
        for (const QString& d : {m_etc, m_mail, queue, data})
            QDir().mkpath(d);
        const auto own = [](const QString& path, uid_t uid, gid_t gid, mode_t mode) {
            return ::chown(QFile::encodeName(path).constData(), uid, gid) == 0 && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
        };
        bool owned = own(data, postfixUid, postfixGid, 0700) && own(m_mail, nobodyUid, nobodyGid, 0700);
        for (const char* sub : {"active", "bounce", "corrupt", "defer", "deferred", "flush", "hold", "incoming", "private", "saved", "trace"}) {
            const QString d = queue + QLatin1Char('/') + QLatin1String(sub);
            owned = owned && QDir().mkpath(d) && own(d, postfixUid, 0, 0700);
        }
        for (const auto& [sub, uid, gid, mode] : {std::tuple{"maildrop", postfixUid, postdropGid, mode_t(01730)},
                                                  std::tuple{"public", postfixUid, postdropGid, mode_t(0710)},
                                                  std::tuple{"pid", uid_t(0), gid_t(0), mode_t(0755)}}) {
            const QString d = queue + QLatin1Char('/') + QLatin1String(sub);
            owned = owned && QDir().mkpath(d) && own(d, uid, gid, mode);
        }
        if (!owned)
            return QStringLiteral("the instance's folders cannot be given to the postfix user");

        if (const QString failed = shell(QStringLiteral("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                                        "-keyout %1/key.pem -out %1/cert.pem -days 2 -subj /CN=mail.test.example")
                                             .arg(m_etc));
            !failed.isEmpty())
            return failed;
        QByteArray hash;
        if (const QString failed = shell(QStringLiteral("openssl pkey -in %1/key.pem -pubout -outform der | openssl dgst -sha256 -binary "
                                                        "| base64")
                                             .arg(m_etc),
                                         &hash);
            !failed.isEmpty())
            return failed;
        m_key = QStringLiteral("sha256//") + QString::fromLatin1(hash);

        m_port = freePort();
        m_submissionPort = freePort();
        m_smtpsPort = freePort();
        const QByteArray r = root.toUtf8();
        QByteArray mainCf = "compatibility_level = 3.6\n"
                            "meta_directory = " + r + "/etc\n"
                            "queue_directory = " + r + "/queue\n"
                            "data_directory = " + r + "/data\n"
                            "mail_owner = postfix\nsetgid_group = postdrop\n"
                            "inet_interfaces = 127.0.0.1\ninet_protocols = ipv4\n"
                            "myhostname = mail.test.example\nmydomain = test.example\nmyorigin = test.example\n"
                            "mydestination =\nrelay_domains =\nmynetworks = 127.0.0.0/8\n"
                            // Nothing ever leaves the machine.
                            "default_transport = error:no mail leaves a test server\n"
                            "relay_transport = error:no mail leaves a test server\n"
                            "virtual_mailbox_domains = example.net, example.org\n"
                            "virtual_mailbox_base = " + r + "/mail\n"
                            "virtual_mailbox_maps = static:inbox/\n"
                            "virtual_uid_maps = static:" + QByteArray::number(nobodyUid) + "\n"
                            "virtual_gid_maps = static:" + QByteArray::number(nobodyGid) + "\n"
                            "alias_maps =\nalias_database =\nbiff = no\n"
                            "maillog_file = " + r + "/maillog\nmaillog_file_prefixes = " + r + "\n"
                            "smtpd_tls_cert_file = " + r + "/etc/cert.pem\n"
                            "smtpd_tls_key_file = " + r + "/etc/key.pem\n"
                            "smtpd_tls_security_level = may\n";
        for (const QString& line : m_config.main)
            mainCf += line.toUtf8() + '\n';
        QByteArray masterCf = "127.0.0.1:" + QByteArray::number(m_port) + " inet n - n - - smtpd\n";
        if (m_config.submission) {
            const QByteArray login = " -o smtpd_sasl_auth_enable=yes -o smtpd_sasl_type=dovecot -o smtpd_sasl_path=private/auth"
                                     " -o smtpd_client_restrictions=permit_sasl_authenticated,reject";
            masterCf += "127.0.0.1:" + QByteArray::number(m_submissionPort) + " inet n - n - - smtpd -o syslog_name=postfix/submission"
                        " -o smtpd_tls_security_level=encrypt" + login + "\n";
            masterCf += "127.0.0.1:" + QByteArray::number(m_smtpsPort) + " inet n - n - - smtpd -o syslog_name=postfix/smtps"
                        " -o smtpd_tls_wrappermode=yes" + login + "\n";
        }
        for (const char* service : {"pickup unix n - n 60 1 pickup", "cleanup unix n - n - 0 cleanup", "qmgr unix n - n 300 1 qmgr",
                                    "rewrite unix - - n - - trivial-rewrite", "bounce unix - - n - 0 bounce",
                                    "defer unix - - n - 0 bounce", "trace unix - - n - 0 bounce", "verify unix - - n - 1 verify",
                                    "flush unix n - n 1000? 0 flush", "proxymap unix - - n - - proxymap",
                                    "error unix - - n - - error", "retry unix - - n - - error", "discard unix - - n - - discard",
                                    "virtual unix - n n - - virtual", "anvil unix - - n - 1 anvil", "scache unix - - n - 1 scache",
                                    "postlog unix-dgram n - n - 1 postlogd", "tlsmgr unix - - n 1000? 1 tlsmgr"})
            masterCf += QByteArray(service) + '\n';
        if (!write(m_etc + QStringLiteral("/main.cf"), mainCf) || !write(m_etc + QStringLiteral("/master.cf"), masterCf)
            || !write(m_etc + QStringLiteral("/dynamicmaps.cf"), {}))
            return QStringLiteral("the instance's configuration cannot be written");
        if (m_config.submission) {
            if (const QString failed = serveLogins(queue + QStringLiteral("/private/auth")); !failed.isEmpty())
                return failed;
        }

        // In a session of its own: stopping, the master signals its own process group. A test
        // that dies (a timeout) takes it along.
        m_master.setChildProcessModifier([] {
            ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        });
        m_master.setProcessChannelMode(QProcess::ForwardedChannels);
        m_master.start(master, {QStringLiteral("-c"), m_etc, QStringLiteral("-d")});
        if (!m_master.waitForStarted(10000))
            return QStringLiteral("Postfix's master did not start: %1").arg(m_master.errorString());
        QElapsedTimer t;
        t.start();
        const auto ready = [&] {
            return accepts(m_port) && (!m_config.submission || (accepts(m_submissionPort) && accepts(m_smtpsPort)))
                   && QFile::exists(queue + QStringLiteral("/public/pickup"));
        };
        while (!ready()) {
            if (m_master.state() == QProcess::NotRunning || t.elapsed() > 15000)
                return QStringLiteral("Postfix did not start: %1").arg(log().right(2000));
            QThread::msleep(20);
        }
        return {};
    }

    // A stand-in for Dovecot's authentication service, as Postfix's smtpd speaks to it: each
    // connection is greeted with the mechanisms, then each AUTH is answered (PLAIN, asking for
    // the response when it did not come with the request).
    QString serveLogins(const QString& path)
    {
        m_authFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        if (p.size() >= qsizetype(sizeof a.sun_path))
            return QStringLiteral("the login socket's path is too long");
        memcpy(a.sun_path, p.constData(), size_t(p.size()));
        if (::bind(m_authFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_authFd, 8) != 0
            || ::chmod(p.constData(), 0666) != 0)
            return QStringLiteral("the login socket cannot be made");
        m_auth = std::thread([this] {
            std::vector<std::thread> clients;
            while (!m_stopAuth) {
                const int fd = ::accept4(m_authFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    break;
                clients.emplace_back([this, fd] { answerLogins(fd); });
            }
            for (std::thread& c : clients)
                c.join();
        });
        return {};
    }

    void answerLogins(int fd)
    {
        const auto say = [fd](const QByteArray& text) { (void)!::send(fd, text.constData(), size_t(text.size()), MSG_NOSIGNAL); };
        say("VERSION\t1\t2\nMECH\tPLAIN\tplaintext\nSPID\t1\nCUID\t1\nCOOKIE\t0123456789abcdef0123456789abcdef\nDONE\n");
        QByteArray buf;
        const QByteArray expected = QByteArray('\0' + m_config.user + '\0' + m_config.password);
        const auto verdict = [&](const QByteArray& id, const QByteArray& response) {
            const QByteArray plain = QByteArray::fromBase64(response);
            // An authorization identity may stand before the first NUL.
            const bool good = plain.mid(plain.indexOf('\0')) == expected;
            say(good ? "OK\t" + id + "\tuser=" + m_config.user + "\n" : "FAIL\t" + id + "\tuser=" + m_config.user + "\n");
        };
        for (;;) {
            pollfd pfd{fd, POLLIN, 0};
            if (m_stopAuth || ::poll(&pfd, 1, 200) < 0)
                break;
            if (!(pfd.revents & (POLLIN | POLLHUP)))
                continue;
            char tmp[4096];
            const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
            if (n <= 0)
                break;
            buf.append(tmp, n);
            qsizetype nl;
            while ((nl = buf.indexOf('\n')) >= 0) {
                const QList<QByteArray> f = buf.left(nl).split('\t');
                buf.remove(0, nl + 1);
                if (f.value(0) == "AUTH" && f.size() >= 3) {
                    QByteArray response;
                    bool given = false;
                    for (const QByteArray& x : f)
                        if (x.startsWith("resp=")) {
                            response = x.mid(5);
                            given = true;
                        }
                    if (given)
                        verdict(f[1], response);
                    else
                        say("CONT\t" + f[1] + "\t\n");
                } else if (f.value(0) == "CONT" && f.size() >= 3) {
                    verdict(f[1], f[2]);
                }
            }
        }
        ::close(fd);
    }

    Config m_config;
    QTemporaryDir m_dir;
    QString m_why;
    QString m_etc, m_mail, m_key;
    quint16 m_port = 0, m_submissionPort = 0, m_smtpsPort = 0;
    QProcess m_master;
    int m_authFd = -1;
    std::atomic_bool m_stopAuth{false};
    std::thread m_auth;
};
