/*
 * Opens one libxcb connection to the display and answers questions about other clients' windows:
 * which mapped top-level windows carry a given process id, where they are on the root, what they
 * show and what they are titled. It also sends synthetic keys and clicks by building XTEST
 * FakeInput requests by hand on the same connection, and can lay a plain override-redirect window
 * over an area. Most queries are request-then-wait round trips, and requests that get no reply are
 * followed by sync() so that the server has handled them before the caller looks at the screen.
 * Every method but the static pixel checks assumes the constructor connected.
 */
#include "XProbe.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QPoint>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/uio.h>

namespace tarn::bench {

namespace {

// xcb hands out replies allocated with malloc, so they are released with free rather than delete.
struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

std::uint32_t internAtom(xcb_connection_t *c, const char *name)
{
    // only_if_exists is 0, so the atom is created if the server lacks it; 0 comes back only when
    // the reply fails.
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : 0;
}

} // namespace

XProbe::XProbe()
{
    int screenNumber = 0;
    // A null display name takes DISPLAY, and screenNumber receives the screen that it names.
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    // On failure m_connection stays null, so isConnected() reports false and the destructor skips
    // the disconnect.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // The roots iterator starts at screen 0 and has to be stepped forward to the screen that
    // DISPLAY selected.
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    m_connection = c;
    m_root = screens.data->root;
    m_pidAtom = internAtom(c, "_NET_WM_PID");
    static const char xtest[] = "XTEST";
    Reply<xcb_query_extension_reply_t> extension(
        xcb_query_extension_reply(c, xcb_query_extension(c, sizeof xtest - 1, xtest), nullptr));
    // A zero opcode marks XTEST as absent, and fakeInput then refuses every event.
    if (extension && extension->present)
        m_xtestOpcode = extension->major_opcode;
}

XProbe::~XProbe()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

std::vector<std::uint32_t> XProbe::windowsOf(pid_t pid)
{
    std::vector<std::pair<int, std::uint32_t>> found;
    // Only direct children of the root are checked, which are the top-level windows when no window
    // manager reparents them.
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree)
        return {};
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count; ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr));
        // Override-redirect windows are skipped, so covers made by cover() are never reported as a
        // program's window.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->override_redirect)
            continue;
        Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, children[i], m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        // The property must be exactly one 32-bit CARDINAL equal to the pid; a missing or
        // malformed _NET_WM_PID excludes the window.
        if (!property || xcb_get_property_value_length(property.get()) != 4
            || *static_cast<const std::uint32_t *>(xcb_get_property_value(property.get())) != std::uint32_t(pid))
            continue;
        const QRect area = geometry(children[i]);
        found.emplace_back(area.width() * area.height(), children[i]);
    }
    // Ordered by area, largest first: an 800x600 main window (480000) comes before a 1x1 helper
    // window (1). Windows of equal area may come in any order.
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<std::uint32_t> windows;
    for (const auto &entry : found)
        windows.push_back(entry.second);
    return windows;
}

std::uint32_t XProbe::windowOf(pid_t pid)
{
    const auto windows = windowsOf(pid);
    return windows.empty() ? 0 : windows.front();
}

QByteArray XProbe::title(std::uint32_t window)
{
    // The length is counted in 32-bit units, so at most 1024 bytes of WM_NAME are read, whatever
    // its type.
    Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
        nullptr));
    if (!property)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(property.get())),
                      xcb_get_property_value_length(property.get()));
}

QRect XProbe::geometry(std::uint32_t window)
{
    // GetGeometry gives a position relative to the parent, so the origin is translated into root
    // coordinates separately; the size is taken from the geometry.
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    if (!geometry)
        return {};
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr));
    if (!origin)
        return {};
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

QByteArray XProbe::screen(const QRect &area)
{
    if (area.isEmpty())
        return {};
    // The plane mask ~0u asks for every plane, and the Z-pixmap data comes back row after row. An
    // area beyond the root fails the request and yields an empty array.
    Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        m_connection,
        xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, std::int16_t(area.x()), std::int16_t(area.y()),
                      std::uint16_t(area.width()), std::uint16_t(area.height()), ~0u),
        nullptr));
    if (!image)
        return {};
    return QByteArray(reinterpret_cast<const char *>(xcb_get_image_data(image.get())),
                      xcb_get_image_data_length(image.get()));
}

bool XProbe::isUniform(const QByteArray &pixels)
{
    // Fewer than four bytes, including an empty capture, hold no full pixel and count as uniform.
    if (pixels.size() < 4)
        return true;
    std::uint32_t first;
    std::memcpy(&first, pixels.constData(), 4);
    // Only the low 24 bits of the first pixel are kept: for 0xff336699 every pixel is compared
    // against 0x336699.
    return isAll(pixels, first & 0xffffff);
}

