/*
 * Opens the carrier for a session whose route names a jump host or a proxy command, and hands back
 * the socket the session then talks over. SshLink::open picks by route->via: without one it starts
 * the proxy command, otherwise it logs in to the jump host, opens a channel from there to the
 * target and joins that channel to a socket pair through a bridge. target.route must be set before
 * the call. While the jump host is being reached, the caller's abort function is swapped from step
 * to step and cleared before the function returns or throws.
 */
#include "core/ssh/ssh_link.h"

#include "core/errors.h"
#include "core/ssh/channel_bridge.h"
#include "core/ssh/proxy_command.h"
#include "core/ssh/ssh_route.h"

#include <unistd.h>
#include <QCoreApplication>

namespace {

// Texts built here reach a person in error messages.
struct SshLinkText {
    Q_DECLARE_TR_FUNCTIONS(SshLink)
};

} // namespace

namespace olv {

namespace {

using namespace std::chrono_literals;

// How long a failed login waits for the proxy command to end, for all of
// what it says.
constexpr auto kProxyEndWait = 5s;

class ProxyLink final : public SshLink {
public:
    ProxyLink(std::unique_ptr<ProxyCommand> command, QString origin)
        : m_command(std::move(command)), m_origin(std::move(origin))
    {
    }
    int takeSessionEnd() override { return m_command->takeSessionEnd(); }
    void close() override { m_command->close(); }
    // Waits at most kProxyEndWait for the command's error output. A silent command gives an empty
    // text, so nothing is added to the login error.
    QCoro::Task<QString> failureDetails() override
    {
        const QString said = co_await m_command->errorOutput(kProxyEndWait);
        if (said.isEmpty()) co_return QString();
        const QString where = m_origin.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m_origin);
        co_return SshLinkText::tr("The proxy command \"%1\"%2 said: %3").arg(m_command->command(), where, said);
    }

private:
    std::unique_ptr<ProxyCommand> m_command;
    QString m_origin; // where the configuration gave it
};

class JumpLink final : public SshLink {
public:
    JumpLink(std::shared_ptr<SshSession> jump, std::unique_ptr<ChannelBridge> bridge, QString jumpLabel)
        : m_jump(std::move(jump)), m_bridge(std::move(bridge)), m_jumpLabel(std::move(jumpLabel))
    {
    }
    // The qualified call names this class's own close, since virtual dispatch is not at work in a
    // destructor.
    ~JumpLink() override { JumpLink::close(); }
    int takeSessionEnd() override { return m_bridge->takeOuterEnd(); }
    void close() override
    {
        // The bridge goes first because its channel runs inside the jump session closed next.
        m_bridge->close();
        m_jump->close();
    }
    QCoro::Task<QString> failureDetails() override
    {
        // A live jump session means the login failed for some other reason, so there is nothing to
        // add.
        if (m_jump->isAlive()) co_return QString();
        co_return SshLinkText::tr("The connection of the jump host %1 ended: %2").arg(m_jumpLabel, m_jump->failure());
    }
    void setTargetAwaitsPeer(std::function<bool()> awaits) override { m_bridge->targetAwaitsPeer = std::move(awaits); }

private:
    std::shared_ptr<SshSession> m_jump;
    std::unique_ptr<ChannelBridge> m_bridge;
    QString m_jumpLabel;
};

} // namespace

QCoro::Task<std::unique_ptr<SshLink>> SshLink::open(ServerConnection target, QString knownHostsPath,
                                                    std::chrono::milliseconds keepAliveInterval,
                                                    SshSession::OpenOptions options, std::function<void()> &abort)
{
    // Holding the pointer here keeps the jump record, referenced below, in place across the
    // co_awaits.
    const std::shared_ptr<const SshRoute> route = target.route;
    if (!route->via) {
        auto command = co_await ProxyCommand::start(route->proxyCommand);
        co_return std::unique_ptr<SshLink>(new ProxyLink(std::move(command), route->origin));
    }

    // The jump host logs in as its own record says, with the limits the
    // target's login has.
    const ServerConnection &jumpRecord = *route->via;
    QString jumpLabel = QStringLiteral("%1:%2").arg(jumpRecord.route ? jumpRecord.route->hostName : jumpRecord.host)
                            .arg(jumpRecord.port);
    if (!route->origin.isEmpty()) jumpLabel += QStringLiteral(" (%1)").arg(route->origin);
    SshSession::OpenOptions hop;
    hop.connectTimeout = options.connectTimeout;
    hop.loginTimeout = options.loginTimeout;
    hop.requireRecordedKey = options.requireRecordedKey;
    hop.rekey = options.rekey;
    // Weak, so that abort does not keep alive a session that open has already given up.
    std::weak_ptr<SshSession> opening;
    hop.onCreated = [&](const std::shared_ptr<SshSession> &session) {
        opening = session;
        abort = [&opening]() {
            if (const auto s = opening.lock()) s->close();
        };
    };
    std::shared_ptr<SshSession> jump;
    std::exception_ptr failure;
    // Failures are stored rather than thrown at once, because abort refers to the local variable
    // opening and has to be cleared first. Host key and authentication errors keep their type for
    // the caller; the others become an SshError that names the jump host.
    try {
        jump = co_await SshSession::open(jumpRecord, knownHostsPath, keepAliveInterval, std::move(hop));
    } catch (const HostKeyChangedError &) {
        failure = std::current_exception(); // the user decides about the jump host's key as about any other
    } catch (const HostKeyError &) {
        failure = std::current_exception();
    } catch (const AuthenticationError &) {
        failure = std::current_exception(); // names the jump host already
    } catch (const std::exception &e) {
        failure = std::make_exception_ptr(
            SshError(SshLinkText::tr("Could not reach the jump host %1: %2").arg(jumpLabel, errorText(e))));
    }
    abort = nullptr;
    if (failure) std::rethrow_exception(failure);

    // From here abort holds the finished session itself, which stays alive until abort is cleared.
    abort = [jump]() { jump->close(); };
    std::shared_ptr<SshChannel> channel;
    try {
        channel = co_await jump->openDirectTcpip(target.host, target.port);
    } catch (...) {
        failure = std::current_exception();
    }
    abort = nullptr;
    if (failure) {
        // No JumpLink exists yet to end the jump session, so it is closed here.
        jump->close();
        std::rethrow_exception(failure);
    }
    auto bridge = std::make_unique<ChannelBridge>(std::move(channel));
    co_return std::unique_ptr<SshLink>(new JumpLink(std::move(jump), std::move(bridge), jumpLabel));
}

} // namespace olv
