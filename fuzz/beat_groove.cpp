// The beat analysis and the offline groove transform over arbitrary Standard
// MIDI File bytes and parameters: they must never crash, spin or grow without
// bound. The analysis keeps its measures in their ranges; the transform gives
// a list in time order of at most kMaxSequencerEvents events, all with 7-bit
// data bytes.
//
// Input: byte 0 the time-signature numerator, byte 1 the denominator (both
// signed), bytes 2..51 one parameter each (a byte below 232 is a value from
// -1 to about 6 in steps of 1/32; the rest pick values at the edges: 0, 1,
// NaN, infinities, huge, negative, 16, a full mask), the remaining bytes the
// file.
#include "BeatLibrary/BeatAnalysis.h"
#include "PevrelMIDIUtils/GrooveTransform.h"
#include "PevrelMIDIUtils/MidiDataForms.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

void check(bool iCondition)
{
    if (!iCondition)
        __builtin_trap();
}

float parameter(uint8_t iByte)
{
    static const float kEdges[] = {0.0f, 1.0f, std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                   1e30f, -1e30f, 16.0f, 65535.0f, 0.5f, -0.5f, 1e-30f, 2.0f, 0.25f, 0.75f, 30.0f,
                                   -1.0f, 1e9f, 7.0f, 12.0f, 19.0f, 0.9999f, 0.0001f, 4.0f};
    if (iByte < 232)
        return static_cast<float>(iByte) / 32.0f - 1.0f;
    return kEdges[iByte - 232];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 52 || size > 65536)
        return 0;
    const int32_t numerator = static_cast<int8_t>(data[0]);
    const int32_t denominator = static_cast<int8_t>(data[1]);
    tGrooveParams params{};
    for (int i = 0; i < kGrooveParamCount; ++i)
        params[static_cast<size_t>(i)] = parameter(data[2 + i]);
    params[kGrooveEnable] = 1.0f;

    cMidiFile file;
    cMidiParserReadStreamMem source(data + 52, static_cast<uint32_t>(size - 52));
    readMidiFile(file, source);

    const cBeatAnalysis analysis = analyzeMidiBeat(file, 16, 2);
    check(analysis.fComplexity >= 0.0f && analysis.fComplexity <= 1.0f);
    check(analysis.fIntensity >= 0.0f && analysis.fIntensity <= 1.0f);
    check(analysis.fHiHatType >= 0 && analysis.fHiHatType <= 2);
    check(analysis.fSnareType >= 0 && analysis.fSnareType <= 1);
    for (const tBeatGridRow& row : analysis.fGrid)
        check((gridPatternCode(row) & ~0xFFFFFF) == 0);

    cKWSequencerData sequence;
    toSequencerData(file, sequence);
    std::vector<PlugWrap::cMidiEvent> events(sequence.fEvents.begin(), sequence.fEvents.begin() + sequence.fEventCount);
    float length = static_cast<float>(sequence.fLength);
    FilterAndUpdate(length, events, params, numerator, denominator);
    check(events.size() <= kMaxSequencerEvents);
    for (size_t i = 1; i < events.size(); ++i)
        check(events[i - 1].fTime <= events[i].fTime);
    for (const PlugWrap::cMidiEvent& event : events)
        check(PlugWrap::hasMidiDataBytes(event));
    return 0;
}
