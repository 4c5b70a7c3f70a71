#pragma once

#include <string>

// How many files this process may hold open.
namespace tarn::plain {

// Raises the soft limit on open descriptors to the hard one. Desktop sessions start programs at a soft limit of
// 1024 that a program may lift itself up to the hard limit; the application holds descriptors for every running
// tunnel.
// False, with the system's reason in `error` when given, when the limits cannot be read or set.
bool raiseOpenFileLimit(std::string *error = nullptr);

// How many more descriptors this process may open under its soft limit now; none when that cannot be told (the
// count itself needs one).
long spareDescriptors();

} // namespace tarn::plain
