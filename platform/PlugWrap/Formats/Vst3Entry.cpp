// The VST3 binary's entry point: JUCE's plug-in factory (its GetPluginFactory,
// compiled here as juceGetPluginFactory) with an audio component that reads
// the host's automation points itself.
//
// A VST3 host hands a parameter change as a queue of points, each at a
// sample offset inside the block it processes. JUCE 7's client keeps only
// each queue's last value and sets it before the block: a point lands at
// the block's start, up to a block early (in Ardour 7, 128 to 773 frames
// before an automated step in blocks of 1,024). So the component JUCE makes
// is wrapped: every call goes on to JUCE's, and process first hands each
// point of the plug-in's own parameters to the filter with its offset
// (JuceWrapFilter::setParameterAt), then lets JUCE process the block with
// the other queues only (JUCE's own parameters). A host's flush
// of changes without a block sets them at once, after what the blocks
// before still held. Everything else the host or JUCE's edit controller
// asks of the component is JUCE's.
//
// JUCE's own bypass parameter (the host's bypass switch) is read once per
// block too, and switches at the block's start: up to a block before its
// point. So a block whose bypass queue holds a point inside it goes to JUCE
// in parts, split at each such point, each part carrying the bypass value
// that holds from its start: the switch (and its fade) starts at the point,
// as every other parameter's change does. The parts are one block to the
// plug-in's placed changes, which count their frames on across them, and to
// the host's position, which moves on by the frames before each part.
//
// Threads: the factory and the component's set-up on the host's threads as
// JUCE's; process on the host's audio thread, where the wrapper reads the
// queues into fixed storage and never allocates, under the processor's
// callback lock that JUCE takes around the block (a prepare on another
// thread never meets the points being placed).
#include "PlugWrap/JUCE/JuceWrapFilter.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

extern "C" Steinberg::IPluginFactory* PLUGIN_API juceGetPluginFactory();

using namespace Steinberg;

namespace {

/// An interface pointer of the wrapped object, released with the wrapper.
template <typename tInterface>
class cHeld
{
public:
    cHeld() = default;
    cHeld(const cHeld&) = delete;
    cHeld& operator=(const cHeld&) = delete;
    ~cHeld()
    {
        if (fPointer != nullptr)
            fPointer->release();
    }
    /// Queries the interface of iObject; false when it has none.
    bool take(FUnknown* iObject)
    {
        return iObject->queryInterface(tInterface::iid, reinterpret_cast<void**>(&fPointer)) == kResultOk &&
               fPointer != nullptr;
    }
    tInterface* get() const { return fPointer; }
    tInterface* operator->() const { return fPointer; }

private:
    tInterface* fPointer = nullptr;
};

/// An SDK object that lives inside its component, only for the process call
/// that uses it: it answers its one interface and counts no references.
template <typename tInterface>
class cInComponent : public tInterface
{
public:
    tresult PLUGIN_API queryInterface(const TUID iId, void** oObject) override
    {
        if (FUnknownPrivate::iidEqual(iId, tInterface::iid) || FUnknownPrivate::iidEqual(iId, FUnknown::iid))
        {
            *oObject = static_cast<tInterface*>(this);
            return kResultOk;
        }
        *oObject = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

protected:
    ~cInComponent() = default;
};

/// The host's parameter queues that JUCE still reads: those of parameters
/// that are not the plug-in's own. Fixed room, filled on the audio thread.
class cPassedChanges final : public cInComponent<Vst::IParameterChanges>
{
public:
    /// More than JUCE's client has parameters of its own (its bypass, and
    /// the 16 x 130 it makes for MIDI controllers of a plug-in that takes
    /// MIDI).
    static constexpr int kCapacity = 4096;

    void clear() { fCount = 0; }
    /// False when there is no room left.
    bool add(Vst::IParamValueQueue* iQueue)
    {
        if (fCount == kCapacity)
            return false;
        fQueues[static_cast<std::size_t>(fCount++)] = iQueue;
        return true;
    }

