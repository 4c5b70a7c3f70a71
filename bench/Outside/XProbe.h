#pragma once

#include <QByteArray>
#include <QRect>

#include <sys/types.h>

#include <cstdint>
#include <utility>
#include <vector>

struct xcb_connection_t;

namespace tarn::bench {

// What another client of the X server sees of a program's window, and the input it can give it, on the display that
// DISPLAY names: the core protocol alone (images are read back with GetImage; keys and clicks go through XTEST,
// spoken by hand, so nothing beyond libxcb itself is needed).
class XProbe
{
public:
    XProbe();
    ~XProbe();
    XProbe(const XProbe &) = delete;
    XProbe &operator=(const XProbe &) = delete;

    bool isConnected() const { return m_connection != nullptr; }

    // The mapped top-level windows whose _NET_WM_PID is `pid`, largest first.
    std::vector<std::uint32_t> windowsOf(pid_t pid);
    // The largest of them (0 when there is none).
    std::uint32_t windowOf(pid_t pid);
    // The window's title (WM_NAME).
    QByteArray title(std::uint32_t window);
    // The window's area in root coordinates (empty when it is gone).
    QRect geometry(std::uint32_t window);
    // The pixels of `area` (root coordinates) as the screen shows them now; empty when the area cannot be read.
    QByteArray screen(const QRect &area);
    // Whether every pixel of `pixels` is the same.
    static bool isUniform(const QByteArray &pixels);
    // Whether every pixel of `pixels` is `rgb` (0xRRGGBB).
    static bool isAll(const QByteArray &pixels, std::uint32_t rgb);

    // Gives `window` the keyboard focus (no window manager runs to do it).
    void focus(std::uint32_t window);
    // A press and release of the key that carries `keysym`, as a keyboard gives them, with Shift where the keysym
    // needs it and Control when asked.
    bool key(std::uint32_t keysym, bool control = false);
    // The keys of `text` (printable ASCII), one after the other.
    bool type(const QByteArray &text);
    // A left click at `point` (root coordinates).
    bool click(const QPoint &point);

    // An override-redirect window of colour `rgb` over `area`, mapped and drawn once this returns (0 on failure).
    std::uint32_t cover(const QRect &area, std::uint32_t rgb);
    // Unmaps and destroys a cover; the area below is to be drawn again by its owner.
    void uncover(std::uint32_t window);

    // Waits until the server has handled everything sent so far.
    void sync();

private:
    // The key code that carries `keysym` and whether it needs Shift; code 0 when no key carries it.
    std::pair<std::uint8_t, bool> keyCode(std::uint32_t keysym);
    bool fakeInput(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0);

    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_pidAtom = 0;
    std::uint8_t m_xtestOpcode = 0;
};

} // namespace tarn::bench
