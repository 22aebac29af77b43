/*
 * Passes GUI calls on to a target that can be swapped or absent, and tells an owner when the proxy
 * is destroyed. Every forwarder asks isGUIAvailable first, so a call without a target ends here.
 */
#include "PlugWrap/GUIProxy.h"

cGUIProxy::cGUIProxy(iGUIProxyCallbacks* iOwner, std::shared_ptr<PlugWrap::iGUI> iTarget)
    : fOwner(iOwner), fTarget(std::move(iTarget))
{
}

cGUIProxy::~cGUIProxy()
{
    // The owner is told while fTarget is still set, so its handler can still reach the GUI through
    // getTarget.
    if (fOwner != nullptr)
        fOwner->guiClosed();
    fTarget.reset();
}

bool cGUIProxy::isGUIAvailable()
{
    // An override must not answer true while fTarget is empty, because the forwarders dereference
    // it straight after.
    return fTarget != nullptr;
}

void cGUIProxy::mouseMove(float iX, float iY)
{
    if (isGUIAvailable())
        fTarget->mouseMove(iX, iY);
}

bool cGUIProxy::mouseDown(float iX, float iY, int iButton)
{
    return isGUIAvailable() && fTarget->mouseDown(iX, iY, iButton);
}

bool cGUIProxy::mouseUp(float iX, float iY, int iButton)
{
    return isGUIAvailable() && fTarget->mouseUp(iX, iY, iButton);
}

bool cGUIProxy::mouseWheelMove(float iX, float iY, float iDeltaX, float iDeltaY, bool iReversed)
{
    return isGUIAvailable() && fTarget->mouseWheelMove(iX, iY, iDeltaX, iDeltaY, iReversed);
}

bool cGUIProxy::keyPressed(const std::string& iKey)
{
    return isGUIAvailable() && fTarget->keyPressed(iKey);
}

// Without a target, ioDirty and oRetina keep the values the caller passed in.
void cGUIProxy::draw(int iX, int iY, int iW, int iH, PlugWrap::tDirtyRects& ioDirty, float iScale, bool& oRetina)
{
    if (isGUIAvailable())
        fTarget->draw(iX, iY, iW, iH, ioDirty, iScale, oRetina);
}

void cGUIProxy::filesDropped(float iX, float iY, const PlugWrap::tWidePaths& iPaths)
{
    if (isGUIAvailable())
        fTarget->filesDropped(iX, iY, iPaths);
}

void cGUIProxy::textEditorChanged(const PlugWrap::tWideText& iText, bool iFinished)
{
    if (isGUIAvailable())
        fTarget->textEditorChanged(iText, iFinished);
}

void cGUIProxy::setSize(int iW, int iH)
{
    if (isGUIAvailable())
        fTarget->setSize(iW, iH);
}
