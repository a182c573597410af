/*
 * Backs an explorer that only starts send/receive runs on the session's spooler and passes the
 * spooler's end-of-run signal on as its own. The connection is made at the first run and dropped
 * by Close, after which every run is refused.
 */
#include "platform/mail/Explorer.h"

#include "platform/mail/MailStore.h"
#include "platform/mail/send/Accounts.h"
#include "platform/mail/send/Spooler.h"

namespace mail {

Explorer::Explorer(std::shared_ptr<detail::Session> session, FolderPtr folder)
    : session_(std::move(session)), folder_(std::move(folder))
{
}

Explorer::~Explorer() = default;

void Explorer::SendAndReceive()
{
    if (closed_)
        throw MailError(QStringLiteral("The folder's window is closed."));
    // With no account a run could send nothing and get nothing, and would end without a word.
    if (send::LoadAccounts().isEmpty())
        throw MailError(QStringLiteral("No mail account is set up, so there is no server to send mail through or get it from.  "
                                       "Set one up in Setup > Mail Accounts."));
    send::Spooler* spooler = session_->spooler();
    if (!spooler)
        throw MailError(QStringLiteral("The mail program has quit."));
    // Connected once, however many runs are started, so each end reaches SendAndReceiveFinished a
    // single time.
    if (!connection_)
        connection_ = connect(spooler, &send::Spooler::sendReceiveFinished, this, &Explorer::SendAndReceiveFinished);
    spooler->sendReceive();
}

void Explorer::Close()
{
    if (closed_)
        return;
    closed_ = true;
    disconnect(connection_);
}

} // namespace mail
