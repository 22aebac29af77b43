// A host's LV2 event sequence of arbitrary bytes read by the LV2 binary's
// own run code (Formats/Lv2Entry.cpp, compiled into this target) against the
// booted demo instance: whatever the sizes the sequence states, nothing is
// read outside it; the copy handed on to JUCE is a sequence whose every
// event ends inside it and none of which is a patch:Set of one of the
// plug-in's parameters (those went to the processor); and the run that
// follows, with whatever values and frames the changes named, plays finite
// samples of sane size.
//
// An input is two bytes of the run's length in frames (little-endian, 1 to
// kMaxBlock), then the sequence's body (its unit and pad, then the events);
// the sequence's header states exactly the bytes that follow, and they are
// all the buffer holds, so ASan sees any read past its end. The host's URID
// map numbers kUris from 1 in their order, then the demo product's host
// parameters in theirs (Shaper_Attack is 17, BypassSwitch 27), so a fuzzer
// finds the types and keys among small numbers; the seeds use the same.
#include "BootedDemo.h"
#include "LogUtils/AudioThreadTrace.h"

// The run code itself, file-local functions and all; its calls into JUCE's
// LV2 client are never made here.
#include "../platform/PlugWrap/Formats/Lv2Entry.cpp"

#include <lv2/midi/midi.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" const LV2_Descriptor* juceLv2Descriptor(uint32_t)
{
    return nullptr;
}

namespace {

constexpr int kMaxBlock = 512;
constexpr int kRate = 48000;

/// Mapped first, in this order, from URID 1.
constexpr const char* kUris[] = {LV2_ATOM__Sequence, LV2_ATOM__Object,   LV2_ATOM__Blank,   LV2_PATCH__Set,
                                 LV2_PATCH__property, LV2_PATCH__value,  LV2_ATOM__URID,    LV2_ATOM__Float,
                                 LV2_ATOM__Double,    LV2_ATOM__Int,     LV2_ATOM__Long,    LV2_ATOM__Bool,
                                 LV2_ATOM__frameTime, LV2_ATOM__Chunk,   LV2_MIDI__MidiEvent, LV2_BUF_SIZE__sequenceSize};

struct sFuzzUridMap
{
    std::vector<std::string> fUris{std::begin(kUris), std::end(kUris)};

    static LV2_URID map(LV2_URID_Map_Handle iHandle, const char* iUri)
    {
        auto& self = *static_cast<sFuzzUridMap*>(iHandle);
        for (std::size_t i = 0; i < self.fUris.size(); ++i)
            if (self.fUris[i] == iUri)
                return static_cast<LV2_URID>(i + 1);
        self.fUris.emplace_back(iUri);
        return static_cast<LV2_URID>(self.fUris.size());
    }
};

/// The copy handed on: every event inside it, none of them ours.
void checkCopy(const sLv2Instance& iSelf)
{
    const auto* copy = reinterpret_cast<const LV2_Atom_Sequence*>(iSelf.fCopy.data());
    if (sizeof(LV2_Atom) + copy->atom.size > iSelf.fCopy.size() * sizeof(uint64_t) ||
        copy->atom.size < sizeof(LV2_Atom_Sequence_Body))
        __builtin_trap();
    const auto* end = reinterpret_cast<const uint8_t*>(&copy->body) + copy->atom.size;
    LV2_ATOM_SEQUENCE_FOREACH(copy, event)
    {
        const auto* body = reinterpret_cast<const uint8_t*>(&event->body);
        if (end - body < static_cast<std::ptrdiff_t>(sizeof(LV2_Atom)) ||
            static_cast<std::size_t>(end - body) - sizeof(LV2_Atom) < event->body.size)
            __builtin_trap();
        float value = 0.0f;
        LV2_Atom* atom = nullptr;
        if (parameterSet(iSelf, *event, value, atom) >= 0)
            __builtin_trap();
    }
}

class cLv2Runs
{
public:
    cLv2Runs()
    {
        JuceWrapFilter* filter = lastPluginFilterMadeOnThisThread();
        const LV2_Feature mapFeature{LV2_URID__map, &fMap};
        const LV2_Feature* features[] = {&mapFeature, nullptr};
        fSelf = filter != nullptr ? makeInstance(*filter, "urn:fuzz", features) : nullptr;
        if (fSelf == nullptr)
            std::abort();
        fDemo.host().prepare(static_cast<double>(kRate), kMaxBlock);
    }

    void run(const uint8_t* iData, size_t iSize)
    {
        if (iSize < 2)
            return;
        const int frames = 1 + (iData[0] | iData[1] << 8) % kMaxBlock;
        const uint32_t bodyBytes = static_cast<uint32_t>(iSize - 2);
        // Exactly the sequence's stated bytes (new[] aligns them for its atoms).
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[sizeof(LV2_Atom) + bodyBytes]);
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(buffer.get());
        sequence->atom.size = bodyBytes;
        sequence->atom.type = 1;
        if (bodyBytes > 0)
            std::memcpy(buffer.get() + sizeof(LV2_Atom), iData + 2, bodyBytes);
        fSelf->fHostInput = sequence;
        {
            const juce::ScopedLock block(fSelf->fFilter->getCallbackLock());
            if (takeParameterChanges(*fSelf, static_cast<uint32_t>(frames)))
            {
                checkCopy(*fSelf);
                // As JUCE's output: a switch's float told as a boolean.
                fSelf->fOutput = reinterpret_cast<LV2_Atom_Sequence*>(fSelf->fCopy.data());
                tellSwitchesAsBooleans(*fSelf);
                fSelf->fOutput = nullptr;
            }
        }
        fSelf->fHostInput = nullptr;
        playAndCheck(frames);
    }

private:
    void playAndCheck(int iFrames)
    {
        juce::AudioBuffer<float> audio(2, iFrames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < iFrames; ++i)
                audio.setSample(c, i, static_cast<float>(0.8 * std::sin(0.0575 * double(fFrame + i) + c)));
        fFrame += iFrames;
        fDemo.processAndCheck(audio);
        // The audio thread's trace lines wait for the instance's idle.
        flushAudioThreadTrace();
    }

    // Booted first and gone last: the LV2 instance stands over its filter.
    FuzzDemo::cBootedDemo fDemo;
    sFuzzUridMap fUris;
    LV2_URID_Map fMap{&fUris, &sFuzzUridMap::map};
    std::unique_ptr<sLv2Instance> fSelf;
    int64_t fFrame = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    static cLv2Runs runs;
    runs.run(data, size);
    return 0;
}
