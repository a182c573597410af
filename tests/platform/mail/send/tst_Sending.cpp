#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <gmime/gmime.h>
#include <sys/stat.h>

#include "platform/mail/send/Accounts.h"
#include "platform/mail/send/MaildirWriter.h"
#include "platform/mail/send/Outgoing.h"
#include "platform/mail/send/Spooler.h"
#include "platform/mail/send/Transport.h"
#include "platform/mail/MimeUtil.h"
#include "platform/ui/DataFolder.h"
#include "tests/platform/mail/send/AioSmtpServer.h"
#include "tests/platform/mail/send/SendTestUtil.h"
#include "tests/platform/mail/send/SmtpTestServer.h"
#include "tests/support/TestMain.h"

using namespace mail::send;
using namespace sendtest;

// Lets QueueState be a QTest data column and a QFETCH target;
// anAccountGoneIsToldWhateverItWaitsFor and aSilentServerCostsTheLimitOnce depend on it.
Q_DECLARE_METATYPE(mail::send::QueueState)

namespace {

// A message as the composer writes it: encoded subject, an HTML-free text part and a binary
// attachment whose lines may start with a dot.
QByteArray richMessage(const QByteArray& attachment)
{
    // Built through GMime rather than as a literal so the headers and parts are encoded the way a
    // real composer's output would be; deliversThroughSmtp then parses what the server got and
    // compares it with this input.
    GMimeMessage* m = g_mime_message_new(TRUE);
    internet_address_list_add(g_mime_message_get_from(m), internet_address_mailbox_new("Ann Ærøe", "ann@example.org"));
    internet_address_list_add(g_mime_message_get_addresses(m, GMIME_ADDRESS_TYPE_TO),
                              internet_address_mailbox_new("Bob", "bob@example.net"));
    // The Bcc recipient must reach the envelope only; deliversThroughSmtp checks it is absent from
    // the transmitted text but present in the Sent Items copy.
    internet_address_list_add(g_mime_message_get_addresses(m, GMIME_ADDRESS_TYPE_BCC),
                              internet_address_mailbox_new("Hidden", "hidden@example.net"));
    // Passing the utf-8 charset makes GMime write an RFC 2047 encoded word, which is why the
    // delivery test looks for "Subject: =?" on the wire.
    g_mime_message_set_subject(m, "Grüße, señor", "utf-8");
    // Names the Work account; the delivery test then expects the envelope sender to be that
    // account's address.
    g_mime_object_set_header(GMIME_OBJECT(m), "X-Ferrowyn-Account", "Work", nullptr);

    GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
    GMimeTextPart* text = g_mime_text_part_new_with_subtype("plain");
    g_mime_text_part_set_text(text, ".leading dot\nÜmlaut line\n");
    g_mime_multipart_add(mixed, GMIME_OBJECT(text));

    GMimePart* part = g_mime_part_new_with_type("application", "octet-stream");
    g_mime_part_set_filename(part, "data ü.bin");
    GMimeStream* s = g_mime_stream_mem_new_with_buffer(attachment.constData(), size_t(attachment.size()));
    // DEFAULT marks the stream content as raw, not yet encoded, so GMime encodes it itself when
    // the message is serialized.
    GMimeDataWrapper* w = g_mime_data_wrapper_new_with_stream(s, GMIME_CONTENT_ENCODING_DEFAULT);
    g_mime_part_set_content(part, w);
    // Base64 lets arbitrary bytes, including CR, LF and dot-leading lines, survive the trip; the
    // test decodes the attachment and compares it byte for byte with the input.
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    g_mime_multipart_add(mixed, GMIME_OBJECT(part));
    g_mime_message_set_mime_part(m, GMIME_OBJECT(mixed));

    // Serialization happens before any unref, while the whole tree is still referenced; the string
    // is GMime-allocated, so it is copied into a QByteArray and then released with g_free.
    gchar* str = g_mime_object_to_string(GMIME_OBJECT(m), nullptr);
    QByteArray out(str);
    g_free(str);
    // Each object created above is released once here; the parts stay reachable through the
    // message until the message itself is unreferenced last.
    g_object_unref(w);
    g_object_unref(s);
    g_object_unref(part);
    g_object_unref(text);
    g_object_unref(mixed);
    g_object_unref(m);
    return out;
}

// Returns a new message the caller must unreference, or null when GMime cannot build one, which
// the caller checks before use.
GMimeMessage* parse(const QByteArray& bytes)
{
    GMimeStream* s = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
    GMimeParser* p = g_mime_parser_new_with_stream(s);
    GMimeMessage* m = g_mime_parser_construct_message(p, nullptr);
    // The parser and stream can go at once; the returned message does not need them afterwards.
    g_object_unref(p);
    g_object_unref(s);
    return m;
}




// A script standing in for sendmail: records its arguments and standard input.
QString writeScript(const QString& dir, const QByteArray& tail)
{
    // The script's files sit next to it in the test home, so each test reads "argv" and "stdin"
    // from the same directory it passed in.
    const QString path = dir + QStringLiteral("/fake-sendmail");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // printf '%s\n' "$@" writes one argument per line, so the expected argv in the tests is a
    // newline-joined list; the caller's tail runs after stdin has been drained and decides the
    // exit code and any stderr text.
    f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/argv\"\ncat > \"$(dirname \"$0\")/stdin\"\n" + tail);
    f.close();
    // Only the owner may run it, which is enough because the delivery code runs it as the same
    // user.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace

// Both folder paths are recomputed in init() for each test; the helpers read and write only these
// two maildirs.
class TestSending : public QObject {
    Q_OBJECT

    QString m_outbox, m_sent;

    // A failed QVERIFY returns from this helper only; the calling test then carries on, and its
    // own later checks fail on the missing file.
    void queue(const QByteArray& bytes) { QVERIFY(!QueueMessage(m_outbox, bytes).isEmpty()); }

private Q_SLOTS:
    // GMime must be initialised once before richMessage, parse or PrepareOutgoing touch MIME data.
    void initTestCase() { mail::mime::ensureInit(); }

    // Qt calls this before every test function and every data row, so no accounts, queue state or
    // maildir files carry over between cases.
    void init()
    {
        testsupport::TestHome::reset();
        // Derived after the reset so the paths point into the data folder the reset leaves.
        m_outbox = ui::DataPath(QStringLiteral("Mail/Outbox"));
        m_sent = ui::DataPath(QStringLiteral("Mail/Sent Items"));
    }

    // Checks account file parsing with an unsaved file: order, default choice, case-insensitive
    // lookup, transport kind and per-account problems, then that saving round-trips.
    void accountsKeepFileOrderAndDefault()
    {
        // With no accounts file there is nothing to load, no names, and DefaultAccount returns a
        // null pointer.
        QVERIFY(LoadAccounts().isEmpty());
        QVERIFY(AccountNames().isEmpty());
        QVERIFY(!DefaultAccount(LoadAccounts()));

        QFile f(AccountsFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Written by hand so the loader sees what a user might type: a comment line, a blank line,
        // spaces around "=" in Alpha's Address, and Middle with no Transport at all.
        f.write("; mail accounts\n[Zeta]\nAddress=z@example.org\nTransport=smtps://mail.example.org\n"
                "User=z\nPasswordCommand=echo secret\nSendReceive=no\n\n"
                "[Alpha]\nDisplayName=Al Pha\nAddress = a@example.org\nTransport=/usr/sbin/sendmail -oi\n"
                "ReceiveCommand=mbsync inbox\nDefault=true\n[Middle]\nAddress=m@example.org\n");
        f.close();
        QCOMPARE(AccountNames(), QStringList({"Zeta", "Alpha", "Middle"}));
        const QList<Account> accounts = LoadAccounts();
        // Alpha is marked Default=true, so it wins over Zeta even though Zeta comes first in the
        // file.
        QCOMPARE(DefaultAccount(accounts)->name, QStringLiteral("Alpha"));
        // Lookup ignores letter case: "zeta" finds [Zeta].
        QCOMPARE(FindAccount(accounts, "zeta")->passwordCommand, QStringLiteral("echo secret"));
        QVERIFY(!FindAccount(accounts, "zeta")->sendReceive);
        QVERIFY(FindAccount(accounts, "Zeta")->isSmtp());
        QVERIFY(!FindAccount(accounts, "Alpha")->isSmtp());
        QCOMPARE(FindAccount(accounts, "Alpha")->address, QStringLiteral("a@example.org"));
        QVERIFY(FindAccount(accounts, "Alpha")->problem().isEmpty());
        // Middle has an address but no Transport, so problem() reports it; Alpha's problem() is
        // empty.
        QVERIFY(FindAccount(accounts, "Middle")->problem().contains("no way to send"));
        QVERIFY(!FindAccount(accounts, "Nobody"));

        // Without a marked default the first account sends; writing keeps order and is owner-only.
        QList<Account> saved = accounts;
        // With Alpha's mark removed no account is default, so DefaultAccount falls back to the
        // first in file order, Zeta.
        saved[1].isDefault = false;
        // A newline in a value could start a new key when read back; the expectation at 465 is
        // that it is saved as a space.
        saved[2].displayName = QStringLiteral("Two\nlines");
        QVERIFY(SaveAccounts(saved));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(AccountsFile()).constData(), &st), 0);
        // Only the owner's read and write bits may be set, since the file can hold passwords and
        // password commands.
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(AccountNames(), QStringList({"Zeta", "Alpha", "Middle"}));
        QCOMPARE(DefaultAccount(LoadAccounts())->name, QStringLiteral("Zeta"));
        QCOMPARE(FindAccount(LoadAccounts(), "Middle")->displayName, QStringLiteral("Two lines"));
        QCOMPARE(FindAccount(LoadAccounts(), "Alpha")->receiveCommand, QStringLiteral("mbsync inbox"));

        // What would not read back is refused, and the file stays as it was.
        QString err;
        // Two accounts with one name could not be told apart on reading, so the save fails with an
        // error mentioning "already" and writes nothing.
        QVERIFY(!SaveAccounts({saved[0], saved[0]}, AccountsFile(), &err));
        QVERIFY(err.contains("already"));
        // A default-constructed Account is refused too; the name count afterwards shows the
        // earlier three-account file is untouched.
        QVERIFY(!SaveAccounts({Account{}}, AccountsFile(), &err));
        QCOMPARE(AccountNames().size(), 3);
    }

