/*
 * Presents a plug, held behind a reboot proxy, to JUCE as an AudioProcessor, and serves as that
 * plug's host in return. Calls for names, channels and parameters test fPlug, then run the plug's
 * method inside guardedEntry with a fallback value. Edits from the plug travel the other way,
 * through JUCE's gesture and notify calls. A state load feeds the plug, resends the parameter
 * values and then brings the latency up to date, at once or, when it came on the audio thread, at
 * the next onIdle. Idling is registered after the plug is made and ended before it is destroyed.
 */
#include "PlugWrap/JUCE/JuceWrapFilter.h"

#include "LogUtils/Trace.h"
#include "PlugWrap/EntryGuard.h"
#include "PlugWrap/StateChunk.h"
#include "TakThreads/TakThreads.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <set>

// The host's index-based parameter calls are this processor's interface;
// JUCE 7 marks them deprecated.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

namespace {

// Raised as the constructor's last step and lowered in the destructor, so a constructor that
// throws leaves the count as it was.
std::atomic<int> gLiveFilters{0};

// One slot per thread, null until set there: a filter recorded on one thread is not seen from
// another. The pointer does not own the filter.
thread_local JuceWrapFilter* tLastMadeFilter = nullptr;

// The editor library registers its factory from a static initialiser of the
// plug-in binary, which may run before or after this unit's own: the slot is
// made on first use and never destroyed, so a registration is neither
// overwritten by a later initialiser nor lost to an earlier destructor.
struct sEditorFactorySlot
{
    // Guards fFactory, which may be registered and read on different threads.
    std::mutex fMutex;
    tEditorFactory fFactory;
};

sEditorFactorySlot& editorFactorySlot()
{
    // Static storage rather than the heap: a plug-in binary the host
    // unloads takes it along, where a heap block would stay behind.
    alignas(sEditorFactorySlot) static unsigned char gStorage[sizeof(sEditorFactorySlot)];
    // The language runs this initialiser once even when threads arrive together. As gSlot is a
    // plain pointer, no destructor is run for the object it points to.
    static sEditorFactorySlot* gSlot = new (gStorage) sEditorFactorySlot;
    return *gSlot;
}

tEditorFactory editorFactory()
{
    sEditorFactorySlot& slot = editorFactorySlot();
    std::lock_guard<std::mutex> lock(slot.fMutex);
    // Returns a copy made under the lock, so the caller runs the factory with the mutex free and
    // the factory may itself ask for or register one.
    return slot.fFactory;
}

/// 1 .. 1000 Hz; a rate that is not a number counts as the lowest.
double clampIdleRate(float iRate)
{
    const double rate = static_cast<double>(iRate);
    // Written as a negation because comparisons with NaN are false: rate < 1.0 would let NaN
    // through. So NaN, 0 and -5 all give 1, while 5000 gives 1000 below.
    if (!(rate >= 1.0))
        return 1.0;
    return std::min(rate, 1000.0);
}

// Equality in which two NaNs match. With == alone, a position holding a NaN would differ even from
// an exact copy of itself. There is no tolerance otherwise.
bool sameValue(double iA, double iB)
{
    return iA == iB || (std::isnan(iA) && std::isnan(iB));
}

} // namespace

JuceWrapFilter* lastPluginFilterMadeOnThisThread()
{
    return tLastMadeFilter;
}

void setLastPluginFilterMadeOnThisThread(JuceWrapFilter* iFilter)
{
    tLastMadeFilter = iFilter;
}

void setJuceWrapEditorFactory(tEditorFactory iFactory)
{
    sEditorFactorySlot& slot = editorFactorySlot();
    std::lock_guard<std::mutex> lock(slot.fMutex);
    // The last registration wins. An empty factory takes the editor away, since hasEditor then
    // answers false.
    slot.fFactory = std::move(iFactory);
}

