#pragma once

#include "Misc/Dispatch/Clock.h"

#include <sys/types.h>

namespace tarn::helper {

// Collects the child `pid` once it ends, without blocking anyone: the wait runs on the main queue. If it still runs
// after `killAfter` on the main queue's clock, its process group (or, without one, the child) gets SIGKILL.
// The child must be one of ours and not yet collected.
void reapChild(pid_t pid, dispatch::Duration killAfter);

} // namespace tarn::helper
