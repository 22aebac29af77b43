#pragma once
// Where the host adaptor (the JUCE processor and editor) meets the
// framework's plug-in instance and its scripted GUI. Neither side sees the
// other's classes: they talk only through these abstract interfaces, the
// MIDI event and the plug-state map.
//
// Threads: iPlug::process and updateTransport run on the host's audio thread
// and never block, allocate or throw there; everything about the GUI
// (createGUI, iGUI, iHostGUI, iWebBrowser, iWebBrowserEvents) and idle run on
// the message thread; parameter and state calls come on whatever thread the
// host picks, and implementers make them safe against a concurrent process.
//
// Ownership: the host adaptor owns its iPlug; the editor owns the iGUI that
// createGUI returned; the GUI owns every iWebBrowser it created. The iHost
// given to a plug and the iHostGUI given to a GUI outlive their users.
//
// The interfaces hold no data. Implementers keep the operations in the order
// declared here (it is the order of the virtual-table slots other binaries of
// the product were built against).
//
// Texts: UTF-8 byte strings, except editor text (popup text editor, dropped
// file paths), which is wide text in UTF-16 code units (std::u16string), as
// everywhere in the framework.
#include "Model/MidiEvent.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace PlugWrap {

/// getParamNumSteps of a continuous parameter (never 0).
constexpr int kContinuousParamSteps = 0x7fffffff;

/// How a reboot rebuilds the plug-in: the number a script sets the model's
/// "reboot" key to. A number not named here rebuilds as kKeepState does.
enum class eRebootMode : int32_t
{
    /// A new instance from its defaults.
    kFromDefaults = 1,
    /// The GUI alone, over the same instance.
    kGUIOnly = 2,
    /// A new instance with the state carried over.
    kKeepState = 3,
    /// As kKeepState, over new framework globals and resource scan cache.
    kNewGlobals = 4,
    /// As kFromDefaults.
    kFromDefaultsToo = 5,
};

/// Whether a reboot in the mode carries the old instance's state over.
constexpr bool rebootCarriesState(eRebootMode iMode)
{
    return iMode != eRebootMode::kFromDefaults && iMode != eRebootMode::kFromDefaultsToo;
}

/// Model object name to value text, the unit of state exchange between host
/// adaptor, reboot proxy, instance and GUI. std::string orders by unsigned
/// byte, a key that is a prefix of another first: the order the state chunk
/// is written in.
using tPlugState = std::map<std::string, std::string>;

/// Wide editor text: UTF-16 code units.
using tWideText = std::u16string;
using tWidePaths = std::vector<std::u16string>;

/// One rectangle of finished pixels handed from the GUI's draw to the editor
/// frame. Positions in pixels of the GUI's back buffer (plug size times the
/// retina factor).
struct cDirtyRect
{
    int32_t fX = 0;
    int32_t fY = 0;
    int32_t fW = 0;
    int32_t fH = 0;
    /// Bytes from one source row to the next.
    int32_t fRowStride = 0;
    /// First pixel of the top row, in the editor image's ARGB memory layout
    /// (copied without conversion); valid until the next draw.
    const uint32_t* fPixels = nullptr;
};
/// The GUI's name for the same record: one area of its back buffer.
using cPixelArea = cDirtyRect;
/// Owned by the editor, emptied by it before each draw.
using tDirtyRects = std::vector<cDirtyRect>;

/// A MIDI event as the host delivers it, made ready for iPlug::process: a
/// note-on with velocity 0 becomes a note-off of the same channel (status
/// 0x80 plus channel, velocity 0); the fourth byte is always 0.
inline cMidiEvent makeHostMidiEvent(int32_t iTime, uint8_t iStatus, uint8_t iData1, uint8_t iData2)
{
    cMidiEvent event;
    event.fTime = iTime;
    event.fStatus = iStatus;
    event.fData1 = iData1;
    event.fData2 = iData2;
    if ((iStatus & 0xF0) == 0x90 && iData2 == 0)
        event.fStatus = static_cast<uint8_t>(0x80 | (iStatus & 0x0F));
    return event;
}

class iGUI;
class iHostGUI;
class iWebBrowser;
class iWebBrowserEvents;

