/*
 * Provides two modal set-up dialogs for mail. The first edits the sending accounts read by
 * send::LoadAccounts and writes them back with send::SaveAccounts. The second edits the named
 * store folders kept in stores.ini in the data folder. The accounts dialog works on a copy in
 * accounts, with current_ naming the row shown in the editors: store() copies the editors into
 * that row and load() copies the row back, so every change of row, add, remove, key action and OK
 * runs store() first. A server-key check runs on a worker thread and comes back through a queued
 * call. Only the OK handlers write files.
 */
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include "platform/mail/MailItem.h"
#include "platform/mail/send/Outgoing.h"
#include "platform/mail/windows/MailWindows.h"
#include "platform/ui/DataFolder.h"
#include "platform/ui/UiServices.h"

namespace mail {

namespace {

// Builds the right-aligned OK/Cancel row that both dialogs use. OK is the default button, so Enter
// in a line editor triggers it. The slots are connected with dlg as their context, so they are
// dropped once the dialog is gone.
QHBoxLayout* okCancel(QDialog* dlg, const std::function<void()>& ok, const std::function<void()>& cancel)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cmdOK = new QPushButton(QStringLiteral("OK"), dlg);
    auto* cmdCancel = new QPushButton(QStringLiteral("Cancel"), dlg);
    cmdOK->setDefault(true);
    QObject::connect(cmdOK, &QPushButton::clicked, dlg, ok);
    QObject::connect(cmdCancel, &QPushButton::clicked, dlg, cancel);
    row->addWidget(cmdOK);
    row->addWidget(cmdCancel);
    return row;
}

// Path of the store list in the data folder. The options dialog's constructor reads it and its OK
// rewrites it.
QString storesFile() { return ui::DataPath(QStringLiteral("stores.ini")); }

// The stores' folder as the store list resolves it: "~/" is the home folder, a relative path
// lies in the data folder.
QString resolvedStorePath(const QString& path)
{
    QString p = path.trimmed();
    if (p.startsWith(QLatin1String("~/")))
        p = QDir::homePath() + p.mid(1);
    if (QDir::isRelativePath(p))
        p = ui::DataFolder() + QLatin1Char('/') + p;
    return p;
}

// Used to refuse names and paths that would span more than one line. Either kind of break counts.
bool hasLineBreak(const QString& s) { return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r')); }

} // namespace

// ---- accounts ----

AccountsDialog::AccountsDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Mail Accounts"));
    // The dialog edits this copy. The accounts file changes only when OK_Click saves.
    accounts = send::LoadAccounts();
    lstAccounts = new QListWidget(this);
    txtName = new QLineEdit(this);
    txtDisplayName = new QLineEdit(this);
    txtAddress = new QLineEdit(this);
    txtTransport = new QLineEdit(this);
    txtTransport->setPlaceholderText(QStringLiteral("smtp://server:587, smtps://server or a command"));
    txtUser = new QLineEdit(this);
    txtPassword = new QLineEdit(this);
    txtPassword->setEchoMode(QLineEdit::Password);
    txtPasswordCommand = new QLineEdit(this);
    chkStartTls = new QCheckBox(QStringLiteral("Require an encrypted connection (STARTTLS)"), this);
    txtServerKey = new QLineEdit(this);
    // The key field is never typed into. Only accepting a checked key fills it, and only Forget
    // Key empties it.
    txtServerKey->setReadOnly(true);
    txtServerKey->setPlaceholderText(QStringLiteral("none: the server's certificate is checked"));
    cmdCheckServerKey = new QPushButton(QStringLiteral("&Check Key..."), this);
    cmdForgetServerKey = new QPushButton(QStringLiteral("&Forget Key"), this);
    // Neither key button takes Enter as an auto-default, so Enter stays with OK.
    for (QPushButton* b : {cmdCheckServerKey, cmdForgetServerKey})
        b->setAutoDefault(false);
    // Wide enough for a whole key.
    txtServerKey->setMinimumWidth(txtServerKey->fontMetrics().horizontalAdvance(
                                      QStringLiteral("sha256//PMHZSjNRA5+QmQNF5SG/1odfQftNIwFVPApdyOobC10=")) + 16);
    lblServerKey = new QLabel(this);
    lblServerKey->setWordWrap(true);
    txtReceiveCommand = new QLineEdit(this);
    chkSendReceive = new QCheckBox(QStringLiteral("Include this account when sending and receiving"), this);
    chkDefault = new QCheckBox(QStringLiteral("Default account"), this);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Account name:"), txtName);
    form->addRow(QStringLiteral("Your name:"), txtDisplayName);
    form->addRow(QStringLiteral("E-mail address:"), txtAddress);
    form->addRow(QStringLiteral("Outgoing server or command:"), txtTransport);
    auto* commandHint = new QLabel(QStringLiteral("A command gets the message on its input and the recipients as arguments, after "
                                                  "-f and the account's address unless it names a sender itself (-f or -r)."),
                                   this);
    commandHint->setWordWrap(true);
    // Shown greyed out, because it is a hint and not a field.
    commandHint->setEnabled(false);
    form->addRow(QString(), commandHint);
    form->addRow(QStringLiteral("User name:"), txtUser);
    form->addRow(QStringLiteral("Password:"), txtPassword);
    form->addRow(QStringLiteral("Password command:"), txtPasswordCommand);
    form->addRow(QString(), chkStartTls);
    form->addRow(QStringLiteral("Server key:"), txtServerKey);
    auto* keyRow = new QHBoxLayout;
    keyRow->addWidget(cmdCheckServerKey);
    keyRow->addWidget(cmdForgetServerKey);
    keyRow->addWidget(lblServerKey, 1);
    form->addRow(QString(), keyRow);
    connect(cmdCheckServerKey, &QPushButton::clicked, this, [this] { CheckServerKey_Click(); });
    connect(cmdForgetServerKey, &QPushButton::clicked, this, [this] { ForgetServerKey_Click(); });
    form->addRow(QStringLiteral("Receive command:"), txtReceiveCommand);
    form->addRow(QString(), chkSendReceive);
    form->addRow(QString(), chkDefault);

