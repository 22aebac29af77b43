#pragma once
// Hand-made Standard MIDI File bytes for the reader's tests and the fuzz
// seeds: chunks are spelt out byte by byte from the format, only the chunk
// lengths are counted here, so the fixtures never come from our writer.
#include "MidiFile/MidiFile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace SmfTest {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> iParts)
{
    Bytes out;
    for (const Bytes& part : iParts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes be(uint32_t iValue, int iCount)
{
    Bytes out;
    for (int i = iCount - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(iValue >> (8 * i)));
    return out;
}

/// "MThd", length 6, format, track count, division.
inline Bytes header(uint16_t iFormat, uint16_t iTracks, uint16_t iDivision)
{
    return cat({{'M', 'T', 'h', 'd', 0, 0, 0, 6}, be(iFormat, 2), be(iTracks, 2), be(iDivision, 2)});
}

/// "MTrk", the body's length, the body.
inline Bytes track(const Bytes& iBody)
{
    return cat({{'M', 'T', 'r', 'k'}, be(static_cast<uint32_t>(iBody.size()), 4), iBody});
}

/// A whole file of the given track bodies (format 1 from two tracks on).
inline Bytes smf(uint16_t iDivision, std::initializer_list<Bytes> iBodies)
{
    Bytes out = header(iBodies.size() > 1 ? 1 : 0, static_cast<uint16_t>(iBodies.size()), iDivision);
    for (const Bytes& body : iBodies)
    {
        const Bytes chunk = track(body);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

/// A track-name meta event of iLength letters 'T' (or the given letter).
inline Bytes name(size_t iLength, char iChar = 'T')
{
    Bytes out{0x00, 0xFF, 0x03};
    if (iLength >= 128)
        out.push_back(static_cast<uint8_t>(0x80 | (iLength >> 7)));
    out.push_back(static_cast<uint8_t>(iLength & 0x7F));
    out.insert(out.end(), iLength, static_cast<uint8_t>(iChar));
    return out;
}

const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

inline std::string toHex(const Bytes& iBytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const uint8_t byte : iBytes)
    {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0xF]);
    }
    return out;
}

inline PlugWrap::cMidiEvent ev(int32_t iDelta, uint8_t iStatus, uint8_t iData1, uint8_t iData2 = 0)
{
    PlugWrap::cMidiEvent event;
    event.fTime = iDelta;
    event.fStatus = iStatus;
    event.fData1 = iData1;
    event.fData2 = iData2;
    return event;
}

inline cMidiTrack makeTrack(const char* iName, std::vector<PlugWrap::cMidiEvent> iEvents, int32_t iEndPadding = 0)
{
    cMidiTrack track;
    track.setName(iName);
    track.fEvents = std::move(iEvents);
    track.fEndPadding = iEndPadding;
    return track;
}

/// The file's fields as one line, to compare whole files in tables:
/// "div 96 tempo 500000 ts 4/2/24/8 | 'name' pad 0: 0 90 3C 40, 5 C1 07 00".
inline std::string describe(const cMidiFile& iFile)
{
    char text[96];
    std::snprintf(text, sizeof(text), "div %d tempo %d ts %d/%d/%d/%d", iFile.fDivision, iFile.fTempo,
                  iFile.fTimeSigNumerator, iFile.fTimeSigDenominator, iFile.fClocksPerClick,
                  iFile.fThirtySecondsPerQuarter);
    std::string out = text;
    for (const cMidiTrack& track : iFile.fTracks)
    {
        out += " | '" + std::string(track.fName, strnlen(track.fName, sizeof(track.fName))) + "'";
        std::snprintf(text, sizeof(text), " pad %d:", track.fEndPadding);
        out += text;
        for (size_t i = 0; i < track.fEvents.size(); ++i)
        {
            const PlugWrap::cMidiEvent& e = track.fEvents[i];
            std::snprintf(text, sizeof(text), "%s %d %02X %02X %02X", i ? "," : "", e.fTime, e.fStatus, e.fData1,
                          e.fData2);
            out += text;
        }
    }
    return out;
}

/// Reads bytes into a fresh file; the result goes to oResult.
inline cMidiFile readBytes(const Bytes& iBytes, int32_t& oResult)
{
    cMidiFile file;
    cMidiParserReadStreamMem source(iBytes.data(), static_cast<uint32_t>(iBytes.size()));
    oResult = readMidiFile(file, source);
    return file;
}

inline Bytes writeBytes(const cMidiFile& iFile, int32_t iFlags = 0, const char* iName = nullptr)
{
    Bytes out;
    cMidiParserWriteStreamMem sink(out);
    writeMidiFile(iFile, &sink, iFlags, iName);
    return out;
}

} // namespace SmfTest
