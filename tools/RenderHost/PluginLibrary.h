#pragma once
// A plug-in library loaded the way a host's loader loads one: dlopen, then
// the library's exported entry points (ACFStartup, ACFRegisterPlugin,
// ACFGetClassFactory), whose factory makes and deletes the processors. The
// library is never unloaded: its threads and static objects may outlive the
// last processor, and the process ends soon after anyway.
//
// Threads: the tool's main thread (the host's loader thread).
#include "PlugWrap/AAX/AcfEntryPoints.h"
#include "PlugWrap/AAX/EditorSnapshot.h"
#include "PlugWrap/AAX/HostServices.h"
#include "RenderHost/PluginEvents.h"

#include <string>

namespace RenderHost {

class cPluginLibrary
{
public:
    /// Loads iPath and starts it; throws xRenderError "cannot load the
    /// plug-in library \"P\": <reason>" or "... has no plug-in entry points".
    explicit cPluginLibrary(const std::string& iPath);
    /// Shuts the library down (when no processor of it is alive).
    ~cPluginLibrary();
    cPluginLibrary(const cPluginLibrary&) = delete;
    cPluginLibrary& operator=(const cPluginLibrary&) = delete;

    /// The file the loader mapped (the path given, or where the loader's
    /// search found a bare name).
    const std::string& loadedFile() const { return fLoadedFile; }
    const sAcfPluginDescription& description() const { return *fDescription; }
    const sAcfClassFactory& factory() const { return *fFactory; }

    /// The library's windowless editor (EditorSnapshot.h); all null when it
    /// has none.
    struct sHeadlessEditorEntryPoints
    {
        decltype(&PevrelOpenHeadlessEditor) fOpen = nullptr;
        decltype(&PevrelDrawHeadlessEditor) fDraw = nullptr;
        decltype(&PevrelCloseHeadlessEditor) fClose = nullptr;
    };
    const sHeadlessEditorEntryPoints& headlessEditor() const { return fHeadlessEditor; }

    /// Runs the idle of iProcessor (made by the factory) once, as the
    /// library's idle timer would; nothing when the library cannot.
    void idle(void* iProcessor) const;
    /// Whether the last state iProcessor was given was taken: 1 taken, 0
    /// refused, -1 not known (no state yet, or a library that cannot tell).
    int32_t stateLoaded(void* iProcessor) const;
    /// What the library reported since it was loaded (none from a library
    /// that cannot report).
    cPluginEvents& events() { return fEvents; }

private:
    void* fHandle = nullptr;
    std::string fLoadedFile;
    int32_t (*fShutdown)(void*) = nullptr;
    const sAcfPluginDescription* fDescription = nullptr;
    const sAcfClassFactory* fFactory = nullptr;
    sHeadlessEditorEntryPoints fHeadlessEditor;
    decltype(&PevrelRunIdle) fIdle = nullptr;
    decltype(&PevrelStateLoaded) fStateLoaded = nullptr;
    decltype(&PevrelSetHostEventSink) fSetEventSink = nullptr;
    cPluginEvents fEvents;
};

} // namespace RenderHost