// Makes one identifier per name, in the same order, from letters, digits and underscores. An id
// depends on its own name and those before it, so appending names keeps the earlier ids, while
// putting a duplicate in front shifts the suffixes. For example "Gain (dB)", "Gain [dB]", "2x" and
// "" become "Gain__dB_", "Gain__dB__2", "_2x" and "_".
std::vector<std::string> makeHostParamIds(const std::vector<std::string>& iNames)
{
    std::vector<std::string> ids;
    std::set<std::string> taken;
    for (const std::string& name : iNames)
    {
        std::string id;
        for (const char c : name)
        {
            // The ASCII ranges are compared directly, so the result does not depend on the locale.
            // The loop goes by bytes: a character that takes two bytes in UTF-8 becomes two
            // underscores.
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
            id += plain ? c : '_';
        }
        // The test for an empty id comes first, as id[0] is looked at only when there is a
        // character.
        if (id.empty() || (id[0] >= '0' && id[0] <= '9'))
            id.insert(id.begin(), '_');
        std::string unique = id;
        // insert answers false in second for an id already taken. The suffix is always added to
        // the base id, not to the last attempt, and is itself checked: "Gain", "Gain_2", "Gain"
        // give "Gain", "Gain_2", "Gain_3".
        for (int n = 2; !taken.insert(unique).second; ++n)
            unique = id + "_" + std::to_string(n);
        ids.push_back(std::move(unique));
    }
    return ids;
}

// ---------------------------------------------------------------------------
// The position record

sHostPosition sHostPosition::fromJuce(const juce::AudioPlayHead::PositionInfo& iInfo)
{
    // Tempo, time signature, frame rate and loop points keep the record's own defaults when the
    // host leaves them out; the other optional values become 0.
    sHostPosition position;
    if (const auto bpm = iInfo.getBpm())
        position.fBpm = *bpm;
    if (const auto signature = iInfo.getTimeSignature())
    {
        position.fNumerator = signature->numerator;
        position.fDenominator = signature->denominator;
    }
    // These two flags tell a real position of 0 from one the host did not give, which the
    // fallbacks below would make look alike.
    position.fHasTimeInSamples = iInfo.getTimeInSamples().hasValue();
    position.fHasPpqPosition = iInfo.getPpqPosition().hasValue();
    position.fTimeInSamples = iInfo.getTimeInSamples().orFallback(0);
    position.fTimeInSeconds = iInfo.getTimeInSeconds().orFallback(0.0);
    position.fEditOriginTime = iInfo.getEditOriginTime().orFallback(0.0);
    position.fPpqPosition = iInfo.getPpqPosition().orFallback(0.0);
    position.fPpqPositionOfLastBarStart = iInfo.getPpqPositionOfLastBarStart().orFallback(0.0);
    // The base rate is a whole number without the pull-down, so 29.97 and 30 frames per second
    // both give 30.
    if (const auto rate = iInfo.getFrameRate())
        position.fFrameRate = static_cast<int>(rate->getBaseRate());
    position.fIsPlaying = iInfo.getIsPlaying();
    position.fIsRecording = iInfo.getIsRecording();
    if (const auto loop = iInfo.getLoopPoints())
    {
        position.fPpqLoopStart = loop->ppqStart;
        position.fPpqLoopEnd = loop->ppqEnd;
    }
    position.fIsLooping = iInfo.getIsLooping();
    return position;
}

bool sHostPosition::sameAs(const sHostPosition& iOther) const
{
    return sameValue(fBpm, iOther.fBpm) && fNumerator == iOther.fNumerator && fDenominator == iOther.fDenominator &&
           fTimeInSamples == iOther.fTimeInSamples && sameValue(fTimeInSeconds, iOther.fTimeInSeconds) &&
           sameValue(fEditOriginTime, iOther.fEditOriginTime) && sameValue(fPpqPosition, iOther.fPpqPosition) &&
           sameValue(fPpqPositionOfLastBarStart, iOther.fPpqPositionOfLastBarStart) &&
           fFrameRate == iOther.fFrameRate && fIsPlaying == iOther.fIsPlaying &&
           fIsRecording == iOther.fIsRecording && sameValue(fPpqLoopStart, iOther.fPpqLoopStart) &&
           sameValue(fPpqLoopEnd, iOther.fPpqLoopEnd) && fIsLooping == iOther.fIsLooping;
}

