#include "BlockSystem/Dsp/FixedDelayLine.h"

#include "Model/MidiEvent.h"

// The element types the blocks use; compiled once here.
template class cFixedDelayLineBase<float>;
template class cFixedDelayLineBase<int32_t>;
template class cFixedDelayLineBase<PlugWrap::cMidiEvent>;
template class cFixedDelayLineBase<Block::cAudioBatchBuffer>;

void cFixedDelayLine::setCapacity(int32_t iCapacity)
{
    cFixedDelayLineBase<float>::setCapacity(iCapacity);
    if (fFraction != 0.0f)
    {
        fFraction = 0.0f;
        fCoefficient = 1.0f;
    }
    clear();
}

void cFixedDelayLine::clear()
{
    cFixedDelayLineBase<float>::clear();
    fAllPassX1 = 0.0f;
    fAllPassY1 = 0.0f;
}

void cFixedDelayLine::setDelay(float iDelay, bool iInterpolate, int32_t iFadeLength)
{
    if (fBuffer == nullptr)
        return;

    // Written as range tests first so that a NaN or huge delay never reaches
    // the integer conversion.
    int32_t d;
    float frac;
    if (!(iDelay >= 1.0f))
    {
        d = 1;
        frac = 0.0f;
    }
    else if (iDelay >= static_cast<float>(fCapacity))
    {
        d = fCapacity - 1;
        frac = 0.0f;
    }
    else
    {
        d = static_cast<int32_t>(iDelay);
        frac = iDelay - static_cast<float>(d);
    }

    if (iInterpolate)
    {
        // The all-pass is well behaved for fractions from 0.5 to 1.5 only.
        if (frac < 0.5f && d != 0)
        {
            d -= 1;
            frac += 1.0f;
        }
        if (frac != fFraction)
        {
            fFraction = frac;
            fCoefficient = (1.0f - frac) / (1.0f + frac);
        }
    }

    if (d == fLength)
        return;

    bool faded = false;
    if (iFadeLength > 0 && d > 0)
    {
        const int32_t oldLength = fLength;
        const int32_t n = std::min(std::min(iFadeLength, d), oldLength);
        // The n elements the line would deliver next, in ring order, must
        // land at the start of the buffer. Without a wrap a forward copy is
        // safe (the source never lies behind its destination); with a wrap
        // the old ring is rotated in place first, so no unread element is
        // overwritten and nothing is allocated.
        const float* source = fCursor;
        if ((fCursor - fBuffer) + n > oldLength)
        {
            std::rotate(fBuffer, fCursor, fBuffer + oldLength);
            source = fBuffer;
        }
        const float scale = 1.0f / static_cast<float>(n);
        for (int32_t i = 0; i < n; ++i)
            fBuffer[i] = (source[i] * static_cast<float>(n - i)) * scale;
        for (int32_t i = n; i < d; ++i)
            fBuffer[i] = 0.0f;
        faded = true;
    }

    fLength = d < 1 ? 1 : (d > fCapacity ? fCapacity : d);
    fCursor = fBuffer;
    fLast = fBuffer + fLength - 1;
    if (!faded)
        clear();
}

void cConstructingFixedDelayLine::setCapacity(int32_t iCapacity)
{
    cFixedDelayLineBase<Block::cAudioBatchBuffer>::setCapacity(iCapacity);
}
