// A minimal VST3 host for tests, on the SDK's interfaces alone: loads one
// module, makes its audio effect's component and edit controller, connects
// them as a host does, and prints what a host would show:
//   param <id> <title>     for each parameter of the controller
//   text <id> <text>       the text it shows for the parameter's value
//   view <width>x<height>  when the controller creates the editor view
//   view none              when it offers none
//   buses <audio|event> <in|out> <count>   the component's buses of each kind
// Usage: pevrel_test_vst3probe MODULE.so [OUT.ppm]
//        pevrel_test_vst3probe MODULE.so --latency-state SECONDS
// With --latency-state the component is set up for 48 kHz in blocks of 512,
// activated, handed its own saved state with "Shaper_Nat_Latency" set to
// SECONDS and "Mix" to 0 (no new setup or activation after it), and fed an
// impulse; it prints
//   latency <frames>       as activated
//   loaded <frames>        reported after the state load
//   delay <frames>         where the impulse comes out, counted from its input
// With OUT.ppm (and a display) the view is also attached to a window of its
// own size, given time to draw, and the window's pixels are written there as
// a binary PPM once two captures a fifth of a second apart agree (at most
// ten seconds); "captured <width>x<height>" is printed then. As Linux hosts
// do, the view gets a frame that is also the host's run loop, and the probe
// serves the descriptors and timers the plug-in registers there on its one
// thread, the thread every other call into the plug-in comes from. Without
// that loop a JUCE plug-in handles its window's events on a thread of its
// own while the probe calls the view, and the two can deadlock in libX11.
//        pevrel_test_vst3probe MODULE.so --automate FRAMES BLOCK OUT.raw [NAME@FRAME=VALUE ...]
// With --automate the component is set up for 48 kHz in blocks of BLOCK,
// activated, and renders FRAMES of a stereo sine (0.25 sin(0.05 n), the
// right channel inverted) into OUT.raw, one native float per output channel
// per frame, latency included; each block's parameter changes hold a point
// of the parameter titled NAME at VALUE (normalised) for every change whose
// FRAME (counted from the first frame rendered) falls in it, at that frame's
// offset in the block, as a host's automation; a FRAME written fN sends the
// point in a flush (a process call without audio, the point at offset 0)
// before the block that holds frame N. It prints "frames <n>".
// Exit 0 on success, 2 on bad arguments, 3 when the module does not load or
// has no audio effect, 4 when the component or controller cannot be made (or
// the --latency-state run fails), 5 when the view's pixels cannot be
// captured.
#define INIT_CLASS_IID // this unit defines the interface ids it uses
#include "HostRunLoop.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Steinberg;

namespace {

/// The ASCII part of a VST3 title (non-ASCII characters as '?').
std::string ascii(const Vst::String128 iText)
{
    std::string text;
    for (int i = 0; i < 128 && iText[i] != 0; ++i)
        text += iText[i] < 128 ? static_cast<char>(iText[i]) : '?';
    return text;
}

/// Releases an interface pointer when it goes.
template <typename tInterface>
struct sHeld
{
    tInterface* fPointer = nullptr;
    ~sHeld()
    {
        if (fPointer != nullptr)
            fPointer->release();
    }
    tInterface* operator->() const { return fPointer; }
    void** out() { return reinterpret_cast<void**>(&fPointer); }
};

/// The window's pixels as 0xRRGGBB; empty when they cannot be read.
std::vector<uint32_t> windowPixels(Display* iDisplay, Window iWindow, int iWidth, int iHeight)
{
    std::vector<uint32_t> pixels;
    XSync(iDisplay, False);
    XImage* image = XGetImage(iDisplay, iWindow, 0, 0, static_cast<unsigned>(iWidth), static_cast<unsigned>(iHeight),
                              AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    pixels.reserve(static_cast<std::size_t>(iWidth) * static_cast<std::size_t>(iHeight));
    for (int y = 0; y < iHeight; ++y)
        for (int x = 0; x < iWidth; ++x)
            pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xffffffu));
    XDestroyImage(image);
    return pixels;
}

