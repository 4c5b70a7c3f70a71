/*
 * Builds the default terminal settings: canonical input with echo and signal keys, CR-to-NL input,
 * NL-to-CRNL output, 8-bit characters at 38400 baud, and UTF-8 input when asked.
 */
#include "TarnTunnelHelper/Termios.h"

#include <unistd.h>

namespace tarn::helper {

namespace {

constexpr cc_t control(char letter)
{
    // Keeps the low five bits: 'C' (0x43) gives 0x03.
    return static_cast<cc_t>(letter & 0x1f);
}

} // namespace

termios defaultTermios(bool utf8)
{
    termios t{};
    t.c_iflag = BRKINT | ICRNL | IXON | IXANY | IMAXBEL | (utf8 ? IUTF8 : 0);
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS8 | CREAD | HUPCL;
    t.c_lflag = ECHOKE | ECHOE | ECHO | ECHOCTL | ISIG | ICANON | IEXTEN;
    // Every special character starts disabled, so only the ones set below act.
    for (cc_t &c : t.c_cc)
        c = _POSIX_VDISABLE;
    t.c_cc[VEOF] = control('D');
    t.c_cc[VERASE] = 0x7f;
    t.c_cc[VWERASE] = control('W');
    t.c_cc[VKILL] = control('U');
    t.c_cc[VREPRINT] = control('R');
    t.c_cc[VINTR] = control('C');
    t.c_cc[VQUIT] = control('\\');
    t.c_cc[VSUSP] = control('Z');
    t.c_cc[VSTART] = control('Q');
    t.c_cc[VSTOP] = control('S');
    t.c_cc[VLNEXT] = control('V');
    t.c_cc[VDISCARD] = control('O');
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    return t;
}

} // namespace tarn::helper
