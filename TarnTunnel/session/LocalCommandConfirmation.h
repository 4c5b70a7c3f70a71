#pragma once

#include "TarnTunnel/model/LocalCommandApprovals.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

namespace tarn {

// Asks the user whether ssh may run the programs that a profile's options name, when those values have not been
// confirmed on this machine. The application installs one at start-up (a dialog, LocalCommandDialog); tests install a
// scripted one. Without one installed, such a connect is refused. Main thread only.
class LocalCommandConfirmation
{
public:
    struct Request
    {
        QUuid profileUUID;
        QString profileName;
        // The unconfirmed options with their values, as ssh would get them.
        LocalCommandOptions options;
    };
    // true for Run, false for Cancel. Called once, on the main thread, at once or later; a question must not run a
    // nested event loop.
    using Answer = std::function<void(bool run)>;

    virtual ~LocalCommandConfirmation() = default;
    virtual void ask(const Request &request, Answer answer) = 0;

    // Installs `confirmation` for every session from now on; none removes the installed one.
    static void install(std::shared_ptr<LocalCommandConfirmation> confirmation);
    static std::shared_ptr<LocalCommandConfirmation> installed();
};

} // namespace tarn
