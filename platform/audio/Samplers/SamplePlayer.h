#pragma once
// cAESamplePlayer streams one sample source into 64-frame batches at the
// engine's rate: third-order Lagrange interpolation over two 128-frame rings
// filled in 64-frame chunks, or straight copies when the source's rate is the
// output rate. The audio player, the noise block and the noise effect each
// own one.
//
// Threads: audio thread only (the owner's). The player asks the sample
// manager's loader for the whole sample when it takes a source and then only
// reads; render allocates nothing and never waits (a range not yet loaded
// reads as the source delivers it; owners test IsRangeLoaded(0, 1) first).
//
// Ownership: the player holds one user count on its source (AddUsers(+1) when
// it takes it, -1 when it drops it); the source itself belongs to the sample
// manager, which must outlive the player's use of it. The optional shared
// manager reference keeps that manager alive.
//
// Where the player differs from a plain reading of its algorithm, because
// the plain reading fails:
// - Rendering is bounded by the output length: a one-shot stops there (its
//   sources read zeros, never "0 frames", past their end); a looping player
//   carries on from frame 0 inside the same call, and the interpolation sees
//   the frames across the seam, so the seam is continuous.
// - A chunk is read until full: sources stop at region boundaries.
// - A rate of 0 or not finite gives output length 0 and stays unprepared.
// - A seek refills the rings at its new position.
// - Sources always get a right buffer (a scratch one for mono owners).
// - With equal rates every render copies (any frame count), so unity output
//   is the source's frames bit for bit.
#include <cstdint>
#include <memory>
#include <string>

class iAESampleDataSupplier;
class iAESampleManager;

class cAESamplePlayer
{
public:
    /// Frames of each ring; chunks are half of it.
    static constexpr int kRingFrames = 128;
    static constexpr int kChunkFrames = 64;

    /// iManager may be null (owners that only use setSource).
    explicit cAESamplePlayer(std::shared_ptr<iAESampleManager> iManager = nullptr);
    ~cAESamplePlayer();
    cAESamplePlayer(const cAESamplePlayer&) = delete;
    cAESamplePlayer& operator=(const cAESamplePlayer&) = delete;

    /// Drops the current source (AddUsers(-1)) and takes iSource: AddUsers(1)
    /// and a request of the whole sample at priority 1, unprepared, rewound.
    /// False for null (then no source).
    bool setSource(iAESampleDataSupplier* iSource);
    /// The current source when its name equals iName: only rewinds. Else
    /// drops it; "" leaves no source (true); otherwise the manager's source
    /// of that name (false when there is none or no manager).
    bool setSourceByName(const std::string& iName);
    /// Derives step and output length from the source when unprepared;
    /// returns the output length (0 without a source or with a rate of 0 or
    /// not finite, which leaves the player unprepared).
    int32_t prepare();
    /// Moves to an output frame below prepare()'s output length; false (and
    /// nothing moves) otherwise or without a source.
    bool seek(int32_t iOutputFrame);
    /// Fills up to iCount frames of oLeft and, unless oRight is null or
    /// oLeft, of oRight; frames not produced are zeroed. Returns the frames
    /// produced: fewer than iCount only where a one-shot reaches its output
    /// length, 0 without a source.
    int32_t render(int32_t iCount, float* oLeft, float* oRight);
    /// Drops the source (AddUsers(-1)) and the manager reference.
    void release();
    /// Back to the start of the sample: played, filled and position 0.
    void rewind();

    /// Owners set the output rate in their prepare and then unprepare.
    void setOutputRate(double iRate) { fOutputRate = iRate; }
    void unprepare() { fPrepared = false; }
    void setLoop(bool iLoop) { fLoop = iLoop; }

    iAESampleDataSupplier* getSource() const { return fSource; }
    bool isPrepared() const { return fPrepared; }
    bool isUnity() const { return fUnity; }
    bool isLooping() const { return fLoop; }
    double getOutputRate() const { return fOutputRate; }
    double getSourceRate() const { return fSourceRate; }
    double getStep() const { return fStep; }
    double getPosition() const { return fPosition; }
    int32_t getOutputLength() const { return fOutputLength; }
    uint32_t getSourceLength() const { return fSourceLength; }
    int64_t getPlayed() const { return fPlayed; }

private:
    void dropSource();
    /// Reads iCount frames from virtual frame iFrame (wrapping at the source
    /// length when looping) into the two buffers, re-reading until full.
    void readFull(int64_t iFrame, int32_t iCount, float* oLeft, float* oRight);
    int32_t renderDirect(int32_t iCount, float* oLeft, float* oRight);
    int32_t renderInterpolated(int32_t iCount, float* oLeft, float* oRight);

    std::shared_ptr<iAESampleManager> fManager;
    iAESampleDataSupplier* fSource = nullptr;
    double fOutputRate = 44100.0;
    double fSourceRate = 44100.0;
    double fRateMultiplier = 1.0;
    double fStep = 1.0;
    bool fPrepared = false;
    bool fUnity = false;
    bool fLoop = false;
    uint32_t fSourceLength = 0;
    int32_t fOutputLength = 0;
    /// Output frames since the last rewind (a loop takes its length off).
    int64_t fPlayed = 0;
    /// Source frames (counted on across loop seams) read into the rings.
    int64_t fFilled = 0;
    /// Read position in source frames, counted on across loop seams.
    double fPosition = 0.0;
    alignas(16) float fLeftRing[kRingFrames] = {};
    alignas(16) float fRightRing[kRingFrames] = {};
    /// Where mono owners' right channel goes.
    alignas(16) float fScratch[kChunkFrames] = {};
};

/// Third-order Lagrange interpolation of p0..p3 at t between p1 and p2 (t = 0
/// gives p1, up to rounding).
inline float interpolateLagrange4(float iT, float iP0, float iP1, float iP2, float iP3)
{
    return (((((iP1 - iP2) * 3.0f + iP3 - iP0) * iT + ((iP0 + iP2) * 3.0f - 6.0f * iP1)) * iT +
             (6.0f * iP2 - iP3 - 3.0f * iP1 - 2.0f * iP0)) *
                iT +
            6.0f * iP1) *
           0.16666667f;
}
