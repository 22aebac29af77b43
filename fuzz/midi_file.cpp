// The Standard MIDI File reader over arbitrary bytes and hex text: it must
// never crash, read outside the data or allocate beyond the input's measure,
// and a file it reads with result 0 must come back from its written form (as
// bytes and as hex text) with the same fields, apart from what the writer is
// documented to change: events without a status byte are left out with their
// delta carried to the next event (clamped to a four-byte quantity) or
// dropped at the end, and a tempo or numerator of 0 writes no event, so the
// re-read file has the defaults there. Merging the tracks keeps every event
// of a mask of all channels. Every data byte read is 7-bit.
//
// Input: the first byte picks the form (even: bytes, odd: hex text of the
// rest).
#include "MidiFile/MidiFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(bool iCondition)
{
    if (!iCondition)
        __builtin_trap();
}

/// The fields the writer promises to keep, of a file read with result 0.
cMidiFile asWritten(const cMidiFile& iRead)
{
    cMidiFile out = iRead;
    if (!out.fTracks.empty() && out.fTempo == 0)
        out.fTempo = 500000;
    if (!out.fTracks.empty() && out.fTimeSigNumerator == 0)
    {
        out.fTimeSigNumerator = 4;
        out.fTimeSigDenominator = 2;
        out.fClocksPerClick = 24;
        out.fThirtySecondsPerQuarter = 8;
    }
    for (cMidiTrack& track : out.fTracks)
    {
        track.fName[cMidiTrack::kMaxNameLength] = 0;
        std::vector<PlugWrap::cMidiEvent> kept;
        int64_t pending = 0;
        for (PlugWrap::cMidiEvent event : track.fEvents)
        {
            pending += event.fTime;
            if (event.fStatus < 0x80)
                continue;
            event.fTime = static_cast<int32_t>(std::min<int64_t>(pending, kMidiMaxVarLen));
            kept.push_back(event);
            pending = 0;
        }
        track.fEvents = std::move(kept);
    }
    return out;
}

void checkSame(const cMidiFile& iA, const cMidiFile& iB)
{
    check(iA.fDivision == iB.fDivision && iA.fTempo == iB.fTempo);
    check(iA.fTimeSigNumerator == iB.fTimeSigNumerator && iA.fTimeSigDenominator == iB.fTimeSigDenominator);
    check(iA.fClocksPerClick == iB.fClocksPerClick && iA.fThirtySecondsPerQuarter == iB.fThirtySecondsPerQuarter);
    check(iA.fTracks.size() == iB.fTracks.size());
    for (size_t t = 0; t < iA.fTracks.size(); ++t)
    {
        const cMidiTrack& a = iA.fTracks[t];
        const cMidiTrack& b = iB.fTracks[t];
        check(std::strcmp(a.fName, b.fName) == 0 && a.fEndPadding == b.fEndPadding);
        check(a.fEvents.size() == b.fEvents.size());
        for (size_t i = 0; i < a.fEvents.size(); ++i)
            check(a.fEvents[i].fTime == b.fEvents[i].fTime && a.fEvents[i].fStatus == b.fEvents[i].fStatus &&
                  a.fEvents[i].fData1 == b.fEvents[i].fData1 && a.fEvents[i].fData2 == b.fEvents[i].fData2);
    }
}

void checkFile(const cMidiFile& iFile, size_t iInputBytes)
{
    // Every track needs 12 bytes of input, every event at least 2.
    check(iFile.fTracks.size() <= iInputBytes / 12 + 1);
    size_t events = 0;
    for (const cMidiTrack& track : iFile.fTracks)
    {
        check(std::memchr(track.fName, 0, sizeof(track.fName)) != nullptr);
        events += track.fEvents.size();
        // MIDI data bytes are 7-bit: a byte at or above 0x80 is a status.
        for (const PlugWrap::cMidiEvent& event : track.fEvents)
            check(event.fData1 < 0x80 && event.fData2 < 0x80);
    }
    check(events <= iInputBytes / 2 + 1);
}

void checkRoundTrip(const cMidiFile& iRead)
{
    const cMidiFile expected = asWritten(iRead);

    std::vector<uint8_t> bytes;
    cMidiParserWriteStreamMem byteSink(bytes);
    check(writeMidiFile(iRead, &byteSink) == 0);
    cMidiFile fromBytes;
    cMidiParserReadStreamMem byteSource(bytes.data(), static_cast<uint32_t>(bytes.size()));
    check(readMidiFile(fromBytes, byteSource) == kMidiReadOk);
    checkSame(fromBytes, expected);

    std::vector<char> text;
    cMidiParserWriteTextMem textSink(text);
    writeMidiFile(iRead, &textSink);
    text.push_back(0);
    cMidiFile fromText;
    cMidiParserReadTextMem textSource(text.data());
    check(readMidiFile(fromText, textSource) == kMidiReadOk);
    checkSame(fromText, expected);

    size_t events = 0;
    for (const cMidiTrack& track : iRead.fTracks)
        events += track.fEvents.size();
    cMidiFile merged = iRead;
    mergeTracks(merged, 0xFFFF, false);
    if (iRead.fTracks.size() > 1)
        check(merged.fTracks.size() == 1 && merged.fTracks[0].fEvents.size() == events);
    check(hasNoteOn(merged) == hasNoteOn(iRead));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    const bool asText = data[0] & 1;
    // Exactly the input's bytes, no slack: an over-read is caught by ASan.
    std::vector<uint8_t> exact(data + 1, data + size);
    cMidiFile file;
    int32_t result = 0;
    if (asText)
    {
        std::string text(exact.begin(), exact.end());
        text = text.substr(0, text.find('\0'));
        cMidiParserReadTextMem source(text.c_str());
        result = readMidiFile(file, source);
    }
    else
    {
        cMidiParserReadStreamMem source(exact.data(), static_cast<uint32_t>(exact.size()));
        result = readMidiFile(file, source);
    }
    check(result == kMidiReadOk || result == kMidiReadMalformed);
    checkFile(file, exact.size());
    if (result == kMidiReadOk)
        checkRoundTrip(file);
    return 0;
}
