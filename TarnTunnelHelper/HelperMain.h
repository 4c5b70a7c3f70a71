#pragma once

namespace tarn::helper {

// The helper's whole run: fixes its identity, takes the one-per-user lock, listens on its service until SIGTERM or
// SIGINT, then ends its children and returns the exit code. A second helper of the same user returns 0 at once.
//   --openssh-path PATH  the ssh wrapper to start (else $TARN_OPENSSH_PATH, else "io.tarnssh.openssh" beside the
//                        helper's own program); missing or not executable, the helper stops before it listens.
int runHelper(int argc, char **argv);

} // namespace tarn::helper
