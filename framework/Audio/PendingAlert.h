#pragma once
// A failure noticed on the audio thread, kept until the message thread can
// show it. The audio side must never block or allocate, so the text goes into
// a buffer of this object and a lock-free state flag hands it over; the first
// failure is kept until it is taken, later ones are dropped meanwhile.
#include <atomic>
#include <cstddef>
#include <string>

class cPendingAlert
{
public:
    /// Longest kept text, NUL included; longer texts are cut.
    static constexpr std::size_t kCapacity = 2048;

    /// Records iHead followed by iMessage unless a text is already waiting;
    /// returns whether it was recorded. Never blocks, allocates or throws.
    bool post(const char* iHead, const char* iMessage) noexcept;
    /// Takes the waiting text; false when there is none.
    bool take(std::string& oText);
    bool isPending() const { return fState.load(std::memory_order_acquire) == kReady; }

private:
    enum : int
    {
        kEmpty = 0,
        kWriting = 1,
        kReady = 2
    };
    std::atomic<int> fState{kEmpty};
    char fText[kCapacity] = {};
};