/// As desktop hosts do: an X error is reported, never fatal to the host.
int reportXError(Display*, XErrorEvent* iError)
{
    std::fprintf(stderr, "X error %d (request %d)\n", static_cast<int>(iError->error_code),
                 static_cast<int>(iError->request_code));
    return 0;
}

/// The host's side of an attached view on Linux: the frame the view asks to
/// resize its window, which is also the run loop it hands its descriptors
/// and timers to. The view is given a null frame before this one goes.
class cHostFrame final : public IPlugFrame, public PevrelTest::cHostRunLoop
{
public:
    cHostFrame(Display* iDisplay, Window iWindow, int iWidth, int iHeight)
        : fDisplay(iDisplay), fWindow(iWindow), fWidth(iWidth), fHeight(iHeight)
    {
    }

    int width() const { return fWidth; }
    int height() const { return fHeight; }

    tresult PLUGIN_API queryInterface(const TUID iId, void** oObject) override
    {
        if (FUnknownPrivate::iidEqual(iId, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iId, FUnknown::iid))
        {
            *oObject = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        return cHostRunLoop::queryInterface(iId, oObject);
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    /// The window takes the size asked for, then the view is told it has it.
    tresult PLUGIN_API resizeView(IPlugView* iView, ViewRect* iSize) override
    {
        if (iView == nullptr || iSize == nullptr || iSize->getWidth() <= 0 || iSize->getHeight() <= 0)
            return kInvalidArgument;
        fWidth = iSize->getWidth();
        fHeight = iSize->getHeight();
        XResizeWindow(fDisplay, fWindow, static_cast<unsigned>(fWidth), static_cast<unsigned>(fHeight));
        XSync(fDisplay, False);
        return iView->onSize(iSize);
    }

private:
    Display* fDisplay;
    Window fWindow;
    int fWidth;
    int fHeight;
};

/// Writes the pixels as a binary PPM; false when the file cannot be written.
bool writePpm(const char* iPath, int iWidth, int iHeight, const std::vector<uint32_t>& iPixels)
{
    std::FILE* out = std::fopen(iPath, "wb");
    if (out == nullptr)
        return false;
    std::fprintf(out, "P6\n%d %d\n255\n", iWidth, iHeight);
    for (const uint32_t pixel : iPixels)
    {
        const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
                                      static_cast<unsigned char>(pixel)};
        std::fwrite(rgb, 1, 3, out);
    }
    return std::fclose(out) == 0;
}

/// Attaches the view to a window of its size and writes what it drew to
/// iPath; false when there is no display or nothing settled.
bool capture(IPlugView& ioView, int iWidth, int iHeight, const char* iPath)
{
    XSetErrorHandler(reportXError);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        std::fprintf(stderr, "no display\n");
        return false;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(iWidth),
                                              static_cast<unsigned>(iHeight), 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    bool written = false;
    cHostFrame frame(display, window, iWidth, iHeight);
    ioView.setFrame(&frame);
    if (ioView.attached(reinterpret_cast<void*>(window), kPlatformTypeX11EmbedWindowID) == kResultOk)
    {
        std::vector<uint32_t> last;
        for (int attempt = 0; attempt < 50 && !written; ++attempt)
        {
            frame.runFor(200);
            std::vector<uint32_t> now = windowPixels(display, window, frame.width(), frame.height());
            if (!now.empty() && now == last)
            {
                written = writePpm(iPath, frame.width(), frame.height(), now);
                // Out at once, as "view" is: a run that hangs later (removing
                // the view, terminating) then shows how far it got.
                if (written)
                {
                    std::printf("captured %dx%d\n", frame.width(), frame.height());
                    std::fflush(stdout);
                }
            }
            last = std::move(now);
        }
        ioView.removed();
    }
    ioView.setFrame(nullptr);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return written;
}

/// A stream over bytes in memory, for the component's state.
class cMemoryStream : public IBStream
{
public:
    std::vector<char> fBytes;

