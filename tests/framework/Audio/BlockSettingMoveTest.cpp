// The continuous settings the engine's effect blocks hand a product that
// glide (Block::cSettingGlide) or smooth on their own, moved while a sound
// plays as hosts move them: stepped up and down at once (a
// value per host block of any size lands on a batch's first frame), ramped
// over 50 ms a batch at a time (host blocks of 1 to 64 frames) and over
// 4096-frame host blocks, at 44.1 and 192 kHz. Where it moves, a block's
// output steps no further than its output held at either value steps.
// Held, a setting plays what it always played.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EngineBlockGraph.h"
#include "SingleThreaded.h"
#include "StopTail.h"
#include "SwitchSteps.h"

namespace {

using tMoveSettings = std::vector<std::pair<const char*, float>>;

struct sSettingMoveCase
{
    const char* fClass;
    tMoveSettings fSettings; ///< keys after the prefix "Fx_"
    /// The setting moved (after "Fx_") and the two values it moves between.
    const char* fKey;
    float fFrom;
    float fTo;
    /// For a quantiser, its grid step at the coarser end. Held at either
    /// end, a quantised step is a whole number of grid steps, and the
    /// signal's own step hides below one; at the grids between, and where
    /// the grid changes, a step is the signal's step and up to one grid
    /// step more. So the moved output may step by the held output's own
    /// step and this much, and no more.
    float fGrid = 0.0f;
};

// Each block set so that the setting moved changes what it plays.
const sSettingMoveCase sSettingMoveCases[] = {
    {"cSimpleReverb", {{"Enable", 1}, {"RoomSize", 0.45f}}, "Mix", 0.0f, 1.0f},
    {"cSimpleReverb", {{"Enable", 1}, {"RoomSize", 0.45f}}, "Mix", 0.25f, 0.5f},
    {"cLimiter", {{"Enable", 1}}, "Threshold", 0.0f, 1.0f},
    {"cLimiter", {{"Enable", 1}}, "Threshold", 0.4f, 0.7f},
    {"cDelay", {{"Enable", 1}, {"Time", 0.05f}, {"Level", 0.6f}}, "Filter_Hi", 0.0f, 1.0f},
    {"cDelay", {{"Enable", 1}, {"Time", 0.05f}, {"Level", 0.6f}}, "Filter_Lo", 0.0f, 1.0f},
    {"cDelay", {{"Enable", 1}, {"Time", 0.05f}, {"Filter_Hi", 0.7f}, {"Filter_Lo", 0.3f}}, "Level", 0.0f, 1.0f},
    {"cDelay", {{"Enable", 1}, {"Time", 0.05f}}, "Level", 0.0f, 0.6f},
    {"cDelay", {{"Enable", 1}, {"Time", 0.05f}, {"Level", 0.6f}}, "PingPong", 0.0f, 1.0f},
    // The echo's time from its shortest and a short way, and its swing.
    {"cDelay", {{"Enable", 1}, {"Level", 0.6f}}, "Time", 0.0f, 0.05f},
    {"cDelay", {{"Enable", 1}, {"Level", 0.6f}}, "Time", 0.02f, 0.05f},
    {"cDelay", {{"Enable", 1}, {"Time", 0.05f}, {"Level", 0.6f}}, "Swing", 0.0f, 1.0f},
    {"cPitchShifter", {{"Enable", 1}, {"Type", 1}, {"Pitch", 1.5f}}, "Mix", 0.0f, 1.0f},
    {"cPhaser", {{"Enable", 1}, {"Feedback", 0.8f}}, "Level", 0.0f, 1.0f},
    {"cChorus", {{"Enable", 1}}, "Mix", 0.0f, 1.0f},
    {"cChorus", {{"Enable", 1}}, "FilterHi", 0.0f, 1.0f},
    {"cChorus", {{"Enable", 1}}, "FilterLo", 0.2f, 1.0f},
    {"cChorus", {{"Enable", 1}, {"Mix", 1}}, "StereoWidth", 0.1f, 1.0f},
    {"cChorus", {{"Enable", 1}, {"Mix", 1}, {"Voices", 4}}, "StereoWidth", 0.0f, 1.0f},
    {"cPhaser", {{"Enable", 1}}, "Feedback", 0.0f, 1.0f},
    {"cFlutter", {{"Enable", 1}, {"Depth", 0.0f}}, "WearDepth", 0.0f, 1.0f},
    {"cFlutter", {{"Enable", 1}}, "Depth", 0.0f, 1.0f},
    {"cFlutter", {{"Enable", 1}, {"WearDepth", 0.8f}}, "WearGain", 0.0f, 1.0f},
    {"cFlutter", {{"Enable", 1}, {"WearDepth", 0.8f}, {"WearPanEnable", 1}}, "WearPan", -1.0f, 1.0f},
    {"cStereoWidth", {{"Enable", 1}}, "Width", 0.0f, 1.0f},
    {"cWobbler", {{"Enable", 1}, {"Depth", 0.6f}}, "Mix", 0.0f, 1.0f},
    {"cReso1", {{"Enable", 1}, {"Decay", 0.2f}}, "Level", 0.0f, 1.0f},
    // The shapers' attack on either side of its centre (where the shaping
    // changes sides), as a host moves it.
    {"cTransientShaperFX", {{"Enable", 1}}, "Attack", 0.6f, 1.0f},
    {"cTransientShaperFX", {{"Enable", 1}}, "Attack", 0.0f, 0.4f},
    {"cTransientShaperFX", {{"Enable", 1}}, "Sustain", 0.0f, 1.0f},
    {"cTransientShaperFX", {{"Enable", 1}, {"Natural", 1}}, "Attack", 0.0f, 1.0f},
    {"cTransientShaperFX", {{"Enable", 1}, {"Natural", 1}}, "Sustain", 0.0f, 1.0f},
    {"cTransientShaper", {{"Enable", 1}}, "Attack", 0.6f, 1.0f},
    {"cTransientShaper", {{"Enable", 1}}, "Attack", 0.0f, 0.4f},
    {"cTransientShaper", {{"Enable", 1}}, "Decay", 0.0f, 1.0f},
    {"cSimpleComp", {{"Enable", 1}, {"Ratio", 1}}, "Threshold", 0.0f, 1.0f},
    {"cSimpleComp", {{"Enable", 1}, {"Threshold", 0.8f}}, "Ratio", 0.0f, 1.0f},
    {"cSimpleComp", {{"Enable", 1}, {"Threshold", 0.8f}, {"Ratio", 1}}, "GainComp", 0.0f, 1.0f},
    {"cPhaser", {{"Enable", 1}}, "ModDepth", 0.0f, 1.0f},
    // The compressor's times; the bit colour's ring feedback up to 0.9
    // (above it the ring's echoes ring louder the nearer 1, where the ring
    // stands still: held at 0.9 they step 3 times as far as at 0 or 1); the
    // tremolo's filter corner up to and on from 200 Hz, where its resonance
    // plays 3.8 times the steps of either end; so that a move is held to
    // what it passes, not to two quieter ends. The degrader's bits, alone
    // and across the steps of its hold.
    {"cSimpleComp", {{"Enable", 1}, {"Threshold", 0.8f}, {"Ratio", 1}}, "Attack", 0.0f, 1.0f},
    {"cSimpleComp", {{"Enable", 1}, {"Threshold", 0.8f}, {"Ratio", 1}}, "Release", 0.0f, 1.0f},
    {"cBitColor", {{"Enable", 1}}, "Feedback", 0.0f, 0.9f},
    {"cTremolo", {{"Enable", 1}, {"FilterEnable", 1}}, "FilterCutoff", 0.0f, 0.33f},
    {"cTremolo", {{"Enable", 1}, {"FilterEnable", 1}}, "FilterCutoff", 0.33f, 1.0f},
    {"cSampleDegrader", {{"Enable", 1}, {"SampleRateEnable", 0}}, "BitDepth", 0.0f, 1.0f},
    // With the hold, the held samples step by 0.105 (200 Hz at -6 dBFS
    // held for 1 / 6 kHz), across the lines of a grid of 1 / 8 at 3 bits.
    {"cSampleDegrader", {{"Enable", 1}}, "BitDepth", 0.0f, 1.0f, 0.125f},
    // The echo's time across its whole range, its read crossing the
    // sound's start on the way down.
    {"cDelay", {{"Enable", 1}, {"Level", 0.6f}}, "Time", 0.0f, 1.0f},
    // The resonator network's level, from and to exactly 0 (where the
    // network is emptied), and the flutter's stereo phase, under a deep LFO.
    {"cResoX", {{"Enable", 1}, {"Decay", 0.5f}}, "Level", 0.0f, 1.0f},
    {"cResoX", {{"Enable", 1}, {"Decay", 0.5f}}, "Level", 0.15f, 0.6f},
    {"cFlutter", {{"Enable", 1}, {"Depth", 1}, {"DepthSteerSig", 0}, {"WearDepth", 0}}, "StereoPhase", 0.0f, 1.0f},
    {"cFlutter", {{"Enable", 1}, {"Depth", 1}, {"DepthSteerSig", 0}, {"WearDepth", 0}}, "StereoPhase", 0.3f, 0.5f},
};

/// How far a moved setting's step may stand out: half again the held
/// runs' largest step, and a fiftieth of full scale beyond it whatever the
/// level.
constexpr float kMoveRelativeBound = 1.5f;
constexpr float kMoveAbsoluteBound = 0.02f;

/// The rates the moves are made at.
constexpr double kMoveRates[] = {44100.0, 192000.0};

/// When the setting moves (a settled sound), and how long its output is
/// looked at from there.
constexpr double kMoveSeconds = 0.15;
constexpr double kLookSeconds = 0.1;

/// The switch tables' sound (SwitchSteps::sound), faded in over its first
/// 10 ms. Its right channel starts at its peak, a step of 0.5 there that an
/// echo plays again at its delay; a read moved over the sound's start then
/// stepped by what no held run steps by at the frames looked at, and a held
/// echo whose delay ended there stepped by it as its own.
float fadedSound(double iRate, int iChannel, std::size_t iFrame)
{
    const double fade = std::min(1.0, static_cast<double>(iFrame) / (0.01 * iRate));
    return static_cast<float>(fade * SwitchSteps::sound(iRate, iChannel, static_cast<int64_t>(iFrame)));
}

enum class eMove
{
    kStep,
    kRampByBatch,
    kRampBy4096
};

/// The moves of a setting from iFrom to iTo at iAt: at once, or a ramp of
/// 50 ms in steps of a batch or of 4096 frames.
std::vector<SwitchSteps::sMove> movesOf(eMove iMove, std::size_t iAt, float iFrom, float iTo, double iRate)
{
    if (iMove == eMove::kStep)
        return {{iAt, iTo}};
    const std::size_t stride = iMove == eMove::kRampByBatch ? 64 : 4096;
    const auto frames = static_cast<std::size_t>(0.05 * iRate);
    std::vector<SwitchSteps::sMove> moves;
    for (std::size_t n = 0; n < frames + stride; n += stride)
    {
        const float share = static_cast<float>(std::min<std::size_t>(n + stride, frames)) / static_cast<float>(frames);
        moves.push_back({iAt + n, iFrom + (iTo - iFrom) * share});
    }
    return moves;
}

class BlockSettingMove : public EngineTest::EngineBlockGraph
{
protected:
    /// The block's output (gain applied) to the sound at iRate over iFrames,
    /// the setting at iStart from the first frame, then moved by iMoves.
    StopTail::tChannels play(const sSettingMoveCase& iCase, double iRate, std::size_t iFrames, float iStart,
                             const std::vector<SwitchSteps::sMove>& iMoves)
    {
        SetUp();
        const std::size_t frames = (iFrames + 63) / 64 * 64;
        std::vector<float> samples(2 * frames);
        for (int c = 0; c < 2; ++c)
            for (std::size_t n = 0; n < frames; ++n)
                samples[static_cast<std::size_t>(c) * frames + n] = fadedSound(iRate, c, n);
        auto source =
            std::make_shared<RoutingTest::cSignalSource>(info("src", "cSignal", ""), 2, static_cast<int>(frames), samples);
        fRoot->addBlock("src", source);
        fRoot->addBlock("fx", fFactory->create(info("fx", iCase.fClass, "", "Fx_")));
        for (const auto& [name, value] : iCase.fSettings)
            set(std::string("Fx_") + name, value);
        const std::string key = std::string("Fx_") + iCase.fKey;
        set(key, iStart);
        fRoot->connect("src.out", "fx.in");
        fRoot->connect("fx.out", "outAudio");
        prepare(static_cast<float>(iRate));
        StopTail::tChannels played(2, std::vector<float>(frames));
        for (std::size_t start = 0; start < frames; start += 64)
        {
            const auto tick = static_cast<Block::tTick>(start);
            for (const SwitchSteps::sMove& move : iMoves)
                if (move.fAt == start)
                    set(key, move.fValue);
            set("TimeStamp", static_cast<float>(Block::timeStampOf(tick)));
            runBatch(tick, fOut);
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 64; ++k)
                    played[static_cast<std::size_t>(c)][start + static_cast<std::size_t>(k)] =
                        fOut.isSilent() ? 0.0f : fOut.getGain() * fOut.channel(c)[k];
        }
        fRoot.reset();
        return played;
    }

