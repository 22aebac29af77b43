/*
 * Turns the recorder's float rings into 24-bit stereo WAV images and peak overviews for the editor
 * while the audio thread may still be recording. lockWave holds the image, then the rings, copies
 * the section out, frees the rings and converts the copy in place; the image stays held until
 * unlockWave gets its address back. Two separate handshakes guard image and rings, so a held image
 * does not stop recording. A prepare that meets a held image parks it and allocates a new one.
 */
#include "BlockSystem/Blocks/RecordWaveFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace Block {

namespace {

// WAV fields are little-endian; shifting the bytes out gives that order on any host.
void put32(uint8_t* oBytes, uint32_t iValue)
{
    for (int k = 0; k < 4; ++k)
        oBytes[k] = static_cast<uint8_t>(iValue >> (8 * k));
}

void put16(uint8_t* oBytes, uint16_t iValue)
{
    oBytes[0] = static_cast<uint8_t>(iValue);
    oBytes[1] = static_cast<uint8_t>(iValue >> 8);
}

/// The 24-bit value of a (faded) sample: the clamp happens in floating
/// point, so values far outside -1..1 cannot overflow the conversion.
int32_t to24Bit(float iScaled)
{
    // Only NaN differs from itself. It would fail both range checks below and reach an integer
    // conversion that is undefined for it.
    if (!(iScaled == iScaled))
        return 0;
    if (iScaled >= 8388607.0f)
        return 8388607;
    if (iScaled <= -8388608.0f)
        return -8388608;
    // Rounds down, not toward zero: -0.5 becomes -1.
    return static_cast<int32_t>(std::floor(iScaled));
}

int32_t positiveModulo(int64_t iValue, int32_t iLength)
{
    // The C++ remainder takes the sign of the dividend, so -100 in a ring of 1000 leaves -100 and
    // is lifted to 900.
    const int64_t r = iValue % iLength;
    return static_cast<int32_t>(r < 0 ? r + iLength : r);
}

} // namespace

void writeWaveHeader(uint8_t* oHeader, int32_t iSampleRate, int32_t iDataBytes)
{
    std::memcpy(oHeader, "RIFF", 4);
    // The RIFF size leaves out its own 8 leading bytes, so 36 of the 44 header bytes count: 100
    // frames are 600 data bytes and give 636.
    put32(oHeader + 4, iDataBytes == 0 ? 0u : static_cast<uint32_t>(iDataBytes) + 36u);
    std::memcpy(oHeader + 8, "WAVEfmt ", 8);
    put32(oHeader + 16, 16);
    // Format tag 1 is plain PCM; the fields after it are the channel count, frame rate, bytes per
    // second, bytes per frame and bits per sample.
    put16(oHeader + 20, 1);
    put16(oHeader + 22, 2);
    put32(oHeader + 24, static_cast<uint32_t>(iSampleRate));
    put32(oHeader + 28, static_cast<uint32_t>(iSampleRate) * kWaveFrameBytes);
    put16(oHeader + 32, kWaveFrameBytes);
    put16(oHeader + 34, 24);
    std::memcpy(oHeader + 36, "data", 4);
    put32(oHeader + 40, static_cast<uint32_t>(iDataBytes));
}

void convertFloatsTo24Bit(uint8_t* ioData, int64_t iSampleCount, int32_t iFadeFrames)
{
    const int64_t fadeSamples = 2 * static_cast<int64_t>(std::max(iFadeFrames, 0));
    // Sample i is read (bytes 4i..4i+3) before bytes 3i..3i+2 are written;
    // every byte written was read already, so the walk runs in place.
    for (int64_t n = 0; n < iSampleCount; ++n)
    {
        float sample;
        std::memcpy(&sample, ioData + 4 * n, 4);
        const int64_t toCome = iSampleCount - 1 - n;
        // The ramp steps per sample, not per frame, and ends at exactly 0: a fade of 2 frames
        // scales the last four samples by 0.75, 0.5, 0.25 and 0.
        if (fadeSamples != 0 && toCome < fadeSamples)
            sample *= static_cast<float>(toCome) / static_cast<float>(fadeSamples);
        // The scale maps -1 to -8388607.5, rounded down to -8388608, while +1 reaches the upper
        // clamp at 8388607.
        const uint32_t value = static_cast<uint32_t>(to24Bit(sample * 8388607.5f));
        uint8_t* out = ioData + 3 * n;
        out[0] = static_cast<uint8_t>(value);
        out[1] = static_cast<uint8_t>(value >> 8);
        out[2] = static_cast<uint8_t>(value >> 16);
    }
}

// The exchange admits one holder. The flag is set before the audio side's is read, and enterAudio
// does the reverse; with the default sequentially consistent order at least one side sees the
// other, which a weaker order would not guarantee.
bool cWaveHandshake::tryHold()
{
    bool expected = false;
    if (!fEditorHolds.compare_exchange_strong(expected, true))
        return false;
    while (fAudioInside.load())
        std::this_thread::yield();
    return true;
}