    tresult PLUGIN_API queryInterface(const TUID iId, void** oObject) override
    {
        if (FUnknownPrivate::iidEqual(iId, IBStream::iid) || FUnknownPrivate::iidEqual(iId, FUnknown::iid))
        {
            *oObject = this;
            addRef();
            return kResultOk;
        }
        *oObject = nullptr;
        return kNoInterface;
    }
    // Owned by the probe's stack: the count is not used.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API read(void* oBuffer, int32 iBytes, int32* oRead) override
    {
        const int64 count = std::max<int64>(0, std::min<int64>(iBytes, static_cast<int64>(fBytes.size()) - fAt));
        std::memcpy(oBuffer, fBytes.data() + fAt, static_cast<std::size_t>(count));
        fAt += count;
        if (oRead != nullptr)
            *oRead = static_cast<int32>(count);
        return kResultOk;
    }
    tresult PLUGIN_API write(void* iBuffer, int32 iBytes, int32* oWritten) override
    {
        if (fAt + iBytes > static_cast<int64>(fBytes.size()))
            fBytes.resize(static_cast<std::size_t>(fAt + iBytes));
        std::memcpy(fBytes.data() + fAt, iBuffer, static_cast<std::size_t>(iBytes));
        fAt += iBytes;
        if (oWritten != nullptr)
            *oWritten = iBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 iPosition, int32 iMode, int64* oResult) override
    {
        const int64 base = iMode == kIBSeekSet ? 0 : iMode == kIBSeekCur ? fAt : static_cast<int64>(fBytes.size());
        fAt = std::clamp<int64>(base + iPosition, 0, static_cast<int64>(fBytes.size()));
        if (oResult != nullptr)
            *oResult = fAt;
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* oPosition) override
    {
        *oPosition = fAt;
        return kResultOk;
    }

private:
    int64 fAt = 0;
};

/// Replaces the value of the state member iName (a name between NULs, or
/// the first after the magic) by iValue; false when it is not there.
bool setStateMember(std::vector<char>& ioBytes, const std::string& iName, const std::string& iValue)
{
    const std::string text(ioBytes.begin(), ioBytes.end());
    std::size_t at = text.compare(4, iName.size() + 1, iName + '\0') == 0 ? 4 : text.find('\0' + iName + '\0');
    if (at == std::string::npos)
        return false;
    at = at == 4 ? 4 + iName.size() + 1 : at + iName.size() + 2;
    const std::size_t end = text.find('\0', at);
    if (end == std::string::npos)
        return false;
    ioBytes.erase(ioBytes.begin() + static_cast<std::ptrdiff_t>(at), ioBytes.begin() + static_cast<std::ptrdiff_t>(end));
    ioBytes.insert(ioBytes.begin() + static_cast<std::ptrdiff_t>(at), iValue.begin(), iValue.end());
    return true;
}

/// A stereo input bus and a stereo output bus over channels of their own:
/// fChannels[0] and [1] in, [2] and [3] out.
struct sStereoBuses
{
    explicit sStereoBuses(std::size_t iFrames)
    {
        for (auto& channel : fChannels)
            channel.assign(iFrames, 0.0f);
        for (int c = 0; c < 2; ++c)
        {
            fIn[c] = fChannels[c].data();
            fOut[c] = fChannels[c + 2].data();
        }
        fInputs.numChannels = 2;
        fInputs.channelBuffers32 = fIn;
        fOutputs.numChannels = 2;
        fOutputs.channelBuffers32 = fOut;
    }
    sStereoBuses(const sStereoBuses&) = delete;
    sStereoBuses& operator=(const sStereoBuses&) = delete;

