#pragma once
// What a unit (a plug, a block, a whole product) does when its input stops:
// the signals and measures the stop tests share. A burst of a 200 Hz sine at
// -6 dBFS that ends at a zero crossing, then either digital silence, which a
// unit may sleep through, or a -140 dBFS floor, which keeps every unit
// running. A unit that lets its tail ring out plays the same after the stop
// whichever follows, but for what the floor itself does to it: the floor's
// level through the unit's gain, the level its detectors see, and the
// rounding it changes on the way, which a louder floor against the floor
// measures. One that stops at once on silence cuts what its state still
// held, and its output steps to zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

namespace StopTail {

/// The burst's level: -6 dBFS.
constexpr double kBurstLevel = 0.5011872336272722;
/// The burst's frequency.
constexpr double kBurstHz = 200.0;
/// The floor's peak level: -140 dBFS.
constexpr double kFloorLevel = 1e-7;

/// The burst at a frame from its start: sin(2 pi 200 n / rate) at -6 dBFS.
/// At 44.1 kHz and 48 kHz a whole number of cycles is a whole number of
/// frames (220.5 frames a cycle at 44.1 kHz: 4410 frames are 20 cycles), so
/// a burst of that length ends at a zero crossing.
inline float burst(double iRate, int64_t iFrame)
{
    return static_cast<float>(kBurstLevel * std::sin(6.283185307179586 * kBurstHz * static_cast<double>(iFrame) / iRate));
}

/// The floor at a frame: white noise of peak kFloorLevel from a hash of the
/// channel, the frame and a seed, different in every channel and for every
/// seed, never exactly 0.
inline float floorNoise(int iChannel, int64_t iFrame, uint32_t iSeed = 0)
{
    uint32_t h = static_cast<uint32_t>(iFrame) * 2654435761u ^ static_cast<uint32_t>(iChannel + 1) * 40503u ^
                 iSeed * 2246822519u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    const double unit = (static_cast<double>(h) + 0.5) / 4294967296.0 * 2.0 - 1.0;
    return static_cast<float>(kFloorLevel * unit);
}

/// A frame about half a second in where the burst ends at a zero crossing
/// (a whole number of its half cycles) inside a 64-frame batch, at 44.1,
/// 48, 96 and 192 kHz.
inline int64_t burstEndInsideABatch(double iRate)
{
    return static_cast<int64_t>(iRate) * (iRate < 90000.0 ? 204 : 203) / 400;
}

/// A unit's tail against its reference, the same filter run in double
/// precision on through the silence: how far the unit lay from it while it
/// played, where it fell silent for good and the last it played before, and
/// what the reference still reached after that.
struct sReferenceTail
{
    double fLargestError = 0.0;
    int64_t fAsleepAt = -1;
    float fCut = 0.0f;
    double fAfterSleep = 0.0;
    float fLast = 0.0f;