    /// The largest step of the runs from iFrom on.
    static float largestStep(const StopTail::tChannels& iRun, std::size_t iFrom)
    {
        float largest = 0.0f;
        for (const std::vector<float>& channel : iRun)
            for (std::size_t n = std::max<std::size_t>(iFrom, 1); n < channel.size(); ++n)
                largest = std::max(largest, std::fabs(channel[n] - channel[n - 1]));
        return largest;
    }

    /// The largest sample of the runs from iFrom on.
    static float peak(const StopTail::tChannels& iRun, std::size_t iFrom)
    {
        float largest = 0.0f;
        for (const std::vector<float>& channel : iRun)
            for (std::size_t n = iFrom; n < channel.size(); ++n)
                largest = std::max(largest, std::fabs(channel[n]));
        return largest;
    }
};

} // namespace

// Taken in the batch it landed in, a setting stepped the output by the
// difference its two values make there (at 44.1 kHz: the reverb's mix 0 to
// 1 by 19 times the output's own step, the delay's high cut 87 times, its
// level 29 times, the pitch shifter's mix 28 times, the limiter's threshold
// 2.9 times, the flutter's wear depth 18 times, the chorus's stereo width
// 19 times, the compressor's attack 1.7 times and the bit colour's ring
// feedback 2.2 times, 3.4 times at 192 kHz); now each glides over 10 ms
// from where it stands, and no move steps the output beyond half again the
// steps it makes held at either end.
TEST_F(BlockSettingMove, NoSettingMovedDuringSoundStepsFurtherThanTheOutputHeldAtEitherValue)
{
    PEVREL_SINGLE_THREADED("every block runs on the test's thread, and making the engine starts none");
    for (const sSettingMoveCase& c : sSettingMoveCases)
        for (const double rate : kMoveRates)
        {
            const std::size_t at = SwitchSteps::batchAt(rate, kMoveSeconds);
            const std::size_t frames = at + static_cast<std::size_t>(kLookSeconds * rate);
            const std::size_t settled = SwitchSteps::batchAt(rate, 0.05);
            const float own = std::max(largestStep(play(c, rate, frames, c.fFrom, {}), settled),
                                       largestStep(play(c, rate, frames, c.fTo, {}), settled));
            for (const eMove move : {eMove::kStep, eMove::kRampByBatch, eMove::kRampBy4096})
                for (const auto& [from, to] : {std::pair(c.fFrom, c.fTo), std::pair(c.fTo, c.fFrom)})
                {
                    SCOPED_TRACE(testing::Message() << c.fClass << " " << c.fKey << " " << from << " -> " << to
                                                    << " (move " << static_cast<int>(move) << "), " << rate << " Hz");
                    const float step = largestStep(play(c, rate, frames, from, movesOf(move, at, from, to, rate)), at);
                    EXPECT_LE(step, kMoveRelativeBound * own) << "the held output's own step " << own;
                    EXPECT_LE(step, own + std::max(kMoveAbsoluteBound, c.fGrid))
                        << "the held output's own step " << own;
                }
        }
}

