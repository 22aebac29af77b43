#include "BlockSystem/Blocks/GainBlock.h"

#include <algorithm>
#include <cmath>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/DriveManager.h"
#include "BlockSystem/ParamBinding.h"
#include "StringUtils/StringUtils.h"

namespace Block {

namespace {

constexpr float kFactorFloor = 1e-9f;
constexpr float kRampThreshold = 0.0001f;

std::string withoutMarks(const std::string& iText)
{
    std::string key;
    key.reserve(iText.size());
    for (char c : iText)
        if (c != '!' && c != '$')
            key.push_back(c);
    return key;
}

} // namespace

cGainBlock::cGainBlock(const cConstructInfo& iInfo) : abcBlock(iInfo)
{
    Model::iStore& store = requireModel(iInfo);
    const std::string& arguments = iInfo.fArguments;
    if (arguments.empty())
    {
        const std::string key = iInfo.fParamPrefix + "Gain";
        // The key is made before it is registered: registering looks it up.
        findOrCreateKey(store, key, 1.0f, false);
        registerNewParam(store, iInfo.fInSet, blockSetName(iInfo.fParamPrefix), key, 1.0f, iInfo.fInState);
        addTerm(key);
    }
    else
    {
        const cChannelHead head = parseChannelHead(arguments);
        if (head.fFollowsInput)
            fChannelCountId = store.nameToId("NumInChannels");
        else if (head.fChannels >= 0)
            fChannelCount = head.fChannels;
        std::size_t position = head.fLength;
        if (position < arguments.size() && arguments[position] == ':')
            ++position;
        std::vector<std::string> termTexts;
        splitString(arguments.substr(position), "*", termTexts);
        for (const std::string& text : termTexts)
            addTerm(text);
        fTimeStampId = store.nameToId("TimeStamp");
        fDriveId = addDrivenBlock(40, 0);
        fDriveActive = fDriveId >= 0;
    }
    fPortManager->registerPort(&fInputSlot, "in", 0, fChannelCount);
    fPortManager->registerPort(&fOutputSlot, "out", kFirstOutputPortId, fChannelCount);
    fInternalBatch.setChannelCount(fChannelCount);
}

cGainBlock::~cGainBlock()
{
    leaveDrive();
    disconnectFromGraph();
}

void cGainBlock::addTerm(const std::string& iText)
{
    const std::string key = withoutMarks(iText);
    // "A**B" or a bare head has no name to look up: no term, factor 1.
    if (key.empty())
        return;
    auto term = std::make_unique<cTerm>();
    term->fInverted = iText.find('!') != std::string::npos;
    term->fSwitch = iText.find('$') != std::string::npos;
    Model::iStore& store = *fInfo.fModel;
    const int32_t id = findOrCreateKey(store, key, 1.0f, false);
    term->fValue.bind(fInfo.fModel, id);
    listenToModel(id, 0, this, fInfo.fSecondObserverHandle);
    fTerms.push_back(std::move(term));
}

std::vector<std::string> cGainBlock::getTermKeys() const
{
    std::vector<std::string> keys;
    for (const auto& term : fTerms)
        keys.emplace_back(fInfo.fModel->getName(term->fValue.getId()));
    return keys;
}

void cGainBlock::updateFactor()
{
    if (fFactorValid)
        return;
    float factor = 1.0f;
    for (const auto& term : fTerms)
    {
        float x = term->fValue.get();
        if (term->fInverted)
            x = 1.0f - x;
        if (term->fSwitch)
        {
            if (x >= 0.5f)
                factor = -factor;
        }
        else
        {
            factor = factor * x;
        }
    }
    fFactor = factor;
    fFactorValid = true;
}

void cGainBlock::setDriveActive(bool iActive)
{
    if (fInfo.fDriveManager && fDriveId >= 0)
        fInfo.fDriveManager->setActive(fDriveId, iActive);
    fDriveActive = iActive;
}

void cGainBlock::prepare(float iSampleRate)
{
    float f = 20.0f / iSampleRate;
    if (!(f < 0.49999f))
        f = 0.49999f;
    fSmoothingCoefficient = 1.0f - std::exp(-6.2831855f * f);
    if (fChannelCountId >= 0)
    {
        // The engine writes 1 or 2.
        fChannelCount = std::clamp(truncateToInt(fInfo.fModel->getFloat(fChannelCountId)), 1, 2);
        fInternalBatch.setChannelCount(fChannelCount);
    }
    fInternalBatch.setGain(0.0f);
}

void cGainBlock::tick(tTick iTick)
{
    if (iTick == fLastTick)
        return;
    // Only a mute is driven. A gain that lets its input through is run by
    // its consumer or by nobody: one that a selector leaves from its first
    // batch, or whose term moved while it was left, has its branch off
    // (a fresh gain and a moved term ask for a tick, to learn whether they
    // mute).
    updateFactor();
    if (fFactor != 0.0f)
    {
        setDriveActive(false);
        return;
    }
    fLastTick = iTick;
    fBusy = true;
    fInternalBatch.setTick(iTick);
    pullAudioInput(*fInputSlot, fInternalBatch);
    fBusy = false;
    if (fInternalBatch.isSilent())
        setDriveActive(false);
}

void cGainBlock::process(int, cAudioBatchBuffer& ioBatch)
{
    const tTick tick = ioBatch.getTick();
    if (tick != fLastTick)
    {
        fLastTick = tick;
        fBusy = true;
        pullAudioInput(*fInputSlot, ioBatch);
        fBusy = false;
    }
    else if (fBusy)
    {
        // Pulled again through a feedback loop into this block.
        ioBatch.clear();
        ioBatch.setGain(1.0f);
    }
    else
    {
        // tick() has pulled this batch already.
        ioBatch.copyFrom(fInternalBatch);
    }

    updateFactor();

    bool silentNow = true;
    if (ioBatch.isSilent())
    {
        fSmoothedFactor = 0.0f;
    }
    else
    {
        silentNow = false;
        float target = ioBatch.getGain() * fFactor;
        if (std::fabs(target) < kFactorFloor)
            target = 0.0f;
        if (!fPreviousBatchSilent && std::fabs(fSmoothedFactor - target) > kRampThreshold)
        {
            if (std::fabs(fSmoothedFactor) < kFactorFloor)
                fSmoothedFactor = 0.0f;
            const int channels = std::min(fChannelCount, ioBatch.getChannelCount());
            float* const* samples = ioBatch.channels();
            // The smoother steps once per two frames; its steps come first, so
            // the scaling of every channel runs without waiting on them.
            float factors[kBatchFrames];
            for (int k = 0; k < kBatchFrames; k += 2)
            {
                fSmoothedFactor = (target - fSmoothedFactor) * fSmoothingCoefficient + fSmoothedFactor;
                factors[k] = fSmoothedFactor;
                factors[k + 1] = fSmoothedFactor;
            }
            for (int c = 0; c < channels; ++c)
                for (int k = 0; k < kBatchFrames; ++k)
                    samples[c][k] *= factors[k];
            ioBatch.setGain(1.0f);
        }
        else
        {
            fSmoothedFactor = target;
            ioBatch.setGain(target);
            if (fDriveId < 0 && target == 0.0f)
            {
                // Undriven: audible zeros keep the consumer's edge awake.
                ioBatch.clear();
                ioBatch.setGain(1.0f);
            }
            const float gain = ioBatch.getGain();
            if (gain != 0.0f && gain != 1.0f)
            {
                ioBatch.scale(gain);
                ioBatch.setGain(1.0f);
            }
        }
    }

    if (fDriveId >= 0)
    {
        const bool muted = ioBatch.getGain() == 0.0f;
        if (muted != fDriveActive)
            setDriveActive(muted);
    }
    fPreviousBatchSilent = silentNow;
}

void cGainBlock::wake(int, tTick iTick)
{
    updateFactor();
    if (fDriveId < 0 || fFactor != 0.0f)
        wakeOutput(fOutputSlot, iTick);
    if (fDriveId >= 0 && !fDriveActive)
        setDriveActive(true);
}

void cGainBlock::objectChanged(int32_t iObjectId, int32_t)
{
    // The batch clock's stamp is of the batch after the last one this block
    // or the drive registry saw: a block made after the stamp wrapped has seen
    // none, and only the registry's tick tells which wrap the stamp is in.
    // Without the clock the last tick seen stands in.
    tTick last = fLastTick;
    if (fInfo.fDriveManager)
        last = std::max(last, fInfo.fDriveManager->getLastTick());
    const tTick tick = fTimeStampId >= 0
                           ? tickOfTimeStamp(truncateToInt(fInfo.fModel->getFloat(fTimeStampId)), last)
                           : std::max<tTick>(last, 0);
    if (fTimeStampId >= 0 && iObjectId == fTimeStampId)
    {
        this->tick(tick);
        return;
    }
    fFactorValid = false;
    wake(0, tick);
}

std::shared_ptr<iBlock> createGainBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cGainBlock>("Block::createGainBlock", iInfo);
}

} // namespace Block