    int32 PLUGIN_API getParameterCount() override { return fCount; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 iIndex) override
    {
        return iIndex >= 0 && iIndex < fCount ? fQueues[static_cast<std::size_t>(iIndex)] : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID&, int32& oIndex) override
    {
        oIndex = 0;
        return nullptr;
    }

private:
    std::array<Vst::IParamValueQueue*, kCapacity> fQueues{};
    int32 fCount = 0;
};

/// One value at offset 0: the host's bypass as it holds from the start of a
/// part of a block. Fixed, filled on the audio thread.
class cPartBypass final : public cInComponent<Vst::IParamValueQueue>
{
public:
    void set(Vst::ParamID iId, Vst::ParamValue iValue)
    {
        fId = iId;
        fValue = iValue;
    }

    Vst::ParamID PLUGIN_API getParameterId() override { return fId; }
    int32 PLUGIN_API getPointCount() override { return 1; }
    tresult PLUGIN_API getPoint(int32 iIndex, int32& oOffset, Vst::ParamValue& oValue) override
    {
        if (iIndex != 0)
            return kResultFalse;
        oOffset = 0;
        oValue = fValue;
        return kResultTrue;
    }
    tresult PLUGIN_API addPoint(int32, Vst::ParamValue, int32& oIndex) override
    {
        oIndex = 0;
        return kResultFalse;
    }

private:
    Vst::ParamID fId = 0;
    Vst::ParamValue fValue = 0.0;
};

/// A part of a host's block: its buses' channels from a frame on, and the
/// host's position moved on to it. Fixed room, filled on the audio thread.
class cBlockPart
{
public:
    /// Buses and channels a block may have to be split; a host's block with
    /// more goes to JUCE whole.
    static constexpr int32 kMaxBuses = 4;
    static constexpr int32 kMaxChannels = 16;

    /// Whether the buses of iData fit the room (32-bit samples only).
    static bool fits(const Vst::ProcessData& iData)
    {
        return fits(iData.inputs, iData.numInputs) && fits(iData.outputs, iData.numOutputs);
    }

    /// oPart := iWhole's frames [iStart, iEnd), its position iStart frames on.
    void make(const Vst::ProcessData& iWhole, int32 iStart, int32 iEnd, Vst::ProcessData& oPart)
    {
        oPart = iWhole;
        oPart.numSamples = iEnd - iStart;
        oPart.inputs = offset(iWhole.inputs, iWhole.numInputs, iStart, fInputs, fInputChannels);
        oPart.outputs = offset(iWhole.outputs, iWhole.numOutputs, iStart, fOutputs, fOutputChannels);
        if (iWhole.processContext == nullptr || iStart == 0)
            return;
        fContext = *iWhole.processContext;
        using tContext = Vst::ProcessContext;
        fContext.projectTimeSamples += iStart;
        if ((fContext.state & tContext::kContTimeValid) != 0)
            fContext.continousTimeSamples += iStart;
        if ((fContext.state & tContext::kProjectTimeMusicValid) != 0 && (fContext.state & tContext::kTempoValid) != 0 &&
            fContext.sampleRate > 0.0)
            fContext.projectTimeMusic += static_cast<double>(iStart) / fContext.sampleRate * (fContext.tempo / 60.0);
        oPart.processContext = &fContext;
    }

private:
    static bool fits(const Vst::AudioBusBuffers* iBuses, int32 iCount)
    {
        if (iCount < 0 || iCount > kMaxBuses || (iCount > 0 && iBuses == nullptr))
            return false;
        for (int32 b = 0; b < iCount; ++b)
            if (iBuses[b].numChannels < 0 || iBuses[b].numChannels > kMaxChannels ||
                (iBuses[b].numChannels > 0 && iBuses[b].channelBuffers32 == nullptr))
                return false;
        return true;
    }

    using tChannels = std::array<std::array<Vst::Sample32*, kMaxChannels>, kMaxBuses>;

