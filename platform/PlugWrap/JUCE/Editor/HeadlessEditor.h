#pragma once
// The plug's GUI without a window: an editor frame that shows nothing, so a
// tool can have the GUI draw itself into its back buffer and take the pixels
// (a snapshot of the editor on a machine without a display). Opening it
// opens the GUI as an editor would ("GuiWindowIsOpen" becomes 1, so blocks
// publish their meters); repaint requests are dropped, since every draw is
// of the whole GUI; web views, the popup text editor and file drags are
// refused.
//
// Threads: the message thread (the thread that made the plug), like an
// editor. Ownership: the frame owns the GUI; the plug outlives the frame.
#include "PlugWrap/PlugWrap.h"

#include <cstdint>
#include <memory>
#include <vector>

class cHeadlessEditor : public PlugWrap::iHostGUI
{
public:
    /// Opens iPlug's GUI at its own size; hasGUI() tells whether the plug
    /// made one.
    explicit cHeadlessEditor(PlugWrap::iPlug& iPlug);
    /// Closes the GUI.
    ~cHeadlessEditor() override;
    cHeadlessEditor(const cHeadlessEditor&) = delete;
    cHeadlessEditor& operator=(const cHeadlessEditor&) = delete;

    bool hasGUI() const { return fGUI != nullptr; }
    /// The GUI, for input a tool or test sends (null without one).
    PlugWrap::iGUI* gui() const { return fGUI.get(); }
    int getWidth() const { return fWidth; }
    int getHeight() const { return fHeight; }

    /// Draws the whole GUI as on a display of normal density and returns its
    /// pixels, 0xAARRGGBB, row by row, oWidth x oHeight words: the GUI's size,
    /// twice that when the product forces double density. Areas the GUI did
    /// not hand over stay 0. Empty (0 x 0) without a GUI.
    std::vector<uint32_t> drawAll(int& oWidth, int& oHeight);

    // ---- PlugWrap::iHostGUI
    void repaint(int, int, int, int) override {}
    PlugWrap::iWebBrowser* createWebBrowser(int, int, int, int, PlugWrap::iWebBrowserEvents*) override
    {
        return nullptr;
    }
    void createTextEditor(int, int, int, int, const PlugWrap::tWideText&, bool, int, char16_t) override {}
    void grabKeyboardFocus() override {}
    bool performExternalDragDropOfFiles(const PlugWrap::tWidePaths&, bool) override { return false; }

private:
    std::unique_ptr<PlugWrap::iGUI> fGUI;
    int fWidth = 0;
    int fHeight = 0;
};
