#pragma once
// The GUI owner of a plug-in instance and the proxies it hands to editor
// frames. The instance makes one owner at boot (through the factory that
// installScriptedGUI registers) and keeps it for its whole life; the owner
// builds the scripted window at init and keeps it until it dies. Each editor
// frame gets a new cGUIProxy (PlugWrap's forwarder, the same class the reboot
// proxy hands out) that forwards to the one window and, when the
// frame deletes it, closes the window.
//
// Only the newest proxy closes the window: an older proxy that dies after a
// newer one was made is ignored, so a late close of an old frame cannot shut
// the window a newer frame shows. An owner that dies before its proxies
// detaches them; they then forward to the window (kept alive by their shared
// reference) and tell nobody.
//
// Threads: the message thread only.
#include "GUI/LuaGGUIWindow.h"
#include "Instance/InstanceInterfaces.h"
#include "PlugWrap/GUIProxy.h"
#include "PlugWrap/PlugWrap.h"

#include <memory>

class cGGUI final : public iGGUI, public iGUIProxyCallbacks
{
public:
    cGGUI();
    /// Detaches a live proxy, then releases the window (which runs its
    /// "closeApp" hook when no proxy still holds it) and the model.
    ~cGGUI() override;
    cGGUI(const cGGUI&) = delete;
    cGGUI& operator=(const cGGUI&) = delete;

    /// Builds the window over the instance's model and context.
    void init(const Model::tStorePtr& iModel, const Model::tObserverHandlePtr& iFirstHandle,
              const Model::tObserverHandlePtr& iSecondHandle,
              const std::shared_ptr<Block::cDriveManager>& iDriveManager, iPevrelInstance* iInstance) override;
    /// The window's flush; 0 before init.
    int flush() override;
    void idle() override;
    /// Opens the window on the frame and returns a new proxy, owned by the
    /// caller; null before init.
    PlugWrap::iGUI* openWindow(PlugWrap::iHost* iHost, PlugWrap::iHostGUI* iFrame, PlugWrap::iPlug* iPlug) override;
    /// The newest proxy died: forget it and close the window.
    void guiClosed() override;

    /// Null before init.
    const std::shared_ptr<cLuaGGUIWindow>& getWindow() const { return fWindow; }
    /// The newest live proxy; null when none.
    cGUIProxy* getCurrentProxy() const { return fCurrentProxy; }

private:
    Model::tStorePtr fModel;
    std::shared_ptr<cLuaGGUIWindow> fWindow;
    cGUIProxy* fCurrentProxy = nullptr;
};

/// Makes instances booted from now on own a cGGUI, puts the GUI's bitmap and
/// font creators into every resource cache and sends broadcasts between
/// processes (cUnixBroadcastTransport over defaultBroadcastFolder(); within
/// the process only when that cannot be set up). Idempotent.
void installScriptedGUI();