// ---------------------------------------------------------------------------
// Construction

JuceWrapFilter::JuceWrapFilter(sRebootServices iServices, PlugWrap::cIdleHandler& iIdle)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      fIdle(iIdle)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::JuceWrapFilter");
    // The run-time library's fused-multiply-add paths are a Windows switch;
    // this build keeps float results bit-exact by compiling without
    // contraction instead.
    fPlug = std::make_unique<cPlugWrapRebootProxy>(this, std::move(iServices));
    // Asked once the plug exists, so the host has a latency to work with before the first prepare.
    setLatencySamples(fPlug->getLatencySamples(static_cast<float>(fSampleRate)));
    std::vector<std::string> names;
    for (int i = 0, count = getNumParameters(); i < count; ++i)
        names.emplace_back(getParameterNameC(i));
    // The ids are built once and kept: a parameter the plug renames later keeps the id the host
    // already knows.
    fParamIds = makeHostParamIds(names);
    // The rate becomes an interval in milliseconds: 25 Hz gives 40. The clamp rules out a division
    // by zero and keeps the interval between 1 and 1000. Registered after the plug and the ids are
    // ready, because onIdle uses the plug.
    fIdle.registerIdler(this, 1000.0 / clampIdleRate(fPlug->getIdleRate()));
    fRegistered = true;
    ++gLiveFilters;
}

JuceWrapFilter::~JuceWrapFilter()
{
    {
        cTraceScope scope(isTraceEnabled());
        scope.open("JuceWrapFilter::~JuceWrapFilter");
        // Must come before the plug is reset, so that the idle handler no longer holds this object
        // while the plug is being destroyed.
        if (fRegistered)
            fIdle.unregisterIdler(this);
        // An exception that left a destructor would end the host's process, so the plug's
        // destruction is guarded too.
        guardedEntry("JuceWrapFilter::~JuceWrapFilter", [&] { fPlug.reset(); });
    }
    fBypassLines.clear();
    --gLiveFilters;
}

int JuceWrapFilter::getLiveCount()
{
    return gLiveFilters.load();
}

// ---------------------------------------------------------------------------
// Names, layouts, editor

const juce::String JuceWrapFilter::getName() const
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::getName");
    if (!fPlug)
        return {};
    // The plug's name is a UTF-8 std::string; juce::String copies it before the temporary is gone.
    return guardedEntry("JuceWrapFilter::getName", juce::String(),
                        [&] { return juce::String::fromUTF8(fPlug->getName().c_str()); });
}

bool JuceWrapFilter::isBusesLayoutSupported(const BusesLayout& iLayouts) const
{
    // The configurations offered: 2 -> 2, 1 -> 2, 1 -> 1.
    const int inputs = iLayouts.getMainInputChannels();
    const int outputs = iLayouts.getMainOutputChannels();
    return (inputs == 2 && outputs == 2) || (inputs == 1 && outputs == 2) || (inputs == 1 && outputs == 1);
}

juce::AudioProcessorEditor* JuceWrapFilter::createEditor()
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::createEditor");
    // Covers a missing plug, a missing factory and a plug without a GUI; the host gets a null
    // editor in these cases.
    if (!hasEditor())
        return nullptr;
    const tEditorFactory factory = editorFactory();
    return guardedEntry<juce::AudioProcessorEditor*>("JuceWrapFilter::createEditor", nullptr,
                                                     [&] { return factory(*this); });
}

bool JuceWrapFilter::hasEditor() const
{
    // Without a registered factory the answer is no even when the plug has a GUI, since
    // createEditor could not make a window for it.
    if (!fPlug || !editorFactory())
        return false;
    return guardedEntry("JuceWrapFilter::hasEditor", false, [&] { return fPlug->hasEditor(); });
}

