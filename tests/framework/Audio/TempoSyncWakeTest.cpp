// The tempo-synced LFOs (the tremolo's, the phaser's) played through the
// engine in host blocks, each block after the host's transport as a format
// client hands it over: a burst, a silence, a burst. Over digital silence
// the graph sleeps; over a -140 dBFS floor it runs on. Woken by the second
// burst, a synced LFO stands where the host's transport is, as in the run
// that never slept, whatever the silence's length, the host's block size and
// the rate; after a jump of the transport, however small, in the sound, in
// the silence or while the transport stands, it stands where a transport
// that always ran from the new place would have it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EngineTestSupport.h"
#include "SingleThreaded.h"
#include "StopTail.h"

using namespace EngineTest;

namespace {

using tSyncedSettings = std::vector<std::pair<const char*, float>>;

struct sSyncedCase
{
    const char* fName;
    const char* fClass;
    tSyncedSettings fSettings; ///< keys after the prefix "T_"
    /// What may part two runs of the same LFO beyond the floor's effect: the
    /// last bit of its phase; for a stepped shape, whose glide rounds to a
    /// value of its own near each step that only the same history reaches,
    /// what that value makes of the burst (2.3e-5 to 1.8e-4 for the phaser);
    /// for the tremolo's resonant filter, whose frequency steps each start
    /// from the damping the step before left and round alike, up to 6.4e-5.
    float fLeeway = 1e-6f;
    /// The block keeps nothing of its input (a tremolo without its filter).
    bool fMemoryless = false;
};

/// A stepped shape's glide and a resonant filter's steps, rounded as above.
constexpr float kGlideLeeway = 1e-3f;
constexpr float kFilterLeeway = 2e-4f;

// LFO periods of a sixteenth of a bar up to a bar, plain and stepped shapes.
const sSyncedCase kSyncedCases[] = {
    {"tremolo, 1/16 bar",
     "cTremolo",
     {{"Enable", 1}, {"TempoSync", 1}, {"Rate", 0.0625f}, {"Depth", 1}},
     1e-6f,
     true},
    {"tremolo, 3/4 bar, sine, filtered and panned",
     "cTremolo",
     {{"Enable", 1},
      {"TempoSync", 1},
      {"Rate", 0.75f},
      {"Shape", 1},
      {"Depth", 0.8f},
      {"FilterEnable", 1},
      {"FilterDepth", 0.9f},
      {"PannerDepth", 1}},
     kFilterLeeway},
    {"tremolo, 1/2 bar, square, panned",
     "cTremolo",
     {{"Enable", 1}, {"TempoSync", 1}, {"Rate", 0.5f}, {"Shape", 2}, {"Depth", 1}, {"PannerDepth", 1}},
     kGlideLeeway,
     true},
    {"phaser, 1/16 bar", "cPhaser", {{"Enable", 1}, {"TempoSync", 1}, {"ModRate", 0.0625f}}},
    {"phaser, 1 bar, square",
     "cPhaser",
     {{"Enable", 1}, {"TempoSync", 1}, {"ModRate", 1}, {"ModShape", 2}, {"Feedback", 0.9f}},
     kGlideLeeway},
};

constexpr double kWakeRates[] = {44100.0, 48000.0, 96000.0, 192000.0};
constexpr int kHostBlocks[] = {1, 37, 64, 512, 2048, 4096};
/// A host that cuts its cycle at automation points and loop ends.
constexpr int kVaryingHostBlocks[] = {512, 37, 1, 4096, 64, 13, 2048, 700};
constexpr double kTempo = 120.0;
/// The transport's place at the first frame, in quarter notes (1.3 bars).
constexpr double kStartPpq = 5.2;

enum class eGap
{
    kSilence,
    kFloor,
    kLouderFloor,
};

/// A run: a burst of 20 cycles of 200 Hz, the gap, the burst again; the
/// transport jumps by fJumpPpq at the first host block from fJumpAt on
/// (fJumpAt 0: no jump), or runs from the start as after that jump.
struct sSyncedRun
{
    double fRate = 44100.0;
    int fHostBlock = 512;
    std::size_t fGapFrames = 0;
    eGap fGap = eGap::kSilence;
    std::size_t fJumpAt = 0;
    double fJumpPpq = 0.0;
    bool fAsAfterTheJump = false;
    /// The tempo changes to fNewTempo at the first host block from
    /// fTempoAt on (0: it stays).
    std::size_t fTempoAt = 0;
    double fNewTempo = kTempo;
    /// The transport ran at the new tempo from the start, where the run with
    /// the change would have put it.
    bool fAsAlwaysAtTheNewTempo = false;
    /// The host's blocks take the sizes of kVaryingHostBlocks in turn.
    bool fVaryingBlocks = false;
    /// The transport stands at its first place, not playing.
    bool fStopped = false;
    /// The host's tempo from the start.
    double fTempo = kTempo;
    /// The transport stops at the first host block of the gap, stands there
    /// (moved by the jump, when there is one), and plays again from the host
    /// block that holds the second burst's first frame.
    bool fStoppedInTheGap = false;

