#pragma once

#include "TarnXPC/Protocols.h"

#include <spdlog/common.h>

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarn {

class AskInput;
class OpenSSHLauncher;

// What the application exports to one ssh run on its endpoint: turns the run's log lines into log calls, keeps what
// answering its prompts needs, answers the prompts (from the keyring or a dialog, always encrypted for the run's
// key) and runs the nested ssh of a proxy jump. The state reports do nothing here; a session's responders override
// them.
//
// Reports arrive on the endpoint connection's queue. A responder is made on the main thread with make(), and is
// destroyed there whichever thread lets it go: its prompt state and jump runs live on the main thread.
class SSHResponder : public xpc::SSHResponding, public std::enable_shared_from_this<SSHResponder>
{
public:
    using LogCallback = std::function<void(spdlog::level::level_enum level, const QString &message)>;

    template <typename T = SSHResponder, typename... Args>
    static std::shared_ptr<T> make(Args &&...args);

    // `name` (the profile's) titles the prompt dialogs; a jump run has none.
    explicit SSHResponder(std::optional<QString> name = std::nullopt, LogCallback logCallback = {});
    ~SSHResponder() override;
    SSHResponder(const SSHResponder &) = delete;
    SSHResponder &operator=(const SSHResponder &) = delete;

    // ssh's own levels (1 fatal, 2 error, 3 info, 4 verbose, 5 to 7 debug) on the logging front end's.
    static spdlog::level::level_enum logLevel(qint64 sshLevel);

    // Set before the run starts; a jump responder gets its callback from the run that asked for the jump.
    void setLogCallback(LogCallback callback);
    // The host of the latest connection report.
    std::optional<QString> host() const;
    // Main thread only.
    AskInput &askInput() { return *m_askInput; }

    // The responder of a proxy-jump run this run asks for. Made on the main thread.
    virtual std::shared_ptr<SSHResponder> makeJumpResponder();

    void reportAuthenticating() override {}
    void reportJumping() override {}
    // Both tell that ssh went past every prompt it asked so far: what the user asked to remember is kept now. A
    // subclass that overrides them calls these too.
    void reportConnected() override;
    void reportLogWithLevel(qint64 level, QString content) override;
    void reportHostWithHost(QString, QString) override {}
    void reportAuthMethod(QString method) override;
    void reportIdentity(QString) override {}
    void reportHostKey(QString) override {}
    void reportAlgorithm(QString) override {}
    void reportCipher(QString, bool) override {}
    void reportConnectInfoWithHost(QString host, quint16 port, QString user) override;
    void reportAttempt(qint64 attempt) override;
    void reportConnectTimeout(qint64) override {}
    // Ends the run: the connection the report came on is invalidated.
    void reportExit(qint64 status) override;
    void proxyJump(QString jumpHost, xpc::FileHandle fin, xpc::FileHandle fout, xpc::FileHandle ferr,
                   QStringList params, xpc::Environment envs) override;
    void askPassWithPrompt(QString prompt, bool echo, QByteArray publicKey, xpc::AskPassReply reply) override;

protected:
    void log(spdlog::level::level_enum level, const QString &message) const;

private:
    void keepAcceptedAnswers();
    void startJump(const QString &jumpHost, xpc::FileHandle fin, xpc::FileHandle fout, xpc::FileHandle ferr,
                   const QStringList &params, const xpc::Environment &envs);

    mutable std::mutex m_mutex;
    LogCallback m_logCallback;
    std::optional<QString> m_host;
    std::unique_ptr<AskInput> m_askInput;
    // The launcher of this run's proxy jump, once one was asked for.
    std::unique_ptr<OpenSSHLauncher> m_jumpLauncher;
};

} // namespace tarn

#include "Misc/Dispatch/MainQueue.h"

template <typename T, typename... Args>
std::shared_ptr<T> tarn::SSHResponder::make(Args &&...args)
{
    dispatch::MainQueue::assertCurrent("SSHResponder::make");
    return dispatch::MainQueue::makeShared<T>(std::forward<Args>(args)...);
}
