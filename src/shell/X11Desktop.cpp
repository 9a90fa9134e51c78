#include "shell/X11Desktop.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace X11Desktop {

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

xcb_connection_t* Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const std::string& name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The window's top-level X window, made when missing (winId); 0 off X11.
xcb_window_t WindowOf(const QWidget* window) { return window ? static_cast<xcb_window_t>(window->winId()) : 0; }

// ICCCM WM_HINTS: 9 CARD32 (flags, input, initial_state, ...); StateHint marks initial_state valid.
constexpr std::uint32_t kStateHint = 1u << 1;
constexpr std::uint32_t kNormalState = 1;
constexpr std::uint32_t kIconicState = 3;
constexpr std::uint32_t kWmHintsLength = 9;

}  // namespace

bool HasNoWindowManager(const QWidget* window)
{
    xcb_connection_t* c = Connection();
    if (c == nullptr || window == nullptr)
        return false;
    const xcb_window_t id = WindowOf(window);
    const Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    if (!geometry)
        return false;
    // A window manager that announces itself in no way (no selection, no check window) still has
    // to redirect the root's structure requests, which only one client at a time can select.
    const Reply<xcb_get_window_attributes_reply_t> root(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, geometry->root), nullptr));
    if (!root || (root->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0)
        return false;
    // The screen of the window: its root's place among the display's roots.
    int screen = 0;
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), ++screen)
        if (it.data->root == geometry->root)
            break;
    const Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        c, xcb_get_selection_owner(c, Atom(c, "WM_S" + std::to_string(screen))), nullptr));
    if (!owner || owner->owner != XCB_NONE)
        return false;
    // A window manager that left the display may leave its check window's name on the root: only
    // a check window that still exists and names itself counts.
    const xcb_atom_t checkAtom = Atom(c, "_NET_SUPPORTING_WM_CHECK");
    const auto checkWindowOf = [&](xcb_window_t w) -> xcb_window_t {
        const Reply<xcb_get_property_reply_t> check(
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, checkAtom, XCB_ATOM_WINDOW, 0, 1), nullptr));
        if (!check || check->format != 32 || xcb_get_property_value_length(check.get()) < 4)
            return XCB_NONE;
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(check.get()));
    };
    const xcb_window_t checkWindow = checkWindowOf(geometry->root);
    return checkWindow == XCB_NONE || checkWindowOf(checkWindow) != checkWindow;
}

bool IsOnScreen(const QWidget* window)
{
    xcb_connection_t* c = Connection();
    if (c == nullptr || window == nullptr || !window->isWindow())
        return false;
    const xcb_window_t id = WindowOf(window);
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return false;
    // WM_STATE: CARD32 state, WINDOW icon; absent where no window manager runs.
    const xcb_atom_t wmState = Atom(c, "WM_STATE");
    const Reply<xcb_get_property_reply_t> state(
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, wmState, wmState, 0, 2), nullptr));
    if (!state || state->format != 32 || xcb_get_property_value_length(state.get()) < 4)
        return true;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(state.get())) != kIconicState;
}

void ClearIconicInitialState(QWidget* window)
{
    xcb_connection_t* c = Connection();
    if (c == nullptr || window == nullptr || !window->isWindow())
        return;
    const xcb_window_t id = WindowOf(window);
    const Reply<xcb_get_property_reply_t> hints(xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, kWmHintsLength), nullptr));
    if (!hints || hints->format != 32 || xcb_get_property_value_length(hints.get()) < 3 * 4)
        return;
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(hints.get()));
    const int count = xcb_get_property_value_length(hints.get()) / 4;
    if (!(values[0] & kStateHint) || values[2] != kIconicState)
        return;
    std::uint32_t changed[kWmHintsLength] = {};
    for (int i = 0; i < count && i < static_cast<int>(kWmHintsLength); ++i)
        changed[i] = values[i];
    changed[2] = kNormalState;
    // On Qt's own connection: the change reaches the server before Qt's next map of the window.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                        static_cast<std::uint32_t>(count), changed);
    xcb_flush(c);
}

void RenewTransientFor(QWidget* window)
{
    xcb_connection_t* c = Connection();
    if (c == nullptr || window == nullptr || !window->isWindow())
        return;
    const xcb_window_t id = WindowOf(window);
    const Reply<xcb_get_property_reply_t> owner(xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!owner || owner->format != 32 || xcb_get_property_value_length(owner.get()) < 4)
        return;
    // On Qt's own connection: it reaches the server after Qt's map of the owner.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                        xcb_get_property_value(owner.get()));
    xcb_flush(c);
}

}  // namespace X11Desktop
