#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace tarn::test {

// Runs the Qt event loop of the calling thread until `done` returns true or `limit` passes; returns the last value
// of `done`. The limit is a guard against a hung case, never the thing a case measures.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs the pending events of the calling thread's event loop once (posted calls, zero timers).
void processEvents();

// The folder that holds the built programs (tarn-tunnel-helper, io.tarnssh.openssh, tarn-askpass).
QString buildBinDir();

} // namespace tarn::test
