// The kit-piece engine: configuration, slots, pool, model keys, the control
// step of each batch and the idle pass of kit-piece switches and loading.
#include "HXSampler/KitEngine.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "HXSampler/SampleStream.h"
#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"
#include "SamplePlayback/SampleManager.h"
#include "SampleServices/SampleServices.h"
#include "StringUtils/KWTable.h"

namespace Block {

namespace {

// The range is tested before the conversion, since casting a float that does not fit an int32_t is
// undefined. 0.4 gives 1 and 37.9 gives 37.
int32_t clampedCount(float iValue)
{
    // NaN and huge values from scripts land inside the range as well.
    if (!(iValue >= 1.0f))
        return 1;
    return iValue >= float(kKPPoolVoices) ? kKPPoolVoices : int32_t(iValue);
}

} // namespace

// The order matters: parsing fills the globals and channel names that the slot objects take, the
// pool is built on those globals, and the trigger needs slots, pool and finished key ids.
cKWAudioEngine::cKWAudioEngine(std::shared_ptr<scAEGlobals> ioGlobals, const cConstructInfo& iInfo)
    : fGlobals(std::move(ioGlobals)), fModel(iInfo.fModel), fSampleServices(iInfo.fGlobals),
      fPrefix(iInfo.fParamPrefix)
{
    if (!fModel)
        PEVREL_THROW(xKWException("Block::cKWAudioEngine needs a model: " + iInfo.fPath));
    // Built once for the process; the voices read the same table.
    KitInterpolationTable();
    fPitchBendSmoother.fSteps = 8;

    cKWTable table;
    table.parseText(iInfo.fArguments);
    parseKitPieceConfiguration(table, iInfo, *fGlobals, fChannelNames);
    for (const std::shared_ptr<cAEKPSlot>& slot : fGlobals->fSlots)
        fSlotParams.push_back(std::make_shared<cAEKPSlotParams>(slot, iInfo, *this, fChannelNames));
    fVoicePool = std::make_unique<cAEKPVoicePool>(*fGlobals);

    fVoiceCounterId = key("VoiceCounter", true, 0.0f);
    // The pool's own counts serve as defaults for new keys. The values are read back further down,
    // so a count already in the model wins over them.
    fTotalVoiceCountId = key("TotalVoiceCount", true, float(fVoicePool->fTotalVoices));
    fMinActiveVoiceCountId = key("MinActiveVoiceCount", true, float(fVoicePool->fMinActiveVoices));
    fMaxActiveVoiceCountId = key("MaxActiveVoiceCount", true, float(fVoicePool->fMaxActiveVoices));
    fTriggerIds.fTraceFilenames = key("TraceFilenames", true, 0.0f);
    fLoadingProgressId = key("LoadingProgress", true, 0.0f);
    fLoadingDataId = key("LoadingData", true, 0.0f);
    fHandle = fModel->createObserverHandle(this, true);
    fIdleTimerTickId = key("IdleTimerTick", false, 0.0f);
    fFilterEnvUpdateRateId = key("FilterEnvUpdateRate", true, 2.0f);
    fTriggerIds.fPitchBend = key("PitchBend", false, 0.5f);
    fPitchBendRangeUpId = key("PitchBendRangeUp", true, 2.0f);
    fPitchBendRangeDownId = key("PitchBendRangeDown", true, -2.0f);
    for (int32_t n = 0; n < kKPNotes; ++n)
        fTriggerIds.fNoteTuning[n] = key("NoteTuning_" + std::to_string(n), true, 0.0f);
    fVibratoRateId = key("Vibrato_Rate", true, 0.0f);
    fVibratoDepthId = key("Vibrato_Depth", true, 0.0f);
    fVibratoXModId = key("Vibrato_XMod", true, 0.5f);
    fXModId = key("XMod", false, 0.0f);
    // The host keys are only looked up, never created here. If one is absent, its negative id
    // makes value() return 0.
    fHostTempoId = fModel->nameToId("HostTempo");
    fHostPositionId = fModel->nameToId("HostPosition");
    fFXResetCounterId = key("FX_ResetCounter", false, 0.0f);

    fVoicePool->fTotalVoices = clampedCount(value(fTotalVoiceCountId));
    fVoicePool->fMinActiveVoices = clampedCount(value(fMinActiveVoiceCountId));
    fVoicePool->fMaxActiveVoices = clampedCount(value(fMaxActiveVoiceCountId));
    fTrigger = std::make_unique<cAEKPTrigger>(*fGlobals, fSlotParams, *fVoicePool, fSampleServices, *fModel,
                                              fTriggerIds);
    // Run again now that the trigger exists, so that it receives the current solo state.
    SoloChanged();
    // Listening starts last because a tick runs objectChanged, which uses the slots and the
    // loading keys.
    fListeners.listen(fModel, fHandle, fIdleTimerTickId, 0, this, true);
}

cKWAudioEngine::~cKWAudioEngine()
{
    // No idle pass may start while the rest goes.
    fListeners.removeAll();
}

// An existing key keeps its value; iDefault is written only to a key created here. Names without
// the prefix are the same for every engine on the same model.
int32_t cKWAudioEngine::key(const std::string& iName, bool iPrefixed, float iDefault)
{
    const std::string name = iPrefixed ? fPrefix + iName : iName;
    int32_t id = fModel->nameToId(name.c_str());
    if (id < 0)
    {
        id = fModel->create(name.c_str(), Model::kTypeFloat);
        fModel->setFloat(id, iDefault);
    }
    return id;
}

float cKWAudioEngine::value(int32_t iId) const
{
    return iId >= 0 ? fModel->getFloat(iId) : 0.0f;
}

// The slots call this through iOwnerCallbacks, possibly before the constructor has made the
// trigger, hence the null test.
void cKWAudioEngine::SoloChanged()
{
    bool any = false;
    for (const std::shared_ptr<cAEKPSlotParams>& slot : fSlotParams)
        if (slot->fSolo)
        {
            any = true;
            break;
        }
    fAnySolo = any;
    if (fTrigger)
        fTrigger->fAnySolo = any;
}

void cKWAudioEngine::StacksChanged(int32_t)
{
    // This is the last key the constructor makes, so a valid id means the two loading keys used
    // below have been set up too.
    if (fFXResetCounterId < 0)
        return;
    fModel->setFloat(fFXResetCounterId, fModel->getFloat(fFXResetCounterId) + 1.0f);
    // Progress 0 together with data 1 is the state in which loadingStep builds a new walk.
    fModel->setFloat(fLoadingProgressId, 0.0f);
    fModel->setFloat(fLoadingDataId, 1.0f);
}

double cKWAudioEngine::GetHostPositionSeconds() const
{
    const double tempo = value(fHostTempoId);
    if (!(tempo > 0.0))
        return 0.0;
    // At tempo 120 a position of 3840 gives 3840 * 60 / (120 * 1920) = 1 second. The test above
    // also turns a NaN tempo into 0.
    return double(value(fHostPositionId)) * 60.0 / (tempo * 1920.0);
}

void cKWAudioEngine::objectChanged(int32_t iObjectId, int32_t)
{
    if (iObjectId != fIdleTimerTickId)
        return;
    for (const std::shared_ptr<cAEKPSlotParams>& slot : fSlotParams)
        for (int32_t kind = 0; kind < kKPKinds; ++kind)
        {
            // A stack that fails its users or requests must not end the
            // editor's idle processing; the next pass tries again.
            try
            {
                slot->UpdateStacksPointer(kind);
            }
            catch (const std::exception& e)
            {
                tracePrintf("Block::cKWAudioEngine: kit-piece switch of %s failed: %s", slot->getSlot().fName.c_str(),
                            e.what());
            }
        }
    // Runs after the switches, so a reset made by StacksChanged starts its new walk in this same
    // pass.
    loadingStep();
}

// The two model values are the whole state. Data 0 pins progress to 1; data set with progress 1
// waits for the sample manager to go idle; progress 0 builds the walks; anything between advances
// them.
void cKWAudioEngine::loadingStep()
{
    const float loadingData = value(fLoadingDataId);
    const float progress = value(fLoadingProgressId);
    if (loadingData == 0.0f)
    {
        if (progress != 1.0f)
            fModel->setFloat(fLoadingProgressId, 1.0f);
        return;
    }
    if (progress == 1.0f)
    {
        std::shared_ptr<iAESampleManager> manager =
            fSampleServices != nullptr ? fSampleServices->getSampleManager() : nullptr;
        if (manager == nullptr || manager->IsIdle())
            fModel->setFloat(fLoadingDataId, 0.0f);
        return;
    }
    if (progress == 0.0f)
    {
        for (const std::shared_ptr<cAEKPSlotParams>& slot : fSlotParams)
            slot->StartLoadingWalk();
        // Any value above 0 will do: it keeps the next pass from building the walks again while
        // nothing has loaded yet.
        fModel->setFloat(fLoadingProgressId, 0.001f);
    }
    int64_t loaded = 0;
    int64_t total = 0;
    for (const std::shared_ptr<cAEKPSlotParams>& slot : fSlotParams)
    {
        int32_t slotLoaded = 0;
        int32_t slotTotal = 0;
        try
        {
            slot->AdvanceLoadingWalk(kKPWalkStepsPerIdle, slotLoaded, slotTotal);
        }
        catch (const std::exception& e)
        {
            // The stack's query failed; its entries are asked again next pass.
            tracePrintf("Block::cKWAudioEngine: loading walk of %s failed: %s", slot->getSlot().fName.c_str(),
                        e.what());
        }
        loaded += slotLoaded;
        total += slotTotal;
    }
    // 30 of 40 entries give 0.75, and equal counts give exactly 1, which the comparison above
    // relies on. With no entries at all, loading counts as complete.
    const float now = total > 0 ? float(double(loaded) / double(total)) : 1.0f;
    // Progress is compared with the value read at the start of the pass, so it does not fall back
    // during a walk.
    if (now > progress)
        fModel->setFloat(fLoadingProgressId, now);
}

void cKWAudioEngine::Prepare(float iSampleRate)
{
    fSampleRate = iSampleRate;
    fVoicePool->SetSampleRate(iSampleRate);
    // The smoother advances once per batch, so its 20 ms are counted in batches: at 44100 Hz, 882
    // frames in batches of 64 give 13 steps. At least one step remains at very low rates.
    fXModSmoother.fSteps = std::max(1, int32_t(iSampleRate * 0.02f * kInverseBatchFrames));
    fXModSmoother.fMaxStep = 4410.0f / iSampleRate;
}

void cKWAudioEngine::ResetSmoothers()
{
    fPitchBendSmoother.fPosition = -1;
    fXModSmoother.fPosition = -1;
}

// Takes a snapshot for the voices. Pitch bend is absent because controlStep writes it straight
// into them.
void cKWAudioEngine::updateFrame()
{
    fFrame.fFilterEnvUpdateRate = fFilterEnvUpdateRate;
    fFrame.fVibratoRate = fVibratoRate;
    fFrame.fVibratoDepth = fVibratoDepth;
    fFrame.fXMod = fXMod;
    fFrame.fHostPositionSeconds = GetHostPositionSeconds();
    fFrame.fSampleRate = fSampleRate;
}

void cKWAudioEngine::HandleMidiEvent(const PlugWrap::cMidiEvent& iEvent)
{
    // Notes start between batches, so they get the control values of the last controlStep but a
    // freshly read host position.
    updateFrame();
    fTrigger->HandleMidiEvent(iEvent, fFrame);
}

void cKWAudioEngine::controlStep()
{
    const int32_t minimum = clampedCount(value(fMinActiveVoiceCountId));
    const int32_t maximum = clampedCount(value(fMaxActiveVoiceCountId));
    const int32_t total = clampedCount(value(fTotalVoiceCountId));
    const float rate = value(fFilterEnvUpdateRateId);
    // The negated comparison sends NaN to the minimum. 2.9 becomes 2 and 100 becomes 64.
    fFilterEnvUpdateRate = !(rate >= float(kKPMinFilterEnvUpdateRate)) ? kKPMinFilterEnvUpdateRate
                           : rate >= float(kKPMaxFilterEnvUpdateRate) ? kKPMaxFilterEnvUpdateRate
                                                                       : int32_t(rate);
    cAEKPVoicePool& pool = *fVoicePool;
    // SetSampleRate stops every voice, so it may run only when a count has really changed;
    // otherwise each batch would cut the sounding notes.
    if (minimum != pool.fMinActiveVoices || maximum != pool.fMaxActiveVoices || total != pool.fTotalVoices)
    {
        pool.fMinActiveVoices = minimum;
        pool.fMaxActiveVoices = maximum;
        pool.fTotalVoices = total;
        // Before the first prepare the voices only need to be stopped.
        pool.SetSampleRate(fSampleRate > 0.0f ? fSampleRate : 44100.0f);
    }

    // Maps 0..1 to -1..1, with a dead zone around the centre: 0.52 gives 0.04 and no bend. With
    // the default ranges 0.75 gives +1 semitone. At 0 the bend of -1 meets a range of -2, and the
    // extra minus sign keeps the result at -2.
    const float bend = (value(fTriggerIds.fPitchBend) - 0.5f) * 2.0f;
    float target = 0.0f;
    if (bend > 0.05f)
        target = bend * value(fPitchBendRangeUpId);
    else if (bend < -0.05f)
        target = -(bend * value(fPitchBendRangeDownId));
    const bool changed = fPitchBendSmoother.process(&fBendOutput, target);
    if (changed || fTrigger->fPitchDirty)
    {
        // Semitones to a rate factor: 12 gives 2, and -12 gives 0.5.
        const double factor = std::exp2(double(fBendOutput) / 12.0);
        for (int v = 0; v < pool.fTotalVoices; ++v)
        {
            cAEKPVoice& voice = pool.voice(v);
            if (voice.fFixedPitch)
                continue;
            voice.fBendFactor = factor;
            // Computed from the base rate, not the previous rate, so repeated bends do not pile
            // up.
            voice.fRate = factor * voice.fBaseRate;
        }
        fTrigger->fPitchDirty = false;
    }

    fXModSmoother.process(&fXMod, value(fXModId));
    const float v = value(fVibratoRateId);
    // A key value of 0 is lifted to 0.1, 0.5 gives 0.125 / 0.5 * 24 = 6, and 1 gives 24. At 1.5
    // the divisor is zero, which the finite test below turns into 24.
    fVibratoRate = std::max(v * 0.25f / (1.0f - 0.5f * v - 0.25f) * 24.0f, 0.1f);
    if (!std::isfinite(fVibratoRate))
        fVibratoRate = 24.0f;
    float depth = value(fVibratoDepthId);
    const float x = value(fVibratoXModId);
    if (fXMod != 0.0f && x != 0.5f)
    {
        // An x of 0.5 is neutral; above it depth moves towards 1, below it towards 0. With depth
        // 0.4 and full XMod, x = 0.75 gives a = 0.5 and depth 0.7, while x = 0.25 gives a = -0.5
        // and depth 0.2.
        const float a = (x - 0.5f) * fXMod * 2.0f;
        depth = a <= 0.0f ? (a + 1.0f) * depth : (1.0f - depth) * a + depth;
    }
    fVibratoDepth = depth;
}

void cKWAudioEngine::RenderBatch(uint32_t* ioSilentBits, int iChannelCount, float* const* ioChannels)
{
    // Must come before updateFrame, which copies the values set here; the other way round the
    // voices would lag one batch behind.
    controlStep();
    updateFrame();
    fVoicePool->RenderAllVoices(fFrame, ioSilentBits, iChannelCount, ioChannels);
    if (fVoiceCounterId >= 0)
        fModel->setFloat(fVoiceCounterId, float(fVoicePool->CountVoices(true)));
}

} // namespace Block