// ---------------------------------------------------------------------------
// cWaveImageStorage

cWaveImageStorage::~cWaveImageStorage()
{
    delete[] fParked.exchange(nullptr);
}

void cWaveImageStorage::prepare(int64_t iFrames)
{
    // The flag is set first and stays set: a hold that starts from here on
    // waits for the owner. A hold already under way is either still filling
    // the image (wait for it) or established (its storage is parked).
    while (fAccess.enterOwner() && fHeld.load() == nullptr)
    {
        // The owner must step back out before waiting: an editor in tryHold may itself be waiting
        // for this flag, and both would then wait forever.
        fAccess.leaveAudio();
        std::this_thread::yield();
    }
    const void* held = fHeld.load();
    // A second prepare during the same hold finds a different header(), so the image parked
    // earlier stays in its slot and the newer storage is reused.
    if (held != nullptr && held == header())
    {
        // Whatever was parked before is not the held image; each pointer
        // leaves the slot through one exchange, so one party frees it.
        delete[] fParked.exchange(fStorage.release());
        fCapacityFrames = 0;
    }
    if (!fStorage || iFrames > fCapacityFrames)
    {
        // The old block is freed before the new one is allocated, so the two do not occupy memory
        // together. For 1000 frames the size is 11 + 2000 floats, more than the converted image
        // needs.
        fStorage.reset();
        fStorage = std::make_unique<float[]>(static_cast<std::size_t>(kWaveHeaderBytes / 4 + 2 * iFrames));
        fCapacityFrames = iFrames;
    }
}

bool cWaveImageStorage::release(const void* iAddress)
{
    // Without the null test, a null address would match the empty fHeld and end a hold whose image
    // is still being filled.
    if (iAddress == nullptr || iAddress != fHeld.load())
        return false;
    delete[] fParked.exchange(nullptr);
    // Cleared before the handshake is released. Otherwise a new hold could start while the old
    // address still stood here, and prepare would take the half-filled image for an established
    // one.
    fHeld.store(nullptr);
    fAccess.release();
    return true;
}

// ---------------------------------------------------------------------------
// Sections and RecordWaveFileHelper

sWaveSection waveSection(int32_t iFrom, int32_t iTo, bool iRelative, int32_t iWritePosition, int32_t iLength)
{
    sWaveSection section;
    // An empty ring has no valid start index, and the modulo below would divide by zero.
    if (iLength <= 0)
        return section;
    // start counts frames from the oldest one, which sits at the write position; it is not a ring
    // index. 64-bit arithmetic keeps script-given numbers from overflowing.
    int64_t start = 0;
    int64_t count = 0;
    if (!iRelative)
    {
        if (iFrom == 0 && iTo == 0)
        {
            count = iLength;
        }
        else
        {
            const int64_t to = iTo == 0 ? iLength : iTo;
            start = iFrom;
            count = to - iFrom;
        }
    }
    else
    {
        int64_t end = 0;
        if (iFrom == -1)
        {
            start = 0;
            end = positiveModulo(static_cast<int64_t>(iWritePosition) + 1, iLength);
        }
        else
        {
            end = iFrom;
            // Converts a ring index to an age: with length 1000 and write position 300, index 200
            // gives start 900.
            start = positiveModulo(static_cast<int64_t>(iFrom) - iWritePosition, iLength);
        }
        if (iTo == -1)
            count = iLength - start;
        else
            count = iTo - end + (iTo < end ? iLength : 0);
    }
    // Script-given numbers: never read outside the ring.
    section.fStart = static_cast<int32_t>(std::clamp<int64_t>(start, 0, iLength - 1));
    section.fCount = static_cast<int32_t>(std::clamp<int64_t>(count, 0, iLength));
    return section;
}

RecordWaveFileHelper::~RecordWaveFileHelper()
{
    unregisterPad();
}

void RecordWaveFileHelper::unregisterPad()
{
    // Another pad may have been registered since, and that one must stay. Leaving this one would
    // give the store a dangling pointer after destruction.
    if (fStore && fStore->getAudioScratchPad() == this)
        fStore->setAudioScratchPad(nullptr);
}

// Steps out between attempts for the same reason as the image's prepare: an editor waiting in
// tryHold needs the flag down to finish. On return the rings belong to the owner until leaveRings.
void RecordWaveFileHelper::enterRingsWaiting()
{
    while (fRingAccess.enterOwner())
    {
        fRingAccess.leaveAudio();
        std::this_thread::yield();
    }
}

void RecordWaveFileHelper::beginWaveSetup(int32_t iSampleRate, int32_t iLength)
{
    // Leaves the image entered for the owner, so the header can be written without an editor hold
    // starting before endWaveSetup.
    fImage.prepare(iLength);
    writeWaveHeader(fImage.header(), iSampleRate, 0);
    fRate = iSampleRate;
}

