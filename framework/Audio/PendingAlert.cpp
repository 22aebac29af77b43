/*
 * Passes one alert text at a time through a fixed buffer guarded by an atomic state: post takes it
 * from empty through writing to ready, take from ready back to empty.
 */
#include "Audio/PendingAlert.h"

namespace {

std::size_t appendText(char* ioBuffer, std::size_t iUsed, std::size_t iCapacity, const char* iText)
{
    if (!iText)
        return iUsed;
    // Stops one short of capacity for the terminator: a capacity of 8 keeps 7 characters.
    while (*iText && iUsed + 1 < iCapacity)
        ioBuffer[iUsed++] = *iText++;
    return iUsed;
}

} // namespace

bool cPendingAlert::post(const char* iHead, const char* iMessage) noexcept
{
    int expected = kEmpty;
    if (!fState.compare_exchange_strong(expected, kWriting, std::memory_order_acquire))
        return false;
    std::size_t used = appendText(fText, 0, kCapacity, iHead);
    used = appendText(fText, used, kCapacity, iMessage);
    fText[used] = '\0';
    fState.store(kReady, std::memory_order_release);
    return true;
}

bool cPendingAlert::take(std::string& oText)
{
    // Claimed like a write, so the audio side cannot start a new text while
    // this one is copied out.
    int expected = kReady;
    if (!fState.compare_exchange_strong(expected, kWriting, std::memory_order_acquire))
        return false;
    try
    {
        oText.assign(fText);
    }
    catch (...)
    {
        // The assignment may throw when allocating; back at ready, the text stays for the next
        // take.
        fState.store(kReady, std::memory_order_release);
        throw;
    }
    fState.store(kEmpty, std::memory_order_release);
    return true;
}
