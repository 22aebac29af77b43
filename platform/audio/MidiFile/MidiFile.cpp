/*
 * Turns Standard MIDI File bytes into a cMidiFile and back, and joins or inspects its tracks.
 * Reading goes from readMidiFile through readMidiTrack to readTrackEvent, which hands channel
 * messages and meta events to their own helpers; an sTrackReadState carries delta time and running
 * status from one event to the next. Writing builds each track's body in memory first, because its
 * length stands ahead of it in the output. Both directions keep the time of events they leave out
 * by adding it to the next event they keep. The resource constructor merges several tracks into
 * one, but only after a successful read.
 */
#include "MidiFile/MidiFile.h"

#include "LogUtils/Trace.h"

#include <algorithm>
#include <cstring>

namespace {

/// The fewest bytes a track chunk takes: "MTrk", its length, 00 FF 2F 00.
constexpr uint32_t kMinTrackChunkBytes = 12;

/// Reads iCount bytes big-endian when they all lie before iLimit.
bool readBigEndian(iMidiParserReadStream& ioSource, uint32_t iLimit, int iCount, uint32_t& oValue)
{
    // The position is compared first because the subtraction is unsigned: past iLimit it would
    // wrap to a huge count and let the read through.
    if (ioSource.getPosition() > iLimit || iLimit - ioSource.getPosition() < static_cast<uint32_t>(iCount))
        return false;
    oValue = 0;
    for (int i = 0; i < iCount; ++i)
        oValue = (oValue << 8) | ioSource.readByte();
    return true;
}

/// Skips iCount bytes when they all lie before iLimit.
bool skipBytes(iMidiParserReadStream& ioSource, uint32_t iLimit, uint32_t iCount)
{
    if (ioSource.getPosition() > iLimit || iLimit - ioSource.getPosition() < iCount)
        return false;
    for (uint32_t i = 0; i < iCount; ++i)
        ioSource.readByte();
    return true;
}

// Reads a single byte, refusing at iLimit. The streams give 0 at their end, so without this check
// a cut-off file would look like one full of zeros.
bool readOne(iMidiParserReadStream& ioSource, uint32_t iLimit, uint8_t& oByte)
{
    if (ioSource.getPosition() >= iLimit)
        return false;
    oByte = ioSource.readByte();
    return true;
}

/// What one track read keeps between events.
struct sTrackReadState
{
    // Ticks since the last stored event. Meta events, system messages and dropped messages add to
    // it, and only storing a channel message sets it back to 0.
    uint32_t fDelta = 0;
    uint8_t fRunningStatus = 0;
    /// A status byte stood where a data byte belonged: it begins the next
    /// event, which has no delta of its own.
    bool fInterrupted = false;
    // The three flags make the first usable name, tempo and time signature count within a track.
    // They start afresh with each track, so a tempo in a later track still replaces the file's.
    bool fNameTaken = false;
    bool fTempoTaken = false;
    bool fTimeSigTaken = false;
};

bool readMetaEvent(cMidiFile& ioFile, cMidiTrack& ioTrack, iMidiParserReadStream& ioSource, uint32_t iEnd,
                   sTrackReadState& ioState, bool& oEndOfTrack)
{
    uint8_t type = 0;
    uint32_t length = 0;
    if (!readOne(ioSource, iEnd, type) || !readMidiVarLen(ioSource, iEnd, length))
        return false;
    // Every meta event's data must lie inside the chunk, taken or not.
    if (iEnd - ioSource.getPosition() < length && type != 0x2F)
        return false;
    switch (type)
    {
    case 0x03:
        if (!ioState.fNameTaken && length != 0)
        {
            // A 200-byte name keeps its first 127 bytes and the other 73 are skipped, so the
            // stream still ends up right behind the event.
            const uint32_t kept = std::min<uint32_t>(length, cMidiTrack::kMaxNameLength);
            for (uint32_t i = 0; i < kept; ++i)
                ioTrack.fName[i] = static_cast<char>(ioSource.readByte());
            ioTrack.fName[kept] = 0;
            ioState.fNameTaken = true;
            return skipBytes(ioSource, iEnd, length - kept);
        }
        break;
    case 0x2F:
        // The data bytes of an end-of-track event (there should be none) are
        // not consumed: the caller's end check finds any that are there.
        ioTrack.fEndPadding = static_cast<int32_t>(ioState.fDelta);
        // Tells the loop in readMidiTrack to stop; it is the only way a track read succeeds.
        oEndOfTrack = true;
        return true;
    case 0x51:
        // Tempo data is three bytes, big-endian: 07 A1 20 gives 500000. The length was checked
        // above, so the read can't fail here, and surplus bytes are skipped.
        if (!ioState.fTempoTaken && length >= 3)
        {
            uint32_t tempo = 0;
            readBigEndian(ioSource, iEnd, 3, tempo);
            ioFile.fTempo = static_cast<int32_t>(tempo);
            ioState.fTempoTaken = true;
            return skipBytes(ioSource, iEnd, length - 3);
        }
        break;
    case 0x58:
        if (!ioState.fTimeSigTaken && length >= 4)
        {
            ioFile.fTimeSigNumerator = ioSource.readByte();
            ioFile.fTimeSigDenominator = ioSource.readByte();
            ioFile.fClocksPerClick = ioSource.readByte();
            ioFile.fThirtySecondsPerQuarter = ioSource.readByte();
            ioState.fTimeSigTaken = true;
            return skipBytes(ioSource, iEnd, length - 4);
        }
        break;
    default:
        break;
    }
    // Reached by events of other types, by repeats of one already taken and by ones too short to
    // use. Their data is passed over so that the next delta is read from the right place.
    return skipBytes(ioSource, iEnd, length);
}

/// Reads a channel message's data bytes. A byte with its top bit set among
/// them is a status, as on a MIDI line: the message is dropped, its delta
/// carries on, and that byte begins the next event.
bool readChannelMessage(cMidiTrack& ioTrack, iMidiParserReadStream& ioSource, uint32_t iEnd, uint8_t iStatus,
                        sTrackReadState& ioState)
{
    PlugWrap::cMidiEvent event;
    event.fStatus = iStatus;
    uint8_t* const data[] = {&event.fData1, &event.fData2};
    for (int i = 0; i < PlugWrap::midiDataByteCount(iStatus); ++i)
    {
        if (ioSource.getPosition() >= iEnd)
            return false;
        // Only peeked at, so the status byte is still in the stream when readTrackEvent starts the
        // next event.
        if (!PlugWrap::isMidiDataByte(ioSource.peekByte()))
        {
            ioState.fInterrupted = true;
            return true;
        }
        *data[i] = ioSource.readByte();
    }
    // A note-on with velocity 0 means note-off, so 93 3C 00 is stored with status 0x83. Later code
    // can then tell the two apart by status alone.
    if ((iStatus & 0xF0) == 0x90 && event.fData2 == 0)
        event.fStatus = static_cast<uint8_t>(0x80 | (iStatus & 0x0F));
    event.fTime = static_cast<int32_t>(ioState.fDelta);
    ioTrack.fEvents.push_back(event);
    ioState.fDelta = 0;
    return true;
}

/// Reads one event; false when it runs past iEnd or its time can't be held.
bool readTrackEvent(cMidiFile& ioFile, cMidiTrack& ioTrack, iMidiParserReadStream& ioSource, uint32_t iEnd,
                    sTrackReadState& ioState, bool& oEndOfTrack)
{
    // After an interrupted message the next byte is a status and not a delta. Reading a quantity
    // here would swallow it and put the rest of the track out of step.
    if (!ioState.fInterrupted)
    {
        uint32_t delta = 0;
        if (!readMidiVarLen(ioSource, iEnd, delta))
            return false;
        // Meta events add up: a sum a single quantity can't hold can't be
        // written back, so it counts as malformed.
        if (delta > kMidiMaxVarLen - ioState.fDelta)
            return false;
        // The check above keeps fDelta at or below kMidiMaxVarLen, so its subtraction can't wrap.
        // With 0x0FFFFFF0 pending, a further delta of 0x20 is refused because only 0x0F is left.
        ioState.fDelta += delta;
    }
    ioState.fInterrupted = false;
    if (ioSource.getPosition() >= iEnd)
        return false;

    // A first byte below 0x80 is not consumed here: it is already the first data byte of a message
    // that reuses the last channel status.
    uint8_t status = ioState.fRunningStatus;
    if (ioSource.peekByte() & 0x80)
    {
        status = ioSource.readByte();
        // Channel statuses are remembered and 0xF0 to 0xF7 clear the memory. Statuses from 0xF8 up
        // leave it alone, so running status carries on across a meta event (0xFF).
        if (status < 0xF0)
            ioState.fRunningStatus = status;
        else if (status <= 0xF7)
            ioState.fRunningStatus = 0;
    }

    if (status < 0xF0)
        return readChannelMessage(ioTrack, ioSource, iEnd, status, ioState);
    switch (status)
    {
    // System exclusive data has its length in front and is skipped whole. No event is stored, so
    // its delta stays pending in fDelta.
    case 0xF0:
    {
        uint32_t length = 0;
        return readMidiVarLen(ioSource, iEnd, length) && skipBytes(ioSource, iEnd, length);
    }
    case 0xF1:
    case 0xF3:
        return skipBytes(ioSource, iEnd, 1);
    case 0xF2:
        return skipBytes(ioSource, iEnd, 2);
    case 0xFF:
        return readMetaEvent(ioFile, ioTrack, ioSource, iEnd, ioState, oEndOfTrack);
    default:
        return true;
    }
}

// Writes the low iCount bytes of iValue, highest first: 500000 in three bytes becomes 07 A1 20.
// Bits above those bytes are dropped.
void writeBigEndian(iMidiParserWriteStream& ioSink, uint32_t iValue, int iCount)
{
    for (int i = iCount - 1; i >= 0; --i)
        ioSink.writeByte(static_cast<uint8_t>(iValue >> (8 * i)));
}

void writeBytes(iMidiParserWriteStream& ioSink, std::initializer_list<uint8_t> iBytes)
{
    for (const uint8_t byte : iBytes)
        ioSink.writeByte(byte);
}

/// iName is the extra first-track name, or null for the track's own.
void writeTrackBody(const cMidiFile& iFile, const cMidiTrack& iTrack, const char* iName, int32_t iFlags,
                    iMidiParserWriteStream& ioBody)
{
    // The name, tempo and time signature all go at delta 0 ahead of the events, so they don't
    // shift the timing. This runs for each track, so each one carries the file's tempo and time
    // signature unless a flag or a zero value leaves them out.
    if (!(iFlags & kMidiWriteNoTrackNames))
    {
        // The track's own name is measured no further than its array allows. The extra name is
        // taken at full length and may exceed 127 characters, though reading it back keeps only
        // 127.
        const size_t length = iName ? std::strlen(iName) : strnlen(iTrack.fName, cMidiTrack::kMaxNameLength);
        if (!iName)
            iName = iTrack.fName;
        if (length != 0)
        {
            writeBytes(ioBody, {0x00, 0xFF, 0x03});
            writeMidiVarLen(ioBody, static_cast<int64_t>(length));
            for (size_t i = 0; i < length; ++i)
                ioBody.writeByte(static_cast<uint8_t>(iName[i]));
        }
    }
    if (!(iFlags & kMidiWriteNoTempo) && iFile.fTempo != 0)
    {
        writeBytes(ioBody, {0x00, 0xFF, 0x51, 0x03});
        writeBigEndian(ioBody, static_cast<uint32_t>(iFile.fTempo), 3);
    }
    if (!(iFlags & kMidiWriteNoTimeSignature) && iFile.fTimeSigNumerator != 0)
        writeBytes(ioBody, {0x00, 0xFF, 0x58, 0x04, static_cast<uint8_t>(iFile.fTimeSigNumerator),
                            static_cast<uint8_t>(iFile.fTimeSigDenominator),
                            static_cast<uint8_t>(iFile.fClocksPerClick),
                            static_cast<uint8_t>(iFile.fThirtySecondsPerQuarter)});

    // Ticks not yet written. It is 64 bits wide so that the times of many left-out events can add
    // up without overflow; writeMidiVarLen clamps the result.
    int64_t pending = 0;
    // -1 equals no status, so the first event always writes its own. Later events with the same
    // status omit it: 90 3C 64 followed by 90 40 64 writes just the delta, 40 and 64 for the
    // second.
    int lastStatus = -1;
    for (const PlugWrap::cMidiEvent& event : iTrack.fEvents)
    {
        pending += event.fTime;
        // A data byte with its top bit set would read back as a status: such
        // an event (only scripts make them) is left out like one without a status.
        if (event.fStatus < 0x80 || event.fStatus >= 0xF0 || !PlugWrap::hasMidiDataBytes(event))
            continue;
        writeMidiVarLen(ioBody, pending);
        if (event.fStatus != lastStatus)
            ioBody.writeByte(event.fStatus);
        lastStatus = event.fStatus;
        ioBody.writeByte(event.fData1);
        if (PlugWrap::midiDataByteCount(event.fStatus) == 2)
            ioBody.writeByte(event.fData2);
        pending = 0;
    }
    writeMidiVarLen(ioBody, iTrack.fEndPadding);
    writeBytes(ioBody, {0xFF, 0x2F, 0x00});
}

} // namespace

