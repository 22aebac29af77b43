// The LV2 binary's entry point: JUCE's LV2 descriptor (its lv2_descriptor,
// compiled here as juceLv2Descriptor) with the activation LV2 asks for and
// the host's parameter messages placed at their frames.
//
// A host activates an instance before it runs it, and LV2 wants every state
// that depends on the instance's history reset there. JUCE 7's LV2 client
// does nothing on activate() and prepares the processor once, when it is
// made; its VST3 client prepares it on every activation. Ardour runs a new
// LV2 instance in silence to read its latency, restores the session's values
// and only then activates it to play. The tape saturation's drive smoother
// moves only while sound flows, so a drive restored in that silence still
// stood at the default when the session's sound began and ramped from there:
// the LV2 export differed from the VST3's from its first sample. So each
// activation prepares the processor again at its rate and block size, as
// the VST3 client does, and a prepared plug starts from its values.
//
// A host sets a parameter with a patch:Set at a frame of the run. JUCE 7's
// client sets every one before the run, whatever its frame: a change at
// frame 1,023 of a 1,024-frame run sounded from frame 0. So run reads the
// host's sequence first: each patch:Set of one of the plug-in's parameters
// goes to the filter with its frame (JuceWrapFilter::setParameterAt), and
// JUCE's run gets a copy of the sequence without them (MIDI, transport and
// the rest as they came). A sequence counts its times in frames unless its
// unit says beats (atom:beatTime), whose changes count from the run's start;
// Ardour leaves the unit unwritten, and it is read only for a change whose
// frame counts. Ardour writes every property change at the last
// frame of the run it holds for (its automation, read at the run's start,
// and its controls alike), splitting its cycle at an automation point for a
// plug-in without a MIDI input: there a change is taken from the start of
// the run that carries it. A host is Ardour when it offers one of Ardour's
// own features. A sequence larger than the copy's room goes to JUCE whole,
// its changes then taken before the run, as JUCE takes them. A switch is
// declared a boolean (Lv2DescribeMain.cpp): a host sends it as one, and
// JUCE's float telling its value becomes one on the way out. Every size in
// the sequence is the host's word, and JUCE's client reads the copy by the
// same words: an event whose stated size runs past the sequence's end is
// refused with the events after it (their places follow from its size), an
// object one of whose properties runs past the object's end is refused
// alone, neither read nor copied, and either is traced.
//
// Threads: instantiate, activate and cleanup are LV2's instantiation class,
// never run at the same time as run() on the same instance; the table of
// instances has a lock of its own for instances on different threads, and
// run() finds its instance in it without the lock (each slot's key is
// atomic, and a slot's data goes only with its own instance's cleanup).
// run() allocates nothing; it places the changes and runs JUCE's run under
// the processor's callback lock, which JUCE takes around the block.
#include "PlugWrap/JUCE/JuceWrapFilter.h"
#include "LogUtils/Trace.h"
#include "TakThreads/TakThreads.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

extern "C" const LV2_Descriptor* juceLv2Descriptor(uint32_t iIndex);