// The delay's level moved up from exactly 0 while its cuts are set: its
// first echo's cuts had run at the input gain of level 0 (2) and were read
// out at the weight of the new level (2 / 0.01 from level 0.005), a burst
// that grew as 1 / level (a peak of 51.4 for 0 -> 0.005 at 44.1 kHz, 18 for
// a 50 ms ramp to 0.6). Now the output peaks no higher than half again its
// peak held at either level.
TEST_F(BlockSettingMove, TheDelaysLevelMovedUpFromZeroDoesNotBurst)
{
    PEVREL_SINGLE_THREADED("every block runs on the test's thread, and making the engine starts none");
    struct sBurstCase
    {
        float fTo;
        eMove fMove;
        double fRate;
    };
    const sBurstCase cases[] = {
        {0.005f, eMove::kStep, 44100.0},  {0.1f, eMove::kStep, 44100.0},        {1.0f, eMove::kStep, 44100.0},
        {0.005f, eMove::kStep, 192000.0}, {0.6f, eMove::kRampByBatch, 44100.0}, {0.6f, eMove::kRampByBatch, 192000.0},
        {0.6f, eMove::kRampBy4096, 192000.0},
    };
    const sSettingMoveCase delay{
        "cDelay", {{"Enable", 1}, {"Time", 0.05f}, {"Filter_Hi", 0.7f}, {"Filter_Lo", 0.3f}}, "Level", 0.0f, 0.0f};
    for (const sBurstCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "0 -> " << c.fTo << " (move " << static_cast<int>(c.fMove) << "), "
                                        << c.fRate << " Hz");
        const std::size_t at = SwitchSteps::batchAt(c.fRate, kMoveSeconds);
        const std::size_t frames = at + static_cast<std::size_t>(kLookSeconds * c.fRate);
        const std::size_t settled = SwitchSteps::batchAt(c.fRate, 0.05);
        const float held = std::max(peak(play(delay, c.fRate, frames, 0.0f, {}), settled),
                                    peak(play(delay, c.fRate, frames, c.fTo, {}), settled));
        const float moved = peak(play(delay, c.fRate, frames, 0.0f, movesOf(c.fMove, at, 0.0f, c.fTo, c.fRate)), at);
        EXPECT_LE(moved, kMoveRelativeBound * held) << "held at either level the output peaks at " << held;
    }
}

