/*
 * Runs the blocks of a pull-driven graph: a consumer calls process or processMidi, the block pulls
 * its input edge, and the derived class's filter turns what arrived into output. Silence travels
 * with the pull: a source that delivers it has its edge marked inactive and is not pulled again
 * until a wake, passed downstream edge by edge, sets the flag back. The audio path also compares
 * each batch's tick with the last one to find gaps, and carries the switch fade and setting glides
 * around the filter call. Edges, model listeners and drive entries must be released before the
 * members they refer to are destroyed.
 */
#include "BlockSystem/Block.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "BlockSystem/DriveManager.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"

namespace Block {

namespace {

std::string nameOfPath(const std::string& iPath)
{
    // "kit/snare/gain" gives "gain"; a path that ends in a slash gives an empty name.
    const std::size_t slash = iPath.rfind('/');
    return slash == std::string::npos ? iPath : iPath.substr(slash + 1);
}

bool beginsWith(const std::string& iText, const char* iWord, std::size_t iLength)
{
    return iText.size() >= iLength && iText.compare(0, iLength, iWord) == 0;
}

} // namespace

bool holdsNoNumber(const cAudioBatchBuffer& iBatch, int iChannels)
{
    bool finite = true;
    // Only the raw samples are tested; the batch's gain plays no part.
    for (int c = 0; c < std::min(iChannels, iBatch.getChannelCount()); ++c)
    {
        const float* samples = iBatch.channel(c);
        for (int k = 0; k < kBatchFrames; ++k)
            finite = finite && std::isfinite(samples[k]);
    }
    return !finite;
}

void wakeOutput(cPortConnection* iOutput, tTick iTick)
{
    // An edge already active ends the wake. The flag is set before the wake goes on, so in a loop
    // of blocks a wake that comes round again stops here.
    if (!iOutput || iOutput->fActive)
        return;
    iOutput->fActive = true;
    if (iOutput->fDestination)
        iOutput->fDestination->wake(iOutput->fDestinationPort, iTick);
}

bool isStillRinging(const cAudioBatchBuffer& iBatch, int iChannels)
{
    if (iBatch.isSilent())
        return false;
    // Dividing the level by the gain once saves a multiplication per sample: at gain 0.5 a raw
    // sample has to exceed 2e-8. A NaN compares false and so never counts as ringing.
    const float limit = kRingOutLevel / std::fabs(iBatch.getGain());
    for (int c = 0; c < std::min(iChannels, iBatch.getChannelCount()); ++c)
    {
        const float* samples = iBatch.channel(c);
        // No early exit: GCC vectorises the whole batch.
        int loud = 0;
        for (int k = 0; k < kBatchFrames; ++k)
            loud |= std::fabs(samples[k]) > limit ? 1 : 0;
        if (loud != 0)
            return true;
    }
    return false;
}

void pullAudioInput(cPortConnection& ioInput, cAudioBatchBuffer& ioBatch)
{
    if (ioInput.fActive && ioInput.fSource)
    {
        ioInput.fSource->process(ioInput.fSourcePort, ioBatch);
        if (ioBatch.isSilent())
            ioInput.fActive = false; // the source sleeps until it wakes us
    }
    else
    {
        ioBatch.setGain(0.0f);
    }
}

// ---------------------------------------------------------------------------
// abcBlock

abcBlock::abcBlock(const cConstructInfo& iInfo)
    : fName(nameOfPath(iInfo.fPath)), fPortManager(std::make_shared<cPortManager>(this)), fInfo(iInfo)
{
}

abcBlock::~abcBlock()
{
    // Blocks derived from abcFilter, abcMidiFilter and cContainer are cut
    // loose in their own destructors already; this covers the others.
    disconnectFromGraph();
    fModelListeners.removeAll();
    leaveDrive();
}

void abcBlock::withdraw()
{
    fModelListeners.removeAll();
    leaveDrive();
}

void abcBlock::leaveDrive()
{
    if (fInfo.fDriveManager)
        for (int id : fDriveIds)
            fInfo.fDriveManager->removeDrivenBlock(id);
    // Emptied so that the destructor, running after withdraw() or a derived class's own
    // leaveDrive(), does not remove the same ids twice.
    fDriveIds.clear();
}

void abcBlock::disconnectFromGraph()
{
    if (fPortManager)
        fPortManager->disconnectAll();
}

void abcBlock::listenToModel(int iId, int iUserId, Model::iObserver* iObserver,
                             const std::shared_ptr<Model::iObserverHandle>& iHandle)
{
    fModelListeners.listen(fInfo.fModel, iHandle ? iHandle : fInfo.fFirstObserverHandle, iId, iUserId, iObserver,
                           false);
}

int abcBlock::addDrivenBlock(int iKindA, int iKindB)
{
    // Without a registry nothing is recorded, and the caller gets -1 for an id.
    if (!fInfo.fDriveManager)
        return -1;
    const int id = fInfo.fDriveManager->addDrivenBlock(this, iKindA, iKindB);
    fDriveIds.push_back(id);
    return id;
}

// ---------------------------------------------------------------------------
// abcFilter

abcFilter::abcFilter(const cConstructInfo& iInfo) : abcBlock(iInfo)
{
    // Both words are looked for at the start of the arguments, so a side-chain block is always
    // stereo.
    fChannelCount = beginsWith(iInfo.fArguments, "mono", 4) ? 1 : 2;
    fSideChain = beginsWith(iInfo.fArguments, "sidechain", 9);
    fPortManager->registerPort(&fInputSlot, "in", 0, fChannelCount);
    if (fSideChain)
        fPortManager->registerPort(&fSideChainSlot, "insidechain", 1, fChannelCount);
    fPortManager->registerPort(&fOutputSlot, "out", kFirstOutputPortId, fChannelCount);
}

abcFilter::~abcFilter()
{
    // The input and side-chain records are members of this class and are gone by the time the base
    // destructor cuts the edges.
    disconnectFromGraph();
}

void abcFilter::process(int, cAudioBatchBuffer& ioBatch)
{
    const tTick tick = ioBatch.getTick();
    fMissedBatches = fLastTick < 0 ? 0 : missedBatchesBetween(fLastTick, tick);
    fSleptBatches = 0;
    // Sleep ends at a wake nobody followed: last batch at tick 1000, wake at 3000, this pull at
    // 5000, and only the batches between 1000 and 3000 count. A wake at 5000 itself, or one from
    // before the last batch, leaves the whole gap as sleep.
    if (fMissedBatches > 0 && fWentOutSilent)
        fSleptBatches = fWokenAt > fLastTick && fWokenAt < tick ? missedBatchesBetween(fLastTick, fWokenAt)
                                                                 : fMissedBatches;
    const bool afterAGap = startsAfterAGap(fLastTick, tick);
    if (fSwitchKey != nullptr)
        followSwitch(afterAGap);
    // Comes after followSwitch and before followGlides, so an override sees this batch's switch
    // state but the glides' earlier values.
    if (afterAGap)
        reset();
    if (fGlideCount > 0)
        followGlides(afterAGap);
    // Set before the filter runs, so that a forgetLastBatch() called in processFilter is not
    // overwritten.
    fLastTick = tick;
    pullAudioInput(*fInputSlot, ioBatch);
    const bool fedSilence = ioBatch.isSilent();
    const bool heardSound = fSwitchKey != nullptr && cSwitchFade::sounds(ioBatch, fChannelCount);
    const bool blendsInput = fSwitchFading && !fOwnOffSide;
    if (blendsInput)
    {
        // The filter works in place, so the off side is copied first, at full level, before the
        // shares scale the input.
        fSwitchedOff.copyFrom(ioBatch);
        if (fSwitchFadesInput && !ioBatch.isSilent())
            ioBatch.multiply(fSwitchShares);
    }
    processFilter(ioBatch);
    if (blendsInput)
        cSwitchFade::blend(ioBatch, fSwitchedOff, fSwitchShares, fChannelCount);
    // What is no number has nothing to ring out: kept, it would come back
    // with the next sound, for good.
    if (fedSilence && !ioBatch.isSilent() && holdsNoNumber(ioBatch, fChannelCount) && clearSignal())
    {
        ioBatch.clear();
        ioBatch.setGain(0.0f);
    }
    fWentOutSilent = ioBatch.isSilent();
    if (fSwitchKey != nullptr)
        fSwitchFade.heard(heardSound || cSwitchFade::sounds(ioBatch, fChannelCount));
}

void abcFilter::fadeSwitch(Model::cFloatWrap& iKey, bool (*iOn)(float), bool iOwnOffSide)
{
    fSwitchKey = &iKey;
    fSwitchOn = iOn;
    fOwnOffSide = iOwnOffSide;
    // The copy is only filled when this base does the blending, so a block with its own off side
    // leaves it alone.
    if (!iOwnOffSide)
        fSwitchedOff.setChannelCount(fChannelCount);
}

void abcFilter::followSwitch(bool iAfterAGap)
{
    fSwitchFade.prepare(fSampleRate);
    // Output from before a gap is not what the next frame follows.
    if (iAfterAGap)
        fSwitchFade.heard(false);
    fSwitchFade.follow(fSwitchOn(fSwitchKey->get()));
    // Taken before the shares move on: a fade out runs the block through
    // the batch in which it ends.
    fSwitchRunsOn = fSwitchFade.runsOn();
    fSwitchFading = fSwitchFade.isFading();
    fSwitchFadesInput = fSwitchFade.fadesInput();
    if (fSwitchFading)
        fSwitchFade.shares(fSwitchShares, kBatchFrames);
}

void abcFilter::glideSetting(cSettingGlide& ioGlide, Model::cFloatWrap& iKey, float (*iMap)(float))
{
    // Exactly one of key and param is set in each entry; followGlides relies on that when it reads
    // the value.
    addGlide({&ioGlide, &iKey, nullptr, iMap});
}

void abcFilter::glideSetting(cSettingGlide& ioGlide, Model::cFloatParam& iKey)
{
    addGlide({&ioGlide, nullptr, &iKey, nullptr});
}

void abcFilter::addGlide(const sGlidedSetting& iSetting)
{
    // The table is a fixed array: the ninth setting throws.
    if (fGlideCount >= kMostGlides)
        PEVREL_THROW(std::length_error("A block glides at most 8 settings"));
    fGlides[fGlideCount++] = iSetting;
}

void abcFilter::followGlides(bool iAfterAGap)
{
    for (int i = 0; i < fGlideCount; ++i)
    {
        cSettingGlide& glide = *fGlides[i].fGlide;
        glide.prepare(fSampleRate);
        // A value from before a gap is not what the next frame follows.
        if (iAfterAGap)
            glide.forget();
        const float value = fGlides[i].fKey != nullptr ? fGlides[i].fKey->get() : fGlides[i].fParam->get();
        // The map is applied before the glide: if it gives 1 above 0.5 and else 0, a key moving
        // from 0.4 to 0.6 sends the glide from 0 to 1.
        glide.takeBatch(fGlides[i].fMap != nullptr ? fGlides[i].fMap(value) : value);
    }
}

void abcFilter::pullSideChain(cAudioBatchBuffer& ioSideBatch, tTick iTick)
{
    // The pull needs the tick set. In a block without a side chain the slot's record has no
    // source, and the batch comes back silent.
    ioSideBatch.setTick(iTick);
    pullAudioInput(*fSideChainSlot, ioSideBatch);
}

void abcFilter::wake(int, tTick iTick)
{
    // Noted even when the output edge is already active, because process needs it to tell sleep
    // from missed sound.
    fWokenAt = iTick;
    wakeOutput(fOutputSlot, iTick);
}

// ---------------------------------------------------------------------------
// abcMidiFilter

abcMidiFilter::abcMidiFilter(const cConstructInfo& iInfo) : abcBlock(iInfo)
{
    fPortManager->registerPort(&fInputSlot, "inMidi", 0, 0);
    fPortManager->registerPort(&fOutputSlot, "outMidi", kFirstOutputPortId, 0);
}

abcMidiFilter::~abcMidiFilter()
{
    disconnectFromGraph();
}

void abcMidiFilter::prepare(float)
{
    // Reserved ahead so that filling the events while processing does not allocate up to this
    // count.
    if (fOutputEvents.capacity() < static_cast<std::size_t>(kReservedMidiEvents))
        fOutputEvents.reserve(kReservedMidiEvents);
}

void abcMidiFilter::processMidi(int, cMidiEventBatch& ioBatch)
{
    // The filter runs once per tick; further pulls with the same tick get the same events again.
    if (ioBatch.fTick != fLastMidiTick)
        runMidiBatch(ioBatch.fTick, [this](cMidiEventBatch& iInput) { processMidiFilter(iInput); });
    ioBatch.fCount = static_cast<int32_t>(fOutputEvents.size());
    // The events stay in this block's vector, so the pointer holds only until the next tick's
    // batch clears and refills it.
    ioBatch.fEvents = fOutputEvents.empty() ? nullptr : fOutputEvents.data();
}

void abcMidiFilter::wake(int, tTick iTick)
{
    // runMidiBatch deactivates the input edge after every pull, so each new batch of events needs
    // a wake of its own.
    wakeOutput(fOutputSlot, iTick);
}

} // namespace Block