    static Vst::AudioBusBuffers* offset(const Vst::AudioBusBuffers* iBuses, int32 iCount, int32 iStart,
                                        std::array<Vst::AudioBusBuffers, kMaxBuses>& oBuses, tChannels& oChannels)
    {
        if (iCount == 0)
            return const_cast<Vst::AudioBusBuffers*>(iBuses);
        for (int32 b = 0; b < iCount; ++b)
        {
            const auto bus = static_cast<std::size_t>(b);
            oBuses[bus] = iBuses[b];
            for (int32 c = 0; c < iBuses[b].numChannels; ++c)
                oChannels[bus][static_cast<std::size_t>(c)] =
                    iBuses[b].channelBuffers32[c] != nullptr ? iBuses[b].channelBuffers32[c] + iStart : nullptr;
            oBuses[bus].channelBuffers32 = oChannels[bus].data();
        }
        return oBuses.data();
    }

    std::array<Vst::AudioBusBuffers, kMaxBuses> fInputs{};
    std::array<Vst::AudioBusBuffers, kMaxBuses> fOutputs{};
    tChannels fInputChannels{};
    tChannels fOutputChannels{};
    Vst::ProcessContext fContext{};
};

/// JUCE's audio component, every call passed on, process reading the
/// plug-in's automation points first.
class cTimedComponent final : public Vst::IComponent,
                              public Vst::IAudioProcessor,
                              public Vst::IUnitInfo,
                              public Vst::IConnectionPoint,
                              public Vst::IProcessContextRequirements
{
public:
    /// Takes over iJuce (one reference); iFilter is the processor JUCE's
    /// component made, null when none was recorded. False from isComplete
    /// when JUCE's component lacks one of the interfaces passed on.
    cTimedComponent(FUnknown* iJuce, JuceWrapFilter* iFilter) : fJuce(iJuce), fFilter(iFilter)
    {
        fComplete = fComponent.take(iJuce) && fProcessor.take(iJuce) && fUnits.take(iJuce) &&
                    fConnection.take(iJuce) && fRequirements.take(iJuce);
        // JUCE's VST3 client numbers a parameter by the hash of its id
        // (JUCE_USE_STUDIO_ONE_COMPATIBLE_PARAMETERS: without the top bit).
        if (fFilter != nullptr)
            for (int i = 0; i < fFilter->getNumParameters(); ++i)
                fParamIds.emplace_back(
                    static_cast<Vst::ParamID>(fFilter->getParameterID(i).hashCode()) & 0x7fffffffu, i);
        std::sort(fParamIds.begin(), fParamIds.end());
        // JUCE adds its bypass after a processor's legacy parameters, with
        // their count for its id; without any ('byps') as for managed ones.
        if (fFilter != nullptr)
            fBypassId = fFilter->getNumParameters() > 0 ? static_cast<Vst::ParamID>(fFilter->getNumParameters())
                                                        : kJuceBypassId;
    }
    ~cTimedComponent() { fJuce->release(); }
    cTimedComponent(const cTimedComponent&) = delete;
    cTimedComponent& operator=(const cTimedComponent&) = delete;

    bool isComplete() const { return fComplete; }

    // ---- FUnknown
    tresult PLUGIN_API queryInterface(const TUID iId, void** oObject) override
    {
        void* own = nullptr;
        if (FUnknownPrivate::iidEqual(iId, FUnknown::iid) || FUnknownPrivate::iidEqual(iId, IPluginBase::iid) ||
            FUnknownPrivate::iidEqual(iId, Vst::IComponent::iid))
            own = static_cast<Vst::IComponent*>(this);
        else if (FUnknownPrivate::iidEqual(iId, Vst::IAudioProcessor::iid))
            own = static_cast<Vst::IAudioProcessor*>(this);
        else if (FUnknownPrivate::iidEqual(iId, Vst::IUnitInfo::iid))
            own = static_cast<Vst::IUnitInfo*>(this);
        else if (FUnknownPrivate::iidEqual(iId, Vst::IConnectionPoint::iid))
            own = static_cast<Vst::IConnectionPoint*>(this);
        else if (FUnknownPrivate::iidEqual(iId, Vst::IProcessContextRequirements::iid))
            own = static_cast<Vst::IProcessContextRequirements*>(this);
        if (own == nullptr)
            // JUCE's private ones: its edit controller finds the processor
            // through the connection point it is given, which is this.
            return fJuce->queryInterface(iId, oObject);
        addRef();
        *oObject = own;
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return ++fReferences; }
    uint32 PLUGIN_API release() override
    {
        const uint32 left = --fReferences;
        if (left == 0)
            delete this;
        return left;
    }

    // ---- IPluginBase, IComponent
    tresult PLUGIN_API initialize(FUnknown* iContext) override { return fComponent->initialize(iContext); }
    tresult PLUGIN_API terminate() override { return fComponent->terminate(); }
    tresult PLUGIN_API getControllerClassId(TUID oClassId) override
    {
        return fComponent->getControllerClassId(oClassId);
    }
    tresult PLUGIN_API setIoMode(Vst::IoMode iMode) override { return fComponent->setIoMode(iMode); }
    int32 PLUGIN_API getBusCount(Vst::MediaType iType, Vst::BusDirection iDirection) override
    {
        return fComponent->getBusCount(iType, iDirection);
    }
    tresult PLUGIN_API getBusInfo(Vst::MediaType iType, Vst::BusDirection iDirection, int32 iIndex,
                                  Vst::BusInfo& oBus) override
    {
        return fComponent->getBusInfo(iType, iDirection, iIndex, oBus);
    }
    tresult PLUGIN_API getRoutingInfo(Vst::RoutingInfo& iInput, Vst::RoutingInfo& oOutput) override
    {
        return fComponent->getRoutingInfo(iInput, oOutput);
    }
    tresult PLUGIN_API activateBus(Vst::MediaType iType, Vst::BusDirection iDirection, int32 iIndex,
                                   TBool iState) override
    {
        return fComponent->activateBus(iType, iDirection, iIndex, iState);
    }
    tresult PLUGIN_API setActive(TBool iState) override { return fComponent->setActive(iState); }
    tresult PLUGIN_API setState(IBStream* iState) override { return fComponent->setState(iState); }
    tresult PLUGIN_API getState(IBStream* oState) override { return fComponent->getState(oState); }

    // ---- IAudioProcessor
    tresult PLUGIN_API setBusArrangements(Vst::SpeakerArrangement* iInputs, int32 iInputCount,
                                          Vst::SpeakerArrangement* iOutputs, int32 iOutputCount) override
    {
        return fProcessor->setBusArrangements(iInputs, iInputCount, iOutputs, iOutputCount);
    }
    tresult PLUGIN_API getBusArrangement(Vst::BusDirection iDirection, int32 iIndex,
                                         Vst::SpeakerArrangement& oArrangement) override
    {
        return fProcessor->getBusArrangement(iDirection, iIndex, oArrangement);
    }
    tresult PLUGIN_API canProcessSampleSize(int32 iSize) override { return fProcessor->canProcessSampleSize(iSize); }
    uint32 PLUGIN_API getLatencySamples() override { return fProcessor->getLatencySamples(); }
    tresult PLUGIN_API setupProcessing(Vst::ProcessSetup& iSetup) override
    {
        return fProcessor->setupProcessing(iSetup);
    }
    tresult PLUGIN_API setProcessing(TBool iState) override { return fProcessor->setProcessing(iState); }
    tresult PLUGIN_API process(Vst::ProcessData& ioData) override
    {
        if (fFilter == nullptr || ioData.inputParameterChanges == nullptr)
            return fProcessor->process(ioData);
        // The points are placed for this block under the lock JUCE takes
        // around it: a host that prepares the plug-in on another thread
        // meanwhile (Ardour's export, between its blocks) waits for both,
        // as it waits for the block. A flush without a block sets its
        // changes at once, after the points the last block still holds for
        // a batch to come: the flush came later.
        const juce::ScopedLock block(fFilter->getCallbackLock());
        if (ioData.numSamples <= 0)
            fFilter->takePendingBeforeFlush();
        Vst::IParameterChanges& changes = *ioData.inputParameterChanges;
        fPassed.clear();
        Vst::IParamValueQueue* bypass = nullptr;
        const bool splits = ioData.numSamples > 1 && cBlockPart::fits(ioData);
        const int32 count = changes.getParameterCount();
        for (int32 i = 0; i < count; ++i)
        {
            Vst::IParamValueQueue* queue = changes.getParameterData(i);
            if (queue == nullptr)
                continue;
            const Vst::ParamID id = queue->getParameterId();
            if (splits && id == fBypassId && bypass == nullptr)
            {
                bypass = queue;
                continue;
            }
            const int index = indexOf(id);
            if (index < 0)
            {
                if (!fPassed.add(queue))
                    break;
                continue;
            }
            const int32 points = queue->getPointCount();
            for (int32 p = 0; p < points; ++p)
            {
                int32 offset = 0;
                Vst::ParamValue value = 0.0;
                if (queue->getPoint(p, offset, value) != kResultTrue)
                    continue;
                if (ioData.numSamples > 0)
                    fFilter->setParameterAt(index, static_cast<float>(value),
                                            std::clamp(offset, 0, ioData.numSamples - 1));
                else
                    fFilter->setParameter(index, static_cast<float>(value));
            }
        }
        Vst::ProcessData data = ioData;
        data.inputParameterChanges = &fPassed;
        if (bypass == nullptr)
            return fProcessor->process(data);
        return processSplitAtBypass(data, *bypass);
    }
    uint32 PLUGIN_API getTailSamples() override { return fProcessor->getTailSamples(); }

    // ---- IUnitInfo
    int32 PLUGIN_API getUnitCount() override { return fUnits->getUnitCount(); }
    tresult PLUGIN_API getUnitInfo(int32 iIndex, Vst::UnitInfo& oInfo) override
    {
        return fUnits->getUnitInfo(iIndex, oInfo);
    }
    int32 PLUGIN_API getProgramListCount() override { return fUnits->getProgramListCount(); }
    tresult PLUGIN_API getProgramListInfo(int32 iIndex, Vst::ProgramListInfo& oInfo) override
    {
        return fUnits->getProgramListInfo(iIndex, oInfo);
    }
    tresult PLUGIN_API getProgramName(Vst::ProgramListID iList, int32 iIndex, Vst::String128 oName) override
    {
        return fUnits->getProgramName(iList, iIndex, oName);
    }
    tresult PLUGIN_API getProgramInfo(Vst::ProgramListID iList, int32 iIndex, Vst::CString iAttribute,
                                      Vst::String128 oValue) override
    {
        return fUnits->getProgramInfo(iList, iIndex, iAttribute, oValue);
    }
    tresult PLUGIN_API hasProgramPitchNames(Vst::ProgramListID iList, int32 iIndex) override
    {
        return fUnits->hasProgramPitchNames(iList, iIndex);
    }
    tresult PLUGIN_API getProgramPitchName(Vst::ProgramListID iList, int32 iIndex, int16 iPitch,
                                           Vst::String128 oName) override
    {
        return fUnits->getProgramPitchName(iList, iIndex, iPitch, oName);
    }
    Vst::UnitID PLUGIN_API getSelectedUnit() override { return fUnits->getSelectedUnit(); }
    tresult PLUGIN_API selectUnit(Vst::UnitID iUnit) override { return fUnits->selectUnit(iUnit); }
    tresult PLUGIN_API getUnitByBus(Vst::MediaType iType, Vst::BusDirection iDirection, int32 iBus, int32 iChannel,
                                    Vst::UnitID& oUnit) override
    {
        return fUnits->getUnitByBus(iType, iDirection, iBus, iChannel, oUnit);
    }
    tresult PLUGIN_API setUnitProgramData(int32 iList, int32 iIndex, IBStream* iData) override
    {
        return fUnits->setUnitProgramData(iList, iIndex, iData);
    }

    // ---- IConnectionPoint
    tresult PLUGIN_API connect(Vst::IConnectionPoint* iOther) override { return fConnection->connect(iOther); }
    tresult PLUGIN_API disconnect(Vst::IConnectionPoint* iOther) override { return fConnection->disconnect(iOther); }
    tresult PLUGIN_API notify(Vst::IMessage* iMessage) override { return fConnection->notify(iMessage); }

    // ---- IProcessContextRequirements
    uint32 PLUGIN_API getProcessContextRequirements() override
    {
        return fRequirements->getProcessContextRequirements();
    }

private:
    /// iData (the queues JUCE reads in fPassed) in parts split at each point
    /// of iBypass inside the block. The first part carries the other queues
    /// and the points at its start; each later part only the bypass value
    /// from its start on (the MIDI, which no product takes, goes with the
    /// first). Points out of order count where the part before ended.
    tresult processSplitAtBypass(Vst::ProcessData& iData, Vst::IParamValueQueue& iBypass)
    {
        const int32 frames = iData.numSamples;
        const int32 points = iBypass.getPointCount();
        tresult result = kResultOk;
        int32 next = 0;
        for (int32 start = 0; start < frames;)
        {
            bool changed = false;
            Vst::ParamValue value = 0.0;
            int32 end = frames;
            for (; next < points; ++next)
            {
                int32 offset = 0;
                Vst::ParamValue pointValue = 0.0;
                if (iBypass.getPoint(next, offset, pointValue) != kResultTrue)
                    continue;
                if (offset > start)
                {
                    end = std::min(offset, frames);
                    break;
                }
                changed = true;
                value = pointValue;
            }
            Vst::ProcessData part;
            fPart.make(iData, start, end, part);
            if (start > 0)
            {
                fPassed.clear();
                part.inputEvents = nullptr;
            }
            if (changed)
            {
                fPartBypass.set(fBypassId, value);
                fPassed.add(&fPartBypass);
            }
            if (fProcessor->process(part) != kResultOk)
                result = kResultFalse;
            start = end;
        }
        return result;
    }

    /// The plug-in's parameter index of a VST3 parameter id; -1 for one of
    /// JUCE's own.
    int indexOf(Vst::ParamID iId) const
    {
        const auto found = std::lower_bound(fParamIds.begin(), fParamIds.end(), std::make_pair(iId, -1));
        return found != fParamIds.end() && found->first == iId ? found->second : -1;
    }

    std::atomic<uint32> fReferences{1};
    FUnknown* fJuce;
    JuceWrapFilter* fFilter;
    cHeld<Vst::IComponent> fComponent;
    cHeld<Vst::IAudioProcessor> fProcessor;
    cHeld<Vst::IUnitInfo> fUnits;
    cHeld<Vst::IConnectionPoint> fConnection;
    cHeld<Vst::IProcessContextRequirements> fRequirements;
    bool fComplete = false;
    /// (VST3 id, parameter index), sorted by id; fixed after construction.
    std::vector<std::pair<Vst::ParamID, int>> fParamIds;
    /// JUCE's bypass parameter id for a processor without legacy parameters.
    static constexpr Vst::ParamID kJuceBypassId = 0x62797073;
    /// JUCE's bypass parameter (the host's bypass switch).
    Vst::ParamID fBypassId = UINT32_MAX;
    cPassedChanges fPassed;
    cPartBypass fPartBypass;
    cBlockPart fPart;
};

/// JUCE's factory, every call passed on, its audio component wrapped.
class cTimedFactory final : public IPluginFactory3
{
public:
    /// Takes over iJuce (one reference).
    explicit cTimedFactory(IPluginFactory* iJuce) : fJuce(iJuce)
    {
        fJuce3.take(iJuce);
        fJuce2.take(iJuce);
        PClassInfo info;
        for (int32 i = 0; i < fJuce->countClasses(); ++i)
            if (fJuce->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0)
                std::memcpy(fComponentClass, info.cid, sizeof(TUID));
    }
    ~cTimedFactory() { fJuce->release(); }
    cTimedFactory(const cTimedFactory&) = delete;
    cTimedFactory& operator=(const cTimedFactory&) = delete;