const juce::String JuceWrapFilter::getInputChannelName(int iIndex) const
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::getInputChannelName");
    if (!fPlug)
        return "unnamed";
    return guardedEntry("JuceWrapFilter::getInputChannelName", juce::String("unnamed"),
                        [&] { return juce::String::fromUTF8(fPlug->getInChannelName(iIndex).c_str()); });
}

const juce::String JuceWrapFilter::getOutputChannelName(int iIndex) const
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::getOutputChannelName");
    if (!fPlug)
        return "unnamed";
    return guardedEntry("JuceWrapFilter::getOutputChannelName", juce::String("unnamed"),
                        [&] { return juce::String::fromUTF8(fPlug->getOutChannelName(iIndex).c_str()); });
}

// Two channels in all are taken as a pair whatever their names. Otherwise a channel is half of a
// pair when a direct neighbour has the same name: with "Main", "Main", "Aux", channels 0 and 1
// answer true and 2 answers false. Both callers test fPlug first, as this method uses it
// unchecked.
bool JuceWrapFilter::channelIsStereoPair(int iIndex, bool iInput) const
{
    const int count = iInput ? fPlug->getNumInputs() : fPlug->getNumOutputs();
    if (count == 2)
        return true;
    auto name = [&](int iChannel) {
        return iInput ? fPlug->getInChannelName(iChannel) : fPlug->getOutChannelName(iChannel);
    };
    const std::string own = name(iIndex);
    // The bounds keep the neighbour lookups within 0 to count - 1; a single channel has no
    // neighbour and answers false.
    return (iIndex > 0 && name(iIndex - 1) == own) || (iIndex + 1 < count && name(iIndex + 1) == own);
}

bool JuceWrapFilter::isInputChannelStereoPair(int iIndex) const
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::isInputChannelStereoPair");
    return fPlug && guardedEntry("JuceWrapFilter::isInputChannelStereoPair", false,
                                 [&] { return channelIsStereoPair(iIndex, true); });
}

bool JuceWrapFilter::isOutputChannelStereoPair(int iIndex) const
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::isOutputChannelStereoPair");
    return fPlug && guardedEntry("JuceWrapFilter::isOutputChannelStereoPair", false,
                                 [&] { return channelIsStereoPair(iIndex, false); });
}

// ---------------------------------------------------------------------------
// Parameters

int JuceWrapFilter::getNumParameters()
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::getNumParameters");
    return fPlug ? guardedEntry("JuceWrapFilter::getNumParameters", 0, [&] { return fPlug->getParamCount(); }) : 0;
}

// Gives a pointer that is never null: "unnamed" stands in for a missing plug, a failed call and a
// null name. The constructor builds a std::string from it, which a null pointer would break. A
// name from the plug remains the plug's memory, so the callers here copy it at once.
const char* JuceWrapFilter::getParameterNameC(int iIndex)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::getParameterNameC");
    if (!fPlug)
        return "unnamed";
    const char* name = guardedEntry<const char*>("JuceWrapFilter::getParameterNameC", "unnamed",
                                                 [&] { return fPlug->getParamName(iIndex); });
    return name != nullptr ? name : "unnamed";
}

const juce::String JuceWrapFilter::getParameterName(int iIndex)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::getParameterName");
    return juce::String::fromUTF8(getParameterNameC(iIndex));
}

juce::String JuceWrapFilter::getParameterID(int iIndex)
{
    // An index outside the list answers with its own decimal number. That cannot clash with a made
    // id, since those never start with a digit or a minus sign.
    if (!juce::isPositiveAndBelow(iIndex, static_cast<int>(fParamIds.size())))
        return juce::String(iIndex);
    return juce::String::fromUTF8(fParamIds[static_cast<std::size_t>(iIndex)].c_str());
}

float JuceWrapFilter::getParameter(int iIndex)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::getParameter");
    return fPlug ? guardedEntry("JuceWrapFilter::getParameter", 0.0f, [&] { return fPlug->getParam(iIndex); }) : 0.0f;
}

