#pragma once

#include <QString>

namespace tarn {

// Why a write failed with `error` (an errno value), in the words of a user who must act on it, with what to do: a
// full disk, a place that may not be written, a read-only disk, a disk that reports errors. Other causes give the
// system's own description.
QString writeFailureReason(int error);

} // namespace tarn