    tresult PLUGIN_API queryInterface(const TUID iId, void** oObject) override
    {
        if (FUnknownPrivate::iidEqual(iId, FUnknown::iid) || FUnknownPrivate::iidEqual(iId, IPluginFactory::iid) ||
            (FUnknownPrivate::iidEqual(iId, IPluginFactory2::iid) && fJuce2.get() != nullptr) ||
            (FUnknownPrivate::iidEqual(iId, IPluginFactory3::iid) && fJuce3.get() != nullptr))
        {
            addRef();
            *oObject = static_cast<IPluginFactory3*>(this);
            return kResultOk;
        }
        *oObject = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++fReferences; }
    uint32 PLUGIN_API release() override;

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* oInfo) override { return fJuce->getFactoryInfo(oInfo); }
    int32 PLUGIN_API countClasses() override { return fJuce->countClasses(); }
    tresult PLUGIN_API getClassInfo(int32 iIndex, PClassInfo* oInfo) override
    {
        return fJuce->getClassInfo(iIndex, oInfo);
    }
    tresult PLUGIN_API getClassInfo2(int32 iIndex, PClassInfo2* oInfo) override
    {
        return fJuce2->getClassInfo2(iIndex, oInfo);
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 iIndex, PClassInfoW* oInfo) override
    {
        return fJuce3->getClassInfoUnicode(iIndex, oInfo);
    }
    tresult PLUGIN_API setHostContext(FUnknown* iContext) override { return fJuce3->setHostContext(iContext); }