namespace {

/// Where a host's features name it Ardour.
constexpr const char* kArdourFeatures = "http://ardour.org/lv2/";
/// Room for the copy of the host's sequence when the host names no
/// sequence size; a host's larger one goes to JUCE whole.
constexpr uint32_t kDefaultSequenceBytes = 65536;

/// URIDs of what run reads in a patch:Set.
struct sPatchUrids
{
    LV2_URID fSet = 0;
    LV2_URID fProperty = 0;
    LV2_URID fValue = 0;
    LV2_URID fObject = 0;
    LV2_URID fBlank = 0;
    LV2_URID fUrid = 0;
    LV2_URID fFloat = 0;
    LV2_URID fDouble = 0;
    LV2_URID fInt = 0;
    LV2_URID fLong = 0;
    LV2_URID fBool = 0;
    LV2_URID fBeatTime = 0;
};

/// One instance: the filter JUCE's instance holds and what run needs.
struct sLv2Instance
{
    JuceWrapFilter* fFilter = nullptr;
    /// The atom input's port index (after JUCE's audio ports).
    uint32_t fAtomInput = UINT32_MAX;
    /// The host's sequence, as it connected the port.
    const LV2_Atom_Sequence* fHostInput = nullptr;
    /// The atom output, where JUCE tells the host the parameters' values.
    LV2_Atom_Sequence* fOutput = nullptr;
    /// Ardour: a change counts from the start of the run that carries it.
    bool fChangesFromRunStart = false;
    sPatchUrids fUrids;
    /// (URID of a parameter's URI, its index), sorted by URID.
    std::vector<std::pair<LV2_URID, int>> fParams;
    /// By index: the parameter is a switch, declared a boolean.
    std::vector<bool> fSwitches;
    /// The sequence JUCE's run reads (8-byte aligned).
    std::vector<uint64_t> fCopy;
};

/// Which instance each of JUCE's handles is; run() finds it without a lock.
struct sLv2Instances
{
    static constexpr std::size_t kSlots = 1024;
    std::mutex fMutex; ///< instantiate and cleanup; never taken by run()
    std::array<std::atomic<LV2_Handle>, kSlots> fHandles{};
    std::array<std::unique_ptr<sLv2Instance>, kSlots> fInstances;
};

// Made on first use and never destroyed: a host may clean up its last
// instance while the library's static destructors run.
sLv2Instances& instances()
{
    static sLv2Instances* gInstances = new sLv2Instances;
    return *gInstances;
}

/// The instance of a handle; null for one the table has no room for.
sLv2Instance* instanceOf(LV2_Handle iHandle)
{
    sLv2Instances& table = instances();
    for (std::size_t i = 0; i < sLv2Instances::kSlots; ++i)
        if (table.fHandles[i].load(std::memory_order_acquire) == iHandle)
            return table.fInstances[i].get();
    return nullptr;
}

const void* featureData(const LV2_Feature* const* iFeatures, const char* iUri)
{
    for (int i = 0; iFeatures != nullptr && iFeatures[i] != nullptr; ++i)
        if (std::strcmp(iFeatures[i]->URI, iUri) == 0)
            return iFeatures[i]->data;
    return nullptr;
}

bool offersArdourFeature(const LV2_Feature* const* iFeatures)
{
    for (int i = 0; iFeatures != nullptr && iFeatures[i] != nullptr; ++i)
        if (std::strncmp(iFeatures[i]->URI, kArdourFeatures, std::strlen(kArdourFeatures)) == 0)
            return true;
    return false;
}

/// The host's sequence size option, kDefaultSequenceBytes without one.
uint32_t sequenceBytes(const LV2_Feature* const* iFeatures, LV2_URID_Map& iMap)
{
    const auto* options = static_cast<const LV2_Options_Option*>(featureData(iFeatures, LV2_OPTIONS__options));
    const LV2_URID size = iMap.map(iMap.handle, LV2_BUF_SIZE__sequenceSize);
    const LV2_URID intType = iMap.map(iMap.handle, LV2_ATOM__Int);
    for (; options != nullptr && options->key != 0; ++options)
        if (options->key == size && options->type == intType && options->value != nullptr)
            return std::max<uint32_t>(static_cast<uint32_t>(*static_cast<const int32_t*>(options->value)),
                                      kDefaultSequenceBytes);
    return kDefaultSequenceBytes;
}

std::unique_ptr<sLv2Instance> makeInstance(JuceWrapFilter& iFilter, const char* iUri,
                                           const LV2_Feature* const* iFeatures)
{
    auto* map = static_cast<LV2_URID_Map*>(const_cast<void*>(featureData(iFeatures, LV2_URID__map)));
    if (map == nullptr)
        return nullptr;
    auto self = std::make_unique<sLv2Instance>();
    self->fFilter = &iFilter;
    self->fAtomInput = static_cast<uint32_t>(iFilter.getTotalNumInputChannels() + iFilter.getTotalNumOutputChannels());
    self->fChangesFromRunStart = offersArdourFeature(iFeatures);
    auto urid = [map](const char* iText) { return map->map(map->handle, iText); };
    self->fUrids = {urid(LV2_PATCH__Set),    urid(LV2_PATCH__property), urid(LV2_PATCH__value),
                    urid(LV2_ATOM__Object),  urid(LV2_ATOM__Blank),     urid(LV2_ATOM__URID),
                    urid(LV2_ATOM__Float),   urid(LV2_ATOM__Double),    urid(LV2_ATOM__Int),
                    urid(LV2_ATOM__Long),    urid(LV2_ATOM__Bool),      urid(LV2_ATOM__beatTime)};
    // JUCE's client names a parameter <plug-in URI>:<parameter id>; the
    // description declares a parameter of two steps a boolean.
    for (int i = 0; i < iFilter.getNumParameters(); ++i)
    {
        self->fParams.emplace_back(urid((std::string(iUri) + ":" + iFilter.getParameterID(i).toStdString()).c_str()), i);
        self->fSwitches.push_back(iFilter.getParameterNumSteps(i) == 2);
    }
    std::sort(self->fParams.begin(), self->fParams.end());
    self->fCopy.assign(sequenceBytes(iFeatures, *map) / sizeof(uint64_t), 0);
    return self;
}

LV2_Handle instantiate(const LV2_Descriptor* iDescriptor, double iSampleRate, const char* iBundlePath,
                       const LV2_Feature* const* iFeatures)
{
    const LV2_Descriptor& juce = *juceLv2Descriptor(0);
    LV2_Handle handle = juce.instantiate(iDescriptor, iSampleRate, iBundlePath, iFeatures);
    JuceWrapFilter* filter = handle != nullptr ? lastPluginFilterMadeOnThisThread() : nullptr;
    if (filter != nullptr)
    {
        std::unique_ptr<sLv2Instance> self = makeInstance(*filter, iDescriptor->URI, iFeatures);
        sLv2Instances& table = instances();
        std::lock_guard<std::mutex> lock(table.fMutex);
        for (std::size_t i = 0; self && i < sLv2Instances::kSlots; ++i)
            if (table.fHandles[i].load(std::memory_order_relaxed) == nullptr)
            {
                table.fInstances[i] = std::move(self);
                table.fHandles[i].store(handle, std::memory_order_release);
            }
    }
    return handle;
}

void connectPort(LV2_Handle iHandle, uint32_t iPort, void* iData)
{
    if (sLv2Instance* self = instanceOf(iHandle); self != nullptr && iPort == self->fAtomInput)
        self->fHostInput = static_cast<const LV2_Atom_Sequence*>(iData);
    else if (self != nullptr && iPort == self->fAtomInput + 1)
        self->fOutput = static_cast<LV2_Atom_Sequence*>(iData);
    juceLv2Descriptor(0)->connect_port(iHandle, iPort, iData);
}

void activate(LV2_Handle iHandle)
{
    juceLv2Descriptor(0)->activate(iHandle);
    if (sLv2Instance* self = instanceOf(iHandle))
        self->fFilter->prepareToPlay(self->fFilter->getSampleRate(), self->fFilter->getBlockSize());
}

/// Whether the atom at iAt, its header and the body its header states,
/// ends by iEnd (its size read only once its header is known to).
bool endsBy(const LV2_Atom* iAt, const uint8_t* iEnd)
{
    const auto* at = reinterpret_cast<const uint8_t*>(iAt);
    return at <= iEnd && static_cast<std::size_t>(iEnd - at) >= sizeof(LV2_Atom) &&
           static_cast<std::size_t>(iEnd - at) - sizeof(LV2_Atom) >= iAt->size;
}

/// The values of iObject's properties iFirst and iSecond (null when
/// absent); false when a property's stated size runs past the object's.
bool objectValues(const LV2_Atom_Object& iObject, LV2_URID iFirst, const LV2_Atom*& oFirst, LV2_URID iSecond,
                  const LV2_Atom*& oSecond)
{
    oFirst = oSecond = nullptr;
    if (iObject.atom.size < sizeof(LV2_Atom_Object_Body))
        return false;
    const auto* end = reinterpret_cast<const uint8_t*>(&iObject.body) + iObject.atom.size;
    for (const LV2_Atom_Property_Body* property = lv2_atom_object_begin(&iObject.body);
         reinterpret_cast<const uint8_t*>(property) < end; property = lv2_atom_object_next(property))
    {
        // The key and context, then the value's atom.
        if (static_cast<std::size_t>(end - reinterpret_cast<const uint8_t*>(property)) < 2 * sizeof(uint32_t) ||
            !endsBy(&property->value, end))
            return false;
        if (property->key == iFirst && oFirst == nullptr)
            oFirst = &property->value;
        else if (property->key == iSecond && oSecond == nullptr)
            oSecond = &property->value;
    }
    return true;
}

/// parameterSet's answer for an object one of whose properties runs past
/// the object's end.
constexpr int kMalformedObject = -2;

/// The parameter index of a patch:Set of one of the plug-in's parameters
/// with a number or a boolean for its value (oValue, its atom oAtom);
/// kMalformedObject for an object that is not whole; -1 for any other
/// event. iEvent ends inside its sequence.
int parameterSet(const sLv2Instance& iSelf, const LV2_Atom_Event& iEvent, float& oValue, LV2_Atom*& oAtom)
{
    const sPatchUrids& u = iSelf.fUrids;
    if (iEvent.body.type != u.fObject && iEvent.body.type != u.fBlank)
        return -1;
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&iEvent.body);
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    if (!objectValues(*object, u.fProperty, property, u.fValue, value))
        return kMalformedObject;
    if (object->body.otype != u.fSet)
        return -1;
    if (property == nullptr || value == nullptr || property->type != u.fUrid || property->size < sizeof(LV2_URID))
        return -1;
    const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
    const auto found = std::lower_bound(iSelf.fParams.begin(), iSelf.fParams.end(), std::make_pair(key, -1));
    if (found == iSelf.fParams.end() || found->first != key)
        return -1;
    if (value->type == u.fFloat && value->size >= sizeof(float))
        oValue = reinterpret_cast<const LV2_Atom_Float*>(value)->body;
    else if (value->type == u.fDouble && value->size >= sizeof(double))
        oValue = static_cast<float>(reinterpret_cast<const LV2_Atom_Double*>(value)->body);
    else if (value->type == u.fInt && value->size >= sizeof(int32_t))
        oValue = static_cast<float>(reinterpret_cast<const LV2_Atom_Int*>(value)->body);
    else if (value->type == u.fLong && value->size >= sizeof(int64_t))
        oValue = static_cast<float>(reinterpret_cast<const LV2_Atom_Long*>(value)->body);
    else if (value->type == u.fBool && value->size >= sizeof(int32_t))
        oValue = reinterpret_cast<const LV2_Atom_Bool*>(value)->body != 0 ? 1.0f : 0.0f;
    else
        return -1;
    oAtom = const_cast<LV2_Atom*>(value);
    return found->second;
}

