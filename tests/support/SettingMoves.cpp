/*
 * Turns a setting's change into timed moves and measures the largest jump between neighbouring
 * samples in a run.
 */
#include "SettingMoves.h"

#include <algorithm>
#include <cmath>

namespace SettingMoves {

std::vector<SwitchSteps::sMove> movesOf(eMove iMove, std::size_t iAt, float iFrom, float iTo, double iRate)
{
    if (iMove == eMove::kStep)
        return {{iAt, iTo}};
    const std::size_t stride = strideOf(iMove);
    const auto frames = static_cast<std::size_t>(0.05 * iRate);
    std::vector<SwitchSteps::sMove> moves;
    for (std::size_t n = 0; n < frames + stride; n += stride)
    {
        // Capped at the ramp's end so no value passes iTo: at 44.1 kHz (2205 frames) a 4096 stride
        // reaches iTo in its first move.
        const float share = static_cast<float>(std::min<std::size_t>(n + stride, frames)) / static_cast<float>(frames);
        moves.push_back({iAt + n, iFrom + (iTo - iFrom) * share});
    }
    return moves;
}

float largestStep(const StopTail::tChannels& iRun, std::size_t iFrom)
{
    float largest = 0.0f;
    // Frame 0 has no predecessor, so comparing starts at 1.
    for (const std::vector<float>& channel : iRun)
        for (std::size_t n = std::max<std::size_t>(iFrom, 1); n < channel.size(); ++n)
            largest = std::max(largest, std::fabs(channel[n] - channel[n - 1]));
    return largest;
}

} // namespace SettingMoves