juce::String JuceWrapFilter::getParameterTextByValue(int iIndex, float iValue)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::getParameterTextByValue");
    if (!fPlug)
        return {};
    return guardedEntry("JuceWrapFilter::getParameterTextByValue", juce::String(),
                        [&] { return juce::String::fromUTF8(fPlug->getParamAsText(iIndex, iValue).c_str()); });
}

const juce::String JuceWrapFilter::getParameterText(int iIndex)
{
    // Reads the value and formats it in two separately guarded calls; when the read fails, the
    // text is that for 0.
    return getParameterTextByValue(iIndex, getParameter(iIndex));
}

int JuceWrapFilter::getParameterNumSteps(int iIndex)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::getParameterNumSteps");
    // Without a plug, or when its call fails, the parameter counts as continuous, in line with
    // isParameterDiscrete answering false then.
    if (!fPlug)
        return PlugWrap::kContinuousParamSteps;
    return guardedEntry("JuceWrapFilter::getParameterNumSteps", PlugWrap::kContinuousParamSteps,
                        [&] { return fPlug->getParamNumSteps(iIndex); });
}

bool JuceWrapFilter::isParameterDiscrete(int iIndex) const
{
    if (!fPlug)
        return false;
    return guardedEntry("JuceWrapFilter::isParameterDiscrete", false,
                        [&] { return fPlug->getParamNumSteps(iIndex) < PlugWrap::kContinuousParamSteps; });
}

float JuceWrapFilter::getParameterDefaultValue(int iIndex)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::getParameterDefaultValue");
    if (!fPlug)
        return 0.0f;
    return guardedEntry("JuceWrapFilter::getParameterDefaultValue", 0.0f,
                        [&] { return fPlug->getParamDefault(iIndex); });
}

// The host's way into the plug. It sends nothing back to the host; a change that starts in the
// plug goes through setEditParam instead.
void JuceWrapFilter::setParameter(int iIndex, float iValue)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::setParameter");
    if (fPlug)
        guardedEntry("JuceWrapFilter::setParameter", [&] { fPlug->setParam(iIndex, iValue); });
}

void JuceWrapFilter::setParameterAt(int iIndex, float iValue, int iFrame)
{
    // The audio thread: no trace scope, as in a processed block.
    if (fPlug)
        guardedEntry("JuceWrapFilter::setParameterAt", [&] { fPlug->setParamAt(iIndex, iValue, iFrame); });
}

// ---------------------------------------------------------------------------
// State

void JuceWrapFilter::getStateInformation(juce::MemoryBlock& oData)
{
    // The chunk is gathered here first, so a save that fails leaves oData untouched. A good one is
    // appended, after whatever oData already holds.
    std::vector<char> bytes;
    // saveStateChunk catches and traces what the plug throws.
    if (guardedEntry("JuceWrapFilter::getStateInformation", false,
                     [&] { return PlugWrap::saveStateChunk(fPlug.get(), bytes); }))
        oData.append(bytes.data(), bytes.size());
}

void JuceWrapFilter::setStateInformation(const void* iData, int iSize)
{
    // Reset before the load, so that an exception on the way does not leave the success of an
    // earlier load standing.
    fStateLoaded = 0;
    guardedEntry("JuceWrapFilter::setStateInformation", [&] {
        fStateLoaded = PlugWrap::loadStateChunk(fPlug.get(), iData, iSize) ? 1 : 0;
        // After a failed load the host is sent no values and its latency stays as it was.
        if (fStateLoaded != 1)
            return;
        // The host shows what it last heard of: without this its controls
        // keep the values from before the load while the sound follows the
        // loaded ones.
        sendParamValuesToHost();
        // A prepare allocates and restarts the engine: never inside the
        // host's block (a load on its audio thread), but at the next idle.
        if (TakThreads::isCurrentThreadAudioThread())
            fLatencyDueAtIdle.store(true);
        else
            followLoadedLatency();
    });
}

