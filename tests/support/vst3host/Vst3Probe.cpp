// A minimal VST3 host for tests, on the SDK's interfaces alone: loads one
// module, makes its audio effect's component and edit controller, connects
// them as a host does, and prints what a host would show:
//   param <id> <title>     for each parameter of the controller
//   view <width>x<height>  when the controller creates the editor view
//   view none              when it offers none
// Usage: pevrel_test_vst3probe MODULE.so
// Exit 0 on success, 2 on bad arguments, 3 when the module does not load or
// has no audio effect, 4 when the component or controller cannot be made.
#define INIT_CLASS_IID // this unit defines the interface ids it uses
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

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

int probe(IPluginFactory& iFactory)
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

    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo parameter = {};
        if (controller->getParameterInfo(i, parameter) == kResultOk)
            std::printf("param %u %s\n", static_cast<unsigned>(parameter.id), ascii(parameter.title).c_str());
    }
    {
        sHeld<IPlugView> view;
        view.fPointer = controller->createView(Vst::ViewType::kEditor);
        ViewRect size;
        if (view.fPointer != nullptr && view->getSize(&size) == kResultOk)
            std::printf("view %dx%d\n", size.getWidth(), size.getHeight());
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
    return 0;
}

} // namespace

int main(int iArgc, char** iArgv)
{
    if (iArgc != 2)
    {
        std::fprintf(stderr, "usage: %s MODULE.so\n", iArgv[0]);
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
        result = probe(*factory);
        factory->release();
    }
    exit();
    // The module stays loaded: threads it started may still be winding down.
    std::fflush(stdout);
    return result;
}
