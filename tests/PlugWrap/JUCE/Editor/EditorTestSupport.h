#pragma once
// Stand-ins for the editor frame's tests: a GUI that paints known
// rectangles into its own back buffer and logs every call it receives (until
// the scripted GUI's paint lands), a plug of a given size and zoom that makes
// it, a processor to hang the editor on, mouse events made in code, and a
// page host that replays a web engine's events.
#include "PlugWrap/JUCE/Editor/JuceWrapEditorComponent.h"
#include "PlugWrap/PlugWrap.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace EditorTest {

/// One filled rectangle of the stub GUI, in back-buffer pixels.
struct sPaintedRect
{
    int fX, fY, fW, fH;
    uint32_t fColour; ///< 0xAARRGGBB
};

/// What the stub GUI saw; outlives the GUI.
struct sGUISeen
{
    std::vector<std::string> fCalls;
    int fDraws = 0;
    int fDrawArea[4] = {0, 0, 0, 0};
    std::u16string fText;
    bool fTextFinished = false;
    bool fDestroyed = false;
    PlugWrap::tWidePaths fDropped;

    std::string last() const { return fCalls.empty() ? std::string() : fCalls.back(); }
};

inline std::string formatCall(const char* iFormat, double iA, double iB, double iC = 0, double iD = 0, int iE = 0)
{
    char text[160];
    std::snprintf(text, sizeof(text), iFormat, iA, iB, iC, iD, iE);
    return text;
}

class cStubGUI final : public PlugWrap::iGUI
{
public:
    cStubGUI(std::shared_ptr<sGUISeen> iSeen, int iWidth, int iHeight, bool iRetina,
             std::vector<sPaintedRect> iRects)
        : fSeen(std::move(iSeen)), fRetina(iRetina), fRects(std::move(iRects))
    {
        const int factor = iRetina ? 2 : 1;
        fBufferWidth = iWidth * factor;
        fBufferHeight = iHeight * factor;
        fBuffer.assign(static_cast<size_t>(fBufferWidth * fBufferHeight), 0xFF000000u);
    }
    ~cStubGUI() override { fSeen->fDestroyed = true; }

    void mouseMove(float iX, float iY) override { fSeen->fCalls.push_back(formatCall("move %g %g", iX, iY)); }
    bool mouseDown(float iX, float iY, int iButton) override
    {
        fSeen->fCalls.push_back(formatCall("down %g %g %g", iX, iY, iButton));
        return true;
    }
    bool mouseUp(float iX, float iY, int iButton) override
    {
        fSeen->fCalls.push_back(formatCall("up %g %g %g", iX, iY, iButton));
        return true;
    }
    bool mouseWheelMove(float iX, float iY, float iDeltaX, float iDeltaY, bool iReversed) override
    {
        fSeen->fCalls.push_back(formatCall("wheel %g %g %g %g %d", iX, iY, iDeltaX, iDeltaY, iReversed ? 1 : 0));
        return true;
    }
    bool keyPressed(const std::string& iKey) override
    {
        fSeen->fCalls.push_back("key " + iKey);
        return iKey == "KeyPress_Return";
    }
    /// Paints the rectangles once (the first draw) and reports them dirty.
    void draw(int iX, int iY, int iW, int iH, PlugWrap::tDirtyRects& ioDirty, float, bool& oRetina) override
    {
        ++fSeen->fDraws;
        fSeen->fDrawArea[0] = iX;
        fSeen->fDrawArea[1] = iY;
        fSeen->fDrawArea[2] = iW;
        fSeen->fDrawArea[3] = iH;
        oRetina = fRetina;
        if (fSeen->fDraws == 1)
            for (const sPaintedRect& r : fRects)
                for (int y = r.fY; y < r.fY + r.fH; ++y)
                    for (int x = r.fX; x < r.fX + r.fW; ++x)
                        if (x >= 0 && y >= 0 && x < fBufferWidth && y < fBufferHeight)
                            fBuffer[static_cast<size_t>(y * fBufferWidth + x)] = r.fColour;
        if (fReportRequestedArea)
        {
            // As the scripted GUI does for an exposed area: the buffer's
            // pixels of the whole area asked for.
            const int factor = fRetina ? 2 : 1;
            ioDirty.push_back(dirtyRect(iX * factor, iY * factor, iW * factor, iH * factor));
            return;
        }
        if (fSeen->fDraws > 1)
            return;
        for (const sPaintedRect& r : fRects)
            ioDirty.push_back(dirtyRect(r.fX, r.fY, r.fW, r.fH));
    }
    PlugWrap::cDirtyRect dirtyRect(int iX, int iY, int iW, int iH) const
    {
        PlugWrap::cDirtyRect dirty;
        dirty.fX = iX;
        dirty.fY = iY;
        dirty.fW = iW;
        dirty.fH = iH;
        dirty.fRowStride = fBufferWidth * 4;
        dirty.fPixels = fBuffer.data() + iY * fBufferWidth + iX;
        return dirty;
    }
    void filesDropped(float iX, float iY, const PlugWrap::tWidePaths& iPaths) override
    {
        fSeen->fCalls.push_back(formatCall("drop %g %g %g", iX, iY, static_cast<double>(iPaths.size())));
        fSeen->fDropped = iPaths;
    }
    void textEditorChanged(const PlugWrap::tWideText& iText, bool iFinished) override
    {
        fSeen->fText = iText;
        fSeen->fTextFinished = iFinished;
        fSeen->fCalls.push_back(std::string("text ") + (iFinished ? "finished" : "typing"));
    }
    void setSize(int iW, int iH) override { fSeen->fCalls.push_back(formatCall("size %g %g", iW, iH)); }