    std::size_t burstFrames() const { return static_cast<std::size_t>(fRate / 10.0); }
    /// Both bursts start inside a batch.
    std::size_t firstAt() const { return 23; }
    std::size_t secondAt() const { return firstAt() + burstFrames() + fGapFrames; }
    std::size_t frames() const { return secondAt() + burstFrames() + 256; }
};

class TempoSyncWake : public EngineFixture
{
protected:
    /// The output of a run, 64 frames of the engine's latency taken out.
    std::vector<std::vector<float>> play(const sSyncedCase& iCase, const sSyncedRun& iRun)
    {
        TearDown();
        SetUp();
        boot();
        publishSeries({{"fx", fEngine->getBlockFactory()->create(blockInfo("fx", iCase.fClass, "", "T_"))}});
        for (const auto& [name, value] : iCase.fSettings)
            set((std::string("T_") + name).c_str(), value);
        fEngine->prepare(2, 2, static_cast<float>(iRun.fRate), iRun.fVaryingBlocks ? 4096 : iRun.fHostBlock);

        const std::size_t frames = iRun.frames() + 64;
        std::vector<std::vector<float>> input = StopTail::silentChannels(2, frames);
        // Where the bursts lie, asked once per run, not per frame (the
        // tests' code compiles at -O0 under a sanitizer).
        const std::size_t first = iRun.firstAt();
        const std::size_t second = iRun.secondAt();
        const std::size_t burst = iRun.burstFrames();
        for (int c = 0; c < 2; ++c)
            for (std::size_t n = 0; n < frames; ++n)
            {
                float& sample = input[static_cast<std::size_t>(c)][n];
                if (n >= first && n < first + burst)
                    sample = StopTail::burst(iRun.fRate, static_cast<int64_t>(n - first));
                else if (n >= second && n < second + burst)
                    sample = StopTail::burst(iRun.fRate, static_cast<int64_t>(n - second));
                else if (n >= first + burst && iRun.fGap == eGap::kFloor)
                    sample = StopTail::floorNoise(c, static_cast<int64_t>(n));
                else if (n >= first + burst && iRun.fGap == eGap::kLouderFloor)
                    sample = 2.0f * StopTail::floorNoise(c, static_cast<int64_t>(n), 1);
            }

        // Each host block is processed where it stands, as a host does with
        // its own buffers: the input becomes the output, with no copy of a
        // run's frames per block (host blocks of one frame at 192 kHz made
        // those copies most of a run under the sanitizers).
        std::vector<std::vector<float>> output = std::move(input);
        const double quartersPerFrame = iRun.fTempo / 60.0 / iRun.fRate;
        // Where a transport stopped in the gap stops and plays again: the
        // first frames of their host blocks.
        std::size_t stopFrom = frames;
        std::size_t playFrom = frames;
        for (std::size_t start = 0, blocks = 0; start < frames; start += hostBlock(iRun, blocks++))
        {
            if (stopFrom == frames && start >= iRun.firstAt() + iRun.burstFrames())
                stopFrom = start;
            if (playFrom == frames && start + hostBlock(iRun, blocks) > iRun.secondAt())
                playFrom = start;
        }
        const double stoppedAt = kStartPpq + static_cast<double>(stopFrom) * quartersPerFrame;
        // Where the new tempo took over: the first frame of its host block.
        std::size_t tempoFrom = 0;
        double tempoFromPpq = 0.0;
        if (iRun.fAsAlwaysAtTheNewTempo)
        {
            tempoFrom = (iRun.fTempoAt + static_cast<std::size_t>(iRun.fHostBlock) - 1) /
                        static_cast<std::size_t>(iRun.fHostBlock) * static_cast<std::size_t>(iRun.fHostBlock);
            tempoFromPpq = kStartPpq + static_cast<double>(tempoFrom) * quartersPerFrame;
        }
        std::size_t hostBlocks = 0;
        bool jumpTold = false;
        for (std::size_t start = 0, block = 0; start < frames; start += block, ++hostBlocks)
        {
            block = hostBlock(iRun, hostBlocks);
            const int n = static_cast<int>(std::min(block, frames - start));
            const bool jumped = iRun.fJumpAt != 0 && start >= iRun.fJumpAt;
            const bool jumping = jumped && !jumpTold;
            jumpTold = jumped;
            const double jump = jumped || iRun.fAsAfterTheJump ? iRun.fJumpPpq : 0.0;
            double ppq = kStartPpq + static_cast<double>(start) * quartersPerFrame + jump;
            double tempo = iRun.fTempo;
            if (iRun.fTempoAt != 0 && (start >= iRun.fTempoAt || iRun.fAsAlwaysAtTheNewTempo))
            {
                if (tempoFrom == 0)
                {
                    tempoFrom = start;
                    tempoFromPpq = ppq - jump;
                }
                tempo = iRun.fNewTempo;
                ppq = tempoFromPpq +
                      (static_cast<double>(start) - static_cast<double>(tempoFrom)) * (tempo / 60.0 / iRun.fRate) +
                      jump;
            }
            if (iRun.fStopped)
                ppq = kStartPpq;
            bool playing = !iRun.fStopped;
            bool resync = start == 0 || jumping;
            if (iRun.fStoppedInTheGap)
            {
                const bool stopped = start >= stopFrom && start < playFrom && !iRun.fAsAfterTheJump;
                if (start >= playFrom || iRun.fAsAfterTheJump)
                    ppq = stoppedAt + iRun.fJumpPpq +
                          (static_cast<double>(start) - static_cast<double>(playFrom)) * quartersPerFrame;
                else if (stopped)
                    ppq = stoppedAt + jump;
                playing = !stopped;
                // Play starts again: a resync, as is the jump while stopped.
                resync = resync || (start == playFrom && !iRun.fAsAfterTheJump);
            }
            // As the format client tells it: a resync at the start and where
            // the position left the one the blocks before it led to.
            fEngine->updateTransport(static_cast<float>(tempo), 4, 4, playing, ppq, resync);
            float* pointers[2] = {output[0].data() + start, output[1].data() + start};
            fEngine->process(n, pointers, 2, 2, 0, nullptr);
        }
        for (std::vector<float>& channel : output)
            channel.erase(channel.begin(), channel.begin() + 64);
        return output;
    }