    /// A batch from frame iStart, silent or not.
    void batch(int64_t iStart, bool iSilent)
    {
        if (!iSilent)
            fAsleepAt = -1;
        else if (fAsleepAt < 0)
        {
            fAsleepAt = iStart;
            fCut = fLast;
        }
    }
    /// The outputs of one frame of that batch (a unit's bands, say) and the
    /// reference's; the played ones count only in a batch that was not silent.
    void frame(bool iSilent, std::initializer_list<float> iPlayed, std::initializer_list<double> iReference)
    {
        const double* expected = iReference.begin();
        float loudest = 0.0f;
        for (const float played : iPlayed)
        {
            if (iSilent)
                fAfterSleep = std::max(fAfterSleep, std::fabs(*expected));
            else
                fLargestError = std::max(fLargestError, std::fabs(played - *expected));
            loudest = std::fabs(played) > std::fabs(loudest) ? played : loudest;
            ++expected;
        }
        fLast = iSilent ? 0.0f : loudest;
    }
};

/// The largest |x[n] - x[n - 1]| for n in [iFrom, iTo) (iFrom at least 1).
inline float largestStep(const std::vector<float>& iSamples, std::size_t iFrom, std::size_t iTo)
{
    // Raw and hoisted: the sanitizers' builds call every accessor.
    const float* samples = iSamples.data();
    const std::size_t to = std::min(iTo, iSamples.size());
    float largest = 0.0f;
    for (std::size_t n = std::max<std::size_t>(iFrom, 1); n < to; ++n)
        largest = std::max(largest, std::fabs(samples[n] - samples[n - 1]));
    return largest;
}

/// The largest |a[n] - b[n]| for n in [iFrom, iTo).
inline float largestDifference(const std::vector<float>& iA, const std::vector<float>& iB, std::size_t iFrom,
                               std::size_t iTo)
{
    const float* a = iA.data();
    const float* b = iB.data();
    const std::size_t to = std::min({iTo, iA.size(), iB.size()});
    float largest = 0.0f;
    for (std::size_t n = iFrom; n < to; ++n)
        largest = std::max(largest, std::fabs(a[n] - b[n]));
    return largest;
}

/// A sound that never falls silent: the burst's sine on and on, with noise
/// 26 dB below it in every channel. The sound tables play it: whatever a
/// unit does for it, through its moves and its switch, is none of a stop's.
inline float endlessSound(int iChannel, std::size_t iFrame)
{
    const auto frame = static_cast<int64_t>(iFrame);
    return burst(44100.0, frame) + 0.05f * floorNoise(iChannel, frame, 2) / static_cast<float>(kFloorLevel);
}

/// The runs a table of units compares at a stop and at the wake after it.
enum class eStopRun
{
    kSilence,     ///< burst A, digital silence, burst B, digital silence
    kZeros,       ///< the same zeros, never marked silent: the unit runs on
    kFloor,       ///< burst A, the floor, burst B, the floor
    kLouderFloor, ///< the same with a floor of another seed, 6 dB louder
    kFresh,       ///< digital silence, burst B, digital silence: A never sounds
};

/// What comes up to the stop in a run of digital silence: the burst; the
/// burst and then a batch of tiny values, which are not silence but lie far
/// below every level a tail is measured by (1e-30, and 1e-38, which is not a
/// normal float); or, after silence, one sample of the burst's level where
/// the burst would end.
enum class eStopLead
{
    kBurst,
    kTinyAfterBurst,
    kDenormalAfterBurst,
    kImpulse,
};

/// The frames of tiny values after the burst.
constexpr std::size_t kTinyFrames = 64;

/// Burst A from frame fLeadIn, burst B from fWakeAt, each fBurstFrames
/// long. A burst at another rate than 44.1 kHz or 48 kHz holds rate / 10
/// frames (timingAt): 20 cycles, ending at a zero crossing too.
struct sStopTiming
{
    double fRate;
    std::size_t fBurstFrames;
    std::size_t fWakeAt;
    std::size_t fLeadIn = 0;