    tresult PLUGIN_API createInstance(FIDString iClassId, FIDString iInterfaceId, void** oObject) override
    {
        if (oObject == nullptr)
            return kInvalidArgument;
        *oObject = nullptr;
        if (iClassId == nullptr || std::memcmp(iClassId, fComponentClass, sizeof(TUID)) != 0)
            return fJuce->createInstance(iClassId, iInterfaceId, oObject);
        FUnknown* juce = nullptr;
        const tresult made = fJuce->createInstance(iClassId, FUnknown::iid, reinterpret_cast<void**>(&juce));
        if (made != kResultOk || juce == nullptr)
            return made != kResultOk ? made : kNoInterface;
        auto* component = new cTimedComponent(juce, lastPluginFilterMadeOnThisThread());
        if (!component->isComplete())
        {
            // Not the component this wrapper knows: JUCE's own, untouched.
            component->release();
            return fJuce->createInstance(iClassId, iInterfaceId, oObject);
        }
        TUID wanted;
        std::memcpy(wanted, iInterfaceId, sizeof(TUID));
        const tresult found = component->queryInterface(wanted, oObject);
        component->release();
        return found;
    }

private:
    std::atomic<uint32> fReferences{1};
    IPluginFactory* fJuce;
    cHeld<IPluginFactory2> fJuce2;
    cHeld<IPluginFactory3> fJuce3;
    TUID fComponentClass = {};
};

std::mutex gFactoryMutex;
cTimedFactory* gFactory = nullptr;

uint32 PLUGIN_API cTimedFactory::release()
{
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    const uint32 left = --fReferences;
    if (left == 0)
    {
        gFactory = nullptr;
        delete this;
    }
    return left;
}

} // namespace

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    if (gFactory != nullptr)
    {
        gFactory->addRef();
        return gFactory;
    }
    IPluginFactory* juce = juceGetPluginFactory();
    if (juce == nullptr)
        return nullptr;
    gFactory = new cTimedFactory(juce);
    return gFactory;
}