    /// The size of the run's host block number iBlock.
    static std::size_t hostBlock(const sSyncedRun& iRun, std::size_t iBlock)
    {
        return static_cast<std::size_t>(
            iRun.fVaryingBlocks ? kVaryingHostBlocks[iBlock % std::size(kVaryingHostBlocks)] : iRun.fHostBlock);
    }

    /// The largest |a - b| over both channels in [iFrom, iTo).
    static float apart(const std::vector<std::vector<float>>& iA, const std::vector<std::vector<float>>& iB,
                       std::size_t iFrom, std::size_t iTo)
    {
        return std::max(StopTail::largestDifference(iA[0], iB[0], iFrom, iTo),
                        StopTail::largestDifference(iA[1], iB[1], iFrom, iTo));
    }

    /// Burst B after a silence of iGapFrames against the floor-fed run:
    /// within twice what the floor itself does there (nothing, for a tremolo
    /// that keeps nothing of its input), never more than the absolute bound,
    /// give or take the case's leeway.
    template <std::size_t tRates, std::size_t tBlocks>
    void expectWakeOnTheBeat(std::size_t iGapFrames, const double (&iRates)[tRates], const int (&iHostBlocks)[tBlocks])
    {
        for (const sSyncedCase& c : kSyncedCases)
            for (const double rate : iRates)
                for (const int hostBlock : iHostBlocks)
                {
                    // A gap in milliseconds holds the same time at every rate.
                    sSyncedRun run{.fRate = rate,
                                   .fHostBlock = hostBlock,
                                   .fGapFrames = static_cast<std::size_t>(
                                       static_cast<double>(iGapFrames) * rate / 44100.0)};
                    SCOPED_TRACE(testing::Message() << c.fName << ", " << rate << " Hz, host blocks of " << hostBlock
                                                    << ", a gap of " << run.fGapFrames << " frames");
                    expectWakeAsOverTheFloor(c, run);
                }
    }