/// The plug-in as the host adaptor sees it.
class iPlug
{
public:
    /// False: the adaptor creates no editor.
    virtual bool hasEditor() = 0;
    /// Message thread. A new GUI drawing into and repainting through iFrame
    /// (which outlives it); owned by the caller, deleted through iGUI.
    virtual iGUI* createGUI(iHostGUI* iFrame) = 0;
    virtual std::string getName() = 0;
    /// GUI size in GUI pixels (unscaled); message thread.
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
    /// The editor is int(width x zoom) by int(height x zoom) editor pixels.
    virtual float getZoom() = 0;
    /// Idle calls per second wanted (Hz); read once at construction.
    virtual float getIdleRate() = 0;
    /// Host parameters are indexed 0 .. count - 1.
    virtual int getParamCount() = 0;
    /// NUL-terminated, owned by the plug and valid while it lives.
    virtual const char* getParamName(int iIndex) = 0;
    /// 0 to 1: the value reported to the host as the default.
    virtual float getParamDefault(int iIndex) = 0;
    /// Discrete steps, kContinuousParamSteps for a continuous parameter.
    virtual int getParamNumSteps(int iIndex) = 0;
    virtual int getNumInputs() = 0;
    virtual int getNumOutputs() = 0;
    virtual std::string getInChannelName(int iIndex) = 0;
    virtual std::string getOutChannelName(int iIndex) = 0;
    /// Total processing latency at that rate (Hz), in samples.
    virtual int getLatencySamples(float iSampleRate) = 0;
    /// Current value, 0 to 1.
    virtual float getParam(int iIndex) = 0;
    /// Display text of iValue (0 to 1), not necessarily the current value.
    virtual std::string getParamAsText(int iIndex, float iValue) = 0;
    virtual void setParam(int iIndex, float iValue) = 0;
    /// Ready for process with blocks of up to iMaxBlockSize frames.
    virtual void prepare(int iNumInputs, int iNumOutputs, float iSampleRate, int iMaxBlockSize) = 0;
    /// Audio thread, before the next process. iPosition in quarter notes;
    /// iResync: the position does not continue the previous block's.
    virtual void updateTransport(float iTempo, int iNumerator, int iDenominator, bool iPlaying, double iPosition,
                                 bool iResync) = 0;
    /// The host stopped processing (its release of resources).
    virtual void stopTransport() = 0;
    /// Audio thread; in place: channel k < iNumInputs holds input on entry,
    /// channel k < iNumOutputs output on return. Events are sorted by time,
    /// times within 0 .. iFrames - 1. No frames (a host's flush, a bypassed
    /// block, a release): the plug takes in what is pending and plays
    /// nothing.
    virtual void process(int iFrames, float** ioChannels, int iNumInputs, int iNumOutputs, int iEventCount,
                         const cMidiEvent* iEvents) = 0;
    /// Adds one entry per state value, overwriting equal keys, keeping others.
    virtual void getState(tPlugState& ioState) = 0;
    virtual void setState(const tPlugState& iState) = 0;
    /// Periodic message-thread work; a reboot proxy may rebuild here.
    virtual void idle() = 0;
    /// Message thread.
    virtual ~iPlug() = default;
    /// Audio thread, before the next process and never at the same time as
    /// a prepare: host parameter iIndex takes iValue from frame iFrame
    /// (0 .. frames - 1) of that process's block on, as the host's
    /// automation put it inside the block. Changes of one block come in
    /// their frames' order for each parameter. A plug that cannot place a
    /// change inside a block takes it at once (setParam).
    /// Declared after the destructor, so the older slots keep their places.
    virtual void setParamAt(int iIndex, float iValue, int iFrame)
    {
        (void)iFrame;
        setParam(iIndex, iValue);
    }
};

/// The host as the plug-in sees it.
class iHost
{
public:
    /// Start of a user gesture on host parameter iIndex (the adaptor answers
    /// true).
    virtual bool beginEditParam(int iIndex) = 0;
    /// Recorded as automation within a gesture; iValue 0 to 1.
    virtual void setEditParam(int iIndex, float iValue) = 0;
    virtual void endEditParam(int iIndex) = 0;
    /// "VST", "AU", "RTAS", "AAX", "Standalone" or "Undefined".
    virtual std::string getWrapperType() = 0;
    virtual std::string getHostDescription() = 0;
    /// Stand-alone command-line parameters, else empty.
    virtual std::string getCommandLine() = 0;
    /// Asks for a rebuild at the next idle; only a reboot proxy acts on it.
    virtual void requestReboot(eRebootMode iMode) = 0;
    /// The host-side processor object (opaque).
    virtual void* getHostObject() = 0;
    virtual ~iHost() = default;
};

