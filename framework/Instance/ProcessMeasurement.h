#pragma once
// How long the instance's process calls take, while "MeasurePerformance" is
// on: every call is one measured section (nested sections count once, as the
// outermost), and at the start of the call after every 33rd measured one the
// longest of them is reported (in milliseconds) and the sums start again.
//
// Threads: one thread per object: the instance's on the audio thread (the
// switch arrives there through the instance's queued observer handle), the
// scripted window's draw and event probes on the message thread, which take
// their clock readings from a clock of their own. No allocation, no lock, no exception;
// the clock is the steady clock (a vDSO read on Linux).
#include <cstdint>

class cProcessMeasurement
{
public:
    /// A report is due once count exceeds this.
    static constexpr int kCallsPerReport = 33;

    /// The clock in nanoseconds.
    static int64_t now() noexcept;

    /// The switch: enabled := iEnabled, depth := 0, start := 0; count, total
    /// and max keep their values.
    void setEnabled(bool iEnabled) noexcept;
    /// When enabled and more than 32 sections were measured since the last
    /// report: oMilliseconds := the longest of them, then count, total and
    /// max start again at 0. Returns whether a report was made.
    bool takeReport(float& oMilliseconds) noexcept;
    /// count, total and max start again at 0 (a new measuring period).
    void clearMeasurements() noexcept
    {
        fCount = 0;
        fTotal = 0;
        fMax = 0;
    }
    /// When enabled: depth + 1; the outermost section notes its start.
    void beginSection(int64_t iNow) noexcept;
    /// When enabled and inside a section: depth - 1; closing the outermost
    /// adds its duration to count, total and max.
    void endSection(int64_t iNow) noexcept;

    bool isEnabled() const { return fEnabled; }
    int getDepth() const { return fDepth; }
    int getCount() const { return fCount; }
    int64_t getTotal() const { return fTotal; }
    int64_t getMax() const { return fMax; }

    /// Opens a section for its lifetime, so that the section ends also when
    /// an exception leaves the measured work.
    class cSection
    {
    public:
        explicit cSection(cProcessMeasurement& ioOwner) noexcept : fOwner(ioOwner) { fOwner.beginSection(now()); }
        ~cSection() { fOwner.endSection(now()); }
        cSection(const cSection&) = delete;
        cSection& operator=(const cSection&) = delete;

    private:
        cProcessMeasurement& fOwner;
    };

private:
    int fDepth = 0;
    bool fEnabled = false;
    int fCount = 0;
    int64_t fStart = 0;
    int64_t fTotal = 0;
    int64_t fMax = 0;
};
