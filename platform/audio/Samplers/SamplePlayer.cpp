/*
 * Plays one reference-counted sample source into output buffers of the caller's size. Taking a
 * source rewinds the player and marks it unprepared; render then calls prepare, which derives the
 * step and lengths, and cuts the request into runs that end at the output length. Each run goes
 * through renderDirect or renderInterpolated, and both fetch their frames through readFull. The
 * three counters must move together: fPlayed counts output frames and wraps at a loop's end, while
 * fPosition and fFilled count source frames and run on across it.
 */
#include "Samplers/SamplePlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "SamplePlayback/SampleManager.h"

cAESamplePlayer::cAESamplePlayer(std::shared_ptr<iAESampleManager> iManager) : fManager(std::move(iManager))
{
}

cAESamplePlayer::~cAESamplePlayer()
{
    release();
}

void cAESamplePlayer::dropSource()
{
    if (fSource != nullptr)
        fSource->AddUsers(-1);
    fSource = nullptr;
    // With no source, prepare returns this value as it stands, so it has to be zero for callers to
    // see an empty player.
    fOutputLength = 0;
}

bool cAESamplePlayer::setSource(iAESampleDataSupplier* iSource)
{
    dropSource();
    if (iSource == nullptr)
        return false;
    fSource = iSource;
    fSource->AddUsers(1);
    fSource->RequestRange(1, 0, -1);
    // Step, lengths and the unity choice still belong to the previous source; clearing the flag
    // makes the next prepare derive them again.
    fPrepared = false;
    rewind();
    return true;
}

bool cAESamplePlayer::setSourceByName(const std::string& iName)
{
    // A retrigger of the same sample keeps its user count, its loaded range and its preparation,
    // so only the counters go back.
    if (fSource != nullptr && fSource->GetName() == iName)
    {
        rewind();
        return true;
    }
    dropSource();
    if (iName.empty())
        return true;
    return fManager != nullptr && setSource(fManager->FindSample(iName));
}

int32_t cAESamplePlayer::prepare()
{
    // Once prepared, a new output rate has no effect until unprepare is called.
    if (fPrepared || fSource == nullptr)
        return fOutputLength;
    const double sourceRate = fSource->GetSampleRate();
    const double divisor = fRateMultiplier * sourceRate;
    if (!std::isfinite(sourceRate) || !std::isfinite(fOutputRate) || !(sourceRate > 0.0) || !(fOutputRate > 0.0))
    {
        fOutputLength = 0;
        return 0;
    }
    fSourceRate = sourceRate;
    fUnity = fRateMultiplier == 1.0 && sourceRate == fOutputRate;
    // For example, a 96000 Hz source of 9600 frames at a 48000 Hz output gives divisor 96000, step
    // 2 and output length 4800.
    fStep = divisor / fOutputRate;
    fSourceLength = static_cast<uint32_t>(std::max<int32_t>(fSource->GetLength(), 0));
    const double outputLength = static_cast<double>(fSourceLength) * fOutputRate / divisor;
    // Capped before the cast, because converting a double beyond the int32 range is undefined.
    fOutputLength = static_cast<int32_t>(std::min(outputLength, 2147483647.0));
    fPrepared = true;
    return fOutputLength;
}

bool cAESamplePlayer::seek(int32_t iOutputFrame)
{
    if (fSource == nullptr)
        return false;
    const int32_t length = prepare();
    if (iOutputFrame < 0 || iOutputFrame >= length)
        return false;
    // With 9600 source and 4800 output frames, seeking to 1000 gives position 2000. The chunk
    // below is then 1984 and fFilled 1920, so the next interpolated render reads 1920 to 2047
    // before it interpolates.
    fPosition = static_cast<double>(iOutputFrame) * static_cast<double>(fSourceLength) / static_cast<double>(length);
    fPlayed = iOutputFrame;
    // The rings are filled again from the chunk before the new position, so
    // the first interpolation sees the frames that precede it.
    const int64_t chunk = static_cast<int64_t>(fPosition) / kChunkFrames * kChunkFrames;
    fFilled = std::max<int64_t>(chunk - kChunkFrames, 0);
    fLeftRing[kRingFrames - 1] = 0.0f;
    fRightRing[kRingFrames - 1] = 0.0f;
    return true;
}

void cAESamplePlayer::rewind()
{
    fPlayed = 0;
    fFilled = 0;
    fPosition = 0.0;
    // At position 0 the interpolation's first point is frame -1, which masks to slot 127. Zeroing
    // that slot makes it silence instead of a leftover of earlier playback.
    fLeftRing[kRingFrames - 1] = 0.0f;
    fRightRing[kRingFrames - 1] = 0.0f;
}

void cAESamplePlayer::release()
{
    dropSource();
    fManager.reset();
}