    /// The same after 30 and 45 ms of digital silence, at every host block
    /// size.
    template <std::size_t tRates>
    void expectWakeAfterAShortSilence(const double (&iRates)[tRates])
    {
        for (const std::size_t gap : {static_cast<std::size_t>(1323), static_cast<std::size_t>(1985)})
            expectWakeOnTheBeat(gap, iRates, kHostBlocks);
    }

    /// Burst B of iRun over digital silence against the floor-fed run, as
    /// above: of iRun, or of the run iFloorFed over the floors.
    void expectWakeAsOverTheFloor(const sSyncedCase& iCase, sSyncedRun iRun)
    {
        expectWakeAsOverTheFloor(iCase, iRun, iRun);
    }
    void expectWakeAsOverTheFloor(const sSyncedCase& iCase, sSyncedRun iRun, sSyncedRun iFloorFed)
    {
        iRun.fGap = eGap::kSilence;
        const auto silence = play(iCase, iRun);
        iFloorFed.fGap = eGap::kFloor;
        const auto floorFed = play(iCase, iFloorFed);
        iFloorFed.fGap = eGap::kLouderFloor;
        const auto louder = play(iCase, iFloorFed);
        const std::size_t wake = iRun.secondAt();
        const std::size_t end = wake + iRun.burstFrames();
        const float floorEffect = 2.0f * apart(louder, floorFed, wake, end);
        EXPECT_LE(apart(silence, floorFed, wake, end), std::min(floorEffect, kAbsoluteBound) + iCase.fLeeway);
    }

    /// Beside the floor's own effect: -100 dBFS, far below what an LFO
    /// a frame off makes of the burst (about 1e-3 for a tremolo of a
    /// sixteenth bar at 44.1 kHz).
    static constexpr float kAbsoluteBound = 1e-5f;
};

} // namespace

// 30 and 45 ms of digital silence: the tremolo at a sixteenth bar used to
// come back 29.4 and 44.0 ms behind the floor-fed run (0.24 and 0.35 apart
// on the burst), since its clock stood while it slept and only a jump of
// 0.025 bar set it right. Three tests, by rate, for the shards: as one, the
// longest test of its program, its shard ran alone at the end.
TEST_F(TempoSyncWake, ASyncedLfoWakesOnTheHostsBeatAfterAShortSilenceAt44And48kHz)
{
    PEVREL_SINGLE_THREADED("the engine runs its batches on the test's thread and starts none");
    const double rates[] = {44100.0, 48000.0};
    expectWakeAfterAShortSilence(rates);
}

TEST_F(TempoSyncWake, ASyncedLfoWakesOnTheHostsBeatAfterAShortSilenceAt96kHz)
{
    PEVREL_SINGLE_THREADED("the engine runs its batches on the test's thread and starts none");
    const double rates[] = {96000.0};
    expectWakeAfterAShortSilence(rates);
}

TEST_F(TempoSyncWake, ASyncedLfoWakesOnTheHostsBeatAfterAShortSilenceAt192kHz)
{
    PEVREL_SINGLE_THREADED("the engine runs its batches on the test's thread and starts none");
    const double rates[] = {192000.0};
    expectWakeAfterAShortSilence(rates);
}

// Two seconds of digital silence: the LFO used to wake where the host's
// block began, so its phase depended on the host's block size (2.7 ms off
// at 512 frames, 29.4 ms at 2048). Three tests, by rate, for the shards.
TEST_F(TempoSyncWake, ASyncedLfoWakesOnTheHostsBeatAfterALongSilenceWhateverTheHostsBlockSizeAt44And48kHz)
{
    PEVREL_SINGLE_THREADED("the engine runs its batches on the test's thread and starts none");
    const double rates[] = {44100.0, 48000.0};
    expectWakeOnTheBeat(88200, rates, kHostBlocks);
}