    /// The frame at which burst A ends.
    std::size_t stop() const { return fLeadIn + fBurstFrames; }
};

/// A timing at iRate whose spans hold the seconds of iAt44k's at 44.1 kHz,
/// bursts of 20 cycles, and both bursts iInside frames into a batch
/// (burst B's wake at the frame that stands for iAt44k's, moved on so).
inline sStopTiming timingAt(double iRate, const sStopTiming& iAt44k, std::size_t iInside)
{
    const auto frames = [&](std::size_t iFrames) {
        return static_cast<std::size_t>(static_cast<double>(iFrames) * iRate / 44100.0) / 64 * 64;
    };
    return {iRate, static_cast<std::size_t>(iRate / 10.0), frames(iAt44k.fWakeAt) + iInside, iInside};
}

/// Two float steps of the burst's peak: what the rounding of one history
/// against another may leave in a unit's output, with no floor to show it.
constexpr float kSoundRounding = 1.2e-7f;

/// Beside what the floor itself does to a unit: a tail that parts from the
/// floor-fed run by more than -60 dBFS is no effect of a floor 80 dB below
/// it, whatever a louder floor changes (a filter whose rounding runs away, a
/// loop that never settles would allow anything). A wake is compared with a
/// run that heard no floor before it, which an onset detector may tell from
/// one that did: there the floor's effect alone bounds it.
constexpr float kAbsoluteBound = 1e-3f;

/// The input of a run at a frame; another lead than the burst changes burst
/// A and what follows it (for the run of digital silence).
inline float stopInput(eStopRun iRun, const sStopTiming& iTiming, int iChannel, std::size_t iFrame,
                       eStopLead iLead = eStopLead::kBurst)
{
    const std::size_t stop = iTiming.stop();
    if (iLead == eStopLead::kImpulse && iFrame < stop)
        return iFrame + 1 == stop ? static_cast<float>(kBurstLevel) : 0.0f;
    if ((iLead == eStopLead::kTinyAfterBurst || iLead == eStopLead::kDenormalAfterBurst) && iFrame >= stop &&
        iFrame < stop + kTinyFrames)
        return (iFrame % 2 == 0 ? 1.0f : -1.0f) * (iLead == eStopLead::kTinyAfterBurst ? 1e-30f : 1e-38f);
    if (iFrame < stop && iRun != eStopRun::kFresh)
        return iFrame < iTiming.fLeadIn ? 0.0f : burst(iTiming.fRate, static_cast<int64_t>(iFrame - iTiming.fLeadIn));
    if (iFrame >= iTiming.fWakeAt && iFrame < iTiming.fWakeAt + iTiming.fBurstFrames)
        return burst(iTiming.fRate, static_cast<int64_t>(iFrame - iTiming.fWakeAt));
    if (iRun == eStopRun::kFloor)
        return floorNoise(iChannel, static_cast<int64_t>(iFrame));
    if (iRun == eStopRun::kLouderFloor)
        return 2.0f * floorNoise(iChannel, static_cast<int64_t>(iFrame), 1);
    return 0.0f;
}

/// iCount frames of a run's input from iFrom into oSamples: stopInput()
/// frame by frame, compiled with the libraries' optimisation
/// (StopTail.cpp): the tests' own code compiles at -O0 under a sanitizer,
/// where making the input frame by frame cost a table more than the units
/// it measures.
void stopInputInto(eStopRun iRun, const sStopTiming& iTiming, int iChannel, std::size_t iFrom, float* oSamples,
                   std::size_t iCount, eStopLead iLead = eStopLead::kBurst);

/// A unit's output per channel.
using tChannels = std::vector<std::vector<float>>;

/// iChannels channels of iFrames zeros, each made in place (StopTail.cpp,
/// optimised): a run's output at a second and more of 192 kHz, which
/// tChannels(n, std::vector<float>(frames)) made once and copied n times,
/// a frame at a time under a sanitizer at -O0.
tChannels silentChannels(std::size_t iChannels, std::size_t iFrames);

/// What a unit did at the stop after burst A and at the wake by burst B.
struct sStopMeasures
{
    /// The largest step while burst A played, or over the floor where the
    /// stop would cut.
    float fBurstStep = 0.0f;
    /// The largest step from the stop through the batch after the first one
    /// of digital silence, where a cut shows.
    float fStopStep = 0.0f;
    /// After the stop: digital silence against the floor, and against the
    /// zeros the unit ran on through.
    float fTail = 0.0f;
    float fRanOn = 0.0f;
    /// Twice what the louder floor changes against the floor there: what
    /// the floor itself does to the unit (its gain, the levels its detectors
    /// see, the rounding on the way), twice since a tail may meet one floor's
    /// peaks where the other's are low; never more than kAbsoluteBound.
    float fTailBound = 0.0f;
    /// Burst B after the sleep against the unit that ran on through the
    /// zeros, or one that never heard burst A, whichever is nearer; its
    /// bound as above over burst B, give or take kSoundRounding; the
    /// largest step of its first frames.
    float fWake = 0.0f;
    float fWakeBound = 0.0f;
    float fWakeStep = 0.0f;
    /// The largest step there of the unit fWake compares with (the one that
    /// ran on through the zeros, or the one that never heard burst A): what a
    /// setting changed since burst A makes of burst B's first frames by
    /// itself.
    float fOwnWakeStep = 0.0f;
    /// In the waking batch, before burst B's first frame that is not 0: the
    /// run over digital silence against the one that ran on through the
    /// zeros, what came out before the sound that nothing asked for (a state
    /// made afresh at the wake, say). A unit may keep what its tail left over
    /// the sleep, and a setting changed meanwhile may raise it: its bound is
    /// what the floor does at the wake (fWakeBound), or the floor's own
    /// level, whichever is more.
    float fBeforeSound = 0.0f;
    float fBeforeSoundBound = 0.0f;

