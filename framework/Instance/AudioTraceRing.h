#pragma once
// Verbose trace texts of the audio thread, kept until the message thread can
// write them. Writing a trace line takes the trace log's lock and may write a
// file, neither of which the audio thread may do; so the audio side only
// copies its scope title into a lock-free ring, and the instance's idle
// writes each title as the same trace scope ("title", "{", "}") it would
// have opened and closed in place, in the order they came.
//
// Threads: post on the audio thread (never blocks, allocates or throws);
// flush on the message thread. A full ring drops the text and counts it; the
// next flush says how many went.
// Ownership: a plain member of its instance; the ring is allocated once, in
// the constructor.
#include "Model/LockFreeFifo.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class cAudioTraceRing
{
public:
    /// Texts the ring keeps between two flushes.
    static constexpr int32_t kCapacity = 256;
    /// Longest kept text, the NUL included; longer texts are cut.
    static constexpr std::size_t kTextBytes = 96;

    cAudioTraceRing() : fTexts(kCapacity) {}

    /// Keeps the text for the next flush.
    void post(const char* iText) noexcept;
    /// Writes the kept texts (at most kCapacity) as closed trace scopes,
    /// then, when texts were dropped, "%u audio trace lines dropped".
    /// Returns the texts written.
    int flush();

private:
    struct sText
    {
        char fText[kTextBytes];
    };
    cLockFreeFifo<sText> fTexts;
    std::atomic<uint32_t> fDropped{0};
};
