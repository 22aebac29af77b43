#pragma once
// The editor window a host shows: only a frame around the plug's GUI
// (PlugWrap::iGUI, made through the plug's createGUI), which draws into its
// own back buffer and hands over the rectangles that changed. The frame
// scales the GUI by the plug's zoom, keeps a backing image at the GUI's
// resolution (twice the size on high-density screens), turns mouse, wheel,
// key and file-drop events into iGUI calls in GUI pixels, and offers the GUI
// repaints, web views, the popup text editor and outgoing file drags
// (PlugWrap::iHostGUI).
//
// Units: GUI pixels are the plug's (getWidth x getHeight); editor pixels are
// GUI pixels x zoom; image pixels are GUI pixels x the retina factor.
//
// Threads: message thread only (JUCE callbacks and the GUI's calls during
// them or during idle).
//
// Ownership: the editor owns the GUI (deleting it tells the reboot proxy the
// GUI closed), the backing image and the popup; the GUI owns its web views.
// The plug outlives the editor.
//
// Failures: an exception from the GUI (its creation included) never leaves a
// toolkit callback: it is traced and the frame stays blank; the next call
// tries the creation again. registerJuceWrapEditor makes JuceWrapFilter
// create this editor.
#include "PlugWrap/JUCE/Editor/JuceWebBrowser.h"
#include "PlugWrap/JUCE/Editor/PopupTextEditor.h"
#include "PlugWrap/PlugWrap.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class JuceWrapFilter;

/// JuceWrapFilter::createEditor makes a JuceWrapEditorComponent from now on.
void registerJuceWrapEditor();

class JuceWrapEditorComponent : public juce::AudioProcessorEditor,
                                public PlugWrap::iHostGUI,
                                public juce::FileDragAndDropTarget,
                                public PopupTextEditorListener
{
public:
    /// Wheel deltas reach the GUI times this (negated for a reversed wheel).
    static constexpr float kWheelFactor = -2.8444445f;

    /// The filter's plug.
    explicit JuceWrapEditorComponent(JuceWrapFilter& iFilter);
    /// Any processor and plug (the plug outlives the editor).
    JuceWrapEditorComponent(juce::AudioProcessor& iProcessor, PlugWrap::iPlug& iPlug);
    ~JuceWrapEditorComponent() override;

    /// A GUI mouseDown for the first pressed button not yet marked down
    /// (left, right, middle); x, y in GUI pixels. Accepts an open popup's
    /// text first. False without a GUI or without a pressed button.
    virtual bool mouseButtonDown(const juce::ModifierKeys& iModifiers, float iX, float iY);
    /// A GUI mouseUp for the released button, preceded by a mouseDown when
    /// the GUI never saw that button go down.
    virtual bool mouseButtonUp(const juce::ModifierKeys& iModifiers, float iX, float iY);

    // ---- juce::Component
    void paint(juce::Graphics& ioGraphics) override;
    void mouseMove(const juce::MouseEvent& iEvent) override;
    void mouseDrag(const juce::MouseEvent& iEvent) override;
    void mouseDown(const juce::MouseEvent& iEvent) override;
    void mouseUp(const juce::MouseEvent& iEvent) override;
    void mouseWheelMove(const juce::MouseEvent& iEvent, const juce::MouseWheelDetails& iWheel) override;
    bool keyPressed(const juce::KeyPress& iKey) override;

    // ---- juce::FileDragAndDropTarget (positions in editor pixels)
    bool isInterestedInFileDrag(const juce::StringArray&) override { return true; }
    void fileDragEnter(const juce::StringArray&, int, int) override {}
    void fileDragMove(const juce::StringArray&, int, int) override {}
    void fileDragExit(const juce::StringArray&) override {}
    void filesDropped(const juce::StringArray& iFiles, int iX, int iY) override;

    // ---- PlugWrap::iHostGUI (rectangles in GUI pixels)
    /// One editor pixel of margin around the scaled rectangle (none at zoom
    /// 1), clipped to the editor.
    void repaint(int iX, int iY, int iW, int iH) override;
    PlugWrap::iWebBrowser* createWebBrowser(int iX, int iY, int iW, int iH,
                                            PlugWrap::iWebBrowserEvents* iEvents) override;
    /// Shows the popup modally; returns when it is closed.
    void createTextEditor(int iX, int iY, int iW, int iH, const PlugWrap::tWideText& iText, bool iMultiLine,
                          int iMaxLength, char16_t iPasswordChar) override;
    void grabKeyboardFocus() override;
    /// False without a display.
    bool performExternalDragDropOfFiles(const PlugWrap::tWidePaths& iPaths, bool iCanMove) override;

    // ---- PopupTextEditorListener
    void textEditChanged(PopupTextEditor* iSender, const juce::String& iText) override;
    void textEditAccepted(PopupTextEditor* iSender, const juce::String& iText) override;
    /// Reports the text as it was before editing, finished.
    void textEditRejected(PopupTextEditor* iSender) override;

    /// Whether a GUI is there to use; makes it (and the popup) when missing.
    /// A failed creation is traced and answers false.
    bool validateGUI();
    /// Follows the plug's size and zoom: editor size, GUI size.
    void updateEditorSize();
    /// Copies one dirty rectangle (image pixels) into the backing image,
    /// clipped to it (a rectangle reaching outside is traced as an
    /// assertion).
    void copyPixelsToImage(int iX, int iY, int iW, int iH, const uint32_t* iPixels, int iRowStride);

    /// The editor area a GUI repaint of (x, y, w, h) covers at zoom iZoom in
    /// an editor of iScaledWidth x iScaledHeight; empty when nothing is to
    /// be repainted.
    static juce::Rectangle<int> repaintArea(int iX, int iY, int iW, int iH, float iZoom, int iScaledWidth,
                                            int iScaledHeight);
    /// Process-wide cache of the desktop's global scale factor: whether it
    /// is above 1.
    static bool desktopScaleAboveOne();
    /// Forgets the cache (tests).
    static void resetDesktopScaleCache();

    // ---- for tests
    PlugWrap::iGUI* getGUI() const { return fGUI.get(); }
    const juce::Image& getBackingImage() const { return fBackingImage; }
    int getRetinaFactor() const { return fRetinaFactor; }
    float getEffectiveZoom() const { return fZoom; }
    PopupTextEditor* getPopup() const { return fPopup.get(); }
    bool isButtonMarkedDown(int iButton) const { return fButtonDown[iButton]; }

private:
    void moveTo(const juce::MouseEvent& iEvent);
    /// 0 left, 1 right, 2 middle; -1 when none is in the modifiers.
    static int releasedButton(const juce::ModifierKeys& iModifiers);

    PlugWrap::iPlug& fPlug;
    bool fValidating = false;
    std::unique_ptr<PlugWrap::iGUI> fGUI;
    juce::Image fBackingImage;
    PlugWrap::tDirtyRects fDirty;
    bool fButtonDown[3] = {false, false, false};
    float fLastX = -1.0f;
    float fLastY = -1.0f;
    int fRetinaFactor = 1;
    std::unique_ptr<PopupTextEditor> fPopup;
    PlugWrap::tWideText fStartingText;
    int fPlugWidth = 0;
    int fPlugHeight = 0;
    int fScaledWidth = 0;
    int fScaledHeight = 0;
    float fZoom = 1.0f;
    bool fImageInvalid = true;
};
