#pragma once

#include "TarnXPC/Protocols.h"
#include "tests/support/EventLog.h"

namespace tarn::test {

// The application's side of a run's endpoint as the tests of the launch road need it: it records "connected" and
// "exit <status>" and ignores every other report.
class RecordingResponder final : public xpc::SSHResponding
{
public:
    void reportAuthenticating() override {}
    void reportJumping() override {}
    void reportConnected() override { log.add(QStringLiteral("connected")); }
    void reportLogWithLevel(qint64, QString) override {}
    void reportHostWithHost(QString, QString) override {}
    void reportAuthMethod(QString) override {}
    void reportIdentity(QString) override {}
    void reportHostKey(QString) override {}
    void reportAlgorithm(QString) override {}
    void reportCipher(QString, bool) override {}
    void reportConnectInfoWithHost(QString, quint16, QString) override {}
    void reportAttempt(qint64) override {}
    void reportExit(qint64 status) override { log.add(QStringLiteral("exit %1").arg(status)); }
    void proxyJump(QString, xpc::FileHandle, xpc::FileHandle, xpc::FileHandle, QStringList,
                   xpc::Environment) override
    {
    }
    void askPassWithPrompt(QString, bool, QByteArray, xpc::AskPassReply) override {}

    EventLog log;
};

} // namespace tarn::test
