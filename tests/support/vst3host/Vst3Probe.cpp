// A minimal VST3 host for tests, on the SDK's interfaces alone: loads one
// module, makes its audio effect's component and edit controller, connects
// them as a host does, and prints what a host would show:
//   param <id> <title>     for each parameter of the controller
//   text <id> <text>       the text it shows for the parameter's value
//   view <width>x<height>  when the controller creates the editor view
//   view none              when it offers none
// Usage: pevrel_test_vst3probe MODULE.so [OUT.ppm]
// With OUT.ppm (and a display) the view is also attached to a window of its
// own size, given time to draw, and the window's pixels are written there as
// a binary PPM once two captures a fifth of a second apart agree (at most
// ten seconds); "captured <width>x<height>" is printed then.
// Exit 0 on success, 2 on bad arguments, 3 when the module does not load or
// has no audio effect, 4 when the component or controller cannot be made, 5
// when the view's pixels cannot be captured.
#define INIT_CLASS_IID // this unit defines the interface ids it uses
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Steinberg;

namespace {

/// The ASCII part of a VST3 title (non-ASCII characters as '?').
std::string ascii(const Vst::String128 iText)
{
    std::string text;
    for (int i = 0; i < 128 && iText[i] != 0; ++i)
        text += iText[i] < 128 ? static_cast<char>(iText[i]) : '?';
    return text;
}

/// Releases an interface pointer when it goes.
template <typename tInterface>
struct sHeld
{
    tInterface* fPointer = nullptr;
    ~sHeld()
    {
        if (fPointer != nullptr)
            fPointer->release();
    }
    tInterface* operator->() const { return fPointer; }
    void** out() { return reinterpret_cast<void**>(&fPointer); }
};

/// The window's pixels as 0xRRGGBB; empty when they cannot be read.
std::vector<uint32_t> windowPixels(Display* iDisplay, Window iWindow, int iWidth, int iHeight)
{
    std::vector<uint32_t> pixels;
    XSync(iDisplay, False);
    XImage* image = XGetImage(iDisplay, iWindow, 0, 0, static_cast<unsigned>(iWidth), static_cast<unsigned>(iHeight),
                              AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    pixels.reserve(static_cast<std::size_t>(iWidth) * static_cast<std::size_t>(iHeight));
    for (int y = 0; y < iHeight; ++y)
        for (int x = 0; x < iWidth; ++x)
            pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xffffffu));
    XDestroyImage(image);
    return pixels;
}

/// As desktop hosts do: an X error is reported, never fatal to the host.
int reportXError(Display*, XErrorEvent* iError)
{
    std::fprintf(stderr, "X error %d (request %d)\n", static_cast<int>(iError->error_code),
                 static_cast<int>(iError->request_code));
    return 0;
}

/// Attaches the view to a window of its size and writes what it drew to
/// iPath; false when there is no display or nothing settled.
bool capture(IPlugView& ioView, int iWidth, int iHeight, const char* iPath)
{
    XSetErrorHandler(reportXError);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        std::fprintf(stderr, "no display\n");
        return false;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(iWidth),
                                              static_cast<unsigned>(iHeight), 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    bool written = false;
    if (ioView.attached(reinterpret_cast<void*>(window), kPlatformTypeX11EmbedWindowID) == kResultOk)
    {
        std::vector<uint32_t> last;
        for (int attempt = 0; attempt < 50 && !written; ++attempt)
        {
            ::usleep(200000);
            std::vector<uint32_t> now = windowPixels(display, window, iWidth, iHeight);
            if (!now.empty() && now == last)
            {
                std::FILE* out = std::fopen(iPath, "wb");
                if (out != nullptr)
                {
                    std::fprintf(out, "P6\n%d %d\n255\n", iWidth, iHeight);
                    for (const uint32_t pixel : now)
                    {
                        const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16),
                                                      static_cast<unsigned char>(pixel >> 8),
                                                      static_cast<unsigned char>(pixel)};
                        std::fwrite(rgb, 1, 3, out);
                    }
                    written = std::fclose(out) == 0;
                }
                if (written)
                    std::printf("captured %dx%d\n", iWidth, iHeight);
            }
            last = std::move(now);
        }
        ioView.removed();
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return written;
}

