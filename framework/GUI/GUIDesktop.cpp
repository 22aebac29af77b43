/*
 * Answers whether the desktop's user-interface scale is above 1 by asking a replaceable source
 * once and keeping its number. The default source opens an X connection through functions looked
 * up at run time, takes the Xft.dpi setting when it is a positive number and otherwise estimates
 * from the default screen's size. One mutex guards the source and the kept number together, so
 * replacing the source and forgetting its answer are one step to other threads.
 */
#include "GUI/GUIDesktop.h"

#include "System/JuceDesktop.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

// libX11's display record, named as its header names it. The header itself
// stays out: its macros (None, Bool, Status) would reach every file built
// after this one in the same unity batch.
struct _XDisplay;

namespace {

/// The few libX11 functions the reader calls, found when first needed; all
/// null when libX11 is missing or lacks one of them.
struct sXlib
{
    using tDisplay = _XDisplay;
    tDisplay* (*fOpenDisplay)(const char*) = nullptr;
    int (*fCloseDisplay)(tDisplay*) = nullptr;
    char* (*fResourceManagerString)(tDisplay*) = nullptr;
    int (*fDefaultScreen)(tDisplay*) = nullptr;
    int (*fDisplayWidth)(tDisplay*, int) = nullptr;
    int (*fDisplayWidthMM)(tDisplay*, int) = nullptr;
    int (*fDisplayHeight)(tDisplay*, int) = nullptr;
    int (*fDisplayHeightMM)(tDisplay*, int) = nullptr;

    // One pointer can speak for the whole set because loadXlib returns either a complete table or
    // an empty one.
    bool loaded() const { return fOpenDisplay != nullptr; }
};

template <typename tFunction>
bool findSymbol(void* iLibrary, const char* iName, tFunction& oFunction)
{
    oFunction = reinterpret_cast<tFunction>(::dlsym(iLibrary, iName));
    return oFunction != nullptr;
}

sXlib loadXlib()
{
    // Kept loaded for the process, as JUCE keeps its own handle.
    void* library = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    sXlib xlib;
    if (library == nullptr)
        return xlib;
    sXlib found;
    // The lookups fill found, which is copied to xlib only when all of them succeed. The chain
    // stops at the first missing name, so a half-filled table never gets out.
    if (findSymbol(library, "XCloseDisplay", found.fCloseDisplay) &&
        findSymbol(library, "XResourceManagerString", found.fResourceManagerString) &&
        findSymbol(library, "XDefaultScreen", found.fDefaultScreen) &&
        findSymbol(library, "XDisplayWidth", found.fDisplayWidth) &&
        findSymbol(library, "XDisplayWidthMM", found.fDisplayWidthMM) &&
        findSymbol(library, "XDisplayHeight", found.fDisplayHeight) &&
        findSymbol(library, "XDisplayHeightMM", found.fDisplayHeightMM) &&
        findSymbol(library, "XOpenDisplay", found.fOpenDisplay))
        xlib = found;
    return xlib;
}

const sXlib& xlib()
{
    // The language runs this initialiser once even when several threads arrive together. A failed
    // load is kept as well and not tried again.
    static const sXlib loaded = loadXlib();
    return loaded;
}

constexpr double kPlainDpi = 96.0;

std::mutex gScaleMutex;
std::shared_ptr<iDesktopScale> gScaleSource;
double gScale = -1.0; ///< -1 until first read

} // namespace

double cXlibDesktopScale::readScale()
{
    if (!JuceDesktop::isAvailable())
        return 1.0;
    const sXlib& x = xlib();
    if (!x.loaded())
        return 1.0;
    sXlib::tDisplay* display = x.fOpenDisplay(nullptr);
    if (display == nullptr)
        return 1.0;
    // All of it came with the connection: no request reaches the server
    // until it is closed.
    const char* resources = x.fResourceManagerString(display);
    // Zero stands for "not set", so a missing resource text and an unusable value both fall
    // through to the screen estimate. A setting of 144 gives 1.5, which is not rounded.
    const double dpi = resources == nullptr ? 0.0 : xftDpiIn(resources);
    const int screen = x.fDefaultScreen(display);
    const double scale = dpi > 0.0 ? dpi / kPlainDpi
                                   : scaleOfScreen(x.fDisplayWidth(display, screen), x.fDisplayWidthMM(display, screen),
                                                   x.fDisplayHeight(display, screen),
                                                   x.fDisplayHeightMM(display, screen));
    // The resource text belongs to the connection, so it has to be parsed before this call.
    x.fCloseDisplay(display);
    return scale;
}

double cXlibDesktopScale::xftDpiIn(const std::string& iResources)
{
    static const std::string kName = "Xft.dpi";
    std::size_t line = 0;
    while (line < iResources.size())
    {
        const std::size_t next = iResources.find('\n', line);
        const std::string text = iResources.substr(line, next == std::string::npos ? next : next - line);
        // Moved on before the tests below, so that each continue goes to the next line instead of
        // repeating this one.
        line = next == std::string::npos ? iResources.size() : next + 1;
        const std::size_t name = text.find_first_not_of(" \t");
        if (name == std::string::npos || text.compare(name, kName.size(), kName) != 0)
            continue;
        // The comparison above matches only a prefix; requiring a colon next refuses longer names
        // such as "Xft.dpiX".
        const std::size_t colon = text.find_first_not_of(" \t", name + kName.size());
        if (colon == std::string::npos || text[colon] != ':')
            continue;
        const char* value = text.c_str() + colon + 1;
        char* rest = nullptr;
        const double dpi = std::strtod(value, &rest);
        while (*rest == ' ' || *rest == '\t' || *rest == '\r')
            ++rest;
        // The first well-formed entry decides, even when its value is bad. "144" gives 144, while
        // "144x" or nothing after the colon gives 0.
        return rest != value && *rest == '\0' && std::isfinite(dpi) && dpi > 0.0 ? dpi : 0.0;
    }
    return 0.0;
}

double cXlibDesktopScale::scaleOfScreen(int iWidth, int iWidthMM, int iHeight, int iHeightMM)
{
    if (iWidthMM <= 0 || iHeightMM <= 0)
        return 1.0;
    // For example 3840 x 2160 pixels on 600 x 340 mm are about 162.6 and 161.4 dots per inch;
    // their mean over 96 is about 1.69, which rounds to 2.
    const double dpi = (iWidth * 25.4 / iWidthMM + iHeight * 25.4 / iHeightMM) / 2.0;
    return std::max(1.0, std::round(dpi / kPlainDpi));
}

bool desktopScaleAboveOne()
{
    const std::lock_guard<std::mutex> lock(gScaleMutex);
    if (gScale < 0.0)
    {
        if (!gScaleSource)
            gScaleSource = std::make_shared<cXlibDesktopScale>();
        // Read with the lock held, so threads that arrive together wait for one answer. A source
        // must not call back into these functions, as the mutex is not recursive.
        gScale = gScaleSource->readScale();
    }
    return gScale > 1.0;
}

void setDesktopScaleSource(std::shared_ptr<iDesktopScale> iSource)
{
    const std::lock_guard<std::mutex> lock(gScaleMutex);
    gScaleSource = std::move(iSource);
    gScale = -1.0;
}