/// The editor's content, driven by the editor frame on the message thread.
/// Positions are GUI pixels (editor pixels divided by the zoom); buttons 0
/// left, 1 right, 2 middle. Results of the mouse operations are ignored by
/// the frame.
class iGUI
{
public:
    virtual ~iGUI() = default;
    virtual void mouseMove(float iX, float iY) = 0;
    virtual bool mouseDown(float iX, float iY, int iButton) = 0;
    virtual bool mouseUp(float iX, float iY, int iButton) = 0;
    /// Deltas already scaled by the editor.
    virtual bool mouseWheelMove(float iX, float iY, float iDeltaX, float iDeltaY, bool iReversed) = 0;
    /// A key name such as "KeyPress_Return" or the typed character (UTF-8);
    /// true when handled.
    virtual bool keyPressed(const std::string& iKey) = 0;
    /// Paints the area (GUI pixels) the host wants; on return ioDirty holds
    /// every rectangle whose pixels changed and oRetina tells whether the back
    /// buffer is at twice the GUI size. iScale: the physical pixel scale of
    /// the host's graphics context.
    virtual void draw(int iX, int iY, int iW, int iH, tDirtyRects& ioDirty, float iScale, bool& oRetina) = 0;
    virtual void filesDropped(float iX, float iY, const tWidePaths& iPaths) = 0;
    /// The popup text editor's content: iFinished false while typing, true
    /// on accept or reject.
    virtual void textEditorChanged(const tWideText& iText, bool iFinished) = 0;
    /// The host frame's size in GUI pixels.
    virtual void setSize(int iW, int iH) = 0;
};

/// The editor frame as the content sees it; rectangles in GUI pixels.
class iHostGUI
{
public:
    virtual ~iHostGUI() = default;
    /// Asks the frame to paint the area soon (it then calls draw).
    virtual void repaint(int iX, int iY, int iW, int iH) = 0;
    /// A web view over the rectangle, owned by the caller (deleting it removes
    /// the view); iEvents may be null.
    virtual iWebBrowser* createWebBrowser(int iX, int iY, int iW, int iH, iWebBrowserEvents* iEvents) = 0;
    /// Shows the popup text editor over the rectangle; results arrive through
    /// iGUI::textEditorChanged. iMaxLength 0 or less: unlimited;
    /// iPasswordChar 0: none.
    virtual void createTextEditor(int iX, int iY, int iW, int iH, const tWideText& iText, bool iMultiLine,
                                  int iMaxLength, char16_t iPasswordChar) = 0;
    virtual void grabKeyboardFocus() = 0;
    /// Whether the drag was performed.
    virtual bool performExternalDragDropOfFiles(const tWidePaths& iPaths, bool iCanMove) = 0;
};

/// A web view placed in the editor.
class iWebBrowser
{
public:
    virtual void goToURL(const std::string& iUrl) = 0;
    /// The shown page's body text (UTF-8); empty when no page is loaded.
    virtual std::string getContent() = 0;
    virtual ~iWebBrowser() = default;
};

/// A web view's event sink.
class iWebBrowserEvents
{
public:
    /// Before a page loads (iFinished false): the page loads only when this
    /// returns true. After it loaded (iFinished true): the result is unused.
    virtual bool locationChangeRequest(const std::string& iUrl, bool iFinished) = 0;
    virtual ~iWebBrowserEvents() = default;
};

} // namespace PlugWrap

/// A client of the idle timer: onIdle runs on the message thread once per
/// idle period. Nobody deletes through this interface.
class iIdler
{
public:
    virtual void onIdle() = 0;

protected:
    ~iIdler() = default;
};

/// The owner of a GUI proxy, told at the start of the proxy's destruction.
/// Nobody deletes through this interface.
class iGUIProxyCallbacks
{
public:
    virtual void guiClosed() = 0;

protected:
    ~iGUIProxyCallbacks() = default;
};