    float beforeSoundBound() const { return fBeforeSoundBound; }
};

/// FNV-1a over the float bits of every channel, one after the other.
inline uint64_t fingerprintOf(const tChannels& iChannels)
{
    uint64_t hash = 14695981039346656037ull;
    for (const std::vector<float>& channel : iChannels)
        for (const float value : channel)
        {
            uint32_t bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            for (int b = 0; b < 4; ++b)
            {
                hash ^= (bits >> (8 * b)) & 0xffu;
                hash *= 1099511628211ull;
            }
        }
    return hash;
}

/// The measures from the runs (indexed by eStopRun) of iChannels channels.
/// With iKeptOverTheSleep burst B is compared with the run fed zeros only:
/// the unit held something over the sleep (a block switched off keeps what
/// it had) that must come back at the wake, where one that never heard
/// burst A has nothing to give back.
inline sStopMeasures measureStop(const tChannels (&iRuns)[5], int iChannels, const sStopTiming& iTiming,
                                 bool iKeptOverTheSleep = false)
{
    const auto run = [&](eStopRun iRun) -> const tChannels& { return iRuns[static_cast<int>(iRun)]; };
    const auto largest = [&](auto&& iMeasure) {
        float value = 0.0f;
        for (int c = 0; c < iChannels; ++c)
            value = std::max(value, iMeasure(static_cast<std::size_t>(c)));
        return value;
    };
    const auto apart = [&](eStopRun iA, eStopRun iB, std::size_t iFrom, std::size_t iTo) {
        return largest([&](std::size_t c) { return largestDifference(run(iA)[c], run(iB)[c], iFrom, iTo); });
    };
    const std::size_t stop = iTiming.stop();
    const std::size_t stopEnd = (stop / 64 + 3) * 64;
    const std::size_t wake = iTiming.fWakeAt;
    const std::size_t wakeEnd = wake + iTiming.fBurstFrames;
    sStopMeasures m;
    m.fBurstStep = largest([&](std::size_t c) {
        return std::max(largestStep(run(eStopRun::kSilence)[c], 1, stop),
                        largestStep(run(eStopRun::kFloor)[c], stop, stopEnd));
    });
    m.fStopStep = largest([&](std::size_t c) { return largestStep(run(eStopRun::kSilence)[c], stop, stopEnd); });
    m.fTail = apart(eStopRun::kSilence, eStopRun::kFloor, stop, wake);
    m.fRanOn = apart(eStopRun::kSilence, eStopRun::kZeros, stop, wake);
    m.fTailBound = std::min(2.0f * apart(eStopRun::kLouderFloor, eStopRun::kFloor, stop, wake), kAbsoluteBound);
    const float fromZeros = apart(eStopRun::kSilence, eStopRun::kZeros, wake, wakeEnd);
    const float fromFresh =
        iKeptOverTheSleep ? fromZeros : apart(eStopRun::kSilence, eStopRun::kFresh, wake, wakeEnd);
    m.fWake = std::min(fromZeros, fromFresh);
    m.fWakeBound = 2.0f * apart(eStopRun::kLouderFloor, eStopRun::kFloor, wake, wakeEnd) + kSoundRounding;
    const auto wakeStep = [&](eStopRun iRun) {
        return largest([&](std::size_t c) { return largestStep(run(iRun)[c], wake, wake + 128); });
    };
    m.fWakeStep = wakeStep(eStopRun::kSilence);
    m.fOwnWakeStep = wakeStep(fromZeros <= fromFresh ? eStopRun::kZeros : eStopRun::kFresh);
    // Burst B's first frame is sin(0): its sound begins a frame later.
    m.fBeforeSound = apart(eStopRun::kSilence, eStopRun::kZeros, wake / 64 * 64, wake + 1);
    m.fBeforeSoundBound = std::max(m.fWakeBound, static_cast<float>(kFloorLevel));
    return m;
}

/// The level below which a unit's output counts as rung out: the blocks'
/// ring-out level (Block::kRingOutLevel).
constexpr float kRungOutLevel = 1e-8f;

/// How a run of the lead table is led and ended.
struct sLeadRun
{
    eStopLead fLead = eStopLead::kBurst;
    /// The run ends at this frame (0: where it ends otherwise), or once the
    /// unit slept so many frames after the stop (0: never).
    std::size_t fEndAt = 0;
    std::size_t fEndAsleepFor = 0;

