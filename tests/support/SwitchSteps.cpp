/*
 * Measures how abruptly sampled audio moves from one sample to the next, and counts the jumps that
 * stand out from the material's own. ownSteps takes the reference from the two unswitched runs,
 * and stepAt holds a switched run against it. Both scale a step by the peak that levelAround finds
 * nearby, so a jump in a quiet passage is judged by that passage.
 */
#include "SwitchSteps.h"

#include <deque>

namespace SwitchSteps {

void soundInto(double iRate, int iChannel, int64_t iFrom, float* oSamples, std::size_t iCount)
{
    for (std::size_t k = 0; k < iCount; ++k)
        oSamples[k] = sound(iRate, iChannel, iFrom + static_cast<int64_t>(k));
}

// Peak magnitude within iPeriod samples either side of each n, clipped to the run; element 0 of
// the result belongs to iFrom. Each index enters and leaves the deque at most once, so the cost
// does not grow with iPeriod.
std::vector<float> levelAround(const std::vector<float>& iSamples, std::size_t iFrom, std::size_t iTo,
                               std::size_t iPeriod)
{
    const std::size_t size = iSamples.size();
    const std::size_t to = std::min(iTo, size);
    const float* samples = iSamples.data();
    // The largest of a sliding window: indices of falling magnitudes.
    std::deque<std::size_t> falling;
    std::vector<float> level(to > iFrom ? to - iFrom : 0);
    std::size_t next = iFrom > iPeriod ? iFrom - iPeriod : 0;
    for (std::size_t n = iFrom; n < to; ++n)
    {
        for (; next <= std::min(n + iPeriod, size - 1); ++next)
        {
            // A sample no larger than a newer one can never be the peak again, so the front stays
            // the largest. With magnitudes 3, 1, 2 the 1 is dropped and 3, 2 remain.
            while (!falling.empty() && std::fabs(samples[falling.back()]) <= std::fabs(samples[next]))
                falling.pop_back();
            falling.push_back(next);
        }
        // Written as a sum because n - iPeriod would wrap for small n. The deque cannot run empty,
        // since its last index is at least n.
        while (falling.front() + iPeriod < n)
            falling.pop_front();
        level[n - iFrom] = std::fabs(samples[falling.front()]);
    }
    return level;
}

namespace {

std::size_t periodOf(double iRate)
{
    return static_cast<std::size_t>(iRate / StopTail::kBurstHz);
}

} // namespace

sSwitchStep ownSteps(double iRate, const StopTail::tChannels& iOn, const StopTail::tChannels& iOff,
                     std::size_t iSettled)
{
    sSwitchStep own;
    for (std::size_t c = 0; c < iOn.size(); ++c)
        for (const std::vector<float>* run : {&iOn[c], &iOff[c]})
        {
            const std::vector<float> level = levelAround(*run, iSettled, run->size(), periodOf(iRate));
            const float* samples = run->data();
            for (std::size_t n = std::max<std::size_t>(iSettled, 1); n < run->size(); ++n)
            {
                const float step = std::fabs(samples[n] - samples[n - 1]);
                own.fOwnStep = std::max(own.fOwnStep, step);
                // Silence has no steepness; this also avoids dividing by zero.
                if (level[n - iSettled] > 0.0f)
                    own.fOwnSteepness = std::max(own.fOwnSteepness, step / level[n - iSettled]);
            }
        }
    return own;
}

// iFrom must be at least 1, as the first step reads the sample before it.
sSwitchStep stepAt(double iRate, const StopTail::tChannels& iSwitched, const sSwitchStep& iOwn, std::size_t iFrom,
                   std::size_t iTo)
{
    sSwitchStep m;
    m.fOwnStep = iOwn.fOwnStep;
    m.fOwnSteepness = iOwn.fOwnSteepness;
    for (std::size_t c = 0; c < iSwitched.size(); ++c)
    {
        const std::size_t to = std::min(iTo, iSwitched[c].size());
        const std::vector<float> level = levelAround(iSwitched[c], iFrom, to, periodOf(iRate));
        const float* samples = iSwitched[c].data();
        for (std::size_t n = iFrom; n < to; ++n)
        {
            const float step = std::fabs(samples[n] - samples[n - 1]);
            m.fStep = std::max(m.fStep, step);
            // Both bounds must be exceeded: the largest step of the unswitched runs, and their
            // steepness scaled to the level here.
            if (step > kRelativeBound * m.fOwnStep && step > kRelativeBound * m.fOwnSteepness * level[n - iFrom])
            {
                ++m.fClicks;
                m.fClick = std::max(m.fClick, step);
            }
        }
    }
    return m;
}

std::size_t firstDifference(const StopTail::tChannels& iA, const StopTail::tChannels& iB, std::size_t iFrom,
                            std::size_t iTo)
{
    std::size_t first = iTo;
    // Each channel is searched only below the earliest difference so far; iTo comes back when
    // there is none.
    for (std::size_t c = 0; c < iA.size(); ++c)
        for (std::size_t n = iFrom; n < std::min({first, iA[c].size(), iB[c].size()}); ++n)
            if (iA[c][n] != iB[c][n])
            {
                first = n;
                break;
            }
    return first;
}

} // namespace SwitchSteps