int probe(IPluginFactory& iFactory, const char* iCapture)
{
    PClassInfo info;
    int effect = -1;
    for (int32 i = 0; i < iFactory.countClasses() && effect < 0; ++i)
        if (iFactory.getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0)
            effect = i;
    if (effect < 0)
        return 3;
    sHeld<Vst::IComponent> component;
    if (iFactory.createInstance(info.cid, Vst::IComponent::iid, component.out()) != kResultOk ||
        component.fPointer == nullptr || component->initialize(nullptr) != kResultOk)
        return 4;
    TUID controllerId;
    sHeld<Vst::IEditController> controller;
    if (component->getControllerClassId(controllerId) != kResultOk ||
        iFactory.createInstance(controllerId, Vst::IEditController::iid, controller.out()) != kResultOk ||
        controller.fPointer == nullptr || controller->initialize(nullptr) != kResultOk)
    {
        component->terminate();
        return 4;
    }
    sHeld<Vst::IConnectionPoint> componentPoint;
    sHeld<Vst::IConnectionPoint> controllerPoint;
    component->queryInterface(Vst::IConnectionPoint::iid, componentPoint.out());
    controller->queryInterface(Vst::IConnectionPoint::iid, controllerPoint.out());
    if (componentPoint.fPointer != nullptr && controllerPoint.fPointer != nullptr)
    {
        componentPoint->connect(controllerPoint.fPointer);
        controllerPoint->connect(componentPoint.fPointer);
    }

    int result = 0;
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo parameter = {};
        if (controller->getParameterInfo(i, parameter) != kResultOk)
            continue;
        std::printf("param %u %s\n", static_cast<unsigned>(parameter.id), ascii(parameter.title).c_str());
        Vst::String128 text = {};
        if (controller->getParamStringByValue(parameter.id, controller->getParamNormalized(parameter.id), text) ==
            kResultOk)
            std::printf("text %u %s\n", static_cast<unsigned>(parameter.id), ascii(text).c_str());
    }
    {
        sHeld<IPlugView> view;
        view.fPointer = controller->createView(Vst::ViewType::kEditor);
        ViewRect size;
        if (view.fPointer != nullptr && view->getSize(&size) == kResultOk)
        {
            std::printf("view %dx%d\n", size.getWidth(), size.getHeight());
            std::fflush(stdout);
            if (iCapture != nullptr && !capture(*view.fPointer, size.getWidth(), size.getHeight(), iCapture))
                result = 5;
        }
        else
            std::printf("view none\n");
    }

    if (componentPoint.fPointer != nullptr && controllerPoint.fPointer != nullptr)
    {
        controllerPoint->disconnect(componentPoint.fPointer);
        componentPoint->disconnect(controllerPoint.fPointer);
    }
    controller->terminate();
    component->terminate();
    return result;
}

} // namespace

int main(int iArgc, char** iArgv)
{
    if (iArgc != 2 && iArgc != 3)
    {
        std::fprintf(stderr, "usage: %s MODULE.so [OUT.ppm]\n", iArgv[0]);
        return 2;
    }
    void* module = ::dlopen(iArgv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 3;
    }
    using tEntry = bool (*)(void*);
    using tExit = bool (*)();
    using tGetFactory = IPluginFactory* (*)();
    auto entry = reinterpret_cast<tEntry>(::dlsym(module, "ModuleEntry"));
    auto exit = reinterpret_cast<tExit>(::dlsym(module, "ModuleExit"));
    auto getFactory = reinterpret_cast<tGetFactory>(::dlsym(module, "GetPluginFactory"));
    if (entry == nullptr || exit == nullptr || getFactory == nullptr || !entry(module))
        return 3;
    int result = 3;
    if (IPluginFactory* factory = getFactory())
    {
        result = probe(*factory, iArgc == 3 ? iArgv[2] : nullptr);
        factory->release();
    }
    exit();
    // The module stays loaded: threads it started may still be winding down.
    std::fflush(stdout);
    return result;
}
