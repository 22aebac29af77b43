// Kit-piece MIDI handling: pedals and held notes per channel, and the keymap
// walk that turns a note into voice starts, releases and chokes.
#include "HXSampler/KitTrigger.h"

#include <algorithm>
#include <cmath>

#include "LogUtils/Trace.h"
#include "Model/FaderLaw.h"
#include "Model/Store.h"
#include "Resources/Globals/PevrelGlobals.h"
#include "SamplePlayback/SampleDataSupplier.h"

namespace Block {

namespace {

constexpr int32_t kSustain = 64;
constexpr int32_t kSostenuto = 66;
constexpr int32_t kSoftPedal = 67;
constexpr int32_t kHeadFrames = 0x8000;
constexpr int32_t kHeadPriority = 2;

PlugWrap::cMidiEvent makeEvent(const PlugWrap::cMidiEvent& iFrom, uint8_t iStatus, uint8_t iNote, uint8_t iVelocity,
                               uint8_t iFourth)
{
    PlugWrap::cMidiEvent event;
    event.fTime = iFrom.fTime;
    event.fStatus = iStatus;
    event.fData1 = iNote;
    event.fData2 = iVelocity;
    event.fFourth = iFourth;
    return event;
}

float decibelsToGain(float iDb) { return std::pow(10.0f, iDb / 20.0f); }

} // namespace

float KPVelocityCurve(float iX, float iLo, float iHi, float iCurve)
{
    if (iHi == iLo)
        return iHi;
    if (!(iX > 0.0f))
        return iLo;
    if (iX >= 1.0f)
        return iHi;
    const float c = std::clamp(iCurve, 0.0f, 1.0f);
    return iX * c / ((2.0f * c - 1.0f) * iX + 1.0f - c) * (iHi - iLo) + iLo;
}

float KPBlendResponse(float iX, float iAmount)
{
    const float b = 1.0f - (1.0f - iAmount) * (1.0f - iAmount);
    const float u = std::pow(iX, 0.8f);
    const float knee = 0.7f * b * b + 0.1f;
    float d;
    if (u < 0.0f)
        d = 0.0f;
    else if (u > knee)
        d = 1.0f;
    else
        d = (3.0f - 2.0f * u / knee) * (u / knee) * (u / knee);
    return d * b + 1.0f - b;
}

cAEKPTrigger::cAEKPTrigger(const scAEGlobals& iConfig, const std::vector<std::shared_ptr<cAEKPSlotParams>>& iSlots,
                           cAEKPVoicePool& iPool, std::shared_ptr<iPevrelGlobals> iGlobals, Model::iStore& iModel,
                           const sAEKPTriggerIds& iIds)
    : fConfig(iConfig), fSlots(iSlots), fPool(iPool), fGlobals(std::move(iGlobals)), fModel(iModel), fIds(iIds)
{
    for (int32_t channel = 0; channel < kKPMidiChannels; ++channel)
        resetControllers(channel);
}

void cAEKPTrigger::resetControllers(int32_t iChannel)
{
    fControllers[iChannel].fill(0);
    fControllers[iChannel][7] = 100;
    fControllers[iChannel][10] = 64;
}

float cAEKPTrigger::modelValue(int32_t iId) const
{
    return iId >= 0 ? fModel.getFloat(iId) : 0.0f;
}

void cAEKPTrigger::HandleMidiEvent(const PlugWrap::cMidiEvent& iEvent, const sAEKPEngineFrame& iEngine)
{
    if (isTraceEnabled() && (iEvent.fTime < -1 || iEvent.fTime > 64))
        tracePrintf("Midi msg: %d(%x)\t%d(%02x): %d(%02x), %d(%02x), %d(%02x)", iEvent.fTime, iEvent.fTime,
                    iEvent.fStatus, iEvent.fStatus, iEvent.fData1, iEvent.fData1, iEvent.fData2, iEvent.fData2,
                    iEvent.fFourth, iEvent.fFourth);
    // The tables have 128 rows; a data byte with the top bit set is no MIDI
    // and would index past them.
    if (iEvent.fData1 > 127 || iEvent.fData2 > 127)
        return;
    const int32_t channel = iEvent.fStatus & 0x0F;
    switch (iEvent.fStatus & 0xF0)
    {
    case 0x80: noteOff(iEvent, iEngine); break;
    case 0x90:
        if (iEvent.fData2 == 0)
        {
            noteOff(makeEvent(iEvent, uint8_t(0x80 | channel), iEvent.fData1, 0, iEvent.fFourth), iEngine);
            break;
        }
        if (fNoteDownCount[channel][iEvent.fData1] < 255)
            ++fNoteDownCount[channel][iEvent.fData1];
        fSustained[channel][iEvent.fData1] = 0;
        if (isPedalDown(channel, kSustain))
            TriggerNote(iEvent, kKPTriggerPedalDown, iEngine);
        TriggerNote(iEvent, kKPTriggerNormal, iEngine);
        break;
    case 0xB0: controller(iEvent, iEngine); break;
    default: break;
    }
}

void cAEKPTrigger::noteOff(const PlugWrap::cMidiEvent& iEvent, const sAEKPEngineFrame& iEngine)
{
    const int32_t channel = iEvent.fStatus & 0x0F;
    const int32_t note = iEvent.fData1;
    fNoteDownCount[channel][note] = 0;
    if (isPedalDown(channel, kSustain))
    {
        fSustained[channel][note] = 1;
        return;
    }
    if (!isPedalDown(channel, kSostenuto) || fSostenuto[channel][note] == 0)
    {
        TriggerNote(iEvent, kKPTriggerNormal, iEngine);
        fSostenuto[channel][note] = 0;
    }
}

void cAEKPTrigger::pseudoNotes(const PlugWrap::cMidiEvent& iEvent, int32_t iOn, int32_t iOff,
                               const sAEKPEngineFrame& iEngine)
{
    const uint8_t channel = iEvent.fStatus & 0x0F;
    TriggerNote(makeEvent(iEvent, uint8_t(0x90 | channel), uint8_t(iOn), 64, 0), kKPTriggerPedalNoise, iEngine);
    TriggerNote(makeEvent(iEvent, uint8_t(0x80 | channel), uint8_t(iOff), 64, 0), kKPTriggerPedalNoise, iEngine);
}

void cAEKPTrigger::controller(const PlugWrap::cMidiEvent& iEvent, const sAEKPEngineFrame& iEngine)
{
    const int32_t channel = iEvent.fStatus & 0x0F;
    const int32_t number = iEvent.fData1;
    const int32_t value = iEvent.fData2;
    const bool wasDown = fControllers[channel][number] >= 64;
    const bool down = value >= 64;
    const uint8_t offStatus = uint8_t(0x80 | channel);
    switch (number)
    {
    case kSustain:
        if (wasDown && !down)
        {
            for (int32_t m = 0; m < 128; ++m)
            {
                if (fSustained[channel][m] == 0)
                    continue;
                if (fSostenuto[channel][m] == 0 && fNoteDownCount[channel][m] == 0)
                    TriggerNote(makeEvent(iEvent, offStatus, uint8_t(m), 64, iEvent.fFourth), kKPTriggerNormal,
                                iEngine);
                fSustained[channel][m] = 0;
            }
            fPool.ChokeGroup(-10, false, 1.0f);
            pseudoNotes(iEvent, 2, 1, iEngine);
        }
        else if (!wasDown && down)
            pseudoNotes(iEvent, 1, 2, iEngine);
        break;
    case kSostenuto:
        if (!wasDown && down)
        {
            for (int32_t m = 0; m < 128; ++m)
                if (fNoteDownCount[channel][m] != 0)
                    fSostenuto[channel][m] = 1;
            pseudoNotes(iEvent, 3, 4, iEngine);
        }
        else if (wasDown && !down)
        {
            for (int32_t m = 0; m < 128; ++m)
            {
                if (fSostenuto[channel][m] == 0)
                    continue;
                if (isPedalDown(channel, kSustain))
                    fSustained[channel][m] = 1;
                else if (fNoteDownCount[channel][m] == 0)
                    TriggerNote(makeEvent(iEvent, offStatus, uint8_t(m), 64, iEvent.fFourth), kKPTriggerNormal,
                                iEngine);
                fSostenuto[channel][m] = 0;
            }
            pseudoNotes(iEvent, 4, 3, iEngine);
        }
        break;
    case kSoftPedal:
        if (!wasDown && down)
            pseudoNotes(iEvent, 5, 6, iEngine);
        else if (wasDown && !down)
            pseudoNotes(iEvent, 6, 5, iEngine);
        break;
    case 120: fPool.ReleaseAllVoices(); break;
    case 121:
        resetControllers(channel);
        if (fIds.fPitchBend >= 0)
            fModel.setFloat(fIds.fPitchBend, 0.5f);
        break;
    default: break;
    }
    fControllers[channel][number] = int8_t(value);
}

void cAEKPTrigger::TriggerNote(const PlugWrap::cMidiEvent& iEvent, int32_t iMode, const sAEKPEngineFrame& iEngine)
{
    const int32_t channel = iEvent.fStatus & 0x0F;
    const int32_t note = iEvent.fData1 & 0x7F;
    const int32_t velocity = iEvent.fData2 & 0x7F;
    const bool noteOff = (iEvent.fStatus & 0xF0) == 0x80;
    bool pending = false;
    float g = 1.0f;

    for (const cAEKPKeyMapEntry& entry : fConfig.fKeyMap[note])
    {
        if (entry.fStrokeIndex < 0)
            break;
        if (entry.fChannel != 0 && entry.fChannel != channel + 1)
            continue;
        if (entry.fSlot < 0 || entry.fSlot >= int32_t(fSlots.size()))
            continue;
        cAEKPSlotParams& slot = *fSlots[entry.fSlot];

        // Kind and kind gain.
        int32_t kind = kKPKindMain;
        float kindGain = 1.0f;
        bool releaseKind = false;
        if (iMode == kKPTriggerPedalNoise)
        {
            kind = kKPKindNoises;
            kindGain = slot.fNoisesKPGain;
            releaseKind = true;
        }
        else if (iMode == kKPTriggerPedalDown)
        {
            if (slot.getKitPieceId(kKPKindPedalDown) == 0)
                continue;
            kind = kKPKindPedalDown;
            kindGain = slot.fPedalDownKPGain;
        }
        else if (noteOff)
        {
            if (slot.fNoteOffMode)
                fPool.ReleaseGroupEnvelopes(entry.fGroup);
            if (slot.getKitPieceId(kKPKindRelease) == 0)
                continue;
            kind = kKPKindRelease;
            kindGain = slot.fReleaseKPGain;
            releaseKind = true;
        }

        // A parenthesised entry follows the plain entry before it.
        if (!entry.fLinkedToPrevious)
        {
            g = 1.0f;
            pending = true;
        }
        else if (pending)
            continue;

        const int32_t kitPiece = slot.getKitPieceId(kind);
        if (!slot.fAnyChannelUsed || slot.fMute || (fAnySolo && !slot.fSolo) || kitPiece == 0
            || slot.getRequestedKitPieceId(kind) != kitPiece)
            continue;

        // The stroke's stack key; an unknown stroke type (-1) has none.
        const std::vector<int>& strokes = slot.getSlot().fStrokeKeys;
        if (entry.fStrokeIndex >= int32_t(strokes.size()) || strokes[entry.fStrokeIndex] < 0)
            continue;
        int32_t key = strokes[entry.fStrokeIndex];
        if (iMode != kKPTriggerPedalNoise && key < 128)
        {
            key += slot.fNoteTranspose;
            if (key < slot.fNoteRangeLow || key > slot.fNoteRangeHigh)
                continue;
            key -= slot.fRateShiftSemitones;
            if (key < 0 || key > 127)
                continue;
            if (noteOff && key >= slot.fDisableReleaseFromKey)
                continue;
        }
        std::shared_ptr<iMultiSample> stack = fGlobals != nullptr ? fGlobals->getKitPieceStack(kitPiece, key) : nullptr;
        if (stack == nullptr)
            continue;

        if (entry.fGainParamId >= 0)
        {
            const float x = fModel.getFloat(entry.fGainParamId);
            if (!(x >= 1e-5f))
                continue;
            g *= FaderToGainBoost(x);
        }
        if (entry.fCCNumber >= 0 && entry.fCCNumber < 128)
        {
            int32_t c = fControllers[channel][entry.fCCNumber];
            if (entry.fCCInvert)
                c = 127 - c;
            g *= std::pow(float(c) / 127.0f, entry.fCCGamma);
        }

        // Level follow: a release or a level-following choke sounds at the
        // level of what it ends.
        bool estimate = entry.fChokeFollowsLevel;
        bool envelopeFollow = false;
        if (estimate && stack->HasAmpEnvelope())
        {
            estimate = false;
            envelopeFollow = true;
        }
        int32_t estimatedVelocity = 0;
        const cAEKPVoice* followed = nullptr;
        iSampleDataLayer* layer = nullptr;
        bool layerPicked = false;
        float followGain = 0.0f;
        float chokeSpeed = 1.0f;
        if (noteOff || entry.fChokeFollowsLevel)
        {
            const int32_t group = noteOff ? entry.fGroup : entry.fChokeGroup;
            if (estimate)
            {
                cAEKPVoice* voice = nullptr;
                estimatedVelocity = fPool.EstimateGroupVelocity(group, voice);
                if (voice == nullptr)
                    continue;
            }
            else
            {
                float level = 0.0f;
                cAEKPVoice* voice = fPool.FindLoudestVoice(group, level);
                float topOffset = 0.0f;
                if (voice != nullptr && stack->PickLayerByLevel(voice->RelativeLayerLevel(), layer, &topOffset, nullptr))
                {
                    layerPicked = true;
                    followed = voice;
                    const float weight = std::min(level / decibelsToGain(stack->GetLastLayerLevel()), 1.0f);
                    followGain = weight * 0.42f / decibelsToGain(topOffset);
                    const float s = slot.fLongerCrossFadeForStrongLowKeys;
                    if (releaseKind && s > 0.0f)
                    {
                        const float q = float(std::clamp(key - 20, 0, 44));
                        const float a = 1.0f - q / 44.0f;
                        chokeSpeed = 1.0f / (1.0f + s * decibelsToGain(topOffset) * a * a);
                    }
                }
                else
                    followGain = level;
            }
        }
        if (releaseKind)
            fPool.ChokeGroup(entry.fGroup, iMode != kKPTriggerPedalNoise, chokeSpeed);

        float q = float(velocity - 1) / 126.0f;
        const int32_t softPedal = fControllers[channel][kSoftPedal];
        if (!noteOff && softPedal != 0)
            q *= 1.0f - (1.0f - slot.fSoftPedalAmount) * float(softPedal) / 127.0f;

        float gain = g;
        if (!layerPicked)
        {
            float u = 0.0f;
            bool picked;
            if (estimate)
                picked = stack->PickLayerByVelocity(estimatedVelocity, !slot.fUseAlts, u, layer);
            else if (slot.fTrigStyle == 0)
            {
                const float x = KPVelocityCurve(q, slot.fLayerByVelMin, slot.fLayerByVelMax, slot.fLayerByVelCurve);
                const float scaled = 127.0f * x;
                const int32_t w = scaled >= 127.0f ? 127 : scaled >= 1.0f ? int32_t(scaled) : 1;
                float topOffset = 0.0f;
                picked = stack->PickLayerByLevel(float(w) / 127.0f, layer, &topOffset, nullptr);
                u = decibelsToGain(-topOffset);
            }
            else if (slot.fTrigStyle == 1)
            {
                int32_t w = velocity;
                float blend = 0.0f;
                float shape = 1.0f;
                if (slot.fEnvFiltersEnable && slot.fResponseEnable)
                {
                    const float r = float(velocity) / 127.0f;
                    const float curved =
                        127.0f * KPVelocityCurve(r, slot.fLayerByVelMin, slot.fLayerByVelMax, slot.fLayerByVelCurve)
                        + 0.5f;
                    w = curved >= 127.0f ? 127 : curved >= 1.0f ? int32_t(curved) : 1;
                    const float m = slot.fAmpByVelMin;
                    if (m >= 0.5f)
                        shape = KPBlendResponse(r, (m - 0.5f) * 2.0f);
                    else
                        blend = (0.5f - m) * 2.0f;
                }
                float blendGain = 0.0f;
                picked = stack->PickLayerBlend(w, velocity, slot.fUseAlts, blend, blendGain, layer);
                u = blendGain * shape;
            }
            else
                picked = stack->PickLayerByVelocity(velocity, !slot.fUseAlts, u, layer);
            if (!picked || layer == nullptr)
                continue;
            gain = u * g;
        }

        if (entry.fChokeGroup != 0)
            fPool.ChokeGroup(entry.fChokeGroup, envelopeFollow, 1.0f);

        if (!noteOff && !entry.fChokeFollowsLevel && slot.fTrigStyle == 0)
        {
            const float a = KPVelocityCurve((126.0f * q + 1.0f) / 127.0f, slot.fAmpByVelMin, slot.fAmpByVelMax,
                                            slot.fAmpByVelCurve);
            gain *= a * a;
        }
        if ((noteOff || entry.fChokeFollowsLevel) && !estimate)
            gain = followGain;

        double rate = stack->GetPitch();
        const float tuning = modelValue(fIds.fNoteTuning[note]);
        if (tuning != 0.0f)
            rate *= std::exp2(double(tuning) / 12.0);
        rate *= slot.fRateShiftFactor;
        gain *= kindGain;
        // Fader laws and controller gammas from scripts can overflow; such
        // an entry is not played rather than played as NaN.
        if (!std::isfinite(gain) || !std::isfinite(rate))
            continue;

        const tStackAlternative* alternative;
        if (slot.fUseAlts)
            alternative = &layer->GetCurrentAlternative();
        else if (slot.fLayerByVelMin != slot.fLayerByVelMax)
            alternative = &layer->GetAlternative(uint8_t(velocity));
        else if (slot.fLayerByVelMin != 1.0f)
            alternative = &layer->GetCurrentAlternative();
        else
            alternative = &layer->GetAlternative(0);

        sAEKPVoiceStart start;
        start.fParams = &slot;
        start.fSources = alternative->data();
        // A note-off's velocity 0 gives q just below 0; voices take 0..1.
        start.fVelocity = std::max(q, 0.0f);
        start.fGain = gain;
        start.fChannelGains = stack->GetChannelGains();
        start.fEventTime = iEvent.fTime;
        start.fFollow = followed;
        start.fRate = rate;
        start.fMode = iMode;
        start.fLayer = layer;
        start.fStack = std::move(stack);
        if (StartVoiceIfLoaded(entry, start, iEngine))
        {
            if (slot.fUseAlts)
                layer->CommitAlternative();
            pending = false;
            fPitchDirty = true;
        }
    }
}

bool cAEKPTrigger::StartVoiceIfLoaded(const cAEKPKeyMapEntry& iEntry, const sAEKPVoiceStart& iStart,
                                      const sAEKPEngineFrame& iEngine)
{
    bool loaded = true;
    iAESampleDataSupplier* first = nullptr;
    for (int32_t c = 0; c < kKPStackChannels; ++c)
    {
        iAESampleDataSupplier* source = iStart.fSources[c];
        if (source == nullptr || !iStart.fParams->isStackChannelUsed(c))
            continue;
        if (first == nullptr)
            first = source;
        if (!source->IsRangeLoaded(0, kHeadFrames))
        {
            source->RequestRange(kHeadPriority, 0, kHeadFrames);
            loaded = false;
        }
    }
    if (!loaded)
        return false;
    if (fPool.AllocateVoice(iEntry, iStart, iEngine) == nullptr)
        return false;
    if (first != nullptr && isTraceEnabled() && modelValue(fIds.fTraceFilenames) != 0.0f)
        tracePrintf("Sampler Trig: %s", first->GetName().c_str());
    return true;
}

} // namespace Block