void cMidiTrack::setName(const char* iName)
{
    const size_t length = iName ? strnlen(iName, kMaxNameLength) : 0;
    // Skips the copy for a null or empty name; the terminator below then clears the old one.
    if (length != 0)
        std::memcpy(fName, iName, length);
    fName[length] = 0;
}

cMidiFile::cMidiFile(iMidiResourceSource& iResources, const std::string& iDomain, const std::string& iPath,
                     bool iFlat)
{
    std::vector<char> bytes;
    iResources.getRawResource(iDomain, iPath, iFlat, bytes);
    // An empty resource leaves the defaults and no tracks, without a trace message.
    if (bytes.empty())
        return;
    cMidiParserReadStreamMem source(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const int32_t result = readMidiFile(*this, source);
    if (result == kMidiReadOk)
    {
        if (fTracks.size() > 1)
            mergeTracks(*this, 0xFFFF, false);
        return;
    }
    // The beat library plays what a damaged file still holds; the trace says which.
    tracePrintf("cMidiFile: malformed MIDI file %s:%s, %d track(s) kept as read", iDomain.c_str(), iPath.c_str(),
                static_cast<int>(fTracks.size()));
}

bool readMidiVarLen(iMidiParserReadStream& ioSource, uint32_t iLimit, uint32_t& oValue)
{
    // Each byte adds seven bits, and a clear top bit marks the last: 81 48 gives 1 * 128 + 72 =
    // 200.
    oValue = 0;
    for (int i = 0; i < 4; ++i)
    {
        uint8_t byte = 0;
        if (!readOne(ioSource, iLimit, byte))
            return false;
        oValue = (oValue << 7) | (byte & 0x7F);
        if (!(byte & 0x80))
            return true;
    }
    // The fourth byte still announced another one, so the quantity is too long.
    return false;
}

void writeMidiVarLen(iMidiParserWriteStream& ioSink, int64_t iValue)
{
    const uint32_t value = static_cast<uint32_t>(std::clamp<int64_t>(iValue, 0, kMidiMaxVarLen));
    // Counts the seven-bit groups above the lowest. For 200 that is one, giving 81 48. The clamp
    // holds the value to 28 bits, so there are at most three and the shift never goes beyond 28.
    int groups = 0;
    while ((value >> (7 * (groups + 1))) != 0)
        ++groups;
    for (int i = groups; i > 0; --i)
        ioSink.writeByte(static_cast<uint8_t>(0x80 | ((value >> (7 * i)) & 0x7F)));
    ioSink.writeByte(static_cast<uint8_t>(value & 0x7F));
}

bool readMidiTrack(cMidiFile& ioFile, cMidiTrack& ioTrack, iMidiParserReadStream& ioSource, uint32_t iEnd)
{
    const uint32_t end = std::min(iEnd, ioSource.getSize());
    sTrackReadState state;
    while (ioSource.getPosition() < end)
    {
        bool endOfTrack = false;
        if (!readTrackEvent(ioFile, ioTrack, ioSource, end, state, endOfTrack))
            return false;
        if (endOfTrack)
            return true;
    }
    // The bytes ran out without an end-of-track event. The events read so far stay in ioTrack.
    return false;
}

int32_t readMidiFile(cMidiFile& ioFile, iMidiParserReadStream& ioSource)
{
    const uint32_t size = ioSource.getSize();
    static const uint8_t kHeader[8] = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    // The inner minimum keeps the subtraction from wrapping when the position is past the size.
    if (size - std::min(size, ioSource.getPosition()) < 8)
        return kMidiReadMalformed;
    bool headerOk = true;
    // The read stands left of the && so that all eight bytes are consumed even after a mismatch.
    for (const uint8_t expected : kHeader)
        headerOk = (ioSource.readByte() == expected) && headerOk;
    if (!headerOk)
        return kMidiReadMalformed;

    // Set back to 4/4 and 500000 microseconds per quarter (120 beats per minute), so a file
    // without these events doesn't inherit what ioFile held before.
    ioFile.fTimeSigNumerator = 4;
    ioFile.fTimeSigDenominator = 2;
    ioFile.fClocksPerClick = 24;
    ioFile.fThirtySecondsPerQuarter = 8;
    ioFile.fTempo = 500000;

    uint32_t format = 0, trackCount = 0, division = 0;
    if (!readBigEndian(ioSource, size, 2, format) || !readBigEndian(ioSource, size, 2, trackCount) ||
        !readBigEndian(ioSource, size, 2, division))
        return kMidiReadMalformed;
    ioFile.fDivision = static_cast<int32_t>(division);

    // A count the remaining bytes can't hold is malformed: only the tracks
    // that could be there are made, so a 14-byte file can't ask for 65535.
    const uint32_t fitting = (size - ioSource.getPosition()) / kMinTrackChunkBytes;
    ioFile.fTracks.clear();
    // A 38-byte file claiming five tracks has 24 bytes left after its header, so two are made.
    // Should reading stop early, the tracks not reached stay in the list, empty.
    ioFile.fTracks.resize(std::min(trackCount, fitting));
    if (trackCount == 0)
        return kMidiReadOk;

    for (cMidiTrack& track : ioFile.fTracks)
    {
        uint32_t tag = 0;
        if (!readBigEndian(ioSource, size, 4, tag) || tag != 0x4D54726B) // "MTrk"
            return kMidiReadMalformed;
        track.fName[0] = 0;
        uint32_t length = 0;
        if (!readBigEndian(ioSource, size, 4, length))
            return kMidiReadMalformed;
        // Added in 64 bits because the length comes from the file: 22 + 0xFFFFFFFF would wrap to
        // 21 in 32 bits and pass for a position inside the data.
        const uint64_t declaredEnd = uint64_t(ioSource.getPosition()) + length;
        const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(declaredEnd, size));
        if (!readMidiTrack(ioFile, track, ioSource, limit))
            return kMidiReadMalformed;
        // Compared with the declared end and not with the limit, so a chunk that claims more than
        // the data holds fails even if its end-of-track event was read. Bytes left over behind
        // that event fail here too.
        if (ioSource.getPosition() != declaredEnd)
            return kMidiReadMalformed;
    }
    // Even when every track made was read well, a header that promised more than could fit is
    // reported as malformed.
    return trackCount == ioFile.fTracks.size() ? kMidiReadOk : kMidiReadMalformed;
}