    auto* cmdAdd = new QPushButton(QStringLiteral("&Add"), this);
    auto* cmdRemove = new QPushButton(QStringLiteral("&Remove"), this);
    connect(cmdAdd, &QPushButton::clicked, this, [this] { Add_Click(); });
    connect(cmdRemove, &QPushButton::clicked, this, [this] { Remove_Click(); });
    auto* side = new QVBoxLayout;
    side->addWidget(lstAccounts, 1);
    side->addWidget(cmdAdd);
    side->addWidget(cmdRemove);
    // Kept so that a key check can disable Add and Remove along with the list.
    listButtons_ = {cmdAdd, cmdRemove};
    auto* top = new QHBoxLayout;
    top->addLayout(side);
    top->addLayout(form, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(okCancel(this, [this] { OK_Click(); }, [this] { Cancel_Click(); }));

    // savedAs_ runs parallel to accounts and holds the name each row has in the file. A row added
    // in this dialog holds an empty string. OK_Click uses it to record renames.
    for (const send::Account& a : std::as_const(accounts)) {
        lstAccounts->addItem(a.name);
        savedAs_ << a.name;
    }
    // The list follows the name as it is typed.
    connect(txtName, &QLineEdit::textEdited, this, [this](const QString& name) {
        // current_ may be -1. item() then gives null and nothing is renamed. The list shows the
        // trimmed name, as store() will keep it.
        if (QListWidgetItem* it = lstAccounts->item(current_))
            it->setText(name.trimmed());
    });
    connect(lstAccounts, &QListWidget::currentRowChanged, this, [this](int row) {
        // SelectAccount sets rows itself under a signal blocker, so this handler sees the user's
        // own moves. A move back onto the row already shown is ignored.
        if (row != current_)
            SelectAccount(row);
    });
    // Shows the first account, or a blank, disabled form when there are no accounts.
    SelectAccount(accounts.isEmpty() ? -1 : 0);
}

AccountsDialog::~AccountsDialog()
{
    // A check still under way is broken off: its answer is for no one now.
    if (keyCheck_.joinable()) {
        // The abort object asks CheckServerKey to stop, and join waits for the thread. A callback
        // the thread already queued is bound to this dialog, so it is not delivered once the
        // dialog is destroyed.
        keyCheckAbort_->abort();
        keyCheck_.join();
    }
}

void AccountsDialog::CheckServerKey_Click()
{
    // Stores the editors first so the check uses what is typed, such as a transport that was just
    // changed.
    store();
    // Does nothing with no account shown or while a check runs. keyCheck_ stays joinable until
    // serverKeyChecked joins it.
    if (current_ < 0 || keyCheck_.joinable())
        return;
    // The account is copied so that the thread has its own copy while the dialog goes on.
    const send::Account a = accounts.at(current_);
    if (!a.isSmtp()) {
        ui::MsgBox(QStringLiteral("Only a server (smtp:// or smtps://) has a key to accept: the account \"%1\" sends through a command.")
                       .arg(a.name),
                   ui::vbInformation);
        return;
    }
    // The row is remembered because the answer is applied to this row, whichever row is current
    // when it arrives.
    const int row = current_;
    // The accounts stay as they are until the answer comes: it is this account's.
    lstAccounts->setEnabled(false);
    for (QWidget* w : listButtons_)
        w->setEnabled(false);
    // load() in serverKeyChecked enables the editors again.
    for (QWidget* w : editors())
        w->setEnabled(false);
    lblServerKey->setText(QStringLiteral("Asking %1 for its key…").arg(send::ServerOf(a)));
    // Each check gets a fresh abort object, and the thread holds its raw pointer. The destructor
    // joins the thread before the unique_ptr member is destroyed.
    keyCheckAbort_ = std::make_unique<send::TransferAbort>();
    keyCheck_ = std::thread([this, a, row, abort = keyCheckAbort_.get()] {
        const send::ServerKeyCheck found = send::CheckServerKey(a, abort);
        // Queued so that serverKeyChecked runs on the GUI thread, with the result copied into the
        // call.
        QMetaObject::invokeMethod(this, [this, a, row, found] { serverKeyChecked(row, a, found); }, Qt::QueuedConnection);
    });
}

void AccountsDialog::serverKeyChecked(int row, const send::Account& asked, const send::ServerKeyCheck& found)
{
    // The thread ends right after queuing this call, so the join finishes it and makes keyCheck_
    // free for the next check.
    keyCheck_.join();
    lblServerKey->clear();
    lstAccounts->setEnabled(true);
    for (QWidget* w : listButtons_)
        w->setEnabled(true);
    // Enables the editors again according to the current account and shows its stored key.
    load();
    const QString server = send::ServerOf(asked);
    if (!found.error.isEmpty()) {
        ui::MsgBox(QStringLiteral("The key of the server of \"%1\" could not be learned.\n\n%2").arg(asked.name, found.error),
                   ui::vbCritical);
        return;
    }
    // The server shows the key already accepted, so there is nothing to change.
    if (found.key == asked.serverKey) {
        ui::MsgBox(QStringLiteral("The server %1 shows the key the account \"%2\" accepted:\n\n%3").arg(server, asked.name, found.key),
                   ui::vbInformation);
        return;
    }
    // There is no accepted key and the certificate verified, so the account needs no key of its
    // own.
    if (found.unverified.isEmpty() && asked.serverKey.isEmpty()) {
        ui::MsgBox(QStringLiteral("The certificate of the server %1 is verified: the account \"%2\" sends to it without a key of "
                                  "its own.")
                       .arg(server, asked.name),
                   ui::vbInformation);
        return;
    }
    // The prompt is built in parts: the key shown, a note if it differs from the accepted one, and
    // whether the certificate verified.
    QString prompt = QStringLiteral("The server %1 of the account \"%2\" shows this key:\n\n%3\n\n").arg(server, asked.name, found.key);
    if (!asked.serverKey.isEmpty())
        prompt += QStringLiteral("It is not the key the account accepted before (%1). ").arg(asked.serverKey);
    prompt += found.unverified.isEmpty() ? QStringLiteral("Its certificate is verified.")
                                         : QStringLiteral("Its certificate could not be verified: %1.").arg(found.unverified);
    prompt += QStringLiteral("\n\nAccept this key only if it is your server's key (its administrator can tell you). The account "
                             "then sends only to a server that shows it, and its certificate is not checked.\n\nAccept this key "
                             "for \"%1\"?")
                  .arg(asked.name);
    // The key is accepted only on Yes, and No is the default button. The row is checked against
    // the size of the list before it is used.
    if (ui::MsgBox(prompt, ui::vbYesNo | ui::vbQuestion | ui::vbDefaultButton2) != ui::vbYes || row >= accounts.size())
        return;
    // Written into the working copy only. It reaches the file when OK saves.
    accounts[row].serverKey = found.key;
    // The editors are refreshed only if that row is still the one shown.
    if (row == current_)
        load();
}

void AccountsDialog::ForgetServerKey_Click()
{
    if (current_ < 0)
        return;
    // Stores first so that other edits in the editors survive the load() below.
    store();
    accounts[current_].serverKey.clear();
    load();
}

// Every control that edits the current account. load() enables them together, and a key check
// disables them while it runs.
QList<QWidget*> AccountsDialog::editors() const
{
    return {txtName, txtDisplayName, txtAddress, txtTransport, txtUser, txtPassword, txtPasswordCommand, chkStartTls,
            txtServerKey, cmdCheckServerKey, cmdForgetServerKey, txtReceiveCommand, chkSendReceive, chkDefault};
}

void AccountsDialog::store()
{
    // Does nothing with no current row, for example right after Add_Click or Remove_Click set
    // current_ to -1.
    if (current_ < 0 || current_ >= accounts.size())
        return;
    send::Account& a = accounts[current_];
    a.name = txtName->text().trimmed();
    a.displayName = txtDisplayName->text().trimmed();
    a.address = txtAddress->text().trimmed();
    a.transport = txtTransport->text().trimmed();
    // The user name and password are taken as typed, without trimming.
    a.user = txtUser->text();
    a.password = txtPassword->text();
    a.passwordCommand = txtPasswordCommand->text().trimmed();
    a.requireStartTls = chkStartTls->isChecked();
    // The read-only key field carries the key through store() and load() unchanged.
    a.serverKey = txtServerKey->text();
    a.receiveCommand = txtReceiveCommand->text().trimmed();
    a.sendReceive = chkSendReceive->isChecked();
    a.isDefault = chkDefault->isChecked();
    // One default at most.
    if (a.isDefault)
        for (int i = 0; i < accounts.size(); ++i)
            if (i != current_)
                accounts[i].isDefault = false;
    // The list shows the stored, trimmed name.
    if (QListWidgetItem* it = lstAccounts->item(current_))
        it->setText(a.name);
}

void AccountsDialog::load()
{
    // With no current row the editors show a blank account and are all disabled.
    const bool any = current_ >= 0 && current_ < accounts.size();
    const send::Account a = any ? accounts.at(current_) : send::Account();
    txtName->setText(a.name);
    txtDisplayName->setText(a.displayName);
    txtAddress->setText(a.address);
    txtTransport->setText(a.transport);
    txtUser->setText(a.user);
    txtPassword->setText(a.password);
    txtPasswordCommand->setText(a.passwordCommand);
    chkStartTls->setChecked(a.requireStartTls);
    txtServerKey->setText(a.serverKey);
    txtServerKey->setCursorPosition(0);
    txtReceiveCommand->setText(a.receiveCommand);
    // For the blank account the send/receive box shows unticked, whatever a default Account holds.
    chkSendReceive->setChecked(any && a.sendReceive);
    chkDefault->setChecked(a.isDefault);
    for (QWidget* w : editors())
        w->setEnabled(any);
    // Set after the loop above: Forget Key is enabled only when the shown account has a key to
    // forget.
    cmdForgetServerKey->setEnabled(any && !a.serverKey.isEmpty());
}

void AccountsDialog::SelectAccount(int row)
{
    // Keeps the edits of the row being left, because store() still sees the old current_.
    store();
    // A row out of range, such as -1 or one past the end, means that no row is shown.
    current_ = row >= 0 && row < accounts.size() ? row : -1;
    {
        // The blocker stops currentRowChanged from calling back into SelectAccount.
        const QSignalBlocker block(lstAccounts);
        lstAccounts->setCurrentRow(current_);
    }
    load();
}

void AccountsDialog::Add_Click()
{
    store();
    send::Account a;
    // Numbering starts at the count plus one and skips names already taken. With "Account 1" and
    // "Account 3", n starts at 3, which is taken, so the new account is "Account 4".
    int n = accounts.size() + 1;
    // The comparison ignores case, as OK_Click's duplicate check does.
    auto taken = [this](const QString& name) {
        for (const send::Account& x : std::as_const(accounts))
            if (x.name.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    do
        a.name = QStringLiteral("Account %1").arg(n++);
    while (taken(a.name));
    a.sendReceive = true;
    // The first account in an empty list becomes the default.
    a.isDefault = accounts.isEmpty();
    accounts.append(a);
    savedAs_.append(QString());    // not saved under any name yet
    {
        const QSignalBlocker block(lstAccounts);
        lstAccounts->addItem(a.name);
    }
    current_ = -1;  // nothing to keep from the editors
    // Stores nothing, because current_ is -1, then shows the new last row.
    SelectAccount(accounts.size() - 1);
}

void AccountsDialog::Remove_Click()
{
    if (current_ < 0)
        return;
    const int row = current_;
    const bool wasDefault = accounts.at(row).isDefault;
    current_ = -1;  // the editors hold the removed account: nothing to keep
    accounts.removeAt(row);
    savedAs_.removeAt(row);
    {
        const QSignalBlocker block(lstAccounts);
        delete lstAccounts->takeItem(row);
    }
    // If the default account went, the first remaining one takes over, so one default remains.
    if (wasDefault && !accounts.isEmpty())
        accounts.first().isDefault = true;
    // Shows the row that moved into the gap, or the new last row. Removing row 2 of 3 gives
    // qMin(2, 1) = 1, and removing the only account gives -1.
    SelectAccount(qMin(row, int(accounts.size()) - 1));
}

bool AccountsDialog::OK_Click()
{
    store();
    for (int i = 0; i < accounts.size(); ++i) {
        const send::Account& a = accounts.at(i);
        QString problem;
        // Names with brackets or line breaks are refused along with empty ones.
        if (a.name.isEmpty() || hasLineBreak(a.name) || a.name.contains(QLatin1Char('[')) || a.name.contains(QLatin1Char(']')))
            problem = QStringLiteral("Every account needs a name (without brackets).");
        // Each name is compared only with earlier rows, so the later of two equal names is the one
        // selected and reported.
        for (int j = 0; j < i && problem.isEmpty(); ++j)
            if (accounts.at(j).name.compare(a.name, Qt::CaseInsensitive) == 0)
                problem = QStringLiteral("There are two accounts named \"%1\".").arg(a.name);
        // After that come whatever Account::problem() reports, and then the @ test.
        if (problem.isEmpty())
            problem = a.problem();
        // Only the presence of an @ somewhere in the address is checked.
        if (problem.isEmpty() && !a.address.contains(QLatin1Char('@')))
            problem = QStringLiteral("The address \"%1\" of the account \"%2\" is not an e-mail address.")
                          .arg(send::ShowHiddenCharacters(a.address), a.name);
        // The first account that fails is shown with its message, and nothing is saved.
        if (!problem.isEmpty()) {
            SelectAccount(i);
            ui::MsgBox(problem, ui::vbCritical);
            return false;
        }
    }
    // Renamed: the messages queued under the name it was saved with still go through it. Only
    // that name (one it had only in this dialog was never any message's), and only while no
    // other account claims it: the one that had it first keeps it.
    QList<send::Account> saved = accounts;
    // Collects every former name that any account already lists.
    QStringList claimed;
    for (const send::Account& a : std::as_const(accounts))
        claimed += a.formerNames;
    for (int i = 0; i < saved.size(); ++i) {
        send::Account& a = saved[i];
        const QString& was = savedAs_.value(i);
        // An account saved as "Work" and renamed "Office" gets "Work" added to formerNames unless
        // some account already lists it. A change of case only, such as "work" to "Work", records
        // nothing.
        if (!was.isEmpty() && was.compare(a.name, Qt::CaseInsensitive) != 0 && !claimed.contains(was, Qt::CaseInsensitive)) {
            a.formerNames << was;
            // Added to claimed so that no later row can take the same former name.
            claimed << was;
        }
    }
    QString error;
    // On failure the dialog stays open with the error message.
    if (!send::SaveAccounts(saved, send::AccountsFile(), &error)) {
        ui::MsgBox(error, ui::vbCritical);
        return false;
    }
    // What waited on an account's set-up (a refused login) is tried with it at once.
    if (Hooks().accountsSaved)
        Hooks().accountsSaved();
    accept();
    return true;
}

int ShowAccountsDialog(QWidget* parent)
{
    // The dialog lives on the stack for the length of the modal run, and ui::ShowModal's result is
    // returned.
    AccountsDialog dlg(parent);
    return ui::ShowModal(&dlg);
}

// ---- options: the stores ----

OptionsDialog::OptionsDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Options"));
    // Reads stores.ini by hand. A "[name]" line opens a section, and the first "Path=" line in it
    // gives that store's folder. A section without a path is dropped, and lines outside a section
    // or after its path are ignored. A file that cannot be opened gives an empty list.
    QFile ini(storesFile());
    if (ini.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QString section;
        for (QString line : QString::fromUtf8(ini.readAll()).split(QLatin1Char('\n'))) {
            line = line.trimmed();
            if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
                section = line.mid(1, line.size() - 2).trimmed();
            else if (!section.isEmpty() && line.startsWith(QLatin1String("Path="), Qt::CaseInsensitive)) {
                // mid(5) skips the "Path=" prefix, which is matched ignoring case. Clearing the
                // section ignores further paths until the next header.
                stores.append({section, line.mid(5).trimmed()});
                section.clear();
            }
        }
    }
    lstStores = new QListWidget(this);
    // Each entry shows as "name (path)", for example "Archive (~/Mail/Archive)".
    for (const auto& [name, path] : std::as_const(stores))
        lstStores->addItem(QStringLiteral("%1 (%2)").arg(name, path));
    txtStoreName = new QLineEdit(this);
    txtStorePath = new QLineEdit(this);
    auto* cmdAdd = new QPushButton(QStringLiteral("&Add"), this);
    auto* cmdRemove = new QPushButton(QStringLiteral("&Remove"), this);
    connect(cmdAdd, &QPushButton::clicked, this, [this] { Add_Click(); });
    connect(cmdRemove, &QPushButton::clicked, this, [this] { Remove_Click(); });
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Store name:"), txtStoreName);
    form->addRow(QStringLiteral("Folder:"), txtStorePath);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdAdd);
    buttons->addWidget(cmdRemove);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lstStores, 1);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addLayout(okCancel(this, [this] { OK_Click(); }, [this] { Cancel_Click(); }));
}