void RecordWaveFileHelper::attachRings(const std::shared_ptr<Model::iStore>& iStore, int32_t iLength,
                                       const float* iLeft, const float* iRight, const int32_t* iWritePosition)
{
    fStore = iStore;
    fLeft = iLeft;
    fRight = iRight;
    fWritePosition = iWritePosition;
    // Atomic because getFrameCount reads it without the ring handshake; the plain pointers above
    // are only read inside it.
    fRingLength.store(iLength);
    // Registered last, when pointers and length are in place.
    if (fStore)
        fStore->setAudioScratchPad(this);
}

sWaveSection RecordWaveFileHelper::section(int32_t iFrom, int32_t iTo, bool iRelative) const
{
    return waveSection(iFrom, iTo, iRelative, fWritePosition ? *fWritePosition : 0, fRingLength.load());
}

const void* RecordWaveFileHelper::lockWave(int32_t& oSize, float iFadeOutSeconds, int32_t iFrom, int32_t iTo,
                                           bool iRelative)
{
    oSize = 0;
    if (!fImage.tryHold())
        return nullptr;
    // Waits out the write in progress; from here on enterRings answers false and the recorder
    // skips its writes until the release.
    fRingAccess.tryHold();
    const int32_t length = fRingLength.load();
    const sWaveSection s = section(iFrom, iTo, iRelative);
    // Covers a pad without rings, an empty section and one larger than the image. Both holds must
    // be given back on this path, or later calls would find the image still held.
    if (fLeft == nullptr || s.fCount <= 0 || s.fCount > fImage.capacityFrames())
    {
        fRingAccess.release();
        fImage.abandonHold();
        return nullptr;
    }
    float* out = fImage.samples();
    // Turns the age back into a ring index: write position 300 and start 900 in a ring of 1000
    // give 200.
    const int32_t first = (*fWritePosition + s.fStart) % length;
    for (int32_t j = 0; j < s.fCount; ++j)
    {
        const int32_t index = (first + j) % length;
        out[2 * j] = fLeft[index];
        out[2 * j + 1] = fRight[index];
    }
    // Released before the conversion, which works on the copy alone, so the recorder loses as few
    // batches as possible.
    fRingAccess.release();

    const int32_t dataBytes = kWaveFrameBytes * s.fCount;
    writeWaveHeader(fImage.header(), fRate, dataBytes);
    const float fadeFrames = iFadeOutSeconds * static_cast<float>(fRate);
    // Negative and NaN fades give 0, and the upper bound keeps the cast in range; 0.01 s at 48000
    // Hz is 480 frames.
    const int32_t fade = fadeFrames > 0.0f && fadeFrames < 2147483647.0f ? static_cast<int32_t>(fadeFrames) : 0;
    convertFloatsTo24Bit(reinterpret_cast<uint8_t*>(out), 2 * static_cast<int64_t>(s.fCount), fade);
    // Only after the image is complete: from this store on, a waiting prepare may park it.
    fImage.establishHold();
    oSize = dataBytes + 36 + 8;
    return fImage.header();
}

void RecordWaveFileHelper::unlockWave(const void* iAddress)
{
    fImage.release(iAddress);
}

void RecordWaveFileHelper::getOverview(int32_t iFrom, int32_t iTo, bool iRelative, int32_t iPoints,
                                       std::vector<float>& ioOverview)
{
    const int32_t points = std::max(iPoints, 1);
    int32_t appended = 0;
    fRingAccess.tryHold();
    const int32_t length = fRingLength.load();
    const sWaveSection s = section(iFrom, iTo, iRelative);
    if (fLeft != nullptr && s.fCount > 0)
    {
        const float framesPerPoint = static_cast<float>(s.fCount) / static_cast<float>(points);
        const int32_t first = (*fWritePosition + s.fStart) % length;
        float taken = 0.0f;
        float peak = 0.0f;
        for (int32_t j = 0; j < s.fCount && appended < points; ++j)
        {
            const int32_t index = (first + j) % length;
            peak = std::max(peak, std::fabs((fLeft[index] + fRight[index]) * 0.5f));
            taken += 1.0f;
            // The remainder is carried over, so uneven ratios spread out: 10 frames over 4 points
            // close after 3, 2, 3 and 2 frames.
            if (taken >= framesPerPoint)
            {
                ioOverview.push_back(peak);
                ++appended;
                taken -= framesPerPoint;
                peak = 0.0f;
            }
        }
    }
    fRingAccess.release();
    // One 0 is added however many points are short: 3 frames over 6 points give three peaks and a
    // single 0, and an empty section gives just the 0.
    if (appended != points)
        ioOverview.push_back(0.0f);
}

} // namespace Block
