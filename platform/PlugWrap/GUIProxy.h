#pragma once
// The editor's content as a forwarder: the editor keeps one cGUIProxy for
// its whole life while the GUI behind it is replaced (a reboot swaps it).
// The reboot proxy hands one to the editor; the GUI owner uses the same
// class for its own window.
//
// Threads: message thread only, like every iGUI call.
//
// Ownership: whoever received the proxy owns it; the proxy shares its
// target. Destroying the proxy first tells its owner (guiClosed), then
// releases the target. An owner that goes first detaches the proxy
// (setOwner(nullptr), setTarget({})); the proxy then answers nothing.
#include "PlugWrap/PlugWrap.h"

#include <memory>

class cGUIProxy : public PlugWrap::iGUI
{
public:
    /// iOwner may be null (no one is told); iTarget may be empty.
    explicit cGUIProxy(iGUIProxyCallbacks* iOwner, std::shared_ptr<PlugWrap::iGUI> iTarget = {});
    /// Calls the owner's guiClosed, then releases the target.
    ~cGUIProxy() override;
    cGUIProxy(const cGUIProxy&) = delete;
    cGUIProxy& operator=(const cGUIProxy&) = delete;

    // Each forwards to the target when isGUIAvailable, else does nothing
    // (answers false).
    void mouseMove(float iX, float iY) override;
    bool mouseDown(float iX, float iY, int iButton) override;
    bool mouseUp(float iX, float iY, int iButton) override;
    bool mouseWheelMove(float iX, float iY, float iDeltaX, float iDeltaY, bool iReversed) override;
    bool keyPressed(const std::string& iKey) override;
    void draw(int iX, int iY, int iW, int iH, PlugWrap::tDirtyRects& ioDirty, float iScale, bool& oRetina) override;
    void filesDropped(float iX, float iY, const PlugWrap::tWidePaths& iPaths) override;
    void textEditorChanged(const PlugWrap::tWideText& iText, bool iFinished) override;
    void setSize(int iW, int iH) override;

    /// Whether calls reach a GUI: true while there is a target.
    virtual bool isGUIAvailable();

    const std::shared_ptr<PlugWrap::iGUI>& getTarget() const { return fTarget; }
    /// The previous target is released (destroyed when this was its last
    /// owner).
    void setTarget(std::shared_ptr<PlugWrap::iGUI> iTarget) { fTarget = std::move(iTarget); }
    void setOwner(iGUIProxyCallbacks* iOwner) { fOwner = iOwner; }

private:
    iGUIProxyCallbacks* fOwner;
    std::shared_ptr<PlugWrap::iGUI> fTarget;
};