/// The frame of iEvent in iSequence. A sequence run() reads counts frames
/// unless its unit says beats (atom:beatTime), which have no frame before
/// the block's tempo is known: such a change counts from the run's start.
/// The unit is read only here, where a change needs its frame: Ardour
/// leaves it unset, and its changes are taken from the run's start anyway.
int64_t frameOf(const sLv2Instance& iSelf, const LV2_Atom_Sequence& iSequence, const LV2_Atom_Event& iEvent)
{
    return iSequence.body.unit == iSelf.fUrids.fBeatTime ? 0 : iEvent.time.frames;
}

/// Traces "LV2 run: <iWhy>" as the audio thread may: never blocking.
void traceRefused(const char* iWhy)
{
    if (!isTraceEnabled())
        return;
    TakThreads::AudioThreadScope audioThread;
    tracePrintf("LV2 run: %s", iWhy);
}

/// Hands the host's parameter changes to the filter and copies the rest of
/// the sequence for JUCE; false (nothing handed, nothing copied) when the
/// sequence is larger than the copy's room.
bool takeParameterChanges(sLv2Instance& ioSelf, uint32_t iFrames)
{
    const LV2_Atom_Sequence& host = *ioSelf.fHostInput;
    const std::size_t room = ioSelf.fCopy.size() * sizeof(uint64_t);
    if (sizeof(LV2_Atom) + host.atom.size > room)
        return false;
    auto* copy = reinterpret_cast<LV2_Atom_Sequence*>(ioSelf.fCopy.data());
    copy->atom = host.atom;
    copy->atom.size = sizeof(LV2_Atom_Sequence_Body);
    // One too short for its own header holds no event.
    if (host.atom.size < sizeof(LV2_Atom_Sequence_Body))
    {
        copy->body = {};
        return true;
    }
    copy->body = host.body;
    auto* end = reinterpret_cast<uint8_t*>(&copy->body) + copy->atom.size;
    const auto* hostEnd = reinterpret_cast<const uint8_t*>(&host.body) + host.atom.size;
    LV2_ATOM_SEQUENCE_FOREACH(&host, event)
    {
        if (static_cast<std::size_t>(hostEnd - reinterpret_cast<const uint8_t*>(event)) < sizeof(event->time) ||
            !endsBy(&event->body, hostEnd))
        {
            traceRefused("an event runs past the end of the host's sequence; it and the events after it are ignored");
            break;
        }
        float value = 0.0f;
        LV2_Atom* atom = nullptr;
        const int index = parameterSet(ioSelf, *event, value, atom);
        if (index == kMalformedObject)
        {
            traceRefused("a property runs past the end of its object; the event is ignored");
            continue;
        }
        if (index < 0)
        {
            const uint32_t bytes = lv2_atom_pad_size(static_cast<uint32_t>(sizeof(LV2_Atom_Event)) + event->body.size);
            std::memcpy(end, event, sizeof(LV2_Atom_Event) + event->body.size);
            end += bytes;
            copy->atom.size += bytes;
            continue;
        }
        const int64_t frame = ioSelf.fChangesFromRunStart ? 0 : frameOf(ioSelf, host, *event);
        ioSelf.fFilter->setParameterAt(index, value,
                                       static_cast<int>(std::clamp<int64_t>(frame, 0, std::max<int64_t>(iFrames, 1) - 1)));
    }
    return true;
}

