/*
 * Binds the shared modulation key, reads the driven blocks' argument text and runs the fades of
 * the cut filters. In a frame whose positions move, glide comes first, then startFrame, the
 * owner's filtering and endFrame. glide compares each cut's state before and after update to start
 * a fade or turn it round.
 */
#include "Effects/EffectHelpers.h"

#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"

#include <vector>

namespace Block {

void bindXMod(Model::cFloatWrap& ioWrap, const cConstructInfo& iInfo)
{
    Model::iStore& store = requireModel(iInfo);
    ioWrap.bind(iInfo.fModel, findOrCreateKey(store, "XMod", 0.0f, false), iInfo.fSecondObserverHandle);
}

void cCutFade::follow(bool iWasOn, bool iIsOn, bool& ioStarts)
{
    if (iWasOn && !iIsOn)
    {
        // Only a fresh fade starts at 1. A cut turned off again while it fades back in goes down
        // from its present share, so the output does not jump.
        if (!fFading)
            fGlide.jump(1.0f);
        fGlide.follow(0.0f);
        fFading = true;
    }
    else if (!iWasOn && iIsOn && fFading)
    {
        // Its stages ran on through the fade: they go on from there.
        ioStarts = false;
        fGlide.follow(1.0f);
    }
}

void cCutFade::next()
{
    if (fFading)
        fShare = fGlide.next();
}

void cCutFade::settle()
{
    // Arrival at either end stops the fade: at 0 the cut no longer runs, at 1 it is on and passes
    // its output alone.
    if (fFading && !fGlide.isGliding())
        fFading = false;
}

void cCutFilters::prepareFades(float iSampleRate)
{
    for (cCutFade* fade : {&fLowFade, &fHighFade})
    {
        fade->fGlide.prepare(iSampleRate);
        fade->fFading = false;
    }
}

void cCutFilters::glide(float iLow, float iHigh, float iSampleRate)
{
    // Read before update overwrites them. follow has to come after update, since it may clear the
    // start flag update has just set.
    const bool lowWasOn = fLowOn;
    const bool highWasOn = fHighOn;
    update(iLow, iHigh, iSampleRate, true);
    fLowFade.follow(lowWasOn, fLowOn, fLowStarts);
    fHighFade.follow(highWasOn, fHighOn, fHighStarts);
}

void cCutFilters::startFrame()
{
    fLowFade.next();
    fHighFade.next();
}

void cCutFilters::endFrame()
{
    fLowStarts = false;
    fHighStarts = false;
    fLowFade.settle();
    fHighFade.settle();
}

int clampDrivenChannels(int iChannels)
{
    return std::clamp(iChannels, 1, kMaxDrivenChannels);
}

sDrivenArguments parseDrivenArguments(const std::string& iArguments)
{
    sDrivenArguments result;
    const std::vector<std::string> cells = argumentCells(iArguments);
    std::size_t i = 0;
    while (i + 1 < cells.size())
    {
        const std::string& key = cells[i];
        const std::string& value = cells[i + 1];
        if (key == "ch")
        {
            result.fFollowsInput = value == "in";
            if (!result.fFollowsInput)
                result.fChannels = clampDrivenChannels(cellToInt(value));
        }
        else if (key == "wsize")
        {
            const int size = cellToInt(value);
            if (size > 0)
                result.fWindowSize = size;
        }
        else if (key == "driverprio")
            result.fDrivePriority = cellToInt(value);
        else
        {
            // Moves on by one cell, so the cell after an unknown one is tried as a key: "foo,ch,4"
            // still gives 4 channels.
            ++i;
            continue;
        }
        i += 2;
    }
    return result;
}

} // namespace Block
