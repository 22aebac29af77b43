/*
 * Compares the writer's output byte for byte with tracks put together by hand. The tests cover the
 * flags that leave out or replace parts, the choice of format, running status with skipped events,
 * and the call without a sink. Within a track the order is name, tempo, time signature, events,
 * end of track, and the expected bodies depend on it.
 */
#include "SmfTestSupport.h"

#include <gtest/gtest.h>

using namespace SmfTest;

namespace {

// The three data bytes 07 A1 20 are 500000 microseconds per quarter note, the default tempo.
const Bytes kTempo = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
// Numerator 4, denominator as a power of two (2 for quarters), 24 clocks per click and 8
// thirty-seconds per quarter.
const Bytes kTimeSig = {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08};
const Bytes kNameKick = {0x00, 0xFF, 0x03, 0x04, 'K', 'i', 'c', 'k'};
const Bytes kNameSnare = {0x00, 0xFF, 0x03, 0x05, 'S', 'n', 'a', 'r', 'e'};
const Bytes kNote = {0x00, 0x99, 0x24, 0x64};

struct sFlagCase
{
    // Bits as the cases show them: 1 leaves out names, 2 the tempo, 4 the time signature, and 8
    // uses the extra name for the first track.
    int32_t fFlags;
    const char* fExtraName;
    Bytes fBody;
};

} // namespace

TEST(MidiFileWrite, FlagsLeaveOutNamesTempoAndTimeSignatureOrRenameTheFirstTrack)
{
    cMidiFile file;
    file.fDivision = 96;
    file.fTracks.push_back(makeTrack("Kick", {ev(0, 0x99, 0x24, 0x64)}));
    // Bits combine, so 6 drops both tempo and time signature. With 9 leaving out wins over
    // renaming; 8 without an extra name keeps the track's own, and an extra name without bit 8 has
    // no effect.
    const sFlagCase kCases[] = {
        {0, nullptr, cat({kNameKick, kTempo, kTimeSig, kNote, kEndOfTrack})},
        {1, "Snare", cat({kTempo, kTimeSig, kNote, kEndOfTrack})},
        {2, nullptr, cat({kNameKick, kTimeSig, kNote, kEndOfTrack})},
        {4, nullptr, cat({kNameKick, kTempo, kNote, kEndOfTrack})},
        {6, nullptr, cat({kNameKick, kNote, kEndOfTrack})},
        {8, "Snare", cat({kNameSnare, kTempo, kTimeSig, kNote, kEndOfTrack})},
        {8, nullptr, cat({kNameKick, kTempo, kTimeSig, kNote, kEndOfTrack})},
        {0, "Snare", cat({kNameKick, kTempo, kTimeSig, kNote, kEndOfTrack})},
        {9, "Snare", cat({kTempo, kTimeSig, kNote, kEndOfTrack})},
    };
    for (const sFlagCase& c : kCases)
    {
        SCOPED_TRACE(c.fFlags);
        EXPECT_EQ(writeBytes(file, c.fFlags, c.fExtraName), smf(96, {c.fBody}));
    }
}

TEST(MidiFileWrite, FormatFollowsTheTrackCountAndEveryTrackCarriesTempoAndTimeSignature)
{
    cMidiFile file;
    file.fDivision = 96;
    // Without tracks the file is just a header of format 0. One track keeps format 0, and two
    // switch to format 1.
    EXPECT_EQ(writeBytes(file), header(0, 0, 96));
    file.fTracks.push_back(makeTrack("", {ev(0, 0x99, 0x24, 0x64)}));
    EXPECT_EQ(writeBytes(file), cat({header(0, 1, 96), track(cat({kTempo, kTimeSig, kNote, kEndOfTrack}))}));
    // End padding is the delta of the end-of-track event: 96 is written as 0x60.
    file.fTracks.push_back(makeTrack("", {}, 96));
    EXPECT_EQ(writeBytes(file), cat({header(1, 2, 96), track(cat({kTempo, kTimeSig, kNote, kEndOfTrack})),
                                     track(cat({kTempo, kTimeSig, {0x60, 0xFF, 0x2F, 0x00}}))}));
    // A tempo of 0 or a numerator of 0 writes no such event.
    file.fTempo = 0;
    file.fTimeSigNumerator = 0;
    EXPECT_EQ(writeBytes(file), cat({header(1, 2, 96), track(cat({kNote, kEndOfTrack})),
                                     track({0x60, 0xFF, 0x2F, 0x00})}));
}

TEST(MidiFileWrite, EventsUseRunningStatusAndCarryDeltasOfSkippedEvents)
{
    cMidiFile file;
    file.fDivision = 96;
    file.fTracks.push_back(makeTrack("", {
                                             ev(0, 0x90, 0x3C, 0x40),
                                             ev(10, 0x90, 0x3E, 0x40),   // same status: written once
                                             ev(5, 0x00, 0x01, 0x02),    // no status: skipped, delta kept
                                             ev(5, 0xF8, 0x00, 0x00),    // system: skipped, delta kept
                                             ev(1, 0x80, 0x3C, 0x00),
                                             ev(200, 0xC1, 0x07, 0x55),  // data2 of a two-byte message unwritten
                                             ev(-7, 0xC1, 0x08),         // a negative delta is written as 0
                                             ev(0, 0xC1, 0x85),          // data byte 0x85 reads as a status: skipped
                                             ev(3, 0x00, 0x00, 0x00),    // trailing skipped delta is dropped
                                         },
                                         -5));
    // The delta 0x0B is 5 + 5 + 1, the two skipped events plus the note-off's own. 200 takes two
    // bytes, 0x81 0x48, as 1 * 128 + 72. Running status lets 0x3E and 0x08 follow without a status
    // byte, and the padding of -5 is written as 0.
    const Bytes body = {0x00, 0x90, 0x3C, 0x40, 0x0A, 0x3E, 0x40, 0x0B, 0x80, 0x3C, 0x00, 0x81, 0x48, 0xC1, 0x07,
                        0x00, 0x08, 0x00, 0xFF, 0x2F, 0x00};
    // Flags 6 leave out tempo and time signature, so the body holds just the events and the end
    // marker.
    EXPECT_EQ(writeBytes(file, 6), smf(96, {body}));
}

TEST(MidiFileWrite, WithoutASinkNothingIsWritten)
{
    const cMidiFile file;
    // A null sink is reported as 1; an empty file with a sink is a success, 0.
    EXPECT_EQ(writeMidiFile(file, nullptr), 1);
    Bytes bytes;
    cMidiParserWriteStreamMem sink(bytes);
    EXPECT_EQ(writeMidiFile(file, &sink), 0);
}