TEST_F(TempoSyncWake, ASyncedLfoWakesOnTheHostsBeatAfterALongSilenceWhateverTheHostsBlockSizeAt96kHz)
{
    PEVREL_SINGLE_THREADED("the engine runs its batches on the test's thread and starts none");
    const double rates[] = {96000.0};
    expectWakeOnTheBeat(88200, rates, kHostBlocks);
}

TEST_F(TempoSyncWake, ASyncedLfoWakesOnTheHostsBeatAfterALongSilenceWhateverTheHostsBlockSizeAt192kHz)
{
    PEVREL_SINGLE_THREADED("the engine runs its batches on the test's thread and starts none");
    const double rates[] = {192000.0};
    expectWakeOnTheBeat(88200, rates, kHostBlocks);
}

// A second and a half: the stepped shapes wake on another step than the one
// they slept on. Their glide stands where the beats slept through would have
// taken it (the phaser's square was 0.35 to 0.62 apart without).
TEST_F(TempoSyncWake, ASyncedSteppedLfoWakesWithItsGlideWhereTheBeatsSleptThroughLeftIt)
{
    PEVREL_SINGLE_THREADED("the engine runs its batches on the test's thread and starts none");
    const int hostBlocks[] = {37, 4096};
    expectWakeOnTheBeat(66150, kWakeRates, hostBlocks);
}

// The transport jumps back by five bars and a quarter beat, or on by a bar
// and a third, at the middle of the first burst or of the silence between
// the bursts: from a batch after the jump on, the LFO stands where it
// stands in a run whose transport ran from the start as after the jump.
// Over the floor and over digital silence alike; the second burst is
// compared, and for the tremolo, which keeps nothing of its input, the
// first burst's second half too.
TEST_F(TempoSyncWake, ASyncedLfoFollowsAJumpOfTheTransportInTheSoundOrInTheSilence)
{
    PEVREL_SINGLE_THREADED("the engine runs its batches on the test's thread and starts none");
    struct sJumpCase
    {
        const char* fName;
        double fPpq;
        bool fInSound;
    };
    const sJumpCase jumps[] = {
        {"back by five bars and a quarter beat, in the sound", -20.25, true},
        {"on by a bar and a third, in the silence", 5.333, false},
    };
    for (const sSyncedCase& c : kSyncedCases)
        for (const double rate : {44100.0, 192000.0})
            for (const int hostBlock : {37, 512, 4096})
                for (const sJumpCase& jump : jumps)
                    for (const eGap gap : {eGap::kSilence, eGap::kFloor})
                    {
                        sSyncedRun run{.fRate = rate,
                                       .fHostBlock = hostBlock,
                                       .fGapFrames = static_cast<std::size_t>(rate),
                                       .fGap = gap,
                                       .fJumpPpq = jump.fPpq};
                        run.fJumpAt = jump.fInSound ? run.firstAt() + run.burstFrames() / 2
                                                    : run.firstAt() + run.burstFrames() + run.fGapFrames / 2;
                        SCOPED_TRACE(testing::Message()
                                     << c.fName << ", " << rate << " Hz, host blocks of " << hostBlock << ", "
                                     << jump.fName << (gap == eGap::kSilence ? ", digital silence" : ", the floor"));
                        const auto jumped = play(c, run);
                        run.fAsAfterTheJump = true;
                        const auto reference = play(c, run);
                        const std::size_t wake = run.secondAt();
                        const float bound = kAbsoluteBound + c.fLeeway;
                        EXPECT_LE(apart(jumped, reference, wake, wake + run.burstFrames()), bound);
                        if (jump.fInSound && c.fMemoryless)
                        {
                            // The host's block that carries the jump, and a batch.
                            const std::size_t after =
                                (run.fJumpAt + static_cast<std::size_t>(hostBlock) - 1) /
                                    static_cast<std::size_t>(hostBlock) * static_cast<std::size_t>(hostBlock) +
                                64;
                            EXPECT_LE(apart(jumped, reference, after, run.firstAt() + run.burstFrames()), bound);
                        }
                    }
}