    std::size_t end(std::size_t iOtherwise) const { return fEndAt != 0 ? fEndAt : iOtherwise; }
    /// Whether the run ends with the batch that ends at iFrame, the unit
    /// asleep since iAsleepAt: a unit asleep long after the stop, with
    /// silence coming in, stays so.
    bool endsAsleep(const sStopTiming& iTiming, std::size_t iAsleepAt, std::size_t iFrame) const
    {
        return fEndAsleepFor != 0 && iFrame >= std::max(iAsleepAt, iTiming.stop() + kTinyFrames) + fEndAsleepFor;
    }
};

/// One run of a unit for the lead table, of iRun; oAsleepAt is the frame
/// from which the unit's output stayed silent up to burst B or the end.
using tLeadPlay = std::function<tChannels(const sLeadRun& iLead, eStopRun iRun, std::size_t& oAsleepAt)>;

/// The lead table of one unit. Tiny values after the burst are not silence,
/// but lie far below every level a tail is measured by: the unit may not
/// ring longer for them than for the batch they add. Nor longer for an
/// impulse than for the burst, or than a batch after the impulse's own
/// sound, fed zeros, has fallen to kRungOutLevel for good (an impulse
/// excites what rings longest: a phaser's peaks, say), looked for over
/// iOwnSoundFrames after the burst's sleep; a unit that waits iQuietWait
/// frames, its output quiet, for what may still circulate in a loop (a
/// resonator at decay 1) waits so long after it too. The burst's run ends
/// once the unit slept half a second (longer than any unit's delay), the
/// others where they must have slept.
inline void expectNoLongerTailForTheLeads(const tLeadPlay& iPlay, std::size_t iOwnSoundFrames = 22050,
                                          std::size_t iQuietWait = 0)
{
    struct sLeadCase
    {
        eStopLead fLead;
        const char* fName;
        std::size_t fMoreFrames; ///< beyond the burst's sleep
        bool fOwnSound;          ///< or up to a batch after its own sound
    };
    const sLeadCase leads[] = {
        {eStopLead::kTinyAfterBurst, "1e-30 after the burst", kTinyFrames, false},
        {eStopLead::kDenormalAfterBurst, "1e-38 after the burst", kTinyFrames, false},
        {eStopLead::kImpulse, "an impulse", 0, true},
    };
    std::size_t afterBurst = 0;
    iPlay({eStopLead::kBurst, 0, 22050}, eStopRun::kSilence, afterBurst);
    for (const sLeadCase& lead : leads)
    {
        SCOPED_TRACE(lead.fName);
        std::size_t latest = afterBurst + lead.fMoreFrames;
        std::size_t asleepAt = 0;
        if (lead.fOwnSound)
            for (const std::vector<float>& channel :
                 iPlay({lead.fLead, latest + iOwnSoundFrames}, eStopRun::kZeros, asleepAt))
                for (std::size_t n = 0; n < channel.size(); ++n)
                    if (std::fabs(channel[n]) > kRungOutLevel)
                        latest = std::max(latest, (n / 64 + 2) * 64 + iQuietWait);
        iPlay({lead.fLead, latest + 128}, eStopRun::kSilence, asleepAt);
        EXPECT_LE(asleepAt, latest) << "asleep from frame " << afterBurst << " after the burst";
    }
}

/// The checks of a run with another user's moves around the stop: no step
/// at the stop beyond the burst's own or the floor-fed one's, the tail over
/// digital silence and over the zeros as over the floor, but for twice the
/// floor's own effect; at the wake no step beyond the burst's or the one the
/// compared run makes by itself with the setting it now has (burst A's step
/// was made with the old one), and, with iWakeCompared, burst B as by that
/// run.
inline void expectMovedStopHeld(const sStopMeasures& iMeasures, bool iWakeCompared = true)
{
    const sStopMeasures& m = iMeasures;
    EXPECT_LE(m.fStopStep, m.fBurstStep + 2.0f * m.fTailBound);
    EXPECT_LE(m.fTail, m.fTailBound);
    EXPECT_LE(m.fRanOn, m.fTailBound);
    EXPECT_LE(m.fWakeStep, std::max(m.fBurstStep, m.fOwnWakeStep) + 2.0f * m.fWakeBound);
    EXPECT_LE(m.fBeforeSound, m.beforeSoundBound()) << "out before burst B";
    if (iWakeCompared)
    {
        EXPECT_LE(m.fWake, m.fWakeBound);
    }
}

} // namespace StopTail