void cAESamplePlayer::readFull(int64_t iFrame, int32_t iCount, float* oLeft, float* oRight)
{
    int32_t got = 0;
    while (got < iCount)
    {
        int64_t frame = iFrame + got;
        int32_t count = iCount - got;
        if (fLoop && fSourceLength > 0)
        {
            // With a source of 100 frames, a request for 64 at virtual frame 250 reads 50 from
            // frame 50, then the other 14 from frame 0 on the next pass.
            frame %= fSourceLength;
            count = static_cast<int32_t>(std::min<int64_t>(count, fSourceLength - frame));
        }
        const int32_t offset = static_cast<int32_t>(std::min<int64_t>(frame, 0x7FFFFFFF));
        const int32_t delivered = fSource->ReadStereo(offset, count, oLeft + got, oRight + got);
        if (delivered <= 0 || delivered > count)
        {
            // A source must deliver at least one frame; one that does not is
            // read as silence rather than asked forever.
            std::memset(oLeft + got, 0, sizeof(float) * static_cast<std::size_t>(iCount - got));
            std::memset(oRight + got, 0, sizeof(float) * static_cast<std::size_t>(iCount - got));
            return;
        }
        got += delivered;
    }
}

int32_t cAESamplePlayer::renderDirect(int32_t iCount, float* oLeft, float* oRight)
{
    int32_t done = 0;
    while (done < iCount)
    {
        // Runs are limited to one chunk because fScratch, which stands in for a missing right
        // buffer, holds no more than that.
        const int32_t count = std::min<int32_t>(iCount - done, kChunkFrames);
        const int64_t frame = static_cast<int64_t>(fPosition);
        readFull(frame, count, oLeft + done, oRight != nullptr ? oRight + done : fScratch);
        fPosition = static_cast<double>(frame + count);
        fFilled = frame + count;
        done += count;
    }
    return done;
}

int32_t cAESamplePlayer::renderInterpolated(int32_t iCount, float* oLeft, float* oRight)
{
    constexpr int64_t kMask = kRingFrames - 1;
    for (int32_t k = 0; k < iCount; ++k)
    {
        const int64_t i = static_cast<int64_t>(fPosition);
        const float t = static_cast<float>(fPosition - static_cast<double>(i));
        fPosition += fStep;
        // Interpolation needs frames i - 1 to i + 2. At i = 126 frame 128 is missing, so 128 to
        // 191 overwrite slots 0 to 63 while 125 to 127 stay in the upper half. A large step may
        // need several chunks, hence the loop.
        while (i + 2 >= fFilled)
        {
            // The slot is 0 or 64 while fFilled is a multiple of 64, as rewind and seek leave it;
            // a whole chunk then fits before the ring's end.
            const int64_t slot = fFilled & kMask;
            readFull(fFilled, kChunkFrames, fLeftRing + slot, fRightRing + slot);
            fFilled += kChunkFrames;
        }
        oLeft[k] = interpolateLagrange4(t, fLeftRing[(i - 1) & kMask], fLeftRing[i & kMask],
                                        fLeftRing[(i + 1) & kMask], fLeftRing[(i + 2) & kMask]);
        if (oRight != nullptr)
            oRight[k] = interpolateLagrange4(t, fRightRing[(i - 1) & kMask], fRightRing[i & kMask],
                                             fRightRing[(i + 1) & kMask], fRightRing[(i + 2) & kMask]);
    }
    return iCount;
}

int32_t cAESamplePlayer::render(int32_t iCount, float* oLeft, float* oRight)
{
    if (iCount <= 0)
        return 0;
    if (oRight == oLeft)
        oRight = nullptr;
    int32_t produced = 0;
    if (fSource != nullptr && prepare() > 0)
    {
        while (produced < iCount)
        {
            if (fPlayed >= fOutputLength)
            {
                if (!fLoop)
                    break;
                // Carry on across the seam: the source frames count on and
                // are read modulo the source length.
                fPlayed -= fOutputLength;
            }
            // Ending the run at the output length puts a one-shot's end or a loop's seam exactly
            // between two runs.
            const int32_t count =
                static_cast<int32_t>(std::min<int64_t>(iCount - produced, fOutputLength - fPlayed));
            float* right = oRight != nullptr ? oRight + produced : nullptr;
            produced += fUnity ? renderDirect(count, oLeft + produced, right)
                               : renderInterpolated(count, oLeft + produced, right);
            fPlayed += count;
        }
        if (fLoop && fPlayed >= fOutputLength)
            fPlayed -= fOutputLength;
        // Keep the counted-on positions small: a whole number of periods
        // of both the source length and the ring changes no frame read.
        const double period = static_cast<double>(fSourceLength) * kRingFrames;
        // For 1000 source frames the period is 128000, so position 256000 becomes 128000. Waiting
        // for two periods keeps the position at least one period above zero, and fFilled must drop
        // by the same amount or the ring would no longer match.
        if (fLoop && fSourceLength > 0 && fPosition >= 2.0 * period)
        {
            fPosition -= period;
            fFilled -= static_cast<int64_t>(fSourceLength) * kRingFrames;
        }
    }
    if (produced < iCount)
    {
        std::memset(oLeft + produced, 0, sizeof(float) * static_cast<std::size_t>(iCount - produced));
        if (oRight != nullptr)
            std::memset(oRight + produced, 0, sizeof(float) * static_cast<std::size_t>(iCount - produced));
    }
    return produced;
}