bool XProbe::isAll(const QByteArray &pixels, std::uint32_t rgb)
{
    // 24-bit depth in 32-bit pixels: the top byte is padding.
    for (qsizetype i = 0; i + 4 <= pixels.size(); i += 4) {
        std::uint32_t pixel;
        std::memcpy(&pixel, pixels.constData() + i, 4);
        if ((pixel & 0xffffff) != rgb)
            return false;
    }
    return true;
}

void XProbe::focus(std::uint32_t window)
{
    xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    sync();
}

std::pair<std::uint8_t, bool> XProbe::keyCode(std::uint32_t keysym)
{
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    // The mapping is fetched for every key code the server has, from min_keycode to max_keycode.
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, xcb_keycode_t(first), std::uint8_t(count)), nullptr));
    if (!mapping)
        return {0, false};
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perCode = mapping->keysyms_per_keycode;
    // Every key is searched at level 0 before any at level 1, so an unshifted binding wins; a
    // keysym found only at level 1 is reported as needing Shift.
    for (int level = 0; level < std::min(perCode, 2); ++level) {
        for (int code = 0; code < count; ++code) {
            if (keysyms[code * perCode + level] == keysym)
                return {std::uint8_t(first + code), level == 1};
        }
    }
    return {0, false};
}

bool XProbe::key(std::uint32_t keysym, bool control)
{
    constexpr std::uint32_t shiftKeysym = 0xffe1, controlKeysym = 0xffe3;
    const auto [code, shifted] = keyCode(keysym);
    if (code == 0)
        return false;
    std::vector<std::uint8_t> held;
    if (control)
        held.push_back(keyCode(controlKeysym).first);
    if (shifted)
        held.push_back(keyCode(shiftKeysym).first);
    bool sent = true;
    // Each call comes before `&& sent`, so a failed event does not stop the ones after it and
    // every pressed key still gets its release.
    for (const std::uint8_t modifier : held)
        sent = fakeInput(XCB_KEY_PRESS, modifier) && sent;
    sent = fakeInput(XCB_KEY_PRESS, code) && fakeInput(XCB_KEY_RELEASE, code) && sent;
    // Modifiers are released in the reverse order of their presses.
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        sent = fakeInput(XCB_KEY_RELEASE, *it) && sent;
    return sent;
}

bool XProbe::type(const QByteArray &text)
{
    // Printable ASCII characters are their own keysyms.
    for (const char c : text) {
        // Stops at the first character that no key carries, so the characters after it are not
        // typed.
        if (!key(std::uint8_t(c)))
            return false;
    }
    return true;
}

bool XProbe::click(const QPoint &point)
{
    // A motion event with detail 0 moves the pointer to an absolute position, then button 1 is
    // pressed and released there.
    return fakeInput(XCB_MOTION_NOTIFY, 0, std::int16_t(point.x()), std::int16_t(point.y()))
        && fakeInput(XCB_BUTTON_PRESS, 1) && fakeInput(XCB_BUTTON_RELEASE, 1);
}

bool XProbe::fakeInput(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y)
{
    if (m_xtestOpcode == 0)
        return false;
    // XTEST's FakeInput (minor opcode 2), 36 bytes; libxcb fills in the major opcode and the length.
    std::uint8_t request[36] = {};
    // Byte 1 is the minor opcode, 4 the event type, 5 the key code or button, 12 the root window,
    // 24 and 26 the pointer position; the time at bytes 8 to 11 stays 0 for the current time.
    request[1] = 2;
    request[4] = type;
    request[5] = detail;
    std::memcpy(request + 12, &m_root, 4);
    std::memcpy(request + 24, &x, 2);
    std::memcpy(request + 26, &y, 2);
    // xcb_send_request needs two writable iovecs in front of the ones it is given, to hold the
    // request header, so the request goes in the third and parts + 2 is passed.
    iovec parts[3];
    parts[2].iov_base = request;
    parts[2].iov_len = sizeof request;
    // One iovec, no extension lookup, the XTEST major opcode, and isvoid = 1 because FakeInput has
    // no reply.
    xcb_protocol_request_t protocol{1, nullptr, m_xtestOpcode, 1};
    xcb_send_request(m_connection, 0, parts + 2, &protocol);
    return xcb_flush(m_connection) > 0;
}

std::uint32_t XProbe::cover(const QRect &area, std::uint32_t rgb)
{
    const xcb_window_t window = xcb_generate_id(m_connection);
    // The values follow the order of the mask bits: the background pixel comes before
    // override-redirect.
    const std::uint32_t values[] = {rgb, 1};
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, std::int16_t(area.x()),
                      std::int16_t(area.y()), std::uint16_t(area.width()), std::uint16_t(area.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(m_connection, window);
    // The round trip makes sure the window is mapped before this returns.
    sync();
    return window;
}

void XProbe::uncover(std::uint32_t window)
{
    xcb_unmap_window(m_connection, window);
    xcb_destroy_window(m_connection, window);
    sync();
}

void XProbe::sync()
{
    // GetInputFocus is used only for its round trip: once its reply arrives, every earlier request
    // has been handled. The reply is then freed.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

} // namespace tarn::bench
