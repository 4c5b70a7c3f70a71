#pragma once

#include "tests/support/EventLog.h"
#include "tests/support/IgnoringResponder.h"

namespace tarn::test {

// The application's side of a run's endpoint as the tests of the launch road need it: it records "connected" and
// "exit <status>" and ignores every other report.
class RecordingResponder final : public IgnoringResponder
{
public:
    void reportConnected() override { log.add(QStringLiteral("connected")); }
    void reportExit(qint64 status) override { log.add(QStringLiteral("exit %1").arg(status)); }

    EventLog log;
};

} // namespace tarn::test
