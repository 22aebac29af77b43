#include "X11Screenshot.h"

// Xlib's macros (None, Bool, Status ...) stay in this file.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace EditorTest {

void prepareBareXServer()
{
    // The connection stays open: an X server without clients resets, and
    // the atoms would go with it.
    static Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    const char* names[] = {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                           "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"};
    for (const char* name : names)
        XInternAtom(display, name, False);
    XSync(display, False);
}

bool grabWindowPixels(unsigned long iWindow, int iW, int iH, std::vector<uint32_t>& oPixels)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XSync(display, False);
    XImage* image = XGetImage(display, static_cast<Window>(iWindow), 0, 0, static_cast<unsigned>(iW),
                              static_cast<unsigned>(iH), AllPlanes, ZPixmap);
    bool ok = image != nullptr;
    if (ok)
    {
        oPixels.resize(static_cast<size_t>(iW) * static_cast<size_t>(iH));
        for (int y = 0; y < iH; ++y)
            for (int x = 0; x < iW; ++x)
                oPixels[static_cast<size_t>(y * iW + x)] = 0xFF000000u | (XGetPixel(image, x, y) & 0xFFFFFFu);
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return ok;
}

} // namespace EditorTest
