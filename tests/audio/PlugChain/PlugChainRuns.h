#pragma once
// A chain of plugs played a sound the way the chain block plays it, in
// batches, one model key moved at batch starts as a host (or a switch)
// moves it: the runs the switch and setting-move tables of the plug chain
// share (tests/support/SwitchSteps.h, tests/support/SettingMoves.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "AllocCounter.h"
#include "PlugChainTestSupport.h"
#include "StopTail.h"
#include "SwitchSteps.h"

namespace PlugChainTest {

/// A plug's rows of a table: parameter name, then the value column and any
/// after it ("P.On", "Move\t0\t1\tlin").
using tPlugRows = std::vector<std::pair<const char*, std::string>>;

/// The table of one plug: its name on the first row, "-" on the others.
inline std::string plugTable(const char* iPlug, const tPlugRows& iRows)
{
    std::string text = "plug\tparam\tvalue\tmin\tmax\tscale\tcurve\n";
    bool first = true;
    for (const auto& [name, rest] : iRows)
    {
        text += std::string(first ? iPlug : "-") + "\t" + name + "\t" + rest + "\n";
        first = false;
    }
    return text;
}

/// The chain of the table iTable (stereo or mono) played iRun's sound: the
/// key iKey ("P." and a name) at iStart from the first batch, then set at
/// each of iRun's moves and delivered before the batch it lands on; a
/// silence's batches are zeros flagged silent, and a batch the chain leaves
/// flagged silent counts as zeros. oAsleepAtMoves: the chain left the flag
/// set in the batch before every move. oAllocations: what the batches from
/// iRun.fCountFrom on made.
inline StopTail::tChannels playChain(const std::string& iTable, const std::string& iKey, float iStart, bool iStereo,
                                     const SwitchSteps::sRun& iRun, bool* oAsleepAtMoves = nullptr,
                                     uint64_t* oAllocations = nullptr)
{
    sModel model;
    model.set(iKey, iStart);
    auto chain = model.parse(iTable, iStereo);
    chain->Prepare(static_cast<float>(iRun.fRate), 64, iStereo);
    const int channels = iStereo ? 2 : 1;
    const std::size_t frames = (iRun.fFrames + 63) / 64 * 64;
    StopTail::tChannels played = StopTail::silentChannels(static_cast<std::size_t>(channels), frames);
    sBlock block[2];
    bool silent = false;
    for (std::size_t start = 0; start < frames; start += 64)
    {
        for (const SwitchSteps::sMove& move : iRun.fMoves)
            if (move.fAt == start)
            {
                model.set(iKey, move.fValue);
                if (oAsleepAtMoves != nullptr)
                    *oAsleepAtMoves = *oAsleepAtMoves && start > 0 && silent;
            }
        PevrelTest::AllocationScope scope;
        model.deliver();
        const uint64_t delivered = scope.count();
        bool quiet = false;
        for (const auto& [from, to] : iRun.fSilences)
            quiet = quiet || (start >= from && start < to);
        for (int c = 0; c < channels; ++c)
            if (quiet)
                block[c].fill(0.0f);
            else
                SwitchSteps::soundInto(iRun.fRate, c, static_cast<int64_t>(start) + iRun.fShift, block[c].fSamples, 64);
        silent = quiet;
        {
            PevrelTest::AllocationScope processing;
            chain->Process(64, false, silent, block[0].fSamples, block[channels - 1].fSamples);
            if (oAllocations != nullptr && iRun.fCountFrom != 0 && start >= iRun.fCountFrom)
                *oAllocations += delivered + processing.count();
        }
        for (int c = 0; c < channels; ++c)
        {
            // Whole batches: the tests' code compiles at -O0 under a sanitizer.
            float* out = played[static_cast<std::size_t>(c)].data() + start;
            if (silent)
                std::fill_n(out, 64, 0.0f);
            else
                std::copy_n(block[c].fSamples, 64, out);
        }
    }
    return played;
}

} // namespace PlugChainTest