// The host's tempo changes in the silence, the block asleep (a slower or a
// faster song part after a break), or in the first burst, by a few percent, so that the
// transport lies less than 0.025 bar from where the old tempo would have
// taken it: the LFO wakes where the host's transport is, as in the run
// that followed the change awake. A run awake at the change takes the new
// tempo on a batch boundary, up to a batch from the host's frame (5e-4 on
// the tremolo at a sixteenth bar, 4e-3 on the phaser): after a change in
// the silence the LFO is held against the floor-fed run of a transport that
// always ran at the new tempo, which it met, instead. Without the change
// taken from the host, the tremolo at a sixteenth bar woke 0.12 to 0.17
// apart, the phaser 0.72 to 0.84; at 97 BPM, without its glide replayed
// batch by batch, the phaser's one-bar square 0.05 to 0.23.
TEST_F(TempoSyncWake, ASyncedLfoWakesOnTheHostsBeatAfterATempoChange)
{
    PEVREL_SINGLE_THREADED("the engine runs its batches on the test's thread and starts none");
    struct sTempoCase
    {
        const char* fName;
        double fNewTempo;
        bool fInSound;
    };
    const sTempoCase changes[] = {
        {"to 125 BPM in the silence", 125.0, false},
        {"to 116 BPM in the silence", 116.0, false},
        {"to 97 BPM in the sound", 97.0, true},
    };
    for (const sSyncedCase& c : kSyncedCases)
        for (const double rate : {44100.0, 192000.0})
            for (const int hostBlock : {37, 512, 4096})
                for (const sTempoCase& change : changes)
                {
                    sSyncedRun run{.fRate = rate,
                                   .fHostBlock = hostBlock,
                                   .fGapFrames = static_cast<std::size_t>(rate),
                                   .fNewTempo = change.fNewTempo};
                    run.fTempoAt = change.fInSound ? run.firstAt() + run.burstFrames() / 2
                                                   : run.firstAt() + run.burstFrames() + run.fGapFrames / 2;
                    SCOPED_TRACE(testing::Message() << c.fName << ", " << rate << " Hz, host blocks of " << hostBlock
                                                    << ", " << change.fName);
                    sSyncedRun always = run;
                    always.fAsAlwaysAtTheNewTempo = !change.fInSound;
                    expectWakeAsOverTheFloor(c, run, always);
                }
}

// A host that cuts its cycle into blocks of every size, from one frame to
// 4096, in one run; and one whose transport stands: the LFO wakes as in the
// run that never slept.
TEST_F(TempoSyncWake, ASyncedLfoWakesOnTheHostsBeatWithHostBlocksOfEverySizeAndWithTheTransportStopped)
{
    PEVREL_SINGLE_THREADED("the engine runs its batches on the test's thread and starts none");
    for (const sSyncedCase& c : kSyncedCases)
        for (const double rate : kWakeRates)
            for (const bool stopped : {false, true})
                for (const std::size_t gap : {static_cast<std::size_t>(1985), static_cast<std::size_t>(rate)})
                {
                    sSyncedRun run{.fRate = rate, .fGapFrames = gap, .fVaryingBlocks = !stopped, .fStopped = stopped};
                    SCOPED_TRACE(testing::Message() << c.fName << ", " << rate << " Hz, "
                                                    << (stopped ? "the transport stopped" : "host blocks of every size")
                                                    << ", a gap of " << gap << " frames");
                    expectWakeAsOverTheFloor(c, run);
                }
}

namespace {

/// Where a jump lands: in the first burst, in a gap of digital silence (the
/// block asleep) or of the floor (awake), or while the transport stands in
/// the gap, which plays again at the second burst.
enum class eJumpPlace
{
    kInTheSound,
    kInTheSilence,
    kOverTheFloor,
    kStoppedInTheGap,
};

/// A host: its rate, tempo and block size (0: sizes of 1 to 4096 frames in
/// turn).
struct sJumpHost
{
    double fRate;
    double fTempo;
    int fHostBlock;
};

constexpr sJumpHost kJumpHosts[] = {
    {44100.0, 120.0, 512}, {48000.0, 97.0, 37}, {96000.0, 174.0, 1}, {192000.0, 60.0, 4096}, {44100.0, 140.0, 0},
};

/// Jumps in bars, none a whole number of the LFOs' sixteenth-bar periods.
constexpr double kJumpBars[] = {0.001, 0.005, 0.01, 0.02, 0.35, 0.999};

} // namespace

