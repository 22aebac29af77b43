#pragma once
// What the scripted window asks of the desktop it may be shown on. Headless
// (no display, no JUCE message thread) every answer is the plain one.
//
// The scale is learnt from the X server itself, never through juce::Desktop:
// the first Desktop of a process checks for a dark theme by starting
// "gsettings", which forks the whole host, and waits up to 200 ms for it on
// the thread that boots the window. A plug-in must not fork a large,
// many-threaded host; nor does learning a number need the message thread.
//
// Threads: any. The answer is read once per process and kept.
#include <memory>
#include <string>

/// Where the desktop's user-interface scale comes from.
class iDesktopScale
{
public:
    virtual ~iDesktopScale() = default;
    /// The main screen's user-interface scale: 1 at 96 dots per inch, 2 at
    /// 192; 1 when it cannot be learnt.
    virtual double readScale() = 0;
};

/// The X server named by $DISPLAY, over a short connection of its own that
/// reads only what the server sent when it was opened: the "Xft.dpi"
/// resource over 96 when the desktop sets one (as it does for fractional
/// scales), else the default screen's dots per inch over 96 rounded to a
/// whole number (servers often report a screen size nobody measured). libX11
/// is loaded when first needed, as JUCE loads it, so the plug-in still loads
/// on a machine without it. 1 headless (no $DISPLAY or no JUCE message
/// thread), without libX11 or when the server cannot be reached. Starts no
/// process and takes no lock.
class cXlibDesktopScale final : public iDesktopScale
{
public:
    double readScale() override;

    /// The "Xft.dpi" value of an X resource text (the server's
    /// RESOURCE_MANAGER: lines "name:<tab>value"); 0 when it sets none or not
    /// a positive number.
    static double xftDpiIn(const std::string& iResources);
    /// The scale of a screen from its size in pixels and millimetres: the
    /// mean of both directions' dots per inch over 96, rounded, at least 1;
    /// 1 when a size in millimetres is not positive.
    static double scaleOfScreen(int iWidth, int iWidthMM, int iHeight, int iHeightMM);
};

/// Whether the main display's user-interface scale is above 1 (the window
/// then prefers its double-density default font); false headless. The first
/// call asks the source, later ones answer what it said.
bool desktopScaleAboveOne();

/// Tests: the source later reads ask (null: the X server); forgets the
/// answer kept.
void setDesktopScaleSource(std::shared_ptr<iDesktopScale> iSource);
