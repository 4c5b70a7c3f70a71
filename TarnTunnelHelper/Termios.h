#pragma once

#include <termios.h>

namespace tarn::helper {

// The line discipline of a new login terminal: canonical input with echo, signals from ^C ^\ ^Z, XON/XOFF flow
// control where any key restarts output, 8-bit characters, 38400 baud; with `utf8` also UTF-8 aware erase.
termios defaultTermios(bool utf8);

} // namespace tarn::helper
