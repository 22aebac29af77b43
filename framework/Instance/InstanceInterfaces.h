#pragma once
// The plug-in instance and the GUI owner as each sees the other. The
// instance (cPevrelInstance) creates one GUI owner at boot, hands it the
// model, two queued observer handles, the driven-block registry and itself,
// lets it settle with flush, drives its idle and asks it for the editor's
// content window. The GUI owner's scripts open automation gestures and ask
// for the block factory through iPevrelInstance.
//
// The GUI library registers how a GUI owner is made (setGuiOwnerFactory);
// without a registration an instance boots without a GUI owner and has no
// editor content.
//
// Threads: everything here runs on the message thread, except that the
// instance's gesture calls reach the host on whatever thread the GUI's
// scripts run (the message thread in the product).
#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/DriveManager.h"
#include "Model/Observer.h"
#include "Model/Store.h"
#include "PlugWrap/PlugWrap.h"

#include <functional>
#include <memory>
#include <string>

class cPendingAlert;

/// The framework's view of a plug-in instance.
class iPevrelInstance
{
public:
    /// The host's opaque processor object (iHost::getHostObject).
    virtual void* getHostObject() = 0;
    /// Opens a host gesture on the host parameter bound to the model object;
    /// nothing for an object that is no host parameter or already in one.
    virtual void beginEditAutomationParam(int32_t iObjectId) = 0;
    /// Sends the value (0 to 1) to the host inside an open gesture only; the
    /// caller sets the model itself.
    virtual void setEditAutomationParam(int32_t iObjectId, float iValue) = 0;
    virtual void endEditAutomationParam(int32_t iObjectId) = 0;
    /// Writes the automation mirror into the host parameters and sends each
    /// value to the host as one begin, set and end gesture.
    virtual void pushAutomationToHost() = 0;
    /// The host's wrapper type ("AAX", "VST", ..., "Undefined").
    virtual std::string getWrapperType() = 0;
    /// The audio engine's block factory; null when the engine never booted.
    virtual std::shared_ptr<Block::cBlockFactory> getBlockFactory() = 0;
    /// The audio engine's pending-alert hand-off, for blocks made elsewhere
    /// that run on the audio thread; null without an engine.
    virtual std::shared_ptr<cPendingAlert> getPendingAlert() { return nullptr; }

protected:
    ~iPevrelInstance() = default;
};

/// The owner of the scripted editor window, one per instance.
class iGGUI
{
public:
    /// Deleting the owner deletes its window, which first runs the script's
    /// "closeApp" hook.
    virtual ~iGGUI() = default;
    /// Builds the scripted window: runs every "luaInit" file of "app", then
    /// "GUIBoot.lua". iInstance outlives the owner.
    virtual void init(const Model::tStorePtr& iModel, const Model::tObserverHandlePtr& iFirstHandle,
                      const Model::tObserverHandlePtr& iSecondHandle,
                      const std::shared_ptr<Block::cDriveManager>& iDriveManager, iPevrelInstance* iInstance) = 0;
    /// Delivers pending work and model changes; returns how much there was
    /// (0 when all is settled).
    virtual int flush() = 0;
    /// One idle step of the window.
    virtual void idle() = 0;
    /// The editor's content for the frame: a new proxy to the owner's single
    /// window, owned by the caller.
    virtual PlugWrap::iGUI* openWindow(PlugWrap::iHost* iHost, PlugWrap::iHostGUI* iFrame,
                                       PlugWrap::iPlug* iPlug) = 0;
};

using tGuiOwnerFactory = std::function<std::unique_ptr<iGGUI>()>;

/// Installs how instances make their GUI owner (the GUI library, or a test);
/// an empty function removes it. Takes effect for instances booted later.
void setGuiOwnerFactory(tGuiOwnerFactory iFactory);
/// A new GUI owner from the installed factory; null without one.
std::unique_ptr<iGGUI> createGGUI();