    std::vector<float> fChannels[4];
    float* fIn[2] = {};
    float* fOut[2] = {};
    Vst::AudioBusBuffers fInputs{};
    Vst::AudioBusBuffers fOutputs{};
};

/// Sets up the component's processor for stereo 32-bit blocks of iBlock
/// frames at 48 kHz and starts it; false when the processor refuses.
bool startProcessing(Vst::IComponent& ioComponent, int iBlock, sHeld<Vst::IAudioProcessor>& oProcessor)
{
    if (ioComponent.queryInterface(Vst::IAudioProcessor::iid, oProcessor.out()) != kResultOk ||
        oProcessor.fPointer == nullptr)
        return false;
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, iBlock, 48000.0};
    if (oProcessor->setupProcessing(setup) != kResultOk)
        return false;
    ioComponent.activateBus(Vst::kAudio, Vst::kInput, 0, true);
    ioComponent.activateBus(Vst::kAudio, Vst::kOutput, 0, true);
    ioComponent.setActive(true);
    oProcessor->setProcessing(true);
    return true;
}

/// The --latency-state run (see the top of the file).
int playAfterStateLoad(Vst::IComponent& ioComponent, const char* iSeconds)
{
    constexpr int kBlock = 512;
    constexpr int kImpulseAt = 1000;
    sHeld<Vst::IAudioProcessor> processor;
    if (!startProcessing(ioComponent, kBlock, processor))
        return 4;
    std::printf("latency %u\n", static_cast<unsigned>(processor->getLatencySamples()));

    cMemoryStream saved;
    if (ioComponent.getState(&saved) != kResultOk || !setStateMember(saved.fBytes, "Shaper_Nat_Latency", iSeconds) ||
        !setStateMember(saved.fBytes, "Mix", "0"))
        return 4;
    saved.seek(0, IBStream::kIBSeekSet, nullptr);
    if (ioComponent.setState(&saved) != kResultOk)
        return 4;
    const int loaded = static_cast<int>(processor->getLatencySamples());
    std::printf("loaded %d\n", loaded);

    sStereoBuses buses(kBlock);
    std::vector<float>* channels = buses.fChannels;
    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.numSamples = kBlock;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &buses.fInputs;
    data.outputs = &buses.fOutputs;
    int loudestAt = -1;
    float loudest = 0.0f;
    for (int start = 0; start < kImpulseAt + loaded + 4 * kBlock; start += kBlock)
    {
        for (int c = 0; c < 2; ++c)
            std::fill(channels[c].begin(), channels[c].end(), 0.0f);
        if (kImpulseAt >= start && kImpulseAt < start + kBlock)
            channels[0][kImpulseAt - start] = channels[1][kImpulseAt - start] = 0.5f;
        if (processor->process(data) != kResultOk)
            return 4;
        for (int i = 0; i < kBlock; ++i)
            if (std::fabs(channels[2][static_cast<std::size_t>(i)]) > loudest)
            {
                loudest = std::fabs(channels[2][static_cast<std::size_t>(i)]);
                loudestAt = start + i;
            }
    }
    std::printf("delay %d\n", loudestAt - kImpulseAt);
    processor->setProcessing(false);
    ioComponent.setActive(false);
    return 0;
}

/// One parameter's points in one block.
class cValueQueue final : public Vst::IParamValueQueue
{
public:
    explicit cValueQueue(Vst::ParamID iId) : fId(iId) {}
    std::vector<std::pair<int32, Vst::ParamValue>> fPoints;

