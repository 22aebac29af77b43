#pragma once
// The Standard MIDI File in memory: tempo, time signature, tick division and
// tracks of channel events, read from and written to the byte streams of
// MidiStreams.h. One format serves ".mid" resources, script strings and the
// beat database's hex text.
//
// Message thread only (script functions, the beat library); nothing here runs
// on the audio thread. A cMidiFile owns its tracks; streams are the caller's.
//
// MIDI files are outside input. Reading never throws and never reads outside
// the data: every read is checked against the chunk and the data, and a
// malformed file gives result 2 with what was read so far kept. Allocation is
// bounded by the input's size.
#include <cstdint>
#include <string>
#include <vector>

#include "MidiFile/MidiStreams.h"
#include "Model/MidiEvent.h"

/// One track: channel events whose times are deltas (ticks since the previous
/// stored event of the track; the first since the track's start).
struct cMidiTrack
{
    static constexpr int kMaxNameLength = 127;
    /// NUL-terminated, at most 127 characters; empty when the track has none.
    char fName[kMaxNameLength + 1] = {};
    /// Ticks from the last stored event to the end of the track.
    int32_t fEndPadding = 0;
    /// Channel messages (status 0x80..0xEF) in order; data2 is 0 for two-byte
    /// messages, the pad byte carries nothing.
    std::vector<PlugWrap::cMidiEvent> fEvents;

    /// Copies at most 127 characters of iName (null clears).
    void setName(const char* iName);
};

/// Where the resource constructor gets a file's bytes. The framework supplies
/// one over its resource service; tests supply their own.
class iMidiResourceSource
{
public:
    virtual ~iMidiResourceSource() = default;
    /// oBytes becomes exactly the resource's bytes. A missing resource throws
    /// the resource system's exception, which passes to the caller.
    virtual void getRawResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                std::vector<char>& oBytes) = 0;
};

/// A Standard MIDI File. Every owner starts from the defaults below.
class cMidiFile
{
public:
    cMidiFile() = default;
    /// Reads the resource's bytes (when there are any) with readMidiFile and,
    /// when that succeeds with several tracks, merges them (mask 0xFFFF,
    /// duplicates kept). A malformed file keeps what was read and is traced
    /// with the resource's name; a missing one throws (iMidiResourceSource).
    cMidiFile(iMidiResourceSource& iResources, const std::string& iDomain, const std::string& iPath, bool iFlat);
    virtual ~cMidiFile() = default;
    cMidiFile(const cMidiFile&) = default;
    cMidiFile& operator=(const cMidiFile&) = default;

    /// Ticks per quarter note, the 16-bit header value (SMPTE not interpreted).
    int32_t fDivision = 960;
    /// Microseconds per quarter note (24 bits in files).
    int32_t fTempo = 500000;
    /// Beats per bar.
    int32_t fTimeSigNumerator = 4;
    /// Power of two of the beat unit (2 = quarter).
    int32_t fTimeSigDenominator = 2;
    int32_t fClocksPerClick = 24;
    int32_t fThirtySecondsPerQuarter = 8;
    std::vector<cMidiTrack> fTracks;
};

/// readMidiFile's results.
enum eMidiReadResult : int32_t
{
    kMidiReadOk = 0,
    kMidiReadMalformed = 2,
};

/// writeMidiFile's flags.
enum eMidiWriteFlags : int32_t
{
    kMidiWriteNoTrackNames = 1,
    kMidiWriteNoTempo = 2,
    kMidiWriteNoTimeSignature = 4,
    /// The first track's name is the extra name argument, when one is given.
    kMidiWriteFirstTrackName = 8,
};

/// The most a variable-length quantity of four bytes holds; longer ones are
/// malformed, and the writer clamps to it.
constexpr uint32_t kMidiMaxVarLen = 0x0FFFFFFF;

/// Reads a variable-length quantity of at most four bytes, none at or past
/// iLimit. False (oValue unspecified) when it is longer or runs past the limit.
bool readMidiVarLen(iMidiParserReadStream& ioSource, uint32_t iLimit, uint32_t& oValue);
/// Writes iValue as a variable-length quantity, clamped to 0..kMidiMaxVarLen
/// (negative values, which only scripts supply, are written as 0).
void writeMidiVarLen(iMidiParserWriteStream& ioSink, int64_t iValue);

/// Reads a file into ioFile (meant to be fresh: its tracks are replaced).
/// kMidiReadOk, or kMidiReadMalformed for a wrong header, a missing "MTrk", a
/// track or quantity running past its chunk or the data, or an end-of-track
/// event that is not the last thing in its chunk; tracks and events read
/// before the failure stay. A bad header leaves the file untouched.
int32_t readMidiFile(cMidiFile& ioFile, iMidiParserReadStream& ioSource);
/// Reads one track's events up to its end-of-track event, reading nothing at
/// or past iEnd. True when the end-of-track event was read before iEnd. Tempo
/// and time signature go to ioFile (the first of each in this track counts).
/// Every data byte read is 7-bit: a byte at or above 0x80 where a data byte
/// belongs drops the unfinished message and is read as the next event's
/// status, at the same time (its delta carries on).
bool readMidiTrack(cMidiFile& ioFile, cMidiTrack& ioTrack, iMidiParserReadStream& ioSource, uint32_t iEnd);
/// Writes the file (eMidiWriteFlags). 1 without a sink (nothing written), else 0.
/// Events without a channel status, or whose data bytes are not 7-bit
/// (PlugWrap::hasMidiDataBytes), are left out; their deltas carry on.
int32_t writeMidiFile(const cMidiFile& iFile, iMidiParserWriteStream* ioSink, int32_t iFlags = 0,
                      const char* iFirstTrackName = nullptr);
/// Merges every track into one in time order (track order first at equal
/// times), keeping events whose channel bit is set in iChannelMask and, when
/// asked, dropping repeats of the last kept event at the same time. The merged
/// track takes the first track's name. Nothing happens with at most one track.
void mergeTracks(cMidiFile& ioFile, uint16_t iChannelMask, bool iDropDuplicates);
/// Appends a copy of every track of iOther that holds at least one event.
void appendTracks(cMidiFile& ioFile, const cMidiFile& iOther);
/// True when any event of any track is a note-on (0x90..0x9F).
bool hasNoteOn(const cMidiFile& iFile);