/// JUCE tells a switch's value as a float; the description declares it a
/// boolean, which the value becomes (the same size, in place).
void tellSwitchesAsBooleans(const sLv2Instance& iSelf)
{
    if (iSelf.fOutput == nullptr)
        return;
    LV2_ATOM_SEQUENCE_FOREACH(iSelf.fOutput, event)
    {
        float value = 0.0f;
        LV2_Atom* atom = nullptr;
        const int index = parameterSet(iSelf, *event, value, atom);
        if (index < 0 || !iSelf.fSwitches[static_cast<std::size_t>(index)] || atom->type != iSelf.fUrids.fFloat)
            continue;
        auto* flag = reinterpret_cast<LV2_Atom_Bool*>(atom);
        flag->atom.type = iSelf.fUrids.fBool;
        flag->body = value >= 0.5f ? 1 : 0;
    }
}

void run(LV2_Handle iHandle, uint32_t iFrames)
{
    const LV2_Descriptor& juce = *juceLv2Descriptor(0);
    sLv2Instance* self = instanceOf(iHandle);
    if (self == nullptr || self->fHostInput == nullptr)
    {
        juce.run(iHandle, iFrames);
        return;
    }
    // Under the lock JUCE takes around the block: a prepare on another
    // thread (the one that follows a state load, at idle) never meets the
    // changes being placed.
    const juce::ScopedLock block(self->fFilter->getCallbackLock());
    const bool copied = takeParameterChanges(*self, iFrames);
    juce.connect_port(iHandle, self->fAtomInput,
                      copied ? static_cast<void*>(self->fCopy.data())
                             : const_cast<void*>(static_cast<const void*>(self->fHostInput)));
    juce.run(iHandle, iFrames);
    tellSwitchesAsBooleans(*self);
}

void cleanup(LV2_Handle iHandle)
{
    {
        sLv2Instances& table = instances();
        std::lock_guard<std::mutex> lock(table.fMutex);
        for (std::size_t i = 0; i < sLv2Instances::kSlots; ++i)
            if (table.fHandles[i].load(std::memory_order_relaxed) == iHandle)
            {
                table.fHandles[i].store(nullptr, std::memory_order_release);
                table.fInstances[i].reset();
            }
    }
    juceLv2Descriptor(0)->cleanup(iHandle);
}

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t iIndex)
{
    const LV2_Descriptor* juce = juceLv2Descriptor(iIndex);
    if (juce == nullptr || iIndex != 0)
        return juce;
    static const LV2_Descriptor gDescriptor = {juce->URI, instantiate, connectPort, activate,
                                               run,       juce->deactivate, cleanup,     juce->extension_data};
    return &gDescriptor;
}
