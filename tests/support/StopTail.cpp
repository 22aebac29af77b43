/*
 * Fills blocks of a run's input and makes zeroed channels for output.
 */
#include "StopTail.h"

namespace StopTail {

void stopInputInto(eStopRun iRun, const sStopTiming& iTiming, int iChannel, std::size_t iFrom, float* oSamples,
                   std::size_t iCount, eStopLead iLead)
{
    // The frame counts from the run's start, so consecutive blocks join without a seam.
    for (std::size_t k = 0; k < iCount; ++k)
        oSamples[k] = stopInput(iRun, iTiming, iChannel, iFrom + k, iLead);
}

tChannels silentChannels(std::size_t iChannels, std::size_t iFrames)
{
    tChannels channels(iChannels);
    for (std::vector<float>& channel : channels)
        channel.resize(iFrames);
    return channels;
}

} // namespace StopTail
