/*
 * Owns the scripted window for a plug-in instance and hands each editor frame a proxy onto it.
 * init must come first, since flush, idle and openWindow do nothing without the window. openWindow
 * makes its new proxy the current one, and guiClosed clears that pointer and closes the window.
 */
#include "GUI/GGUI.h"

#include "GUI/BroadcastTransport.h"
#include "GUI/GUIResourceCreators.h"
#include "LogUtils/Trace.h"

cGGUI::cGGUI()
{
    cTraceScope scope(isTraceEnabled());
    scope.open("cGGUI::cGGUI");
}

cGGUI::~cGGUI()
{
    // The frame may delete its proxy after the instance is gone; a detached
    // proxy calls nobody back.
    if (fCurrentProxy != nullptr)
        fCurrentProxy->setOwner(nullptr);
    fWindow.reset();
    fModel.reset();
}

void cGGUI::init(const Model::tStorePtr& iModel, const Model::tObserverHandlePtr& iFirstHandle,
                 const Model::tObserverHandlePtr& iSecondHandle,
                 const std::shared_ptr<Block::cDriveManager>& iDriveManager, iPevrelInstance* iInstance)
{
    fModel = iModel;
    fWindow = std::make_shared<cLuaGGUIWindow>(iInstance, iModel, iFirstHandle, iSecondHandle, iDriveManager);
}

int cGGUI::flush()
{
    return fWindow ? fWindow->flush() : 0;
}

void cGGUI::idle()
{
    if (fWindow)
        fWindow->idle();
}

PlugWrap::iGUI* cGGUI::openWindow(PlugWrap::iHost* iHost, PlugWrap::iHostGUI* iFrame, PlugWrap::iPlug*)
{
    if (!fWindow)
        return nullptr;
    cTraceScope scope(isTraceEnabled());
    scope.open("cGGUI::openWindow");
    // The window opens before the proxy exists, so an exception here leaves fCurrentProxy as it
    // was and no new proxy to free.
    fWindow->openWindow(iHost, iFrame);
    auto* proxy = new cGUIProxy(this, fWindow);
    if (fCurrentProxy != nullptr)
        fCurrentProxy->setOwner(nullptr);
    fCurrentProxy = proxy;
    return proxy;
}

void cGGUI::guiClosed()
{
    // Cleared before closeWindow, so nothing that runs during the close can reach the dying proxy.
    fCurrentProxy = nullptr;
    if (fWindow)
        fWindow->closeWindow();
}

void installScriptedGUI()
{
    installGUIResourceCreators();
    setGuiOwnerFactory([] { return std::make_unique<cGGUI>(); });
    installDefaultBroadcastTransport();
}