// The delay's level moved up from exactly 0, with or without cuts: its swing
// echo line and first echo's cuts held for a period what level 0 wrote at
// its input gain of 2, read at the new level's weight of 2 over its own gain
// (peaks 1.46 times those from level 0.0001 for swing 0 to level 1, 1.36
// times for swing 1 to 0.05, at 44.1 kHz). Now the swing path holds its
// echoes unscaled by the gain, and from 0 peaks as from just above it.
TEST_F(BlockSettingMove, TheDelaysLevelMovedUpFromZeroLeavesNoEchoOfItsOldGain)
{
    PEVREL_SINGLE_THREADED("every block runs on the test's thread, and making the engine starts none");
    struct sGhostCase
    {
        float fSwing;
        float fHi;
        float fLo;
        float fTo;
    };
    const sGhostCase cases[] = {
        {0.0f, 1.0f, 0.0f, 1.0f},  {0.5f, 1.0f, 0.0f, 0.6f}, {1.0f, 1.0f, 0.0f, 0.05f},
        {1.0f, 1.0f, 0.0f, 0.005f}, {1.0f, 0.7f, 0.3f, 0.05f}, {0.0f, 0.7f, 0.0f, 1.0f},
    };
    constexpr float kNearZero = 0.0001f;
    constexpr double kHeldSeconds = 0.7;
    for (const sGhostCase& c : cases)
        for (const double rate : kMoveRates)
        {
            SCOPED_TRACE(testing::Message() << "swing " << c.fSwing << ", cuts " << c.fHi << "/" << c.fLo << ", 0 -> "
                                            << c.fTo << ", " << rate << " Hz");
            const sSettingMoveCase delay{"cDelay",
                                         {{"Enable", 1},
                                          {"Time", 0.3f},
                                          {"Swing", c.fSwing},
                                          {"Filter_Hi", c.fHi},
                                          {"Filter_Lo", c.fLo}},
                                         "Level",
                                         0.0f,
                                         c.fTo};
            const std::size_t at = SwitchSteps::batchAt(rate, kHeldSeconds);
            const std::size_t frames = 2 * at;
            const float fromZero = peak(play(delay, rate, frames, 0.0f, {{at, c.fTo}}), at);
            const float fromNearZero = peak(play(delay, rate, frames, kNearZero, {{at, c.fTo}}), at);
            EXPECT_LE(fromZero, 1.1f * fromNearZero) << "from " << kNearZero << " the output peaks at " << fromNearZero;
        }
}
