/*
 * Keeps the one installed confirmation in a function-local static shared pointer, reached only
 * through install and installed, both checked to run on the main queue.
 */
#include "TarnTunnel/session/LocalCommandConfirmation.h"

#include "Misc/Dispatch/MainQueue.h"

namespace tarn {

namespace {

std::shared_ptr<LocalCommandConfirmation> &slot()
{
    static std::shared_ptr<LocalCommandConfirmation> confirmation;
    return confirmation;
}

} // namespace

void LocalCommandConfirmation::install(std::shared_ptr<LocalCommandConfirmation> confirmation)
{
    dispatch::MainQueue::assertCurrent("LocalCommandConfirmation::install");
    slot() = std::move(confirmation);
}

std::shared_ptr<LocalCommandConfirmation> LocalCommandConfirmation::installed()
{
    dispatch::MainQueue::assertCurrent("LocalCommandConfirmation::installed");
    // The caller gets its own shared pointer, so a later install does not destroy a confirmation
    // that is still being asked.
    return slot();
}

} // namespace tarn
