/*
 * Passes titles by value from the posting thread to the flushing one through a fixed ring, beside
 * an atomic count of those that did not fit.
 */
#include "Instance/AudioTraceRing.h"

#include "LogUtils/Trace.h"

void cAudioTraceRing::post(const char* iText) noexcept
{
    sText text;
    std::size_t used = 0;
    // Stops after 95 characters, leaving a byte for the NUL; a null pointer posts an empty title.
    for (; iText && iText[used] != '\0' && used + 1 < kTextBytes; ++used)
        text.fText[used] = iText[used];
    text.fText[used] = '\0';
    if (fTexts.Push(1, &text) != 1)
        fDropped.fetch_add(1, std::memory_order_relaxed);
}

int cAudioTraceRing::flush()
{
    int written = 0;
    sText text;
    // Bounded, so that an audio thread posting without pause cannot keep the
    // message thread here.
    while (written < kCapacity && fTexts.Pop(1, &text) == 1)
    {
        cTraceScope scope(true);
        scope.open("%s", text.fText);
        ++written;
    }
    // Reading and zeroing in one step leaves a drop counted meanwhile for the next flush.
    if (const uint32_t dropped = fDropped.exchange(0, std::memory_order_relaxed))
        tracePrintf("%u audio trace lines dropped", dropped);
    return written;
}