// The transport jumps by a thousandth of a bar to a bar, forwards and
// backwards, in the sound, in the silence or over the floor between the
// bursts, or while it stands in the gap: from a batch after the jump on the
// LFO stands where it stands in a run whose transport ran from the start as
// after the jump, at every rate, tempo and host block size. A jump under
// 0.025 bar used to be taken for drift and left the LFO off the host's beat
// for good: the tremolo at a sixteenth bar 0.32 apart after a jump back of
// 0.02 bar, 0.16 after 0.01 bar; a transport stopped in the gap and played
// again from where it stood left the LFO where its clock had run on to.
// One test per place, for the shards.
class TempoSyncJump : public TempoSyncWake
{
protected:
    void expectEveryJumpFollowed(eJumpPlace iPlace)
    {
        // The sixteenth-bar LFOs, on which a thousandth of a bar shows most.
        const sSyncedCase* cases[] = {&kSyncedCases[0], &kSyncedCases[3]};
        // Standing in the gap, the transport may also play again from where
        // it stopped.
        std::vector<double> jumps;
        if (iPlace == eJumpPlace::kStoppedInTheGap)
            jumps.push_back(0.0);
        for (const double bars : kJumpBars)
            jumps.insert(jumps.end(), {-bars, bars});
        for (const sSyncedCase* c : cases)
            for (const sJumpHost& host : kJumpHosts)
                for (const double bars : jumps)
                {
                    sSyncedRun run{.fRate = host.fRate,
                                   .fHostBlock = host.fHostBlock,
                                   .fGapFrames = static_cast<std::size_t>(host.fRate / 4.0),
                                   .fGap = iPlace == eJumpPlace::kOverTheFloor ? eGap::kFloor : eGap::kSilence,
                                   .fJumpPpq = bars * 4.0,
                                   .fVaryingBlocks = host.fHostBlock == 0,
                                   .fTempo = host.fTempo,
                                   .fStoppedInTheGap = iPlace == eJumpPlace::kStoppedInTheGap};
                    const bool inSound = iPlace == eJumpPlace::kInTheSound;
                    run.fJumpAt = bars == 0.0 ? 0
                                  : inSound   ? run.firstAt() + run.burstFrames() / 2
                                              : run.firstAt() + run.burstFrames() + run.fGapFrames / 2;
                    SCOPED_TRACE(testing::Message() << c->fName << ", " << host.fRate << " Hz, " << host.fTempo
                                                    << " BPM, host blocks of "
                                                    << (host.fHostBlock == 0 ? std::string("every size")
                                                                             : std::to_string(host.fHostBlock))
                                                    << ", a jump of " << bars << " bar");
                    const auto jumped = play(*c, run);
                    run.fAsAfterTheJump = true;
                    const auto reference = play(*c, run);
                    const std::size_t wake = run.secondAt();
                    const float bound = kAbsoluteBound + c->fLeeway;
                    EXPECT_LE(apart(jumped, reference, wake, wake + run.burstFrames()), bound);
                    if (inSound && c->fMemoryless)
                    {
                        // From a batch after the host block that carries the jump.
                        std::size_t after = 0;
                        for (std::size_t b = 0; after < run.fJumpAt; ++b)
                            after += hostBlock(run, b);
                        EXPECT_LE(apart(jumped, reference, after + 64, run.firstAt() + run.burstFrames()), bound);
                    }
                }
    }
};

TEST_F(TempoSyncJump, ASyncedLfoFollowsEveryJumpOfTheTransportInTheSound)
{
    PEVREL_SINGLE_THREADED("the engine runs its batches on the test's thread and starts none");
    expectEveryJumpFollowed(eJumpPlace::kInTheSound);
}

TEST_F(TempoSyncJump, ASyncedLfoFollowsEveryJumpOfTheTransportInTheSilence)
{
    PEVREL_SINGLE_THREADED("the engine runs its batches on the test's thread and starts none");
    expectEveryJumpFollowed(eJumpPlace::kInTheSilence);
}

TEST_F(TempoSyncJump, ASyncedLfoFollowsEveryJumpOfTheTransportOverTheFloor)
{
    PEVREL_SINGLE_THREADED("the engine runs its batches on the test's thread and starts none");
    expectEveryJumpFollowed(eJumpPlace::kOverTheFloor);
}

TEST_F(TempoSyncJump, ASyncedLfoFollowsEveryJumpOfTheTransportWhileItStandsInTheGap)
{
    PEVREL_SINGLE_THREADED("the engine runs its batches on the test's thread and starts none");
    expectEveryJumpFollowed(eJumpPlace::kStoppedInTheGap);
}
