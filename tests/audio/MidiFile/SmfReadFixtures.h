/*
 * Builds three tables of MIDI file bytes, each row paired with the result code and the text that a
 * read of those bytes must give. The bytes come from the helpers in SmfTestSupport.h: smf() wraps
 * track bodies in correct headers and lengths, while cat(), be() and header() spell out chunks
 * whose tags or lengths must be wrong. A caller can pass a row's bytes to readBytes() and compare
 * the result and describe() of the file with the row. The tables are split by outcome: the first
 * two expect result 0, the last expects 2 together with the fields that survive the failure.
 */
#pragma once
// Reader fixtures written by hand from the file format, with the fields each
// must read to: shared by the reader's tests and the fuzz target's seeds.
#include "SmfTestSupport.h"

#include <string>
#include <vector>

namespace SmfTest {

// One row, filled by position in the tables below, so a new field belongs at the end or every row
// has to change.
struct sReadCase
{
    // Names the case in a failure message; the rows point it at string literals, so it needs no
    // owner.
    const char* fWhat;
    Bytes fBytes;
    int32_t fResult;
    std::string fFields; // describe() of the file after reading
};

// Must match the format of describe() character for character. The time signature shows the raw
// bytes of the event, so 4/2 is four quarters: the denominator is a power of two. Rows that set
// another division, tempo or time signature spell the line out instead.
inline const std::string kDefaults = "div 96 tempo 500000 ts 4/2/24/8";

// Each row expects result 0, even where the bytes bend the rules: a data byte with no running
// status must still read as an event of status 0, not as an error.
inline std::vector<sReadCase> wellFormedCases()
{
    // Times are deltas in ticks. In the padding case the skipped text event's 0x10 and the note's
    // 0x20 give 16 + 32 = 48, and the later 0x10 and 0x60 give a padding of 16 + 96 = 112. Tempo
    // bytes are big-endian: 0F 42 40 is 1000000. Within a track the first tempo and the first
    // non-empty name stand, but a later track's tempo replaces an earlier track's.
    return {
        {"running status carries across a meta event",
         smf(96, {cat({{0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x3E, 0x40}, kEndOfTrack})}), 0,
         kDefaults + " | '' pad 0: 0 90 3C 40, 0 90 3E 40"},
        {"a real-time message leaves the running status",
         smf(96, {cat({{0x00, 0x90, 0x3C, 0x40, 0x00, 0xF8, 0x00, 0x3E, 0x40}, kEndOfTrack})}), 0,
         kDefaults + " | '' pad 0: 0 90 3C 40, 0 90 3E 40"},
        {"after F0 a bare data byte is an event of status 0",
         smf(96, {cat({{0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x02, 0x01, 0xF7, 0x00, 0x3E, 0x40}, kEndOfTrack})}), 0,
         kDefaults + " | '' pad 0: 0 90 3C 40, 0 00 3E 40"},
        {"running status does not carry into the next track",
         smf(96, {cat({{0x00, 0x90, 0x3C, 0x40}, kEndOfTrack}), cat({{0x00, 0x3E, 0x40}, kEndOfTrack})}), 0,
         kDefaults + " | '' pad 0: 0 90 3C 40 | '' pad 0: 0 00 3E 40"},
        {"a velocity-0 note-on is a note-off; the running status stays a note-on",
         smf(96, {cat({{0x00, 0x91, 0x3C, 0x00, 0x00, 0x3C, 0x40}, kEndOfTrack})}), 0,
         kDefaults + " | '' pad 0: 0 81 3C 00, 0 91 3C 40"},
        {"program and pressure messages take one data byte",
         smf(96, {cat({{0x00, 0xC1, 0x07, 0x05, 0x08, 0x01, 0xD2, 0x30, 0x00, 0xE3, 0x00, 0x40}, kEndOfTrack})}), 0,
         kDefaults + " | '' pad 0: 0 C1 07 00, 5 C1 08 00, 1 D2 30 00, 0 E3 00 40"},
        {"system common messages are skipped with their data",
         smf(96, {cat({{0x00, 0xF1, 0x11, 0x00, 0xF2, 0x01, 0x02, 0x00, 0xF3, 0x05, 0x00, 0xF6, 0x07, 0x90, 0x3C,
                         0x40},
                        kEndOfTrack})}),
         0, kDefaults + " | '' pad 0: 7 90 3C 40"},
        {"meta deltas add to the next event and to the end padding",
         smf(96, {cat({{0x10, 0xFF, 0x01, 0x01, 'x', 0x20, 0x90, 0x3C, 0x40, 0x10, 0xFF, 0x7F, 0x00, 0x60, 0xFF, 0x2F,
                         0x00}})}),
         0, kDefaults + " | '' pad 112: 48 90 3C 40"},
        {"the first tempo of a track counts",
         smf(96, {cat({{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                        kEndOfTrack})}),
         0, "div 96 tempo 1000000 ts 4/2/24/8 | '' pad 0:"},
        {"the last track's tempo and time signature win",
         smf(96, {cat({{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08},
                        kEndOfTrack}),
                   cat({{0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, 0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x0C, 0x08},
                        kEndOfTrack})}),
         0, "div 96 tempo 250000 ts 3/2/12/8 | '' pad 0: | '' pad 0:"},
        {"short tempo and time-signature events are skipped, longer ones read",
         smf(96, {cat({{0x00, 0xFF, 0x51, 0x02, 0x01, 0x02, 0x00, 0xFF, 0x58, 0x03, 0x01, 0x02, 0x03, 0x00, 0xFF, 0x58,
                         0x05, 0x05, 0x03, 0x0C, 0x10, 0x99},
                        kEndOfTrack})}),
         0, "div 96 tempo 500000 ts 5/3/12/16 | '' pad 0:"},
        {"a name keeps 127 characters",
         smf(96, {cat({name(200, 'a'), name(2, 'b'), kEndOfTrack})}), 0,
         kDefaults + " | '" + std::string(127, 'a') + "' pad 0:"},
        {"an empty name takes nothing",
         smf(96, {cat({name(0, 'a'), name(2, 'h'), name(3, 'x'), kEndOfTrack})}), 0,
         kDefaults + " | 'hh' pad 0:"},
        {"zero tracks", header(0, 0, 96), 0, kDefaults},
        {"the division is the header's 16 bits as they are", smf(0xE728, {kEndOfTrack}), 0,
         "div 59176 tempo 500000 ts 4/2/24/8 | '' pad 0:"},
    };
}

/// Data bytes at or above 0x80: each is a status that drops the unfinished
/// message and begins the next event at the same time.
inline std::vector<sReadCase> hostileDataByteCases()
{
    // The dropped message's delta is not lost. In the last case the unfinished note-on came 0x20
    // after the first note, so the end-of-track event that cuts it off leaves a padding of 32. In
    // the velocity case 0x80 also becomes the running status, so the bare 3E 40 that follows is a
    // note-off too.
    return {
        {"a note-on's data bytes FF FF are a meta event; the note-on is dropped",
         smf(96, {cat({{0x00, 0x90, 0xFF, 0xFF, 0x00, 0x60, 0x90, 0x3C, 0x40}, kEndOfTrack})}), 0,
         kDefaults + " | '' pad 0: 96 90 3C 40"},
        {"a velocity 0x80 is a note-off status at the note-on's time",
         smf(96, {cat({{0x10, 0x90, 0x3C, 0x80, 0x3C, 0x40, 0x00, 0x3E, 0x40}, kEndOfTrack})}), 0,
         kDefaults + " | '' pad 0: 16 80 3C 40, 0 80 3E 40"},
        {"a status in mid-message starts a new one",
         smf(96, {cat({{0x00, 0x90, 0x3C, 0x91, 0x3E, 0x40}, kEndOfTrack})}), 0,
         kDefaults + " | '' pad 0: 0 91 3E 40"},
        {"a program change's data byte C5 is the next program change",
         smf(96, {cat({{0x05, 0xC0, 0xC5, 0x07}, kEndOfTrack})}), 0, kDefaults + " | '' pad 0: 5 C5 07 00"},
        {"an end-of-track event in mid-message ends the track",
         smf(96, {{0x00, 0x90, 0x3C, 0x40, 0x20, 0x90, 0x3C, 0xFF, 0x2F, 0x00}}), 0,
         kDefaults + " | '' pad 32: 0 90 3C 40"},
    };
}

// Each row expects result 2, and a failed read does not empty the file: header fields and events
// read before the fault stay.
inline std::vector<sReadCase> malformedCases()
{
    // Eight bytes, two complete events, with no end-of-track event. The rows put the fault after
    // them, and kept is their text, so a change to one needs the same change in the other.
    const Bytes notes = {0x00, 0x90, 0x3C, 0x40, 0x10, 0x80, 0x3C, 0x00};
    const std::string kept = kDefaults + " | '' pad 0: 0 90 3C 40, 16 80 3C 00";
    // The first three fail in the header and leave a fresh file's division of 960, not the 96 in
    // the bytes. Notes and end-of-track event take 8 + 4 = 12 bytes, so a chunk length of 14 is
    // two too long and 10 cuts the event in half. A delta has at most four bytes of seven bits, up
    // to 268435455, which two such meta deltas exceed together. A chunk with a wrong tag still
    // leaves an empty track, but tracks that the header counts and the data lacks leave none.
    return {
        {"header length 7", cat({{'M', 'T', 'h', 'd', 0, 0, 0, 7}, be(0, 2), be(1, 2), be(96, 2), be(0, 1)}), 2,
         "div 960 tempo 500000 ts 4/2/24/8"},
        {"no header", {'M', 'T', 'r', 'k'}, 2, "div 960 tempo 500000 ts 4/2/24/8"},
        {"a header cut after its tag", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}, 2, "div 960 tempo 500000 ts 4/2/24/8"},
        {"missing MTrk", cat({header(0, 1, 96), {'M', 'T', 'r', 'x'}, be(4, 4), kEndOfTrack}), 2,
         kDefaults + " | '' pad 0:"},
        {"a chunk longer than its events", cat({header(0, 1, 96), {'M', 'T', 'r', 'k'}, be(14, 4), notes, kEndOfTrack,
                                                 {0x00, 0x00}}),
         2, kept},
        {"a chunk that ends before its end-of-track event",
         cat({header(0, 1, 96), {'M', 'T', 'r', 'k'}, be(10, 4), notes, kEndOfTrack}), 2, kept},
        {"a chunk that claims more than the data", cat({header(0, 1, 96), {'M', 'T', 'r', 'k'}, be(1000, 4), notes}),
         2, kept},
        {"a track without an end-of-track event", smf(96, {notes}), 2, kept},
        {"an end-of-track event with a data byte", smf(96, {cat({notes, {0x00, 0xFF, 0x2F, 0x01, 0x00}})}), 2, kept},
        {"an event cut by the end of the data", cat({header(0, 1, 96), {'M', 'T', 'r', 'k'}, be(12, 4), notes,
                                                     {0x00, 0x90, 0x3C}}),
         2, kept},
        {"a five-byte delta", smf(96, {cat({notes, {0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 0x3C, 0x40}, kEndOfTrack})}),
         2, kept},
        {"a system-exclusive length past the chunk", smf(96, {cat({notes, {0x00, 0xF0, 0x7F, 0x01}})}), 2, kept},
        {"a meta length past the chunk", smf(96, {cat({notes, {0x00, 0xFF, 0x01, 0x40, 0x01}})}), 2, kept},
        {"a name length past the chunk", smf(96, {cat({notes, {0x00, 0xFF, 0x03, 0x05, 'a', 'b'}})}), 2, kept},
        {"meta deltas adding up past what a delta holds",
         smf(96, {cat({notes, {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00},
                        kEndOfTrack})}),
         2, kept},
        {"fewer tracks than the header counts",
         cat({header(1, 2, 96), track(cat({notes, kEndOfTrack}))}), 2, kept},
        {"a track count the data can't hold",
         cat({header(1, 65535, 96), track(cat({notes, kEndOfTrack}))}), 2, kept},
    };
}

} // namespace SmfTest
