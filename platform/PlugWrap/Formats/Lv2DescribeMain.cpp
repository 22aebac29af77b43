// Runs JUCE's LV2 description program without a display: the plug-in it
// loads boots a product, and an alert during that boot must be traced, not
// shown as a dialog that would stop the build.
#include <cstdlib>

int juceLv2DumpMain(int iArgc, const char** iArgv);

int main(int iArgc, const char** iArgv)
{
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    return juceLv2DumpMain(iArgc, iArgv);
}
