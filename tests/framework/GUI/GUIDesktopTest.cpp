// The desktop scale the scripted window boots with: the X server's resource
// and screen size read as a scale, the answer kept once read, and a window
// booting with a display and a JUCE message thread starting no process.
#include "GUIWindowFixture.h"

#include "GUI/GUIDesktop.h"

#include <juce_events/juce_events.h>

#include <pthread.h>

#include <atomic>
#include <optional>

namespace GUIWindowTest {
namespace {

/// A fixed scale, counting how often it was asked.
class cFixedDesktopScale : public iDesktopScale
{
public:
    explicit cFixedDesktopScale(double iScale) : fScale(iScale) {}
    double readScale() override
    {
        ++fReads;
        return fScale;
    }
    double fScale;
    int fReads = 0;
};

/// Forks of this process from the first count on, whoever forks (a child
/// process started through fork runs the handler; none can be removed, so
/// it is registered once).
std::atomic<int> gForks{0};

int forkCount()
{
    static const bool registered = ::pthread_atfork([] { ++gForks; }, nullptr, nullptr) == 0;
    EXPECT_TRUE(registered);
    return gForks.load();
}

/// An environment variable set for a scope, restored after.
class cScopedVariable
{
public:
    cScopedVariable(const char* iName, const char* iValue) : fName(iName)
    {
        if (const char* old = std::getenv(iName))
            fOld = old;
        ::setenv(iName, iValue, 1);
    }
    ~cScopedVariable()
    {
        if (fOld)
            ::setenv(fName, fOld->c_str(), 1);
        else
            ::unsetenv(fName);
    }

private:
    const char* fName;
    std::optional<std::string> fOld;
};

class DesktopScaleTest : public WindowFixture
{
protected:
    void TearDown() override
    {
        WindowFixture::TearDown();
        setDesktopScaleSource(nullptr);
    }
};

} // namespace

TEST(DesktopScale, TheXftDpiResourceIsReadFromTheServersResourceText)
{
    struct sResourceCase
    {
        const char* fText;
        double fDpi;
    };
    const sResourceCase cases[] = {
        {"Xft.dpi:\t192\n", 192.0},
        {"Xft.antialias:\t1\nXft.dpi:\t120\nXft.hinting:\t1\n", 120.0},
        {"  Xft.dpi :  144 \r\n", 144.0},
        {"Xft.dpi:\t96", 96.0},
        {"", 0.0},
        {"Xft.antialias:\t1\n", 0.0},
        {"Xft.dpix:\t192\n", 0.0},
        {"Xft.dpi:\n", 0.0},
        {"Xft.dpi:\tlarge\n", 0.0},
        {"Xft.dpi:\t192 dots\n", 0.0},
        {"Xft.dpi:\t-96\n", 0.0},
        {"Xft.dpi:\tinf\n", 0.0},
    };
    for (const sResourceCase& c : cases)
    {
        SCOPED_TRACE(c.fText);
        EXPECT_EQ(cXlibDesktopScale::xftDpiIn(c.fText), c.fDpi);
    }
}

TEST(DesktopScale, AScreenSizeGivesItsDotsPerInchOver96Rounded)
{
    struct sScreenCase
    {
        const char* fWhat;
        int fWidth, fWidthMM, fHeight, fHeightMM;
        double fScale;
    };
    const sScreenCase cases[] = {
        {"96 dpi", 1920, 508, 1080, 286, 1.0},
        {"192 dpi", 3840, 508, 2160, 286, 2.0},
        {"130 dpi rounds to 1", 2560, 500, 1440, 281, 1.0},
        {"150 dpi rounds to 2", 2953, 500, 1661, 281, 2.0},
        {"a tiny dpi is still 1", 640, 1000, 480, 1000, 1.0},
        {"no millimetres", 1920, 0, 1080, 286, 1.0},
        {"negative millimetres", 1920, 508, 1080, -1, 1.0},
    };
    for (const sScreenCase& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        EXPECT_EQ(cXlibDesktopScale::scaleOfScreen(c.fWidth, c.fWidthMM, c.fHeight, c.fHeightMM), c.fScale);
    }
}

TEST_F(DesktopScaleTest, TheScaleIsAskedOnceAndTheWindowBootsWithItsFont)
{
    struct sScaleCase
    {
        double fScale;
        bool fAboveOne;
    };
    const sScaleCase cases[] = {{1.0, false}, {1.25, true}, {2.0, true}, {0.5, false}};
    for (const sScaleCase& c : cases)
    {
        SCOPED_TRACE(c.fScale);
        auto source = std::make_shared<cFixedDesktopScale>(c.fScale);
        setDesktopScaleSource(source);
        EXPECT_EQ(desktopScaleAboveOne(), c.fAboveOne);
        cLuaGGUIWindow& window = makeWindow();
        EXPECT_EQ(window.isRetina(), c.fAboveOne);
        EXPECT_EQ(desktopScaleAboveOne(), c.fAboveOne);
        EXPECT_EQ(source->fReads, 1);
        fWindow.reset();
    }
}

TEST_F(DesktopScaleTest, BootingWithADisplayAndAMessageThreadStartsNoProcess)
{
    // No X server answers there; what the boot learns does not matter, only
    // that learning it forks nothing.
    const cScopedVariable display("DISPLAY", "unix:4093");
    juce::MessageManager::getInstance();
    setDesktopScaleSource(nullptr);
    const int before = forkCount();
    makeWindow();
    const int forks = forkCount() - before;
    fWindow.reset();
    juce::MessageManager::deleteInstance();
    EXPECT_EQ(forks, 0);
}

} // namespace GUIWindowTest
