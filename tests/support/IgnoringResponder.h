#pragma once

#include "TarnXPC/Protocols.h"

namespace tarn::test {

// The application's side of a run's endpoint that ignores every report: a base for test peers that care about a few.
class IgnoringResponder : public xpc::SSHResponding
{
public:
    void reportAuthenticating() override {}
    void reportJumping() override {}
    void reportConnected() override {}
    void reportLogWithLevel(qint64, QString) override {}
    void reportHostWithHost(QString, QString) override {}
    void reportAuthMethod(QString) override {}
    void reportIdentity(QString) override {}
    void reportHostKey(QString) override {}
    void reportAlgorithm(QString) override {}
    void reportCipher(QString, bool) override {}
    void reportConnectInfoWithHost(QString, quint16, QString) override {}
    void reportAttempt(qint64) override {}
    void reportExit(qint64) override {}
    void reportConnectTimeout(qint64) override {}
    void proxyJump(QString, xpc::FileHandle, xpc::FileHandle, xpc::FileHandle, QStringList,
                   xpc::Environment) override
    {
    }
    void askPassWithPrompt(QString, bool, QByteArray, xpc::AskPassReply) override {}
};

} // namespace tarn::test
