#pragma once
// X11Desktop: what the main window needs to know of, or tell, an X11 desktop that Qt does not say:
// whether a window manager runs at all, whether a window is on screen, and the initial state a window
// asks for when it is mapped.
// Off X11 (offscreen, Wayland) each call does nothing and says "a window manager runs".
//
// Thread contract: UI thread (Qt's own connection to the display).
class QWidget;

namespace X11Desktop {

// True only on an X11 display that no window manager manages: no client redirects the root
// window's structure requests (what every window manager does, announced or not), nobody owns the
// screen's ICCCM "WM_S<n>" selection and the root window names no live EWMH check window. There,
// nothing answers a request to minimise a window: it stays mapped and exposed.
bool HasNoWindowManager(const QWidget* window);

// True only on X11 while the top-level `window` is viewable (mapped, and so are its parents) and
// no window manager has marked it iconic (ICCCM WM_STATE): what a player sees, whatever Qt believes.
// Off X11, false.
bool IsOnScreen(const QWidget* window);

// Puts the initial state in the top-level `window`'s WM_HINTS back to Normal when it holds Iconic
// (Qt writes Iconic for showMinimized() and leaves it there), so that mapping the window again
// shows it instead of mapping it iconic. Nothing else in the hints changes.
void ClearIconicInitialState(QWidget* window);

// Writes the top-level `window`'s ICCCM WM_TRANSIENT_FOR again, unchanged. A window manager reads
// it when it takes the window on; an owner it did not manage then (one hidden at the time) may not
// count as the owner, and the window is then not kept above it. Written again once the owner is
// mapped, it is read again.
void RenewTransientFor(QWidget* window);

}  // namespace X11Desktop