bool OptionsDialog::Add_Click()
{
    const QString name = txtStoreName->text().trimmed();
    const QString path = txtStorePath->text().trimmed();
    QString problem;
    // The same name rules as accounts: not empty, one line, no brackets.
    if (name.isEmpty() || hasLineBreak(name) || name.contains(QLatin1Char('[')) || name.contains(QLatin1Char(']')))
        problem = QStringLiteral("The store needs a name (without brackets).");
    else if (name.compare(QStringLiteral("Personal Folders"), Qt::CaseInsensitive) == 0)
        problem = QStringLiteral("There is a store named \"%1\" already.").arg(name);
    // Duplicate names among the listed stores are refused, ignoring case.
    for (const auto& s : std::as_const(stores))
        if (problem.isEmpty() && s.first.compare(name, Qt::CaseInsensitive) == 0)
            problem = QStringLiteral("There is a store named \"%1\" already.").arg(name);
    // The folder must exist as the store list resolves it, but the path is stored as typed and
    // trimmed, so "~/Mail" stays "~/Mail".
    if (problem.isEmpty() && (path.isEmpty() || hasLineBreak(path) || !QFileInfo(resolvedStorePath(path)).isDir()))
        problem = QStringLiteral("The folder \"%1\" does not exist.").arg(path);
    if (!problem.isEmpty()) {
        ui::MsgBox(problem, ui::vbCritical);
        return false;
    }
    stores.append({name, path});
    lstStores->addItem(QStringLiteral("%1 (%2)").arg(name, path));
    // The fields are cleared for the next store. false tells the caller that nothing was added.
    txtStoreName->clear();
    txtStorePath->clear();
    return true;
}

void OptionsDialog::Remove_Click()
{
    const int row = lstStores->currentRow();
    // currentRow() is -1 when no row is selected.
    if (row < 0 || row >= stores.size())
        return;
    stores.removeAt(row);
    delete lstStores->takeItem(row);
}

bool OptionsDialog::OK_Click()
{
    QByteArray text;
    // Writes "[name]", then "Path=...", then a blank line for each store, the form the constructor
    // reads back.
    for (const auto& [name, path] : std::as_const(stores))
        text += "[" + name.toUtf8() + "]\nPath=" + path.toUtf8() + "\n\n";
    // QSaveFile writes to a temporary file and replaces stores.ini only on commit, so a failed
    // write leaves the old list in place.
    QSaveFile f(storesFile());
    // A short write also counts as a failure.
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
        ui::MsgBox(QStringLiteral("The list of stores could not be saved: %1").arg(f.errorString()), ui::vbCritical);
        return false;
    }
    accept();
    return true;
}

int ShowOptionsDialog(QWidget* parent)
{
    OptionsDialog dlg(parent);
    return ui::ShowModal(&dlg);
}

} // namespace mail