int32_t writeMidiFile(const cMidiFile& iFile, iMidiParserWriteStream* ioSink, int32_t iFlags,
                      const char* iFirstTrackName)
{
    if (!ioSink)
        return 1;
    const uint32_t trackCount = static_cast<uint32_t>(iFile.fTracks.size());
    writeBytes(*ioSink, {'M', 'T', 'h', 'd', 0, 0, 0, 6});
    // Format 1 is for several tracks, format 0 for a single one or none.
    writeBigEndian(*ioSink, trackCount > 1 ? 1 : 0, 2);
    writeBigEndian(*ioSink, trackCount, 2);
    writeBigEndian(*ioSink, static_cast<uint32_t>(iFile.fDivision), 2);

    // One buffer serves all tracks. The sink can only append, so the body has to be complete
    // before its length can be written.
    std::vector<uint8_t> body;
    for (size_t t = 0; t < iFile.fTracks.size(); ++t)
    {
        const cMidiTrack& track = iFile.fTracks[t];
        const bool renamed = t == 0 && (iFlags & kMidiWriteFirstTrackName) && iFirstTrackName;
        body.clear();
        cMidiParserWriteStreamMem bodySink(body);
        writeTrackBody(iFile, track, renamed ? iFirstTrackName : nullptr, iFlags, bodySink);
        writeBytes(*ioSink, {'M', 'T', 'r', 'k'});
        writeBigEndian(*ioSink, static_cast<uint32_t>(body.size()), 4);
        for (const uint8_t byte : body)
            ioSink->writeByte(byte);
    }
    return 0;
}