// Brings the engine and the host's figure in line with the loaded state's latency. With 64 samples
// prepared and 512 after the load, it prepares again with 512 and then reports 512; if the latency
// is still 64, it skips the prepare. Before any prepare the block size is not above 0, so it just
// reports.
void JuceWrapFilter::followLoadedLatency()
{
    int latency = 0;
    {
        // The last prepare's rate, block size and latency, read as a prepare
        // on the host's other thread writes them: under the callback lock.
        const juce::ScopedLock lock(getCallbackLock());
        // A negative latency from the plug counts as 0.
        latency = std::max(0, fPlug->getLatencySamples(static_cast<float>(fSampleRate)));
        // Many hosts never prepare again after a load, and the delays keep
        // the sizes of the last prepare: the load prepares again itself, with
        // that prepare's rate and block size, between two blocks, so the
        // output has the latency the host is told from the next block on.
        if (fBlockSize > 0 && latency != fPreparedLatency)
            prepareBetweenBlocks(fSampleRate, fBlockSize, latency);
    }
    // Called after the lock is released: a changed latency makes JUCE notify its listeners, and
    // host code run from there must not find the callback lock held.
    setLatencySamples(latency);
}

// Tells the listeners the current values without calling setParameter, so the plug is not written
// to with what it has just loaded.
void JuceWrapFilter::sendParamValuesToHost()
{
    for (int i = 0, count = getNumParameters(); i < count; ++i)
        sendParamChangeMessageToListeners(i, getParameter(i));
}

// ---------------------------------------------------------------------------
// iHost

bool JuceWrapFilter::beginEditParam(int iIndex)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::beginEditParam");
    // The index test is the same as in endEditParam, so a begin that is dropped for its index has
    // its end dropped too. fPlug is still null while the plug is being constructed and already
    // null while reset deletes it, so a call the plug makes then starts no gesture.
    if (fPlug && juce::isPositiveAndBelow(iIndex, getNumParameters()))
        beginParameterChangeGesture(iIndex);
    return true;
}

void JuceWrapFilter::setEditParam(int iIndex, float iValue)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::setEditParam");
    // JUCE sets the value through setParameter and then tells its listeners, so the plug's own
    // edit comes back to it as a setParam call.
    if (fPlug && juce::isPositiveAndBelow(iIndex, getNumParameters()))
        setParameterNotifyingHost(iIndex, iValue);
}

void JuceWrapFilter::endEditParam(int iIndex)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("JuceWrapFilter::endEditParam");
    if (fPlug && juce::isPositiveAndBelow(iIndex, getNumParameters()))
        endParameterChangeGesture(iIndex);
}

// Names the plug-in format JUCE set for this processor. The plug receives these strings, so
// changing one changes what it sees; a format without a case gets the last string.
std::string JuceWrapFilter::getWrapperType()
{
    switch (wrapperType)
    {
        case wrapperType_Undefined: return "Undefined";
        case wrapperType_VST: return "VST";
        case wrapperType_AudioUnit: return "AU";
        case wrapperType_AAX: return "AAX";
        case wrapperType_Standalone: return "Standalone";
        default: return "Error no getWrapperType!";
    }
}

std::string JuceWrapFilter::getHostDescription()
{
    return juce::PluginHostType().getHostDescription();
}

std::string JuceWrapFilter::getCommandLine()
{
    // There is an application object when running standalone but none inside a host, where the
    // command line is therefore empty.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->getCommandLineParameters().toStdString();
    return {};
}

void JuceWrapFilter::onIdle()
{
    if (!fPlug)
        return;
    // The exchange clears the flag before the work starts, so a load arriving meanwhile sets it
    // again for the next idle. Several loads between two idles lead to a single update, which
    // reads the latency as it is by then.
    if (fLatencyDueAtIdle.exchange(false))
        guardedEntry("JuceWrapFilter::onIdle", [&] { followLoadedLatency(); });
    fPlug->idle();
}

// Closes the warning suppression begun after the includes; code using the index-based parameter
// calls belongs above it.
JUCE_END_IGNORE_WARNINGS_GCC_LIKE