    // A password is kept exactly as typed, blanks and quotes at its ends included.
    void passwordsReadBackAsWritten_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << "s3cret";
        QTest::newRow("blank at the end") << "s3cret ";
        QTest::newRow("blanks at both ends") << "  s3cret  ";
        QTest::newRow("quotes around") << "\"s3cret\"";
        QTest::newRow("one quote") << "\"";
        QTest::newRow("empty") << "";
    }
    // Saves one account and reads it straight back through LoadAccounts; any change to the
    // characters fails the comparison.
    void passwordsReadBackAsWritten()
    {
        QFETCH(QString, password);
        Account a;
        a.name = QStringLiteral("Work");
        a.password = password;
        QVERIFY(SaveAccounts({a}));
        QCOMPARE(FindAccount(LoadAccounts(), "Work")->password, password);
    }

    // Columns: the stored message, the expected recipient list, a fragment expected in the problem
    // text (empty meaning no problem), and the addresses read from the X-Ferrowyn-Envelope-To
    // header.
    void preparedForTheWire_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("recipients");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QStringList>("envelope");
        QTest::newRow("to cc bcc, once each")
            << QByteArray("To: A <a@x.org>, b@x.org\nCc: \"Last, First\" <c@x.org>, A@X.org\nBcc: d@x.org\n\nbody\n")
            << QStringList{"a@x.org", "b@x.org", "c@x.org", "d@x.org"} << QString() << QStringList{};
        // The To header is folded with a tab continuation and ends in a group "friends: ...;",
        // whose members are listed in place of the group name.
        QTest::newRow("folded, encoded name, group")
            << QByteArray("To: =?utf-8?q?J=C3=B6rg?= <j@x.org>,\n\tfriends: e@x.org, f@x.org;\n\nbody\n")
            << QStringList{"j@x.org", "e@x.org", "f@x.org"} << QString() << QStringList{};
        // A bad entry is dropped from the recipients and reported, while the good one stays.
        QTest::newRow("not an address") << QByteArray("To: a@x.org, nobody\n\nbody\n") << QStringList{"a@x.org"}
                                        << QStringLiteral("\"nobody\" is not an e-mail address") << QStringList{};
        // The hidden character is reported spelled out as <U+200B>, so the user can see why an
        // address that looks right is refused.
        QTest::newRow("hidden character") << QByteArray("To: a@x.org, b@x\u200b.org\n\nbody\n") << QStringList{"a@x.org"}
                                          << QStringLiteral("\"b@x<U+200B>.org\" is not an e-mail address") << QStringList{};
        // One address key everywhere: a final sigma and a capital one are one letter, letter case ignored.
        QTest::newRow("one recipient however its letters are cased")
            << QByteArray("To: \xce\xb1\xcf\x82@x.org, \xce\x91\xce\xa3@x.org\n\nbody\n") << QStringList{QString::fromUtf8("\xce\xb1\xcf\x82@x.org")}
            << QString() << QStringList{};
        // The first address uses the Unicode domain, the second its ASCII form in capitals; both
        // map to one key, and the first spelling is the one kept.
        QTest::newRow("one recipient at an international domain however it is written")
            << QByteArray("To: ida@b\xc3\xbc" "cher.example, IDA@xn--bcher-kva.example\n\nbody\n")
            << QStringList{QString::fromUtf8("ida@b\xc3\xbc" "cher.example")} << QString() << QStringList{};
        // The quotes belong to the address and stay in the recipient as written.
        QTest::newRow("quoted local part") << QByteArray("To: \"john smith\"@x.org\n\nbody\n")
                                           << QStringList{"\"john smith\"@x.org"} << QString() << QStringList{};
        // A retry copy an earlier version queued, and a copy of that copy with its newer line on
        // top: its envelope is read (for taking that version's queue over), only the newest line,
        // no one twice; the message goes to whom its header names.
        QTest::newRow("retry copy") << QByteArray("X-Ferrowyn-Envelope-To: b@x.org, c@x.org\nTo: a@x.org, b@x.org, c@x.org\n\nbody\n")
                                    << QStringList{"a@x.org", "b@x.org", "c@x.org"} << QString() << QStringList{"b@x.org", "c@x.org"};
        QTest::newRow("copy of a copy")
            << QByteArray("X-Ferrowyn-Envelope-To: c@x.org\nX-Ferrowyn-Delete-After-Submit: 1\n"
                          "X-Ferrowyn-Envelope-To: b@x.org, c@x.org\nTo: a@x.org, b@x.org, c@x.org\n\nbody\n")
            << QStringList{"a@x.org", "b@x.org", "c@x.org"} << QString() << QStringList{"c@x.org"};
        QTest::newRow("one envelope naming someone twice")
            << QByteArray("X-Ferrowyn-Envelope-To: b@x.org, c@x.org, B@x.org\nTo: b@x.org\n\nbody\n")
            << QStringList{"b@x.org"} << QString() << QStringList{"b@x.org", "c@x.org"};
        // An address starting with a hyphen looks like a command-line option to a sendmail
        // command, so it is refused, leaving no recipients.
        QTest::newRow("option-like address") << QByteArray("To: -oQ/tmp@x.org\n\nbody\n") << QStringList{}
                                             << QStringLiteral("is not an e-mail address") << QStringList{};
        QTest::newRow("no recipients") << QByteArray("Subject: x\n\nbody\n") << QStringList{}
                                       << QStringLiteral("no recipients") << QStringList{};
    }
    // For every row the X-Ferrowyn headers must be gone from the wire form, whether or not a
    // problem is reported.
    void preparedForTheWire()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, recipients);
        QFETCH(QString, problem);
        QFETCH(QStringList, envelope);
        const Outgoing out = PrepareOutgoing(stored);
        QCOMPARE(out.recipients, recipients);
        QCOMPARE(out.envelope, envelope);
        QVERIFY(!out.wire.contains("X-Ferrowyn"));
        if (problem.isEmpty())
            QVERIFY2(out.problem.isEmpty(), qPrintable(out.problem));
        else
            QVERIFY2(out.problem.contains(problem), qPrintable(out.problem));
    }

    // The one check every stored and every sent address passes.
    void sendableAddresses_data()
    {
        // Each row is one address and whether IsSendableAddress accepts it; the length rows test
        // the limits on both sides of each boundary.
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("sendable");
        // Building strings one UTF-16 unit at a time allows the rows below to hold format
        // characters and even a lone surrogate.
        const auto u = [](char16_t c) { return QString(QChar(c)); };
        const QString label63(63, QLatin1Char('a'));
        // Four 63-character labels joined by three dots: 4 × 63 + 3 = 255 octets, the longest
        // domain accepted.
        const QString domain255 = QStringList{label63, label63, label63, label63}.join(QLatin1Char('.'));
        QTest::newRow("plain") << "ann@example.org" << true;
        QTest::newRow("dots, plus, apostrophe, subdomain") << "o'brien.x+tag@mail.sub.example.org" << true;
        QTest::newRow("hyphen and digits inside labels") << "ann@my-host2.ex-ample.org" << true;
        QTest::newRow("beyond ASCII") << QString::fromUtf8("jörg@bücher.example") << true;
        QTest::newRow("punycode") << "jorg@xn--bcher-kva.example" << true;
        QTest::newRow("IPv4 literal") << "ann@[192.0.2.1]" << true;
        QTest::newRow("IPv6 literal") << "ann@[IPv6:2001:db8::1]" << true;
        QTest::newRow("IPv6 literal, IPv4 tail") << "ann@[IPv6:::ffff:192.0.2.1]" << true;
        QTest::newRow("quoted local part") << "\"john smith\"@example.com" << true;
        QTest::newRow("quoted @ and escaped quote") << "\"a@b \\\"c\\\"\"@example.com" << true;
        // 64 octets is the local-part limit; the 65-octet row further down is refused.
        QTest::newRow("64-octet local part") << QString(64, QLatin1Char('a')) + "@example.org" << true;
        QTest::newRow("255-octet domain") << "ann@" + domain255 << true;
        // International labels count in the ASCII form a server gets: this one is
        // "xn--" + 55 letters + "-oxf", 63 octets, 57 in UTF-8.
        const QString ace63 = QString::fromUtf8("ü") + QString(55, QLatin1Char('a'));
        // Four such labels and three dots make 4 × 63 + 3 = 255 octets in ASCII form, though fewer
        // in UTF-8; the limit is applied to the ASCII form.
        const QString aceDomain255 = QStringList{ace63, ace63, ace63, ace63}.join(QLatin1Char('.'));
        QTest::newRow("63-octet international label") << "ann@" + ace63 + ".example" << true;
        QTest::newRow("255-octet international domain") << "ann@" + aceDomain255 << true;
        QTest::newRow("all-numeric label below the top") << "ann@123.example.org" << true;
        QTest::newRow("digits in the top-level label") << "ann@example.x12" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no @") << "ann.example.org" << false;
        QTest::newRow("nothing before @") << "@example.org" << false;
        QTest::newRow("no domain") << "ann@" << false;
        QTest::newRow("no dot in domain") << "a@b" << false;
        QTest::newRow("two @") << "ann@b@example.org" << false;
        QTest::newRow("@@") << "bob@@example.net" << false;
        QTest::newRow("formula") << "=HYPERLINK(\"http://x\")@example.com" << false;
        QTest::newRow("parentheses") << "ann(x)@example.org" << false;
        QTest::newRow("quote inside unquoted") << "an\"n@example.org" << false;
        QTest::newRow("quote in domain") << "ann@exa\"mple.org" << false;
        QTest::newRow("apostrophe after domain") << "ann@example.com'" << false;
        QTest::newRow("query after domain") << "ann@example.com?subject=x" << false;
        QTest::newRow("slash after domain") << "ann@example.com/" << false;
        QTest::newRow("underscore in domain") << "ann@ex_ample.com" << false;
        QTest::newRow("label starts and ends with hyphen") << "ann@-x-.com" << false;
        QTest::newRow("label ends with hyphen") << "ann@x-.example.com" << false;
        QTest::newRow("punctuation beyond ASCII in domain") << "ann@example.com" + u(0x2019) << false;
        QTest::newRow("space") << "ann smith@example.org" << false;
        QTest::newRow("space in domain") << "ann@example .org" << false;
        QTest::newRow("tab") << "ann@exa\tmple.org" << false;
        QTest::newRow("no-break space") << "ann" + u(0xa0) + "@example.org" << false;
        QTest::newRow("zero-width space") << "ann@exam" + u(0x200b) + "ple.org" << false;
        QTest::newRow("soft hyphen") << "an" + u(0xad) + "n@example.org" << false;
        QTest::newRow("left-to-right mark") << u(0x200e) + "ann@example.org" << false;
        QTest::newRow("right-to-left override") << "ann@example.org" + u(0x202e) << false;
        QTest::newRow("format character in quotes") << "\"ann" + u(0x200b) + "\"@example.org" << false;
        QTest::newRow("format character beyond the BMP") << "ann" + QString::fromUcs4(U"\U000E0041") + "@example.org" << false;
        QTest::newRow("lone surrogate") << "ann" + u(0xd800) + "@example.org" << false;
        QTest::newRow("escaped control in quotes") << "\"a\\\x01\"@example.com" << false;
        QTest::newRow("unclosed quote") << "\"john smith@example.com" << false;
        QTest::newRow("text after quoted part") << "\"john\"x@example.com" << false;
        QTest::newRow("empty quotes") << "\"\"@example.com" << false;
        QTest::newRow("comma inside quotes") << "\"a,b\"@example.com" << false;
        QTest::newRow("angle brackets") << "<ann@example.org>" << false;
        QTest::newRow("option-like") << "-oQ/tmp@x.org" << false;
        QTest::newRow("domain dots") << "ann@example..org" << false;
        QTest::newRow("domain starts with dot") << "ann@.example.org" << false;
        QTest::newRow("domain ends with dot") << "ann@example.org." << false;
        QTest::newRow("65-octet local part") << QString(65, QLatin1Char('a')) + "@example.org" << false;
        // 33 characters, but each takes two octets in UTF-8, giving 66 octets, so the limit counts
        // octets, not characters.
        QTest::newRow("local part over 64 octets in UTF-8") << QString(33, QChar(0xf6)) + "@example.org" << false;
        // 63 letters plus the two quotes make 65 octets; the quotes count toward the local part.
        QTest::newRow("quoted local part over 64 octets") << "\"" + QString(63, QLatin1Char('a')) + "\"@example.org" << false;
        // Prefixing "a" gives 256 octets and also makes the first label 64 octets long.
        QTest::newRow("256-octet domain") << "ann@a" + domain255 << false;
        QTest::newRow("64-octet label") << "ann@a" + label63 + ".example.org" << false;
        QTest::newRow("international label of 64 octets in ASCII") << "ann@a" + ace63 + ".example" << false;
        // Adding ".org" to the 255-octet international domain gives 259 octets in ASCII form.
        QTest::newRow("international domain of 259 octets in ASCII") << "ann@" + aceDomain255 + ".org" << false;
        QTest::newRow("international label without an ASCII form") << "ann@a" + u(0x10a0) + "b.example" << false;
        QTest::newRow("all-numeric top-level label") << "user@example.123" << false;
        QTest::newRow("IPv4 address without brackets") << "ann@192.0.2.1" << false;
        QTest::newRow("top-level label of full-width digits, sent as digits") << "ann@example." + QString::fromUtf8("１２３") << false;
        // 1 << 20 is 1,048,576 letters; the check must refuse this input.
        QTest::newRow("a megabyte of local part") << QString(1 << 20, QLatin1Char('a')) + "@example.org" << false;
        QTest::newRow("literal quote") << "ann@[a\"b]" << false;
        QTest::newRow("literal, not an address") << "ann@[example.org]" << false;
        QTest::newRow("IPv4 literal, octet over 255") << "ann@[192.0.2.256]" << false;
        QTest::newRow("IPv4 literal, three parts") << "ann@[192.0.2]" << false;
        QTest::newRow("IPv6 literal without its tag") << "ann@[2001:db8::1]" << false;
        QTest::newRow("IPv6 literal, not hexadecimal") << "ann@[IPv6:2001:db8::g]" << false;
        QTest::newRow("IPv6 literal, two gaps") << "ann@[IPv6:1::2::3]" << false;
        QTest::newRow("IPv6 literal, nine groups") << "ann@[IPv6:1:2:3:4:5:6:7:8:9]" << false;
        QTest::newRow("IPv6 tag, IPv4 address") << "ann@[IPv6:192.0.2.1]" << false;
        QTest::newRow("empty literal") << "ann@[]" << false;
    }
    // One call per row; the data rows carry the whole specification.
    void sendableAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, sendable);
        QCOMPARE(IsSendableAddress(address), sendable);
    }

    // EHLO names the machine by its fully qualified name, else by the address literal of the
    // connection's end; libcurl takes it from the URL's path, where a name the account's URL
    // gives itself stays.
    void ehloNamesTheMachineOrItsAddress_data()
    {
        // Columns: the machine's host name, the local end of the connection (an IPv4 address, an
        // "IPv6:"-tagged one, or empty), the account's URL, and the URL libcurl is expected to
        // get.
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("sent");
        // A name with a dot that forms a valid domain is used as is, appended as the URL path.
        QTest::newRow("fully qualified") << "vm.example.org" << "127.0.0.1" << "smtp://mail.example.org:25"
                                         << "smtp://mail.example.org:25/vm.example.org";
        // A bare name is not fully qualified, so the address literal is used instead; its brackets
        // are percent-encoded as %5B and %5D in the path.
        QTest::newRow("bare name") << "vm" << "127.0.0.1" << "smtp://mail.example.org:25" << "smtp://mail.example.org:25/%5B127.0.0.1%5D";
        // The localhost name does not identify the machine to a remote server, so the local
        // address is used here too.
        QTest::newRow("localhost's name") << "localhost.localdomain" << "192.0.2.7" << "smtps://mail.example.org/"
                                          << "smtps://mail.example.org/%5B192.0.2.7%5D";
        QTest::newRow("not a domain") << "vm..example.org" << "192.0.2.7" << "smtp://h" << "smtp://h/%5B192.0.2.7%5D";
        // Colons in the IPv6 literal are encoded as %3A, the brackets as before.
        QTest::newRow("IPv6") << "vm" << "IPv6:2001:db8::1" << "smtp://[2001:db8::25]:587"
                              << "smtp://[2001:db8::25]:587/%5BIPv6%3A2001%3Adb8%3A%3A1%5D";
        // The international name is sent in its ASCII form.
        QTest::newRow("international") << QString::fromUtf8("vm.bücher.example") << "127.0.0.1" << "smtp://h"
                                       << "smtp://h/vm.xn--bcher-kva.example";
        // The URL already has a path, so it stays and no name is added.
        QTest::newRow("the account names one") << "vm" << "127.0.0.1" << "smtp://h:587/client.example.org"
                                               << "smtp://h:587/client.example.org";
        // With a bare name and no local address there is nothing to send, so the URL is unchanged.
        QTest::newRow("nothing known") << "vm" << "" << "smtp://user@h" << "smtp://user@h";
    }
    // EhloName chooses the name, and WithEhloName places it in the URL; the test checks both
    // together.
    void ehloNamesTheMachineOrItsAddress()
    {
        QFETCH(QString, machine);
        QFETCH(QString, local);
        QFETCH(QString, url);
        QFETCH(QString, sent);
        QCOMPARE(WithEhloName(url, EhloName(machine, local)), sent);
    }

    void privateHeadersAndBccNeverSent()
    {
        // The BCC header is in capitals and folded onto a second line; both lines must be
        // recognised and stripped, and the private header's value has blanks at both ends.
        const Outgoing out = PrepareOutgoing("From: a@x.org\nTo: b@x.org\nBCC: secret@x.org,\n more@x.org\n"
                                             "X-Ferrowyn-Account:  Work \nX-Ferrowyn-Delete-After-Submit: 1\n"
                                             "Subject: s\n\nline1\nline2\n");
        // The account name is read from the header with its surrounding blanks trimmed.
        QCOMPARE(out.account, QStringLiteral("Work"));
        QVERIFY(out.deleteAfterSubmit);
        // The recipients come from To and both lines of the folded BCC, in that order.
        QCOMPARE(out.recipients, QStringList({"b@x.org", "secret@x.org", "more@x.org"}));
        // The wire form has CRLF line ends throughout and lacks the BCC and the two X-Ferrowyn
        // headers, the rest of the text unchanged.
        QCOMPARE(out.wire, QByteArray("From: a@x.org\r\nTo: b@x.org\r\nSubject: s\r\n\r\nline1\r\nline2\r\n"));
        // Only an affirmative value sets deleteAfterSubmit; "no" leaves it false.
        QVERIFY(!PrepareOutgoing("To: b@x.org\nX-Ferrowyn-Delete-After-Submit: no\n\nx").deleteAfterSubmit);
    }

    // Checks writing into maildir subfolders, unique names, flags in the file name and moving
    // between maildirs.
    void maildirWritesAreWholeAndUnique()
    {
        const QString dir = ui::DataPath(QStringLiteral("Mail/Box"));
        const QString a = WriteToMaildir(dir, "one\n");
        // The flags are given as "SF" and expected in the name as ":2,FS", sorted.
        const QString b = WriteToMaildir(dir, "two\n", MaildirSub::Cur, QStringLiteral("SF"));
        QVERIFY(a.startsWith(dir + "/new/"));
        QVERIFY(b.startsWith(dir + "/cur/") && b.endsWith(":2,FS"));
        QVERIFY(MaildirUniquePart(a) != MaildirUniquePart(b));
        QCOMPARE(readFile(a), QByteArray("one\n"));
        // The tmp subfolder must be empty once both writes are done, so no partial file is left
        // visible.
        QVERIFY(QDir(dir + "/tmp").isEmpty());

        // Moving keeps the unique part and appends the given flags, and the source file is gone
        // afterwards.
        const QString moved = MoveToMaildir(a, ui::DataPath(QStringLiteral("Mail/Other")), QStringLiteral("S"));
        QVERIFY(moved.endsWith(MaildirUniquePart(a) + ":2,S"));
        QVERIFY(!QFile::exists(a));
        QCOMPARE(readFile(moved), QByteArray("one\n"));

        QString err;
        // A path under /proc cannot be created, so the write returns an empty path and fills in
        // the error text.
        QVERIFY(WriteToMaildir(QStringLiteral("/proc/none"), "x", MaildirSub::New, {}, &err).isEmpty());
        QVERIFY(!err.isEmpty());
    }

    // One run over one connection: Sent Items or deletion, BCC only in the envelope and the
    // stored copy, encodings and attachment bytes as written.
    void deliversThroughSmtp()
    {
        // Three messages go through one account on one connection, and the test checks the
        // envelope, the transmitted text and the Sent Items copies.
        SmtpTestServer server;
        Account work = smtpAccount("Work", server.url());
        work.address = QStringLiteral("ann@example.org");    // the sender of the messages that name it
        // Home is listed first and points at port 1 so that a message routed there by mistake
        // would not reach the test server.
        QVERIFY(SaveAccounts({smtpAccount("Home", "smtp://127.0.0.1:1"), work}));
        QByteArray blob;
        // i * 7 % 256 runs through every byte value in its first 256 steps, because 7 and 256
        // share no factor: i = 0 gives 0, i = 1 gives 7, i = 37 gives 259 % 256 = 3.
        for (int i = 0; i < 5000; ++i)
            blob += char(i * 7 % 256);
        // Ends the attachment with lines that are a lone dot or begin with dots, mixing LF and
        // CRLF, which the base64 encoding must carry through unchanged.
        blob += "\n.\r\n..\n";
        const QByteArray rich = richMessage(blob);
        queue(rich);
        // This one carries X-Ferrowyn-Delete-After-Submit, so after delivery it must not appear in
        // Sent Items; two copies there, not three, follow from it.
        queue(message("c@example.net", "X-Ferrowyn-Account: Work\nX-Ferrowyn-Delete-After-Submit: 1\n"));
        // The body has a line starting with a dot and a line holding a single dot, which must not
        // end the SMTP DATA early.
        queue(message("d@example.net", "X-Ferrowyn-Account: Work\n", ".starts with a dot\n.\nend\n"));

        Spooler spooler(m_outbox, m_sent);
        // Spies attach before deliver() so the signals of a run that ends quickly are not lost.
        QSignalSpy finished(&spooler, &Spooler::runFinished);
        QSignalSpy delivered(&spooler, &Spooler::messageDelivered);
        spooler.deliver();
        QVERIFY(finished.wait(20000));
        // runFinished's first argument is 3 and its second 0 for this run, matching the three
        // messageDelivered signals.
        QCOMPARE(finished.first().at(0).toInt(), 3);
        QCOMPARE(finished.first().at(1).toInt(), 0);
        QCOMPARE(delivered.size(), 3);

        const QList<SmtpTestServer::Message> got = server.messages();
        QCOMPARE(got.size(), 3);
        // All three messages reuse one connection instead of reconnecting for each.
        QCOMPARE(server.connections(), 1);
        // The envelope sender is the Work account's address set at 723, not anything from the From
        // header.
        QCOMPARE(got[0].from, QByteArray("ann@example.org"));
        // The Bcc recipient is present in the envelope, after the To recipient.
        QCOMPARE(got[0].recipients, QList<QByteArray>({"bob@example.net", "hidden@example.net"}));
        QVERIFY(!got[0].data.contains("hidden@"));
        QVERIFY(!got[0].data.toLower().contains("bcc:"));
        QVERIFY(!got[0].data.contains("X-Ferrowyn"));
        QVERIFY(got[0].data.contains("Subject: =?"));
        // The dot lines reach the server as written, with CRLF line ends, as the end of the
        // received text.
        QVERIFY(got[2].data.endsWith("\r\n.starts with a dot\r\n.\r\nend\r\n"));

        // The received text is parsed back to check that encoding survived: the subject decodes to
        // the original and the attachment keeps its name and bytes.
        GMimeMessage* arrived = parse(got[0].data);
        QVERIFY(arrived);
        QCOMPARE(QString::fromUtf8(g_mime_message_get_subject(arrived)), QStringLiteral("Grüße, señor"));
        GMimeObject* body = g_mime_message_get_mime_part(arrived);
        QVERIFY(GMIME_IS_MULTIPART(body));
        // Part 1 of the multipart is the attachment; part 0 is the text part richMessage added
        // first.
        GMimePart* att = GMIME_PART(g_mime_multipart_get_part(GMIME_MULTIPART(body), 1));
        QCOMPARE(QString::fromUtf8(g_mime_part_get_filename(att)), QStringLiteral("data ü.bin"));
        GMimeStream* out = g_mime_stream_mem_new();
        // Writing the data wrapper to a stream decodes the base64, so the bytes compare directly
        // with blob.
        g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(att), out);
        GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len)), blob);
        // The decode stream and the parsed message are the only objects this test owns; the part
        // pointers were borrowed from the message.
        g_object_unref(out);
        g_object_unref(arrived);

        // Outbox empty; two copies in Sent Items (seen), the first still with its BCC.
        QVERIFY(filesIn(m_outbox).isEmpty());
        // Sorted so that the copy of the first message queued, the rich one, is at index 0.
        QStringList sent = filesIn(m_sent);
        sent.sort();
        QCOMPARE(sent.size(), 2);
        // Sent copies go to cur/ with the Seen flag, so they show as already read.
        QVERIFY(sent[0].contains("/cur/") && sent[0].endsWith(":2,S"));
        // The stored copy equals the queued bytes exactly, Bcc header included, unlike what went
        // on the wire.
        QCOMPARE(readFile(sent[0]), rich);
        QVERIFY(readFile(sent[0]).contains("hidden@example.net"));
        QVERIFY(readFile(sent[1]).contains("d@example.net"));
    }

    // Refusals: temporary ones stay and go next time, permanent ones stay with the server's
    // answer until sent again; a refused recipient stops only itself, and a message every
    // recipient of which is refused stays. A connection lost after the whole message went leaves
    // it waiting for the user (the server may have it) and the rest for the next run.
    void refusalsKeepMessagesInTheOutbox()
    {
        // One run meets every kind of refusal, then a second run and a user's Send Again show what
        // each refusal leaves behind.
        SmtpTestServer server;
        // The last argument 1 limits the refusal to one time, so the same message goes through on
        // the next run.
        server.refuseMessage("Subject: Busy", "451 4.3.0 Try again later", 1);
        server.refuseMessage("Subject: Spam", "554 5.7.1 Message rejected as spam");
        server.refuseRecipient("nobody@example.net", "550 5.1.1 <nobody@example.net>: Recipient unknown");
        server.refuseRecipient("gone@example.net", "550 5.1.1 <gone@example.net>: Recipient unknown");
        // The connection drops after the whole text went, once, so the server may hold that
        // message although it never confirmed it.
        server.dropConnection("Subject: Drop", SmtpTestServer::Drop::AfterData, 1);
        QVERIFY(SaveAccounts({smtpAccount("Work", server.url())}));
        const QByteArray spam = message("a@example.net", "Subject: Spam\n");
        queue(message("a@example.net", "Subject: Busy\n"));
        queue(spam);
        queue(message("ok@example.net, nobody@example.net"));
        queue(message("gone@example.net"));
        queue(message("fine@example.net"));
        queue(message("a@example.net", "Subject: Drop\n"));
        queue(message("after@example.net"));

        // The seven messages add up as 2 delivered (the one with a refused recipient, and fine@),
        // 1 temporary, 1 maybe delivered, 2 permanent (spam, gone@) and 1 not tried;
        // refusedRecipients counts nobody@ apart from those.
        RunReport r = DeliverOutbox(m_outbox, m_sent, LoadAccounts());
        QCOMPARE(r.delivered, 2);
        QCOMPARE(r.temporary, 1);
        QCOMPARE(r.maybeDelivered, 1);
        QCOMPARE(r.permanent, 2);
        QCOMPARE(r.refusedRecipients, 1);
        QCOMPARE(r.notTried, 1);
        const QStringList lines = TellDelivery(*OutboxQueue::Of(m_outbox), LoadAccounts()).lines;
        QCOMPARE(lines.size(), 7);    // and the message not tried after the lost connection, and the run's note of it
        // What is told of the message not tried is its own truth, not the lost one's.
        for (const QString& line : lines)
            if (line.contains("not tried"))
                QVERIFY2(line.contains("failed while an earlier message was being sent") && !line.contains("may have received")
                             && !line.contains("not be sent again"),
                         qPrintable(line));
        QVERIFY(lines.join('\n').contains("451 4.3.0 Try again later"));
        QVERIFY(lines.join('\n').contains("refused nobody@example.net: 550 5.1.1"));
        // Only two messages reached the server, ok@ without nobody@ and fine@, as the recipient
        // lists show.
        QCOMPARE(server.messageCount(), 2);
        QCOMPARE(server.messages()[0].recipients, QList<QByteArray>{"ok@example.net"});
        QCOMPARE(server.messages()[1].recipients, QList<QByteArray>{"fine@example.net"});
        // Seven queued, two delivered: five remain.
        QCOMPARE(filesIn(m_outbox).size(), 5);

        QString spamFile, unknownFile, droppedFile;
        for (const QString& f : filesIn(m_outbox)) {
            const QueueStatus st = queued(m_outbox, f);
            // The message after the dropped connection was never tried; it must not wait for the
            // user, since nothing about it was refused.
            if (readFile(f).contains("after@")) {
                QVERIFY2(st.answer.startsWith("It was not tried. Sending through \"Work\" failed while an earlier message was "
                                              "being sent."),
                         qPrintable(st.answer));
                QVERIFY(!forTheUser(st));
                continue;
            }
            // Every other remaining message carries an answer; those not matched below (the 451
            // refusal) must be waiting for a retry, not for the user.
            QVERIFY(!st.answer.isEmpty());
            if (st.answer == "554 5.7.1 Message rejected as spam")
                spamFile = f;
            else if (st.answer.contains("Recipient unknown"))
                unknownFile = f;
            else if (st.answer.contains("the server may have received it"))
                droppedFile = f;
            else
                QVERIFY2(!forTheUser(st), qPrintable(st.answer));
        }
        QVERIFY(!spamFile.isEmpty() && forTheUser(queued(m_outbox, spamFile)));
        QVERIFY(!unknownFile.isEmpty() && forTheUser(queued(m_outbox, unknownFile)));
        QVERIFY(!droppedFile.isEmpty() && forTheUser(queued(m_outbox, droppedFile)));
        // A refused message stays in the Outbox byte for byte as it was queued.
        QCOMPARE(readFile(spamFile), spam);

        // Next run: the temporary ones go, the permanent ones and the one that may have gone wait
        // untouched.
        r = DeliverOutbox(m_outbox, m_sent, LoadAccounts());
        // Busy, refused only once, and after@ now go through; spam@, gone@ and the dropped one are
        // not touched again, leaving 3 waiting for the user.
        QCOMPARE(r.delivered, 2);
        QCOMPARE(waitingForTheUser(m_outbox), 3);
        // Two more arrivals bring the server's total to four, and Sent Items to four copies.
        QCOMPARE(server.messageCount(), 4);
        QCOMPARE(filesIn(m_outbox).size(), 3);
        QCOMPARE(filesIn(m_sent).size(), 4);

        // The user sends one again: it is tried (and refused) once more.
        QVERIFY(OutboxQueue::Of(m_outbox)->requeue(MaildirUniquePart(spamFile)));
        QVERIFY(queued(m_outbox, spamFile).answer.isEmpty());
        r = DeliverOutbox(m_outbox, m_sent, LoadAccounts());
        // Tried again and refused again, it goes back to waiting for the user; the count of such
        // messages stays 3.
        QCOMPARE(r.permanent, 1);
        QCOMPARE(waitingForTheUser(m_outbox), 3);
        QVERIFY(forTheUser(queued(m_outbox, spamFile)));
    }

    // Faults of set-up and input: each leaves the message in the Outbox with a clear reason.
    void badSetupNeverLosesMessages_data()
    {
        // Columns: which set-up fault to introduce, the To address, whether the message must then
        // wait for the user (true) rather than for a retry, and a fragment the answer must
        // contain.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<bool>("permanent");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no accounts") << "none" << QByteArray("a@example.net") << false << "No mail account is set up.";
        QTest::newRow("unknown account") << "unknown" << QByteArray("a@example.net") << false
                                         << "There is no mail account \"Gone\" any more.";
        QTest::newRow("no address") << "noaddress" << QByteArray("a@example.net") << false << "has no e-mail address";
        QTest::newRow("no transport") << "notransport" << QByteArray("a@example.net") << false << "no way to send";
        // "onnect" matches both "Connect" and "connect", whichever the answer's wording begins
        // with.
        QTest::newRow("unreachable") << "unreachable" << QByteArray("a@example.net") << false << "onnect";
        // The account's fault, not the recipients': they are owed still, and told why.
        QTest::newRow("login refused") << "badlogin" << QByteArray("a@example.net") << false << "535 5.7.8";
        // The test server does not offer STARTTLS, so an account that requires it must stop before
        // sending anything.
        QTest::newRow("encryption required, not offered") << "starttls" << QByteArray("a@example.net") << false
                                                          << "STARTTLS";
        QTest::newRow("password command fails") << "badcommand" << QByteArray("a@example.net") << false
                                                << "password command";
        // An accepted key is checked on an encrypted connection only: never sent in the clear.
        QTest::newRow("server key, encryption not offered") << "keynotls" << QByteArray("a@example.net") << false << "STARTTLS";
        QTest::newRow("server key written wrong") << "badkey" << QByteArray("a@example.net") << false
                                                  << "The server key of the account \"Work\" (sha256//abc) is not one";
        // Only a bad address is the message's own fault, so it is the only permanent row.
        QTest::newRow("bad recipient") << "ok" << QByteArray("not an address") << true << "is not an e-mail address";
    }
    void badSetupNeverLosesMessages()
    {
        QFETCH(QString, setup);
        QFETCH(QByteArray, to);
        QFETCH(bool, permanent);
        QFETCH(QString, reason);
        // The server needs a login and the account supplies the right one, so only the fault
        // chosen below can stop delivery.
        SmtpTestServer server;
        server.requireAuth("work", "right");
        Account a = smtpAccount("Work", server.url());
        a.user = QStringLiteral("work");
        a.password = QStringLiteral("right");
        if (setup == "noaddress")
            a.address.clear();
        else if (setup == "notransport")
            a.transport.clear();
        else if (setup == "unreachable")
            a.transport = QStringLiteral("smtp://127.0.0.1:%1").arg(SmtpTestServer().port());    // closed again
        else if (setup == "badlogin")
            a.password = QStringLiteral("wrong");
        else if (setup == "starttls")
            a.requireStartTls = true;
        else if (setup == "badcommand")
            a.passwordCommand = QStringLiteral("echo locked >&2; exit 1");
        else if (setup == "keynotls")
            a.serverKey = QStringLiteral("sha256//") + QString::fromLatin1(QByteArray(32, '\x01').toBase64());
        else if (setup == "badkey")
            a.serverKey = QStringLiteral("sha256//abc");
        // For "none" the accounts file is never written, so LoadAccounts finds no accounts.
        if (setup != "none")
            QVERIFY(SaveAccounts({a}));
        // "unknown" names an account that no saved account has.
        queue(message(to, setup == "unknown" ? "X-Ferrowyn-Account: Gone\n" : ""));

        const RunReport r = DeliverOutbox(m_outbox, m_sent, LoadAccounts());
        QCOMPARE(r.delivered, 0);
        QCOMPARE(server.messageCount(), 0);
        // In every row the message stays, no copy reaches Sent Items and the server receives
        // nothing.
        QCOMPARE(filesIn(m_outbox).size(), 1);
        QVERIFY(filesIn(m_sent).isEmpty());
        const QueueStatus st = queued(m_outbox, filesIn(m_outbox).first());
        QCOMPARE(forTheUser(st), permanent);
        QVERIFY2(st.answer.contains(reason), qPrintable(st.answer));
        // A missing account is told from the accounts as they are now.
        const QString missing = TellAccountMissing(filesIn(m_outbox).first(), LoadAccounts());
        // TellAccountMissing has something to say exactly for the two rows where the account does
        // not exist.
        QCOMPARE(missing.isEmpty(), setup != "none" && setup != "unknown");
        // The transport's own details close the line.
        const QString line = TellDelivery(*OutboxQueue::Of(m_outbox), LoadAccounts()).lines.first();
        // WithoutDetails leaves only our own wording; the status line must contain it and end with
        // the rest of the answer, the transport's details.
        const QString ours = WithoutDetails(st.answer);
        QVERIFY2(missing.isEmpty() ? line.contains(ours) && line.endsWith(st.answer.mid(ours.size())) : line.contains(missing),
                 qPrintable(line));
        // A fault of the set-up must not mark a recipient as refused or delivered.
        if (!permanent)
            QVERIFY2(st.recipients.isEmpty(), "a recipient's state changed for a fault of the set-up");
    }

    // A refused login, or a server silent at the login, is the account's: told in our words
    // naming the account (the server's answer after them, curl's words in the details only),
    // never under a recipient, and tried again on doubling waits.
    void aFailedLoginIsTheAccounts_data()
    {
        // silent makes the server stop answering at the login instead of refusing it.
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("said");
        QTest::newRow("wrong password") << false
                                        << "Could not log in to \"Work\" (535 5.7.8 Authentication credentials invalid): "
                                           "check the user name and password in Setup > Mail Accounts.";
        QTest::newRow("silent at login") << true << "Could not log in to \"Work\": its server did not answer.";
    }
    // With a controlled clock, checks that a failed login is reported against the account and
    // retried after 60 seconds, then after a doubled wait.
    void aFailedLoginIsTheAccounts()
    {
        QFETCH(bool, silent);
        QFETCH(QString, said);
        SmtpTestServer server;
        server.requireAuth("work", "right");
        server.setSilentAtLogin(silent);
        Account a = smtpAccount("Work", server.url());
        a.user = QStringLiteral("work");
        a.password = QStringLiteral("wrong");
        QVERIFY(SaveAccounts({a}));
        queue(message("a@example.net"));
        QDateTime clock = QDateTime::currentDateTimeUtc();
        DeliveryOptions o;
        o.dueOnly = true;
        // Retries start at 60 seconds and may grow up to 3600; a one-second timeout keeps the
        // silent row short.
        o.firstRetrySeconds = 60;
        o.lastRetrySeconds = 3600;
        o.timeoutSeconds = 1;
        // The clock is captured by reference, so moving clock below moves the time every later run
        // sees.
        o.clock = [&] { return clock; };

        DeliverOutbox(m_outbox, m_sent, LoadAccounts(), {}, nullptr, nullptr, o);
        const QString file = filesIn(m_outbox).first();
        QueueStatus st = queued(m_outbox, file);
        QCOMPARE(st.state, QueueState::Waiting);
        QVERIFY2(WithoutDetails(st.answer) == said, qPrintable(st.answer));
        QVERIFY(st.recipients.isEmpty());
        // First failure at time T: next try at T + 60.
        QCOMPARE(st.nextTry, clock.addSecs(60));
        const DeliveryNews news = TellDelivery(*OutboxQueue::Of(m_outbox), LoadAccounts());
        // The summary gives the count and the account's reason only, with no recipient prefix and
        // no word of a refusal.
        QCOMPARE(news.summary, QStringLiteral("Sending: 1 message waiting for a retry. ") + said);
        QVERIFY2(!news.summary.contains("a@example.net:") && !news.summary.contains("refused"), qPrintable(news.summary));
        QVERIFY(TellWaiting(st, file, LoadAccounts()).startsWith("This message was not sent: " + said + "\n"));

        // Not before its time; then after twice the wait.
        clock = clock.addSecs(30);
        DeliverOutbox(m_outbox, m_sent, LoadAccounts(), {}, nullptr, nullptr, o);
        QCOMPARE(queued(m_outbox, file).nextTry, st.nextTry);
        // T + 61 is past the next try, so it is tried, fails again, and waits twice as long: T +
        // 61 + 120.
        clock = clock.addSecs(31);
        DeliverOutbox(m_outbox, m_sent, LoadAccounts(), {}, nullptr, nullptr, o);
        st = queued(m_outbox, file);
        QCOMPARE(st.nextTry, clock.addSecs(120));
        QCOMPARE(server.messageCount(), 0);
    }

    // A message whose account is gone is told as that, from the accounts as they are, and never
    // as a server's refusal: it waits for the user, who can send it through the default account,
    // from that account's address. Once an account has that name (a former one too) and sends as
    // its sender, it goes through it.
    void aMessageWhoseAccountIsGoneSaysSo()
    {
        // A message names an account that does not exist; the test checks the wording, then shows
        // that renaming an account to carry the old name lets the message go.
        SmtpTestServer server;
        Account work = smtpAccount("Work", server.url());
        QVERIFY(SaveAccounts({work}));
        const QString file = QueueMessage(m_outbox, message("a@example.net", "X-Ferrowyn-Account: Authd\n"));
        QVERIFY(!file.isEmpty());
        DeliverOutbox(m_outbox, m_sent, LoadAccounts());
        const QueueStatus st = queued(m_outbox, file);
        QCOMPARE(st.state, QueueState::Waiting);
        const QString gone = QStringLiteral("There is no mail account \"Authd\" any more.");
        const QString way = QStringLiteral(" It waits for you: to send it through \"Work\", your default account, open it in the Outbox and "
                                           "choose Send Again (or Edit, then Send). It will then be sent from work@example.org "
                                           "instead of ann@example.org.");
        const DeliveryNews news = TellDelivery(*OutboxQueue::Of(m_outbox), LoadAccounts());
        // Exactly one status line: the recipient and subject, that it was not sent, the missing
        // account and how Send Again would send it.
        QCOMPARE(news.lines, QStringList{"A message to a@example.net (\"Test\") was not sent. " + gone + way});
        QCOMPARE(news.summary, "Sending: 1 message waiting for you. " + gone);
        QCOMPARE(TellWaiting(st, file, LoadAccounts()), "This message was not sent. " + gone + way);

        // Renamed from it: the message goes through the account it became.
        work.formerNames = QStringList{"Authd"};
        work.address = QStringLiteral("ann@example.org");
        QVERIFY(SaveAccounts({work}));
        // A lookup by the former name, in any letter case, returns the renamed account.
        QCOMPARE(FindAccount(LoadAccounts(), "authd")->name, QStringLiteral("Work"));
        const RunReport r = DeliverOutbox(m_outbox, m_sent, LoadAccounts());
        QCOMPARE(r.delivered, 1);
        QCOMPARE(server.messages().value(0).from, QByteArray("ann@example.org"));

        // A former name another account has now stays: the sender tells their messages apart.
        Account authd = smtpAccount("Authd", server.url());
        // A new account now owns the name Authd, so lookups by that name find it rather than Work.
        QVERIFY(SaveAccounts({work, authd}));
        QCOMPARE(FindAccount(LoadAccounts(), "Authd")->name, QStringLiteral("Authd"));
        // Work still lists Authd among its former names after saving.
        QCOMPARE(LoadAccounts().first().formerNames, QStringList{"Authd"});
    }

    // More messages whose account is gone, or with no account set up at all, than the status line
    // lists one by one: every one of them waits for the user, none for a retry.
    void manyMessagesWhoseAccountIsGoneAllWaitForYou_data()
    {
        QTest::addColumn<bool>("noAccount");
        QTest::newRow("its account gone") << false;
        QTest::newRow("no account set up") << true;
    }
    void manyMessagesWhoseAccountIsGoneAllWaitForYou()
    {
        QFETCH(bool, noAccount);
        // Either one account that the messages do not name, or no account at all.
        SmtpTestServer server;
        QVERIFY(SaveAccounts(noAccount ? QList<Account>{} : QList<Account>{smtpAccount("Work", server.url())}));
        // Two more than the number the status line lists one by one, so the summary must count
        // rather than list.
        const int n = int(kListedWaiting) + 2;
        for (int k = 0; k < n; ++k)
            QVERIFY(!QueueMessage(m_outbox, message("a" + QByteArray::number(k) + "@example.net",
                                                    noAccount ? QByteArray() : QByteArray("X-Ferrowyn-Account: Gone\n")))
                         .isEmpty());
        DeliverOutbox(m_outbox, m_sent, LoadAccounts());
        QCOMPARE(server.messageCount(), 0);
        const DeliveryNews news = TellDelivery(*OutboxQueue::Of(m_outbox), LoadAccounts());
        // The count in the summary is n and all are waiting for the user, none for a retry.
        QVERIFY2(news.summary.startsWith(QStringLiteral("Sending: %1 messages waiting for you.").arg(n)), qPrintable(news.summary));
    }

    // Which account a queued message goes through, with two real servers: "corp" and "home".
    // Queued by an older version, a message names its account by name alone; one queued now
    // names it by its id too.
    void aQueuedMessageGoesThroughItsOwnAccount_data()
    {
        // Together the columns give the message's private headers and From address, how the Corp
        // account is set up, and which server must receive the message, or why it waits.
        QTest::addColumn<QByteArray>("headers");   // of the queued message
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<bool>("corpHadWork");     // Corp was Work before
        QTest::addColumn<QByteArray>("corpSendsAs");
        QTest::addColumn<QString>("server");       // "corp", "home" or "" (it waits for the user)
        QTest::addColumn<QString>("told");         // why it waits
        const QByteArray corpAddress("me@corp.example");
        QTest::newRow("by name, unchanged") << QByteArray("X-Ferrowyn-Account: Work\n") << QByteArray("me@home.example") << true
                                            << corpAddress << "home" << "";
        // The sender is Corp's address and Corp was formerly Work, so the former name leads to
        // Corp.
        QTest::newRow("renamed, its name taken by another")
            << QByteArray("X-Ferrowyn-Account: Work\n") << QByteArray("me@corp.example") << true << corpAddress << "corp" << "";
        // The current Work sends from another address and no account had that name before, so the
        // message waits with the reason below.
        QTest::newRow("its name another identity's")
            << QByteArray("X-Ferrowyn-Account: Work\n") << QByteArray("me@corp.example") << false << corpAddress << ""
            << "The mail account \"Work\" is another one now: it sends as me@home.example, and this message is from me@corp.example.";
        // One address, two accounts: the id decides.
        QTest::newRow("by its id, whatever it is called")
            << QByteArray("X-Ferrowyn-Account: Work\nX-Ferrowyn-Account-Id: corp-id\n") << QByteArray("me@home.example") << false
            << QByteArray("me@home.example") << "corp" << "";
        // The id finds Corp, but Corp's address no longer matches the sender, so the message waits
        // instead of changing its sender silently.
        QTest::newRow("by its id, the account sending as another address now")
            << QByteArray("X-Ferrowyn-Account: Corp\nX-Ferrowyn-Account-Id: corp-id\n") << QByteArray("me@corp.example") << false
            << QByteArray("me@newcorp.example") << ""
            << "The mail account \"Corp\" sends as me@newcorp.example now, and this message is from me@corp.example.";
        // No account has gone-id, so the message falls back to its name and sender, which match
        // home.
        QTest::newRow("its id gone, its name and sender there")
            << QByteArray("X-Ferrowyn-Account: Work\nX-Ferrowyn-Account-Id: gone-id\n") << QByteArray("me@home.example") << false
            << corpAddress << "home" << "";
    }
    void aQueuedMessageGoesThroughItsOwnAccount()
    {
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, from);
        QFETCH(bool, corpHadWork);
        QFETCH(QByteArray, corpSendsAs);
        QFETCH(QString, server);
        QFETCH(QString, told);
        // Two separate servers, so where the message arrived shows which account was chosen.
        AioSmtpServer corpServer, homeServer;
        QVERIFY(corpServer.ok() && homeServer.ok());
        Account corp = smtpAccount("Corp", corpServer.url());
        corp.id = QStringLiteral("corp-id");
        corp.address = QString::fromLatin1(corpSendsAs);
        if (corpHadWork)
            corp.formerNames = QStringList{"Work"};
        Account home = smtpAccount("Work", homeServer.url());
        home.id = QStringLiteral("home-id");
        home.address = QStringLiteral("me@home.example");
        // Home is the default, which is the account the waiting text offers for Send Again.
        home.isDefault = true;
        QVERIFY(SaveAccounts({corp, home}));
        QByteArray bytes = message("a@example.net", headers);
        // Sets the From address for this row by replacing the one message() writes.
        bytes.replace("From: Ann <ann@example.org>", "From: Me <" + from + ">");
        const QString file = QueueMessage(m_outbox, bytes);
        QVERIFY(!file.isEmpty());

        const RunReport r = DeliverOutbox(m_outbox, m_sent, LoadAccounts());
        // One message delivered at most, and at most one transaction counted across both servers.
        QCOMPARE(r.delivered, server.isEmpty() ? 0 : 1);
        const QList<AioSmtpServer::Transaction> atCorp = corpServer.transactions(), atHome = homeServer.transactions();
        QCOMPARE(atCorp.size() + atHome.size(), server.isEmpty() ? 0 : 1);
        if (!server.isEmpty()) {
            const AioSmtpServer::Transaction got = (server == "corp" ? atCorp : atHome).value(0);
            QCOMPARE(got.accepted, QStringList{"a@example.net"});
            // The envelope sender is the address of the account it went through.
            QCOMPARE(got.sender, (server == "corp" ? corp : home).address);
            QVERIFY2(got.from.contains(QString::fromLatin1(from)), qPrintable(got.from));
            return;
        }
        // It waits for the user, told why and what Send Again does.
        const QueueStatus st = queued(m_outbox, file);
        QCOMPARE(st.state, QueueState::Waiting);
        QCOMPARE(st.answer, told);
        QVERIFY2(TellWaiting(st, file, LoadAccounts()).startsWith("This message was not sent. " + told + " It waits for you"),
                 qPrintable(TellWaiting(st, file, LoadAccounts())));
        const DeliveryNews news = TellDelivery(*OutboxQueue::Of(m_outbox), LoadAccounts());
        QCOMPARE(news.summary, "Sending: 1 message waiting for you. " + told);
        QVERIFY2(news.lines.value(0).contains(told + " It waits for you: to send it through \"Work\", your default account"),
                 qPrintable(news.lines.value(0)));
        // The line ends by saying which address Send Again would send it from instead of the
        // message's own.
        QVERIFY2(news.lines.value(0).endsWith("It will then be sent from me@home.example instead of me@corp.example."),
                 qPrintable(news.lines.value(0)));
    }

    // Refused, or possibly delivered, a message waits for the user anyway: when its account is
    // gone, what Send Again does is told with it.
    void anAccountGoneIsToldWhateverItWaitsFor_data()
    {
        QTest::addColumn<QueueState>("state");
        QTest::newRow("refused") << QueueState::Refused;
        QTest::newRow("may have been delivered") << QueueState::MaybeDelivered;
    }
    // Brings a message into the given state through account Authd, then deletes that account and
    // checks that the status line tells how Send Again would send it through Work.
    void anAccountGoneIsToldWhateverItWaitsFor()
    {
        QFETCH(QueueState, state);
        SmtpTestServer server;
        if (state == QueueState::Refused)
            server.refuseRecipient("a@example.net", "550 5.1.1 No such user");
        else
            server.refuseMessage("Subject: Test", "STALL");
        Account authd = smtpAccount("Authd", server.url());
        authd.address = QStringLiteral("ann@example.org");
        const Account work = smtpAccount("Work", server.url());
        QVERIFY(SaveAccounts({authd, work}));
        const QString file = QueueMessage(m_outbox, message("a@example.net", "X-Ferrowyn-Account: Authd\n"));
        if (state == QueueState::Refused) {
            DeliverOutbox(m_outbox, m_sent, LoadAccounts());
        } else {
            Spooler spooler(m_outbox, m_sent);
            spooler.deliver();
            // Waits until the spooler is busy with an open connection, then gives the text time to
            // reach the server before stopping.
            QTRY_VERIFY_WITH_TIMEOUT(spooler.isBusy() && server.connections() == 1, 10000);
            QTest::qWait(200);
            spooler.stop();
        }
        QCOMPARE(queued(m_outbox, file).state, state);
        // Saving Work alone removes Authd; the message already in the queue keeps its state.
        QVERIFY(SaveAccounts({work}));
        const QString missing = "There is no mail account \"Authd\" any more. It waits for you: to send it through \"Work\", your "
                                "default account, open it in the Outbox and choose Send Again (or Edit, then Send). It will then be "
                                "sent from work@example.org instead of ann@example.org.";
        const QStringList lines = TellDelivery(*OutboxQueue::Of(m_outbox), LoadAccounts()).lines;
        // WithoutDetails removes the transport's details so the line's own wording can be matched
        // at its end.
        QVERIFY2(WithoutDetails(lines.value(0)).endsWith(missing), qPrintable(lines.join('\n')));
    }

    void authenticatesWithPasswordCommand()
    {
        SmtpTestServer server;
        // The login needs the password the command prints, not a stored one.
        server.requireAuth("work", "s3cret");
        Account a = smtpAccount("Work", server.url());
        a.user = QStringLiteral("work");
        // The command's output ends with a newline; the login works with it, so the trailing line
        // end is not part of the password.
        a.passwordCommand = QStringLiteral("printf 's3cret\\n'");
        QVERIFY(SaveAccounts({a}));
        queue(message("a@example.net"));
        queue(message("b@example.net"));
        const RunReport r = DeliverOutbox(m_outbox, m_sent, LoadAccounts());
        QCOMPARE(r.delivered, 2);
        // Both messages go over a single connection with one login.
        QCOMPARE(server.connections(), 1);
    }

    void sendsThroughACommand_data()
    {
        // Each row is a script ending, what it must lead to, and a fragment of the stored answer;
        // 67 and 75 are the sysexits codes for an unknown user and a temporary failure.
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<int>("delivered");
        QTest::addColumn<bool>("permanent");
        QTest::addColumn<QString>("answer");
        QTest::newRow("accepted") << QByteArray("exit 0\n") << 1 << false << QString();
        QTest::newRow("refused") << QByteArray("echo 'no such user here' >&2\nexit 67\n") << 0 << true
                                 << "no such user here";
        QTest::newRow("try later") << QByteArray("echo 'queue full' >&2\nexit 75\n") << 0 << false << "queue full";
        // A plain exit 1 with no message must still be reported as permanent with its code.
        QTest::newRow("silent failure") << QByteArray("exit 1\n") << 0 << true << "ended with code 1";
        // The shell cannot run the given program, so the answer mentions "not found" and the
        // message waits for a retry.
        QTest::newRow("cannot run") << QByteArray("/nonexistent/sendmail\n") << 0 << false << "not found";
    }
    void sendsThroughACommand()
    {
        QFETCH(QByteArray, tail);
        QFETCH(int, delivered);
        QFETCH(bool, permanent);
        QFETCH(QString, answer);
        const QString dir = testsupport::TestHome::path();
        Account a = smtpAccount("Local", {});
        // Options after the path are passed to the script in front of the added arguments.
        a.transport = writeScript(dir, tail) + QStringLiteral(" -oi");
        QVERIFY(SaveAccounts({a}));
        // The display name in To and the Cc and Bcc headers show that only bare addresses become
        // arguments.
        const QByteArray stored = message("\"Bob B\" <bob@example.net>", "Cc: carol@example.net\nBcc: dave@example.net\n");
        queue(stored);

        const RunReport r = DeliverOutbox(m_outbox, m_sent, LoadAccounts());
        QCOMPARE(r.delivered, delivered);
        // The script got -oi, then -f with the account's address as the envelope sender, then one
        // argument for each recipient, the Bcc recipient included.
        QCOMPARE(readFile(dir + "/argv"), QByteArray("-oi\n-f\nlocal@example.org\nbob@example.net\ncarol@example.net\ndave@example.net\n"));
        const QByteArray input = readFile(dir + "/stdin");
        // Commands get LF line ends, not the CRLF used for SMTP, and no Bcc header.
        QVERIFY(!input.contains('\r'));
        QVERIFY(!input.contains("dave@"));
        QVERIFY(input.contains("Cc: carol@example.net\n"));
        if (delivered) {
            QCOMPARE(filesIn(m_sent).size(), 1);
            // On success the Sent Items copy is the stored message exactly, Bcc header included.
            QCOMPARE(readFile(filesIn(m_sent).first()), stored);
        } else {
            QCOMPARE(filesIn(m_outbox).size(), 1);
            const QueueStatus st = queued(m_outbox, filesIn(m_outbox).first());
            QCOMPARE(forTheUser(st), permanent);
            QVERIFY2(st.answer.contains(answer), qPrintable(st.answer));
        }
    }

    // The account's address is the envelope sender, unless the command names one itself.
    void aCommandGetsTheSenderUnlessItNamesOne_data()
    {
        // Rows give the options after the script path and the argv it must record; when the
        // options already hold -f or -r, in any of these forms, no -f is added.
        QTest::addColumn<QString>("options");
        QTest::addColumn<QByteArray>("argv");
        QTest::newRow("none named") << "-oi" << QByteArray("-oi\n-f\nlocal@example.org\nbob@example.net\n");
        QTest::newRow("-f apart") << "-f other@example.org -oi" << QByteArray("-f\nother@example.org\n-oi\nbob@example.net\n");
        QTest::newRow("-f joined") << "-oi -fother@example.org" << QByteArray("-oi\n-fother@example.org\nbob@example.net\n");
        QTest::newRow("-r apart") << "-r other@example.org" << QByteArray("-r\nother@example.org\nbob@example.net\n");
        // The shell quotes around the joined option are removed before it reaches the script.
        QTest::newRow("-r joined, quoted") << "'-rother@example.org'" << QByteArray("-rother@example.org\nbob@example.net\n");
    }
    void aCommandGetsTheSenderUnlessItNamesOne()
    {
        QFETCH(QString, options);
        QFETCH(QByteArray, argv);
        const QString dir = testsupport::TestHome::path();
        Account a = smtpAccount("Local", {});
        // The options are added after the script path with a space, as a user would write the
        // transport.
        a.transport = writeScript(dir, "exit 0\n") + QLatin1Char(' ') + options;
        QVERIFY(SaveAccounts({a}));
        queue(message("bob@example.net"));
        QCOMPARE(DeliverOutbox(m_outbox, m_sent, LoadAccounts()).delivered, 1);
        QCOMPARE(readFile(dir + "/argv"), argv);
    }

    // A command that fails before reading a large message must not take the program down.
    void commandThatIgnoresItsInput()
    {
        Account a = smtpAccount("Local", {});
        // The shell exits without reading its standard input.
        a.transport = QStringLiteral("/bin/sh -c 'echo refused >&2; exit 1'");
        QVERIFY(SaveAccounts({a}));
        // A 4 MiB body (4 << 20) is more than a pipe buffer holds, so the writer still has data to
        // send when the command exits.
        queue(message("bob@example.net", {}, QByteArray(4 << 20, 'x') + "\n"));
        const RunReport r = DeliverOutbox(m_outbox, m_sent, LoadAccounts());
        QCOMPARE(r.permanent, 1);
        // The answer is the command's stderr text alone, and the non-zero exit makes it permanent.
        QCOMPARE(queued(m_outbox, filesIn(m_outbox).first()).answer, QStringLiteral("refused"));
    }

    // Paused, the spooler only queues; stopping keeps what waits; resuming sends it.
    void pauseAndStopKeepTheQueue()
    {
        SmtpTestServer server;
        QVERIFY(SaveAccounts({smtpAccount("Work", server.url())}));
        for (int i = 0; i < 3; ++i)
            queue(message("a@example.net"));
        {
            // The first spooler lives in this block so its destruction, after stop(), is part of
            // what the test covers.
            Spooler spooler(m_outbox, m_sent);
            spooler.setPaused(true);
            spooler.deliver();
            QVERIFY(spooler.waitUntilIdle(5000));
            QTest::qWait(100);
            QCOMPARE(server.messageCount(), 0);
            QVERIFY(spooler.isBusy());    // the request waits for the resume
            spooler.stop();
        }
        // Nothing went while paused, and stopping left all three messages in the Outbox.
        QCOMPARE(filesIn(m_outbox).size(), 3);

        Spooler spooler(m_outbox, m_sent);
        QSignalSpy finished(&spooler, &Spooler::runFinished);
        // Paused before deliver(), so the request is held until setPaused(false) lets the run
        // start.
        spooler.setPaused(true);
        spooler.deliver();
        spooler.setPaused(false);
        QVERIFY(finished.wait(20000));
        // The held request runs once resumed and sends all three messages.
        QCOMPARE(server.messageCount(), 3);
        QVERIFY(filesIn(m_outbox).isEmpty());
    }

    // A server that stops answering must not hold up stopping. It had the whole message, so the
    // message waits for the user: the server may have taken it.
    void stopBreaksOffAStalledTransfer()
    {
        SmtpTestServer server;
        // STALL makes the server take the whole text and then never answer.
        server.refuseMessage("Subject: Stall", "STALL");
        QVERIFY(SaveAccounts({smtpAccount("Work", server.url())}));
        const QByteArray stalled = message("a@example.net", "Subject: Stall\n");
        queue(stalled);
        Spooler spooler(m_outbox, m_sent);
        spooler.deliver();
        // Waits until the transfer is under way before stopping, then allows time for the text to
        // reach the server.
        QTRY_VERIFY_WITH_TIMEOUT(spooler.isBusy() && server.connections() == 1, 10000);
        QTest::qWait(200);
        QElapsedTimer t;
        t.start();
        spooler.stop();
        // Stopping must break off the stalled transfer well within five seconds.
        QVERIFY(t.elapsed() < 5000);
        QCOMPARE(filesIn(m_outbox).size(), 1);
        QCOMPARE(readFile(filesIn(m_outbox).first()), stalled);
        // The server had the whole text, so the message is marked as possibly delivered rather
        // than waiting for a retry.
        QCOMPARE(spooler.queue()->status(MaildirUniquePart(filesIn(m_outbox).first())).state, QueueState::MaybeDelivered);
    }

    // A server that falls silent costs one silence limit, wherever it falls silent: the run
    // neither waits again for an answer to QUIT nor tries the account's next message.
    void aSilentServerCostsTheLimitOnce_data()
    {
        // Columns: where the server stops answering, and the state the first message must be left
        // in.
        QTest::addColumn<QString>("where");
        QTest::addColumn<QueueState>("state");
        QTest::newRow("greeting") << "greeting" << QueueState::Waiting;
        QTest::newRow("login") << "login" << QueueState::Waiting;
        // Silence after the whole text leaves the message possibly delivered; silence earlier
        // leaves it waiting.
        QTest::newRow("after the text") << "after the text" << QueueState::MaybeDelivered;
    }
    void aSilentServerCostsTheLimitOnce()
    {
        QFETCH(QString, where);
        QFETCH(QueueState, state);
        SmtpTestServer server;
        Account a = smtpAccount("Work", server.url());
        if (where == "greeting") {
            server.setSilent(true);
        } else if (where == "login") {
            server.requireAuth("work", "right");
            server.setSilentAtLogin(true);
            a.user = QStringLiteral("work");
            a.password = QStringLiteral("right");
        } else {
            server.refuseMessage("Subject: Test", "STALL", 1);
        }
        QVERIFY(SaveAccounts({a}));
        queue(message("a@example.net"));
        queue(message("b@example.net"));
        DeliveryOptions o;
        // A two-second timeout: finishing within three seconds shows the limit was paid once,
        // whereas a second wait, for QUIT or another message, would need four.
        o.timeoutSeconds = 2;
        QElapsedTimer t;
        t.start();
        const RunReport r = DeliverOutbox(m_outbox, m_sent, LoadAccounts(), {}, nullptr, nullptr, o);
        QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
        // Only one connection: the second message is not tried against a server that already fell
        // silent.
        QCOMPARE(server.connections(), 1);
        QCOMPARE(r.notTried, 1);
        QCOMPARE(queued(m_outbox, filesIn(m_outbox).first()).state, state);
    }

    // Held while the user edits it, a message whose retry time passes goes within seconds of
    // being released, by the spooler's own timer.
    void releasedMessageGoesWhenDue()
    {
        // The server is started with the option shown; the first run must leave the message
        // waiting, which the test checks before going on.
        AioSmtpServer server({"--delay-for", "late@example.net=1"});
        QVERIFY(server.ok());
        QVERIFY(SaveAccounts({smtpAccount("Work", server.url())}));
        queue(message("late@example.net"));
        const QString unique = MaildirUniquePart(filesIn(m_outbox).first());
        Spooler spooler(m_outbox, m_sent);
        DeliveryOptions options;
        // A two-second first retry keeps the wait for the retry time short.
        options.firstRetrySeconds = 2;
        spooler.setOptions(options);
        QSignalSpy finished(&spooler, &Spooler::runFinished);
        QSignalSpy delivered(&spooler, &Spooler::messageDelivered);
        spooler.deliver();
        QVERIFY(finished.wait(20000));
        const std::shared_ptr<OutboxQueue> q = spooler.queue();
        QCOMPARE(q->status(unique).state, QueueState::Waiting);
        // Holding the message, as the editor does, keeps the spooler from sending it even once its
        // retry time has passed.
        QVERIFY(q->hold(unique));
        const QDateTime retry = q->status(unique).nextTry;
        QVERIFY(retry.isValid());
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentDateTimeUtc() > retry.addSecs(1), 10000);
        QTest::qWait(200);
        // Still held a second past the retry time: nothing delivered and still one attempt.
        QCOMPARE(delivered.size(), 0);
        QCOMPARE(q->status(unique).attempts, 1);

        // No deliver() call follows; the delivery that comes must be started by the spooler
        // itself, within five seconds.
        q->release(unique);
        QElapsedTimer t;
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 1, 10000);
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(server.deliveries(), QStringList{"late@example.net"});
        QVERIFY(filesIn(m_outbox).isEmpty());
    }

    // Stopped while the text is still going: it never went whole, so it waits to go again, told
    // in our words; curl's own stay out of the summary.
    // Broken off by quitting: told as the user's own doing, in the text or while the server had
    // all of it and had not answered (then it may have it), never as a fault of the connection.
    void stopIsToldAsTheUsersOwn_data()
    {
        // Columns: whether the server gets the whole text before the stop, the state expected
        // afterwards, and how the answer must begin.
        QTest::addColumn<bool>("whole");
        QTest::addColumn<QueueState>("state");
        QTest::addColumn<QString>("told");
        QTest::newRow("in the text") << false << QueueState::Waiting
                                     << "Sending was broken off when the program was quit, before the whole message had gone to the "
                                        "server.";
        QTest::newRow("awaiting the answer") << true << QueueState::MaybeDelivered
                                             << "Sending was broken off when the program was quit, after the whole message had gone "
                                                "to the server and before it answered, so the server may have received it.";
    }
    void stopIsToldAsTheUsersOwn()
    {
        QFETCH(bool, whole);
        QFETCH(QueueState, state);
        QFETCH(QString, told);
        SmtpTestServer server;
        if (whole)
            server.refuseMessage("Stall here", "HOLD");
        else
            server.stallInData("Stall here");
        QVERIFY(SaveAccounts({smtpAccount("Work", server.url())}));
        // 32 MiB (32 << 20) for the incomplete case, so the transfer is still going when stopped;
        // 1000 bytes when the whole text must arrive.
        queue(message("a@example.net", {}, "Stall here\n" + QByteArray(whole ? 1000 : 32 << 20, 'x') + "\n"));
        Spooler spooler(m_outbox, m_sent);
        spooler.deliver();
        const QString file = filesIn(m_outbox).first();
        QTRY_VERIFY_WITH_TIMEOUT(queued(m_outbox, file).state == QueueState::Sending, 10000);
        // Stops only after the server has seen the whole text, so the test does not depend on
        // timing.
        if (whole)
            QTRY_COMPARE_WITH_TIMEOUT(server.dataSeen(), 1, 10000);
        QTest::qWait(500);
        spooler.stop();
        const QueueStatus st = queued(m_outbox, file);
        QCOMPARE(st.state, state);
        QVERIFY2(st.answer.startsWith(told), qPrintable(st.answer));
        // None of these words may appear, as they would blame the connection rather than the
        // user's quit.
        for (const char* fault : {"connection", "Details", "errno", "Callback"})
            QVERIFY2(!st.answer.contains(QLatin1String(fault)), qPrintable(st.answer));
        const QString summary = TellDelivery(*OutboxQueue::Of(m_outbox), LoadAccounts()).summary;
        // The summary must say the message may have been delivered, or that sending was broken
        // off.
        QVERIFY2(summary.contains(whole ? "may have been delivered" : "Sending was broken off when the program was quit"),
                 qPrintable(summary));
    }

    // Quitting breaks a transfer off before the whole text went: that is no attempt. The message
    // waits as if never tried (no retry time, no wait on its account), so the next delivery,
    // timed or at start-up, sends it.
    void aStopBeforeTheEndIsNoAttempt_data()
    {
        // The same check through an SMTP server and through a command.
        QTest::addColumn<bool>("command");
        QTest::newRow("smtp") << false;
        QTest::newRow("command") << true;
    }
    void aStopBeforeTheEndIsNoAttempt()
    {
        QFETCH(bool, command);
        SmtpTestServer stalling;
        stalling.stallInData("Stall here");
        Account a = smtpAccount("Work", stalling.url());
        // The command sleeps without reading the text, so the transfer cannot finish before the
        // stop.
        if (command)
            a.transport = QStringLiteral("sleep 60;:");    // never reads the text
        QVERIFY(SaveAccounts({a}));
        // 32 MiB, so the text is still being sent when the spooler stops.
        queue(message("a@example.net", {}, "Stall here\n" + QByteArray(32 << 20, 'x') + "\n"));
        const QString file = filesIn(m_outbox).first();
        {
            Spooler spooler(m_outbox, m_sent);
            spooler.deliver();
            QTRY_VERIFY_WITH_TIMEOUT(queued(m_outbox, file).state == QueueState::Sending, 10000);
            QTest::qWait(300);
            spooler.stop();
        }
        const QueueStatus st = queued(m_outbox, file);
        // Waiting with no attempts counted, no retry time and no wait recorded against the
        // account, as if it had never been tried.
        QCOMPARE(st.state, QueueState::Waiting);
        QCOMPARE(st.attempts, 0);
        QVERIFY2(!st.nextTry.isValid(), qPrintable(st.nextTry.toString()));
        QVERIFY(!OutboxQueue::Of(m_outbox)->accountWait(QStringLiteral("Work")));

        // A new server under the same account name shows a due-only run treats the message as due
        // and sends it.
        SmtpTestServer server;
        QVERIFY(SaveAccounts({smtpAccount("Work", server.url())}));
        DeliveryOptions timed;
        timed.dueOnly = true;
        QCOMPARE(DeliverOutbox(m_outbox, m_sent, LoadAccounts(), {}, nullptr, nullptr, timed).delivered, 1);
        QCOMPARE(server.messageCount(), 1);
    }

    void sendReceiveRunsTakingPartAccounts()
    {
        // Three accounts on one server: one takes part normally, one is left out of Send/Receive,
        // and one has a receive command that fails.
        SmtpTestServer server;
        const QString dir = testsupport::TestHome::path();
        Account a = smtpAccount("Work", server.url());
        a.receiveCommand = QStringLiteral("touch '%1/work-received'").arg(dir);
        Account b = smtpAccount("Off", server.url());
        b.sendReceive = false;
        b.receiveCommand = QStringLiteral("touch '%1/off-received'").arg(dir);
        Account c = smtpAccount("Broken", server.url());
        // Fails with stderr text and exit code 3; the text appears in the report with the
        // account's name.
        c.receiveCommand = QStringLiteral("echo 'mailbox locked' >&2; exit 3");
        QVERIFY(SaveAccounts({a, b, c}));
        queue(message("a@example.net"));

        Spooler spooler(m_outbox, m_sent);
        QSignalSpy done(&spooler, &Spooler::sendReceiveFinished);
        spooler.sendReceive();
        QVERIFY(done.wait(20000));
        // The one queued message goes out as part of Send/Receive.
        QCOMPARE(server.messageCount(), 1);
        QVERIFY(QFile::exists(dir + "/work-received"));
        // The account with sendReceive off does not have its receive command run.
        QVERIFY(!QFile::exists(dir + "/off-received"));
        // Only the failed account is reported, in one line naming it and quoting the command's
        // stderr.
        QCOMPARE(done.first().at(0).toStringList(),
                 QStringList{"Receiving mail for \"Broken\" failed: mailbox locked"});
    }
};

FERROWYN_TEST_MAIN(TestSending)
#include "tst_Sending.moc"