// Walks all tracks side by side, one cursor each, from one point in time to the next. Tracks with
// event times 0, 96 and 48, 96 merge into 0, 48, 96, 96, stored as deltas 0, 48, 48, 0.
void mergeTracks(cMidiFile& ioFile, uint16_t iChannelMask, bool iDropDuplicates)
{
    if (ioFile.fTracks.size() <= 1)
        return;
    struct sCursor
    {
        size_t fNext = 0;
        uint32_t fTime = 0; // absolute time of fNext, unsigned as compared
    };
    std::vector<sCursor> cursors(ioFile.fTracks.size());
    // The first event's delta counts from the track's start, so it is already an absolute time.
    for (size_t t = 0; t < cursors.size(); ++t)
        if (!ioFile.fTracks[t].fEvents.empty())
            cursors[t].fTime = static_cast<uint32_t>(ioFile.fTracks[t].fEvents[0].fTime);

    cMidiTrack merged;
    std::memcpy(merged.fName, ioFile.fTracks[0].fName, sizeof(merged.fName));
    merged.fName[cMidiTrack::kMaxNameLength] = 0;
    size_t total = 0;
    for (const cMidiTrack& track : ioFile.fTracks)
        total += track.fEvents.size();
    merged.fEvents.reserve(total);

    uint32_t now = 0;
    uint32_t lastStoredTime = 0;
    bool havePassed = false;
    PlugWrap::cMidiEvent lastPassed;
    for (;;)
    {
        for (size_t t = 0; t < cursors.size(); ++t)
        {
            const std::vector<PlugWrap::cMidiEvent>& events = ioFile.fTracks[t].fEvents;
            sCursor& cursor = cursors[t];
            // Takes all of this track's events at the current time before moving to the next
            // track, which keeps their order within the track and puts earlier tracks first.
            while (cursor.fNext < events.size() && cursor.fTime == now)
            {
                PlugWrap::cMidiEvent event = events[cursor.fNext++];
                // Moves the cursor on before the channel mask is applied; otherwise a filtered
                // event's delta would be lost to the events behind it.
                if (cursor.fNext < events.size())
                    cursor.fTime += static_cast<uint32_t>(events[cursor.fNext].fTime);
                if (!((iChannelMask >> (event.fStatus & 0x0F)) & 1))
                    continue;
                // Measured from the last stored event, so the time of dropped events goes into the
                // next one kept.
                const uint32_t delta = now - lastStoredTime;
                // Compares with the last event that passed the mask and no further back, so A, B,
                // A at one time keeps all three. havePassed is needed at time 0, where the delta
                // is 0 before anything has been stored.
                const bool duplicate = iDropDuplicates && havePassed && delta == 0 &&
                                       event.fStatus == lastPassed.fStatus && event.fData1 == lastPassed.fData1 &&
                                       event.fData2 == lastPassed.fData2;
                lastPassed = event;
                havePassed = true;
                if (duplicate)
                    continue;
                event.fTime = static_cast<int32_t>(delta);
                merged.fEvents.push_back(event);
                lastStoredTime = now;
            }
        }
        // Finds the earliest time among the cursors with events left, so the walk jumps over empty
        // stretches instead of counting ticks.
        bool anyLeft = false;
        uint32_t next = 0;
        for (size_t t = 0; t < cursors.size(); ++t)
            if (cursors[t].fNext < ioFile.fTracks[t].fEvents.size() && (!anyLeft || cursors[t].fTime < next))
            {
                next = cursors[t].fTime;
                anyLeft = true;
            }
        if (!anyLeft)
            break;
        now = next;
    }
    // The old tracks are replaced only now, since the loop reads its events from them.
    ioFile.fTracks.clear();
    ioFile.fTracks.push_back(std::move(merged));
}

void appendTracks(cMidiFile& ioFile, const cMidiFile& iOther)
{
    // Appending a file to itself would grow the vector while it is being walked and invalidate the
    // loop's iterators. The copy has another address, so the inner call goes straight to the loop.
    if (&ioFile == &iOther)
    {
        const cMidiFile copy(iOther);
        appendTracks(ioFile, copy);
        return;
    }
    // Deltas are copied as they are, not rescaled if the two files differ in fDivision, and ioFile
    // keeps its own tempo and time signature.
    for (const cMidiTrack& track : iOther.fTracks)
        if (!track.fEvents.empty())
            ioFile.fTracks.push_back(track);
}

// Looks at the status alone. Tracks from readMidiTrack hold velocity-0 note-ons as note-offs
// already, so those don't count.
bool hasNoteOn(const cMidiFile& iFile)
{
    for (const cMidiTrack& track : iFile.fTracks)
        for (const PlugWrap::cMidiEvent& event : track.fEvents)
            if ((event.fStatus & 0xF0) == 0x90)
                return true;
    return false;
}