    uint32_t pixel(int iX, int iY) const { return fBuffer[static_cast<size_t>(iY * fBufferWidth + iX)]; }
    /// Each draw reports the area asked for, not only what changed.
    bool fReportRequestedArea = false;

private:
    std::shared_ptr<sGUISeen> fSeen;
    bool fRetina;
    std::vector<sPaintedRect> fRects;
    int fBufferWidth;
    int fBufferHeight;
    std::vector<uint32_t> fBuffer;
};

/// A plug of a given size and zoom whose GUI is the stub.
class cStubPlug final : public PlugWrap::iPlug
{
public:
    bool hasEditor() override { return true; }
    PlugWrap::iGUI* createGUI(PlugWrap::iHostGUI* iFrame) override
    {
        fFrame = iFrame;
        ++fGUIsMade;
        if (fFailCreation)
            throw std::runtime_error("no GUI today");
        if (fMakeGUI)
            return fMakeGUI();
        fGUI = new cStubGUI(fSeen, fWidth, fHeight, fRetina, fRects);
        fGUI->fReportRequestedArea = fReportRequestedArea;
        return fGUI;
    }
    std::string getName() override { return "Stub"; }
    int getWidth() override { return fWidth; }
    int getHeight() override { return fHeight; }
    float getZoom() override { return fZoom; }
    float getIdleRate() override { return 60.0f; }
    int getParamCount() override { return 0; }
    const char* getParamName(int) override { return ""; }
    float getParamDefault(int) override { return 0.0f; }
    int getParamNumSteps(int) override { return PlugWrap::kContinuousParamSteps; }
    int getNumInputs() override { return 2; }
    int getNumOutputs() override { return 2; }
    std::string getInChannelName(int) override { return "In"; }
    std::string getOutChannelName(int) override { return "Out"; }
    int getLatencySamples(float) override { return 0; }
    float getParam(int) override { return 0.0f; }
    std::string getParamAsText(int, float) override { return {}; }
    void setParam(int, float) override {}
    void prepare(int, int, float, int) override {}
    void updateTransport(float, int, int, bool, double, bool) override {}
    void stopTransport() override {}
    void process(int, float**, int, int, int, const PlugWrap::cMidiEvent*) override {}
    void getState(PlugWrap::tPlugState&) override {}
    void setState(const PlugWrap::tPlugState&) override {}
    void idle() override {}

    int fWidth = 300;
    int fHeight = 200;
    float fZoom = 1.0f;
    bool fRetina = false;
    bool fFailCreation = false;
    bool fReportRequestedArea = false;
    std::vector<sPaintedRect> fRects;
    std::shared_ptr<sGUISeen> fSeen = std::make_shared<sGUISeen>();
    cStubGUI* fGUI = nullptr;
    PlugWrap::iHostGUI* fFrame = nullptr;
    int fGUIsMade = 0;
    /// When set, makes the GUI in place of the recording stub (a benchmark's
    /// own GUI behind the same plug).
    std::function<PlugWrap::iGUI*()> fMakeGUI;
};

/// The smallest processor an editor can hang on.
class cNullProcessor final : public juce::AudioProcessor
{
public:
    const juce::String getName() const override { return "Null"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

/// A mouse event at an editor position with the given modifiers.
inline juce::MouseEvent mouseAt(juce::Component& iComponent, float iX, float iY, juce::ModifierKeys iModifiers = {})
{
    const juce::Point<float> position(iX, iY);
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, iModifiers,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &iComponent,
                            &iComponent, juce::Time::getCurrentTime(), position, juce::Time::getCurrentTime(), 1,
                            false);
}

/// Records what a web view asked its sink and answers fAllow.
class cRecordingSink final : public PlugWrap::iWebBrowserEvents
{
public:
    bool locationChangeRequest(const std::string& iUrl, bool iFinished) override
    {
        fAsked.push_back((iFinished ? "finished " : "load ") + iUrl);
        return fAllow;
    }
    bool fAllow = true;
    std::vector<std::string> fAsked;
};

/// A web engine that replays the events a real one sends: it asks before
/// loading, then "loads" a page whose body text is given.
class cReplayPageHost final : public iWebPageHost
{
public:
    explicit cReplayPageHost(std::string iBody) : fBody(std::move(iBody)) {}
    void load(JuceWebBrowser& ioView, const std::string& iUrl) override
    {
        if (!ioView.pageAboutToLoad(juce::String(iUrl)))
            return;
        fLoaded = iUrl;
        ioView.pageFinishedLoading(juce::String(iUrl));
    }
    std::string bodyText() override { return fLoaded.empty() ? std::string() : fBody; }
    juce::Component* component() override { return nullptr; }

    std::string fBody;
    std::string fLoaded;
};

} // namespace EditorTest
