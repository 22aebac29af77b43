#pragma once
// "delay": delays by a time in milliseconds (optionally rounded up to a
// multiple of roundTo samples; from one second up the time then counts units
// of roundTo samples: 2000 ms with roundTo 64 is 128 samples). Changes glide
// per block (5 Hz) and step by whole samples inside the block; no
// interpolation. A line known to hold only zeros makes a silent input give a
// silent output without reading, and takes a change at once (no one heard
// the time it would glide from).
//
// Threads and audio path as for every plug (PlugChain/Plug.h). The line is
// allocated only before the first Prepare (while the chain is built) and in
// Prepare, never in Process or in a SetParam after Prepare: a table row that
// maps maxTime or roundTo reserves the largest value it can give
// (ReserveParam), and a delay beyond the line's reach is held at the reach
// until the next Prepare. time and maxTime are limited to 0 .. kMaxDelayMs,
// roundTo to 0 .. kMaxDelayRoundTo.
#include <cstdint>
#include <memory>

#include "PlugChain/Plug.h"

/// The longest time and maxTime, in milliseconds.
constexpr float kMaxDelayMs = 10000.0f;
/// The largest roundTo, in samples.
constexpr int kMaxDelayRoundTo = 10000;

/// A ring of mono samples or interleaved stereo frames.
class cAEDelay
{
public:
    cAEDelay() = default;
    virtual ~cAEDelay() = default;
    cAEDelay(const cAEDelay&) = delete;
    cAEDelay& operator=(const cAEDelay&) = delete;

    /// A new buffer of the smallest power of two >= n, cleared; nothing when
    /// the length is n already.
    void resize(int iLength);
    /// All zeros; the whole length counts as a silent run.
    void clear();
    void write(int iCount, const float* iSamples);
    void writeInterleaved(int iCount, const float* iLeft, const float* iRight);
    void writeSilence(int iCount);
    float at(int64_t iIndex) const { return fBuffer[static_cast<uint64_t>(iIndex) & fMask]; }

    int getLength() const { return fLength; }
    int getCapacity() const { return fCapacity; }
    int getSilentRun() const { return fSilentRun; }
    int getWritePos() const { return fWritePos; }

private:
    struct sFree
    {
        void operator()(float* iBuffer) const;
    };

    int fSilentRun = 0;
    int fLength = 0;
    int fCapacity = 0;
    uint64_t fMask = 0;
    std::unique_ptr<float[], sFree> fBuffer;
    int fWritePos = 0;
};

class cAEDelayPlug : public abcAEPlug
{
public:
    int GetNumParams() override { return 3; }
    /// "time" 0, "maxTime" 1, "roundTo" 2.
    int GetParamIndex(const char* iName) override;
    /// 0 .. 10000 for every index.
    void GetParamRange(int iIndex, float& oMin, float& oMax) override;
    void Prepare(float iSampleRate, int iBlockSize, bool iStereo) override;
    void Reset() override { fLine.clear(); }
    void SetParam(int iIndex, float iValue) override;
    void Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight) override;
    /// Bypassed, the line is written on.
    bool HearsInputWhileBypassed() override { return true; }

    /// Sizes the line, now and at every Prepare, for maxTime (1) or roundTo
    /// (2) up to the value; called by the table parser for mapped rows.
    void ReserveParam(int iIndex, float iLargest);

    float getTargetDelay() const { return fTargetDelay; }
    float getCurrentDelay() const { return fCurrentDelay; }
    const cAEDelay& getLine() const { return fLine; }

private:
    int samples(float iMs, int iRoundTo) const;
    void update(bool iMayAllocate);

    float fSampleRate = 44100.0f;
    int fBlockSize = 64;
    bool fStereo = false;
    float fTime = 100.0f;
    float fMaxTime = 500.0f;
    int fRoundTo = 0;
    float fTargetDelay = 0.0f;
    float fCurrentDelay = 0.0f;
    float fCoef = 0.0f;
    cAEDelay fLine;
    float fReservedMaxTime = 0.0f;
    int fReservedRoundTo = 0;
    bool fPrepared = false;
};
