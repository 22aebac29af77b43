/*
 * Sets up slew limiters from a sample rate, and a pair of visualisation feeds from a block's
 * argument cells.
 */
#include "Effects/ModulationSupport.h"

#include <cmath>
#include <vector>

#include "BlockSystem/Blocks/BlockArguments.h"

namespace Block {

void prepareSlewLimiter(cSlewLimiter& ioLimiter, float iSampleRate, float iStepPerSecond)
{
    // For example, 48000 Hz, 0.001 per second and 64 frames a batch give 12288.
    const float step = iSampleRate * iStepPerSecond * kInverseBatchFrames * 16384.0f;
    ioLimiter.fMaxStep = step;
    ioLimiter.fRate = 1.0f - std::exp(-3.1415927f * 999.99994f * step);
    ioLimiter.fThreshold = 0.016384f;
}

void initFeedsFromArguments(const cConstructInfo& iInfo, cAudioVizFeed& ioFirst, cAudioVizFeed& ioSecond,
                            float iIntervalMs, int iPeakMode)
{
    const std::vector<std::string> cells = argumentCells(iInfo.fArguments);
    // Comparing i + 1 keeps an empty list from underflowing and a trailing "size" from reading
    // past the end.
    for (std::size_t i = 0; i + 1 < cells.size(); ++i)
    {
        if (cells[i] != "size")
            continue;
        const int size = cellToInt(cells[i + 1]);
        ioFirst.init(iInfo, size, iIntervalMs, "1", iPeakMode);
        ioSecond.init(iInfo, size, iIntervalMs, "2", iPeakMode);
    }
}

} // namespace Block
