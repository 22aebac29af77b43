/*
 * Loads a plug-in library and takes it through its start-up in order: start, register, then fetch
 * the class factory. The constructor throws if a required entry point is missing or one of these
 * calls fails. Optional functions that are missing stay null, and the methods that use them then
 * do nothing or answer -1. The library reports into fEvents through the sink set last in the
 * constructor, so the destructor clears that sink before it calls the shutdown.
 */
#include "RenderHost/PluginLibrary.h"

#include "RenderHost/Messages.h"
#include "RenderHost/RenderOptions.h"

#include <dlfcn.h>

namespace RenderHost {

namespace {

template <typename tFunction>
tFunction entryPoint(void* iHandle, const char* iName, const std::string& iPath)
{
    void* symbol = ::dlsym(iHandle, iName);
    if (symbol == nullptr)
        throw xRenderError(quotedText(iPath) + " has no plug-in entry points (" + iName + " is missing)");
    return reinterpret_cast<tFunction>(symbol);
}

} // namespace

cPluginLibrary::cPluginLibrary(const std::string& iPath)
{
    // RTLD_NOW binds undefined functions at load, so a missing one fails here with a reason
    // instead of in a later call.
    fHandle = ::dlopen(iPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (fHandle == nullptr)
    {
        const char* reason = ::dlerror();
        throw xRenderError("cannot load the plug-in library " + quotedText(iPath) + ": " +
                           (reason ? reason : "unknown reason"));
    }
    auto startup = entryPoint<int32_t (*)(void*)>(fHandle, "ACFStartup", iPath);
    Dl_info info{};
    // Asks which mapped file holds the address of ACFStartup, and falls back on iPath when the
    // loader cannot tell.
    fLoadedFile = ::dladdr(reinterpret_cast<void*>(startup), &info) != 0 && info.dli_fname != nullptr ? info.dli_fname
                                                                                                     : iPath;
    auto registerPlugin = entryPoint<int32_t (*)(void*, const sAcfPluginDescription**)>(fHandle, "ACFRegisterPlugin", iPath);
    auto getFactory = entryPoint<int32_t (*)(void*, const void*, const void*, const sAcfClassFactory**)>(
        fHandle, "ACFGetClassFactory", iPath);
    fShutdown = entryPoint<int32_t (*)(void*)>(fHandle, "ACFShutdown", iPath);
    // The chain stops at the first failure, so registration runs only after a successful start.
    // The null tests matter because description() and factory() dereference these pointers
    // unchecked.
    if (startup(nullptr) != kAcfOk || registerPlugin(nullptr, &fDescription) != kAcfOk || fDescription == nullptr ||
        getFactory(nullptr, nullptr, nullptr, &fFactory) != kAcfOk || fFactory == nullptr)
        throw xRenderError("the plug-in library " + quotedText(iPath) + " refused to start");
    // Optional: older libraries and other products may lack them.
    auto open = reinterpret_cast<decltype(&PevrelOpenHeadlessEditor)>(::dlsym(fHandle, kPevrelOpenHeadlessEditor));
    auto draw = reinterpret_cast<decltype(&PevrelDrawHeadlessEditor)>(::dlsym(fHandle, kPevrelDrawHeadlessEditor));
    auto close = reinterpret_cast<decltype(&PevrelCloseHeadlessEditor)>(::dlsym(fHandle, kPevrelCloseHeadlessEditor));
    if (open != nullptr && draw != nullptr && close != nullptr)
        fHeadlessEditor = {open, draw, close};
    fIdle = reinterpret_cast<decltype(&PevrelRunIdle)>(::dlsym(fHandle, kPevrelRunIdle));
    fStateLoaded = reinterpret_cast<decltype(&PevrelStateLoaded)>(::dlsym(fHandle, kPevrelStateLoaded));
    // Before the first processor: its boot reports too.
    fSetEventSink = reinterpret_cast<decltype(&PevrelSetHostEventSink)>(::dlsym(fHandle, kPevrelSetHostEventSink));
    if (fSetEventSink != nullptr)
        fSetEventSink(&cPluginEvents::sink, &fEvents);
}

void cPluginLibrary::idle(void* iProcessor) const
{
    if (fIdle != nullptr)
        fIdle(iProcessor);
}

int32_t cPluginLibrary::stateLoaded(void* iProcessor) const
{
    // applyStateAndParameters takes only 0 as a refusal, so -1 does not end the run there.
    return fStateLoaded != nullptr ? fStateLoaded(iProcessor) : -1;
}

cPluginLibrary::~cPluginLibrary()
{
    // The library stays loaded and its threads may report still.
    if (fSetEventSink != nullptr)
        fSetEventSink(nullptr, nullptr);
    if (fShutdown != nullptr)
        fShutdown(nullptr);
}

} // namespace RenderHost