    Vst::ParamID PLUGIN_API getParameterId() override { return fId; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(fPoints.size()); }
    tresult PLUGIN_API getPoint(int32 iIndex, int32& oOffset, Vst::ParamValue& oValue) override
    {
        if (iIndex < 0 || iIndex >= getPointCount())
            return kResultFalse;
        oOffset = fPoints[static_cast<std::size_t>(iIndex)].first;
        oValue = fPoints[static_cast<std::size_t>(iIndex)].second;
        return kResultTrue;
    }
    tresult PLUGIN_API addPoint(int32 iOffset, Vst::ParamValue iValue, int32& oIndex) override
    {
        oIndex = getPointCount();
        fPoints.emplace_back(iOffset, iValue);
        return kResultTrue;
    }
    tresult PLUGIN_API queryInterface(const TUID, void** oObject) override
    {
        *oObject = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    Vst::ParamID fId;
};

/// The changes of one block, a queue per parameter.
class cBlockChanges final : public Vst::IParameterChanges
{
public:
    std::vector<cValueQueue> fQueues;

    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(fQueues.size()); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 iIndex) override
    {
        return iIndex >= 0 && iIndex < getParameterCount() ? &fQueues[static_cast<std::size_t>(iIndex)] : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID& iId, int32& oIndex) override
    {
        for (std::size_t i = 0; i < fQueues.size(); ++i)
            if (fQueues[i].getParameterId() == iId)
            {
                oIndex = static_cast<int32>(i);
                return &fQueues[i];
            }
        oIndex = getParameterCount();
        fQueues.emplace_back(iId);
        return &fQueues.back();
    }
    tresult PLUGIN_API queryInterface(const TUID, void** oObject) override
    {
        *oObject = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

/// A host's automation point: parameter (by its title), frame, value.
struct sPoint
{
    std::string fName;
    int64_t fFrame = 0;
    double fValue = 0.0;
    /// Sent in a flush (a process call without audio) before the block
    /// that holds the frame, not in the block.
    bool fFlush = false;
};

/// "NAME@FRAME=VALUE" into oPoint; false when it reads otherwise.
bool readPoint(const std::string& iText, sPoint& oPoint)
{
    const std::size_t at = iText.rfind('@');
    const std::size_t equals = iText.rfind('=');
    if (at == std::string::npos || at == 0 || equals == std::string::npos || equals < at)
        return false;
    oPoint.fName = iText.substr(0, at);
    oPoint.fFlush = iText[at + 1] == 'f';
    char* end = nullptr;
    oPoint.fFrame = std::strtoll(iText.c_str() + at + (oPoint.fFlush ? 2 : 1), &end, 10);
    if (end != iText.c_str() + equals || oPoint.fFrame < 0)
        return false;
    oPoint.fValue = std::strtod(iText.c_str() + equals + 1, &end);
    return *end == '\0' && end != iText.c_str() + equals + 1;
}

/// The --automate run (see the top of the file).
int automate(Vst::IComponent& ioComponent, Vst::IEditController& iController, int64_t iFrames, int iBlock,
             const char* iRawPath, const std::vector<sPoint>& iPoints)
{
    std::map<std::string, Vst::ParamID> ids;
    for (int32 i = 0; i < iController.getParameterCount(); ++i)
    {
        Vst::ParameterInfo parameter = {};
        if (iController.getParameterInfo(i, parameter) == kResultOk)
            ids[ascii(parameter.title)] = parameter.id;
    }
    for (const sPoint& point : iPoints)
        if (ids.count(point.fName) == 0)
        {
            std::fprintf(stderr, "no parameter titled %s\n", point.fName.c_str());
            return 2;
        }
    sHeld<Vst::IAudioProcessor> processor;
    if (!startProcessing(ioComponent, iBlock, processor))
        return 4;
    std::FILE* raw = std::fopen(iRawPath, "wb");
    if (raw == nullptr)
        return 2;
    sStereoBuses buses(static_cast<std::size_t>(iBlock));
    std::vector<float>* channels = buses.fChannels;
    int64_t done = 0;
    for (; done < iFrames; done += iBlock)
    {
        const int frames = static_cast<int>(std::min<int64_t>(iBlock, iFrames - done));
        for (int i = 0; i < frames; ++i)
        {
            const float x = 0.25f * std::sin(0.05f * static_cast<float>(done + i));
            channels[0][static_cast<std::size_t>(i)] = x;
            channels[1][static_cast<std::size_t>(i)] = -x;
        }
        cBlockChanges flushed;
        for (const sPoint& point : iPoints)
            if (point.fFlush && point.fFrame >= done && point.fFrame < done + frames)
            {
                int32 index = 0;
                int32 pointIndex = 0;
                flushed.addParameterData(ids[point.fName], index)->addPoint(0, point.fValue, pointIndex);
            }
        if (!flushed.fQueues.empty())
        {
            Vst::ProcessData flush;
            flush.processMode = Vst::kRealtime;
            flush.inputParameterChanges = &flushed;
            if (processor->process(flush) != kResultOk)
                return 4;
        }
        cBlockChanges changes;
        for (const sPoint& point : iPoints)
            if (!point.fFlush && point.fFrame >= done && point.fFrame < done + frames)
            {
                int32 index = 0;
                int32 pointIndex = 0;
                changes.addParameterData(ids[point.fName], index)
                    ->addPoint(static_cast<int32>(point.fFrame - done), point.fValue, pointIndex);
            }
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.numSamples = frames;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &buses.fInputs;
        data.outputs = &buses.fOutputs;
        data.inputParameterChanges = &changes;
        if (processor->process(data) != kResultOk)
            return 4;
        for (int i = 0; i < frames; ++i)
            for (int c = 2; c < 4; ++c)
                std::fwrite(&channels[c][static_cast<std::size_t>(i)], sizeof(float), 1, raw);
    }
    std::fclose(raw);
    processor->setProcessing(false);
    ioComponent.setActive(false);
    std::printf("frames %lld\n", static_cast<long long>(done < iFrames ? done : iFrames));
    return 0;
}

/// What the command line asks beyond the module.
struct sRequest
{
    const char* fCapture = nullptr;
    const char* fLatencyState = nullptr;
    bool fAutomate = false;
    int64_t fFrames = 0;
    int fBlock = 0;
    const char* fRaw = nullptr;
    std::vector<sPoint> fPoints;
};

int probe(IPluginFactory& iFactory, const sRequest& iRequest)
{
    const char* iCapture = iRequest.fCapture;
    const char* iLatencyState = iRequest.fLatencyState;
    PClassInfo info;
    int effect = -1;
    for (int32 i = 0; i < iFactory.countClasses() && effect < 0; ++i)
        if (iFactory.getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0)
            effect = i;
    if (effect < 0)
        return 3;
    sHeld<Vst::IComponent> component;
    if (iFactory.createInstance(info.cid, Vst::IComponent::iid, component.out()) != kResultOk ||
        component.fPointer == nullptr || component->initialize(nullptr) != kResultOk)
        return 4;
    TUID controllerId;
    sHeld<Vst::IEditController> controller;
    if (component->getControllerClassId(controllerId) != kResultOk ||
        iFactory.createInstance(controllerId, Vst::IEditController::iid, controller.out()) != kResultOk ||
        controller.fPointer == nullptr || controller->initialize(nullptr) != kResultOk)
    {
        component->terminate();
        return 4;
    }
    sHeld<Vst::IConnectionPoint> componentPoint;
    sHeld<Vst::IConnectionPoint> controllerPoint;
    component->queryInterface(Vst::IConnectionPoint::iid, componentPoint.out());
    controller->queryInterface(Vst::IConnectionPoint::iid, controllerPoint.out());
    if (componentPoint.fPointer != nullptr && controllerPoint.fPointer != nullptr)
    {
        componentPoint->connect(controllerPoint.fPointer);
        controllerPoint->connect(componentPoint.fPointer);
    }

    int result = 0;
    const bool played = iLatencyState != nullptr || iRequest.fAutomate;
    if (iLatencyState != nullptr)
        result = playAfterStateLoad(*component.fPointer, iLatencyState);
    if (iRequest.fAutomate)
        result = automate(*component.fPointer, *controller.fPointer, iRequest.fFrames, iRequest.fBlock, iRequest.fRaw,
                          iRequest.fPoints);
    for (int32 i = 0; !played && i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo parameter = {};
        if (controller->getParameterInfo(i, parameter) != kResultOk)
            continue;
        std::printf("param %u %s\n", static_cast<unsigned>(parameter.id), ascii(parameter.title).c_str());
        Vst::String128 text = {};
        if (controller->getParamStringByValue(parameter.id, controller->getParamNormalized(parameter.id), text) ==
            kResultOk)
            std::printf("text %u %s\n", static_cast<unsigned>(parameter.id), ascii(text).c_str());
    }
    for (int kind = 0; !played && kind < 2; ++kind)
        for (int direction = 0; direction < 2; ++direction)
            std::printf("buses %s %s %d\n", kind == 0 ? "audio" : "event", direction == 0 ? "in" : "out",
                        static_cast<int>(component->getBusCount(kind == 0 ? Vst::kAudio : Vst::kEvent,
                                                                direction == 0 ? Vst::kInput : Vst::kOutput)));
    if (!played)
    {
        sHeld<IPlugView> view;
        view.fPointer = controller->createView(Vst::ViewType::kEditor);
        ViewRect size;
        if (view.fPointer != nullptr && view->getSize(&size) == kResultOk)
        {
            std::printf("view %dx%d\n", size.getWidth(), size.getHeight());
            std::fflush(stdout);
            if (iCapture != nullptr && !capture(*view.fPointer, size.getWidth(), size.getHeight(), iCapture))
                result = 5;
        }
        else
            std::printf("view none\n");
    }

    if (componentPoint.fPointer != nullptr && controllerPoint.fPointer != nullptr)
    {
        controllerPoint->disconnect(componentPoint.fPointer);
        componentPoint->disconnect(controllerPoint.fPointer);
    }
    controller->terminate();
    component->terminate();
    return result;
}

} // namespace

int main(int iArgc, char** iArgv)
{
    sRequest request;
    const bool latencyRun = iArgc == 4 && std::strcmp(iArgv[2], "--latency-state") == 0;
    request.fAutomate = iArgc >= 6 && std::strcmp(iArgv[2], "--automate") == 0;
    if (request.fAutomate)
    {
        request.fFrames = std::atoll(iArgv[3]);
        request.fBlock = std::atoi(iArgv[4]);
        request.fRaw = iArgv[5];
        request.fPoints.resize(static_cast<std::size_t>(iArgc - 6));
        for (std::size_t i = 0; i < request.fPoints.size(); ++i)
            if (!readPoint(iArgv[6 + i], request.fPoints[i]))
                return 2;
        if (request.fFrames <= 0 || request.fBlock <= 0)
            return 2;
    }
    else if (latencyRun)
        request.fLatencyState = iArgv[3];
    else if (iArgc == 3)
        request.fCapture = iArgv[2];
    if (iArgc != 2 && iArgc != 3 && !latencyRun && !request.fAutomate)
    {
        std::fprintf(stderr,
                     "usage: %s MODULE.so [OUT.ppm | --latency-state SECONDS | --automate FRAMES BLOCK OUT.raw "
                     "[NAME@FRAME=VALUE ...]]\n",
                     iArgv[0]);
        return 2;
    }
    void* module = ::dlopen(iArgv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 3;
    }
    using tEntry = bool (*)(void*);
    using tExit = bool (*)();
    using tGetFactory = IPluginFactory* (*)();
    auto entry = reinterpret_cast<tEntry>(::dlsym(module, "ModuleEntry"));
    auto exit = reinterpret_cast<tExit>(::dlsym(module, "ModuleExit"));
    auto getFactory = reinterpret_cast<tGetFactory>(::dlsym(module, "GetPluginFactory"));
    if (entry == nullptr || exit == nullptr || getFactory == nullptr || !entry(module))
        return 3;
    int result = 3;
    if (IPluginFactory* factory = getFactory())
    {
        result = probe(*factory, request);
        factory->release();
    }
    exit();
    // The module stays loaded: threads it started may still be winding down.
    std::fflush(stdout);
    return result;
}
