// Kit-piece MIDI handling: pedals and held notes per channel, and the keymap
// walk that turns a note into voice starts, releases and chokes.
#include "HXSampler/KitTrigger.h"

#include <algorithm>
#include <cmath>

#include "LogUtils/Trace.h"
#include "Model/FaderLaw.h"
#include "Model/Store.h"
#include "SamplePlayback/SampleDataSupplier.h"
#include "SampleServices/SampleServices.h"

namespace Block {

/// The kind of sample an entry sounds in a trigger mode, and its gain.
struct sAEKPKind
{
    // A plain note-on keeps these defaults: main samples at gain 1, with no choke of its own
    // group.
    int32_t fKind = kKPKindMain;
    float fGain = 1.0f;
    bool fRelease = false; ///< a release or pedal noise: chokes its group first
};

/// What a release or level-following choke takes from the voices it ends.
struct sAEKPFollow
{
    bool fEstimate = false;       ///< the layer comes from the group's estimated velocity
    // Not set together with fEstimate: followLevel clears the one when it sets the other.
    bool fEnvelopeFollow = false; ///< the stack's amplitude envelope does the follow
    int32_t fEstimatedVelocity = 0;
    // Stays null unless followLevel found a voice and matched a layer to its level; it is then
    // handed to the new voice's start record.
    const cAEKPVoice* fFollowed = nullptr;
    // Use it only when fLayerPicked is set; otherwise pickLayerByVelocity chooses the layer.
    iSampleDataLayer* fLayer = nullptr;
    bool fLayerPicked = false; ///< fLayer matches the loudest voice's level
    // Replaces the entry's computed gain in soundingGain rather than multiplying it.
    float fGain = 0.0f;
    // Passed to ChokeGroup for the entry's own group; 1 is the plain speed, and followLevel only
    // lowers it.
    float fChokeSpeed = 1.0f;
};

namespace {

constexpr int32_t kSustain = 64;
constexpr int32_t kSostenuto = 66;
constexpr int32_t kSoftPedal = 67;
// Length of the sample head that must be loaded before a voice may start.
constexpr int32_t kTriggerHeadFrames = 0x8000;
constexpr int32_t kTriggerHeadPriority = 2;

PlugWrap::cMidiEvent makeEvent(const PlugWrap::cMidiEvent& iFrom, uint8_t iStatus, uint8_t iNote, uint8_t iVelocity,
                               uint8_t iFourth)
{
    // The source event's time is kept, so a derived note falls at the same moment as the message
    // that caused it.
    PlugWrap::cMidiEvent event;
    event.fTime = iFrom.fTime;
    event.fStatus = iStatus;
    event.fData1 = iNote;
    event.fData2 = iVelocity;
    event.fFourth = iFourth;
    return event;
}

// 0 gives 1, 20 gives 10 and -20 gives 0.1.
float decibelsToGain(float iDb) { return std::pow(10.0f, iDb / 20.0f); }

/// The key of the entry's stroke in the slot's stacks, moved by the slot's
/// transpose and range; -1 when the entry does not sound (an unknown stroke
/// type has no key).
int32_t strokeKey(const cAEKPKeyMapEntry& iEntry, const cAEKPSlotParams& iSlot, int32_t iMode, bool iNoteOff)
{
    const std::vector<int>& strokes = iSlot.getSlot().fStrokeKeys;
    // Only the upper bound is tested, because TriggerNote stops at a negative index before it gets
    // here.
    if (iEntry.fStrokeIndex >= int32_t(strokes.size()) || strokes[iEntry.fStrokeIndex] < 0)
        return -1;
    int32_t key = strokes[iEntry.fStrokeIndex];
    // Pedal noises and keys from 128 up bypass transpose, range and rate shift and are used as
    // they stand.
    if (iMode != kKPTriggerPedalNoise && key < 128)
    {
        // The range applies to the transposed key, before the rate shift is taken off. Key 60 with
        // transpose 2 and shift 3 is tested as 62 and returned as 59.
        key += iSlot.fNoteTranspose;
        if (key < iSlot.fNoteRangeLow || key > iSlot.fNoteRangeHigh)
            return -1;
        key -= iSlot.fRateShiftSemitones;
        if (key < 0 || key > 127)
            return -1;
        // Compared after the rate shift, so the limit refers to the key that is looked up, not to
        // the played one.
        if (iNoteOff && key >= iSlot.fDisableReleaseFromKey)
            return -1;
    }
    return key;
}

/// The layer the velocity (iSoftVelocity: 0..1, soft pedal applied) picks in
/// the slot's trigger style, or by iFollow's estimated velocity; oGain is the
/// layer's own gain. False when none is picked.
bool pickLayerByVelocity(iMultiSample& ioStack, const cAEKPSlotParams& iSlot, int32_t iVelocity, float iSoftVelocity,
                         const sAEKPFollow& iFollow, iSampleDataLayer*& oLayer, float& oGain)
{
    float u = 0.0f;
    bool picked;
    // An estimated velocity overrides the slot's trigger style, since the sound has to match what
    // it ends and not how hard the key was hit.
    if (iFollow.fEstimate)
        picked = ioStack.PickLayerByVelocity(iFollow.fEstimatedVelocity, !iSlot.fUseAlts, u, oLayer);
    else if (iSlot.fTrigStyle == 0)
    {
        const float x = KPVelocityCurve(iSoftVelocity, iSlot.fLayerByVelMin, iSlot.fLayerByVelMax, iSlot.fLayerByVelCurve);
        const float scaled = 127.0f * x;
        // Truncates and keeps the result in 1..127: a curve value of 0.5 gives 63.5 and so 63, and
        // a curve value of 0 still asks for level 1/127.
        const int32_t w = scaled >= 127.0f ? 127 : scaled >= 1.0f ? int32_t(scaled) : 1;
        float topOffset = 0.0f;
        picked = ioStack.PickLayerByLevel(float(w) / 127.0f, oLayer, &topOffset, nullptr);
        // The offset is in decibels and is taken back out of the gain: an offset of 6 plays at
        // about half amplitude.
        u = decibelsToGain(-topOffset);
    }
    else if (iSlot.fTrigStyle == 1)
    {
        int32_t w = iVelocity;
        float blend = 0.0f;
        float shape = 1.0f;
        if (iSlot.fEnvFiltersEnable && iSlot.fResponseEnable)
        {
            const float r = float(iVelocity) / 127.0f;
            // The added 0.5 rounds to nearest, unlike the truncation in style 0: a curve value of
            // 0.5 gives 64 here.
            const float curved =
                127.0f * KPVelocityCurve(r, iSlot.fLayerByVelMin, iSlot.fLayerByVelMax, iSlot.fLayerByVelCurve)
                + 0.5f;
            w = curved >= 127.0f ? 127 : curved >= 1.0f ? int32_t(curved) : 1;
            const float m = iSlot.fAmpByVelMin;
            // 0.5 is neutral. Above it the velocity response is shaped, below it layers are
            // blended: 0.75 gives a shape amount of 0.5 and no blend, 0.25 gives a blend of 0.5
            // and a shape of 1.
            if (m >= 0.5f)
                shape = KPBlendResponse(r, (m - 0.5f) * 2.0f);
            else
                blend = (0.5f - m) * 2.0f;
        }
        float blendGain = 0.0f;
        picked = ioStack.PickLayerBlend(w, iVelocity, iSlot.fUseAlts, blend, blendGain, oLayer);
        u = blendGain * shape;
    }
    else
        picked = ioStack.PickLayerByVelocity(iVelocity, !iSlot.fUseAlts, u, oLayer);
    oGain = u;
    // The null test matters because TriggerNote dereferences the layer without checking again.
    return picked && oLayer != nullptr;
}

/// A plain note-on in the level trigger style shapes its gain by the slot's
/// amplitude curve; a release or level-following choke takes the followed
/// level instead.
float soundingGain(float iGain, const cAEKPKeyMapEntry& iEntry, const cAEKPSlotParams& iSlot, float iSoftVelocity,
                   bool iNoteOff, const sAEKPFollow& iFollow)
{
    float gain = iGain;
    if (!iNoteOff && !iEntry.fChokeFollowsLevel && iSlot.fTrigStyle == 0)
    {
        // Undoes the scaling of softVelocity: velocity 64 arrives as 0.5 and becomes 64/127 again,
        // lowered by any soft pedal.
        const float a = KPVelocityCurve((126.0f * iSoftVelocity + 1.0f) / 127.0f, iSlot.fAmpByVelMin,
                                        iSlot.fAmpByVelMax, iSlot.fAmpByVelCurve);
        // Squared, so a curve value of 0.5 gives a gain of 0.25.
        gain *= a * a;
    }
    // The followed level replaces the fader, controller and layer gains gathered so far; only the
    // kind's gain is still applied afterwards. With an estimate the picked layer's gain stands.
    if ((iNoteOff || iEntry.fChokeFollowsLevel) && !iFollow.fEstimate)
        gain = iFollow.fGain;
    return gain;
}

/// The layer's alternative the voice plays: round robin with alternatives,
/// by velocity when the layers span a velocity range.
const tStackAlternative& pickAlternative(const cAEKPSlotParams& iSlot, iSampleDataLayer& iLayer, int32_t iVelocity)
{
    if (iSlot.fUseAlts)
        return iLayer.GetCurrentAlternative();
    // The raw velocity is passed here, not the curved one.
    if (iSlot.fLayerByVelMin != iSlot.fLayerByVelMax)
        return iLayer.GetAlternative(uint8_t(iVelocity));
    // Equal limits mean a fixed level. A level of exactly 1 takes the first alternative, any other
    // fixed level the current one.
    if (iSlot.fLayerByVelMin != 1.0f)
        return iLayer.GetCurrentAlternative();
    return iLayer.GetAlternative(0);
}

} // namespace

float KPVelocityCurve(float iX, float iLo, float iHi, float iCurve)
{
    if (iHi == iLo)
        return iHi;
    // Written as a negation so that NaN also ends here. Leaving at 0 avoids 0/0 when the curve is
    // 1.
    if (!(iX > 0.0f))
        return iLo;
    // Leaving at 1 avoids a zero denominator when the curve is 0.
    if (iX >= 1.0f)
        return iHi;
    const float c = std::clamp(iCurve, 0.0f, 1.0f);
    // A curve of 0.5 is a straight line; larger values rise early, smaller ones late. With limits
    // 0 and 1, x = 0.5 and curve 0.75 give 0.375 / 0.5 = 0.75.
    return iX * c / ((2.0f * c - 1.0f) * iX + 1.0f - c) * (iHi - iLo) + iLo;
}

float KPBlendResponse(float iX, float iAmount)
{
    // The amount sets how deep soft notes are cut: 0 gives b = 0 and a constant result of 1, while
    // 0.5 gives b = 0.75 and a floor of 0.25 at velocity 0.
    const float b = 1.0f - (1.0f - iAmount) * (1.0f - iAmount);
    const float u = std::pow(iX, 0.8f);
    // At least 0.1, so the divisions below are well defined. For b = 0.75 it is about 0.49, above
    // which the response is full.
    const float knee = 0.7f * b * b + 0.1f;
    // A smooth step from 0 to 1 that is level at both ends and reaches 0.5 at half the knee.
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
                           cAEKPVoicePool& iPool, std::shared_ptr<iSampleServices> iServices, Model::iStore& iModel,
                           const sAEKPTriggerIds& iIds)
    : fConfig(iConfig), fSlots(iSlots), fPool(iPool), fServices(std::move(iServices)), fModel(iModel), fIds(iIds)
{
    // Every channel needs its defaults before the first message, because pedal edges and
    // controller gains compare with or read the stored values.
    for (int32_t channel = 0; channel < kKPMidiChannels; ++channel)
        resetControllers(channel);
}

void cAEKPTrigger::resetControllers(int32_t iChannel)
{
    fControllers[iChannel].fill(0);
    // Volume starts at 100 and pan at its centre; keymap entries that take their gain from these
    // controllers see those values until a message changes them.
    fControllers[iChannel][7] = 100;
    fControllers[iChannel][10] = 64;
}

float cAEKPTrigger::modelValue(int32_t iId) const
{
    // A negative id reads as 0, which the callers here take as no tuning and no file name trace.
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
        // By MIDI convention a note-on with velocity 0 is a note-off. The status is rewritten
        // because TriggerNote tells on from off by the status alone.
        if (iEvent.fData2 == 0)
        {
            noteOff(makeEvent(iEvent, uint8_t(0x80 | channel), iEvent.fData1, 0, iEvent.fFourth), iEngine);
            break;
        }
        // Stops at 255 so that the count cannot wrap to 0, which would read as a released key.
        if (fNoteDownCount[channel][iEvent.fData1] < 255)
            ++fNoteDownCount[channel][iEvent.fData1];
        // A new strike cancels the release the sustain pedal was holding back, so lifting the
        // pedal does not end a key that is down again.
        fSustained[channel][iEvent.fData1] = 0;
        // With the pedal down the note's keymap row is walked twice, first for pedal-down samples
        // and then for the main ones. Slots without a pedal-down kit piece drop out of the first
        // walk in sampleKind.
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
    // Cleared before the pedal tests, since the pedal-up loops use a zero count to find keys that
    // were let go.
    fNoteDownCount[channel][note] = 0;
    if (isPedalDown(channel, kSustain))
    {
        // The release is only noted here; controller plays it when the pedal comes up, with
        // velocity 64 in place of this event's.
        fSustained[channel][note] = 1;
        return;
    }
    // A note latched by the sostenuto pedal keeps its latch and gets its release when that pedal
    // is lifted.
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
    // Pedal movements play through the keymap rows of notes 1 to 6. In pedal-noise mode the
    // note-off sounds the noises kit piece too, so both calls can start samples.
    TriggerNote(makeEvent(iEvent, uint8_t(0x90 | channel), uint8_t(iOn), 64, 0), kKPTriggerPedalNoise, iEngine);
    TriggerNote(makeEvent(iEvent, uint8_t(0x80 | channel), uint8_t(iOff), 64, 0), kKPTriggerPedalNoise, iEngine);
}

void cAEKPTrigger::controller(const PlugWrap::cMidiEvent& iEvent, const sAEKPEngineFrame& iEngine)
{
    const int32_t channel = iEvent.fStatus & 0x0F;
    const int32_t number = iEvent.fData1;
    const int32_t value = iEvent.fData2;
    // Only crossings of 64 count as pedal movements: a change from 70 to 90 triggers nothing.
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
                // A note still held by its key or the sostenuto latch only loses its sustain mark
                // and is released later. TriggerNote is called directly, because noteOff would run
                // the pedal tests again.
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
            // Latches only keys that are down at this moment; notes that ring on through the
            // sustain pedal alone are not caught.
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
                // A sustain pedal that is down takes over the latched notes, including those whose
                // keys are held; the sustain loop looks at the key counts again when it is lifted.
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
        // Only the noises are triggered here. The pedal's effect on loudness comes from its stored
        // value in softVelocity, which uses the whole range and not just up or down.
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
    // Stored after the switch, because the edge tests above need the previous value.
    fControllers[channel][number] = int8_t(value);
}

bool cAEKPTrigger::sampleKind(const cAEKPKeyMapEntry& iEntry, const cAEKPSlotParams& iSlot, int32_t iMode,
                              bool iNoteOff, sAEKPKind& oKind)
{
    oKind = sAEKPKind();
    if (iMode == kKPTriggerPedalNoise)
    {
        oKind.fKind = kKPKindNoises;
        oKind.fGain = iSlot.fNoisesKPGain;
        oKind.fRelease = true;
    }
    else if (iMode == kKPTriggerPedalDown)
    {
        if (iSlot.getKitPieceId(kKPKindPedalDown) == 0)
            return false;
        oKind.fKind = kKPKindPedalDown;
        oKind.fGain = iSlot.fPedalDownKPGain;
    }
    else if (iNoteOff)
    {
        // Done before the test for release samples, so the group's envelopes are released even
        // when the slot has none or the entry is later dropped by mute, range or loading.
        if (iSlot.fNoteOffMode)
            fPool.ReleaseGroupEnvelopes(iEntry.fGroup);
        if (iSlot.getKitPieceId(kKPKindRelease) == 0)
            return false;
        oKind.fKind = kKPKindRelease;
        oKind.fGain = iSlot.fReleaseKPGain;
        oKind.fRelease = true;
    }
    return true;
}

bool cAEKPTrigger::entryGain(const cAEKPKeyMapEntry& iEntry, int32_t iChannel, float& ioGain) const
{
    if (iEntry.fGainParamId >= 0)
    {
        const float x = fModel.getFloat(iEntry.fGainParamId);
        // A fader at the bottom, or a NaN, drops the entry. TriggerNote then skips its chokes as
        // well.
        if (!(x >= 1e-5f))
            return false;
        ioGain *= FaderToGainBoost(x);
    }
    // The upper test keeps the number inside the controller table.
    if (iEntry.fCCNumber >= 0 && iEntry.fCCNumber < 128)
    {
        int32_t c = fControllers[iChannel][iEntry.fCCNumber];
        if (iEntry.fCCInvert)
            c = 127 - c;
        // With gamma 2, controller value 64 gives about 0.25.
        ioGain *= std::pow(float(c) / 127.0f, iEntry.fCCGamma);
    }
    return true;
}

bool cAEKPTrigger::followLevel(const cAEKPKeyMapEntry& iEntry, const cAEKPSlotParams& iSlot, iMultiSample& ioStack,
                               int32_t iKey, bool iNoteOff, bool iReleaseKind, sAEKPFollow& oFollow)
{
    oFollow = sAEKPFollow();
    oFollow.fEstimate = iEntry.fChokeFollowsLevel;
    // A stack with its own amplitude envelope needs no velocity estimate; it goes on to the
    // loudest-voice path below.
    if (oFollow.fEstimate && ioStack.HasAmpEnvelope())
    {
        oFollow.fEstimate = false;
        oFollow.fEnvelopeFollow = true;
    }
    if (!iNoteOff && !iEntry.fChokeFollowsLevel)
        return true;
    // A note-off follows the group it releases, a level-following choke the group it silences.
    const int32_t group = iNoteOff ? iEntry.fGroup : iEntry.fChokeGroup;
    if (oFollow.fEstimate)
    {
        cAEKPVoice* voice = nullptr;
        oFollow.fEstimatedVelocity = fPool.EstimateGroupVelocity(group, voice);
        // With nothing sounding in the group there is no level to follow, and the entry is
        // skipped.
        return voice != nullptr;
    }
    float level = 0.0f;
    cAEKPVoice* voice = fPool.FindLoudestVoice(group, level);
    float topOffset = 0.0f;
    if (voice == nullptr || !ioStack.PickLayerByLevel(voice->RelativeLayerLevel(), oFollow.fLayer, &topOffset, nullptr))
    {
        // Without a voice or a matching layer the level alone is passed on, and the layer is then
        // picked by velocity.
        oFollow.fGain = level;
        return true;
    }
    oFollow.fLayerPicked = true;
    oFollow.fFollowed = voice;
    // Compares the voice's level with the layer's, capped at 1. A level of 0.05 against a layer at
    // -20 dB gives 0.5, and with a top offset of 0 the gain becomes 0.21.
    const float weight = std::min(level / decibelsToGain(ioStack.GetLastLayerLevel()), 1.0f);
    oFollow.fGain = weight * 0.42f / decibelsToGain(topOffset);
    const float s = iSlot.fLongerCrossFadeForStrongLowKeys;
    if (iReleaseKind && s > 0.0f)
    {
        // Low keys choke more slowly: the effect is full up to key 20 and gone from key 64. Key 42
        // gives a = 0.5, and with s = 1 and a top offset of 0 the speed is 1 / 1.25 = 0.8.
        const float q = float(std::clamp(iKey - 20, 0, 44));
        const float a = 1.0f - q / 44.0f;
        oFollow.fChokeSpeed = 1.0f / (1.0f + s * decibelsToGain(topOffset) * a * a);
    }
    return true;
}

float cAEKPTrigger::softVelocity(int32_t iChannel, int32_t iVelocity, bool iNoteOff, const cAEKPSlotParams& iSlot) const
{
    // Maps velocity 1..127 to 0..1, so 64 gives 0.5; velocity 0 falls slightly below 0.
    float q = float(iVelocity - 1) / 126.0f;
    const int32_t softPedal = fControllers[iChannel][kSoftPedal];
    // The pedal works gradually: fully down it scales by the slot's amount, halfway by about half
    // the reduction. Note-offs are left alone.
    if (!iNoteOff && softPedal != 0)
        q *= 1.0f - (1.0f - iSlot.fSoftPedalAmount) * float(softPedal) / 127.0f;
    return q;
}

double cAEKPTrigger::noteRate(const iMultiSample& iStack, const cAEKPSlotParams& iSlot, int32_t iNote) const
{
    double rate = iStack.GetPitch();
    // Tuning is looked up by the played note, not the transposed stroke key, and is in semitones:
    // 12 doubles the rate.
    const float tuning = modelValue(fIds.fNoteTuning[iNote]);
    if (tuning != 0.0f)
        rate *= std::exp2(double(tuning) / 12.0);
    rate *= iSlot.fRateShiftFactor;
    return rate;
}

void cAEKPTrigger::TriggerNote(const PlugWrap::cMidiEvent& iEvent, int32_t iMode, const sAEKPEngineFrame& iEngine)
{
    const int32_t channel = iEvent.fStatus & 0x0F;
    // The mask keeps the keymap index within its 128 rows whatever the event holds.
    const int32_t note = iEvent.fData1 & 0x7F;
    const int32_t velocity = iEvent.fData2 & 0x7F;
    const bool noteOff = (iEvent.fStatus & 0xF0) == 0x80;
    // Set by a plain entry and cleared once a voice starts; while it is set, linked entries are
    // passed over.
    bool pending = false;
    // Carried from a plain entry to the linked ones after it, so their gains multiply: 0.5 on the
    // plain entry and 0.8 on the linked one give 0.4.
    float g = 1.0f;

    for (const cAEKPKeyMapEntry& entry : fConfig.fKeyMap[note])
    {
        if (entry.fStrokeIndex < 0)
            break;
        // Keymap channels count from 1, event channels from 0.
        if (entry.fChannel != 0 && entry.fChannel != channel + 1)
            continue;
        if (entry.fSlot < 0 || entry.fSlot >= int32_t(fSlots.size()))
            continue;
        cAEKPSlotParams& slot = *fSlots[entry.fSlot];

        sAEKPKind kind;
        if (!sampleKind(entry, slot, iMode, noteOff, kind))
            continue;

        // A parenthesised entry follows the plain entry before it.
        if (!entry.fLinkedToPrevious)
        {
            g = 1.0f;
            pending = true;
        }
        else if (pending)
            continue;

        const int32_t kitPiece = slot.getKitPieceId(kind.fKind);
        // An entry also stays silent while the requested kit piece differs from the current one.
        if (!slot.fAnyChannelUsed || slot.fMute || (fAnySolo && !slot.fSolo) || kitPiece == 0
            || slot.getRequestedKitPieceId(kind.fKind) != kitPiece)
            continue;

        const int32_t key = strokeKey(entry, slot, iMode, noteOff);
        if (key < 0)
            continue;
        std::shared_ptr<iMultiSample> stack =
            fServices != nullptr ? fServices->getKitPieceStack(kitPiece, key) : nullptr;
        if (stack == nullptr)
            continue;
        if (!entryGain(entry, channel, g))
            continue;

        // Level follow: a release or a level-following choke sounds at the
        // level of what it ends.
        sAEKPFollow follow;
        if (!followLevel(entry, slot, *stack, key, noteOff, kind.fRelease, follow))
            continue;
        // Must follow followLevel, which needs the group's voices as they sound before this choke
        // ends them.
        if (kind.fRelease)
            fPool.ChokeGroup(entry.fGroup, iMode != kKPTriggerPedalNoise, follow.fChokeSpeed);

        const float q = softVelocity(channel, velocity, noteOff, slot);

        float gain = g;
        iSampleDataLayer* layer = follow.fLayer;
        if (!follow.fLayerPicked)
        {
            float u = 0.0f;
            if (!pickLayerByVelocity(*stack, slot, velocity, q, follow, layer, u))
                continue;
            gain = u * g;
        }

        // Runs before the new voice exists, so that voice is not among those it ends. It takes
        // effect even if the start then fails because samples are not loaded.
        if (entry.fChokeGroup != 0)
            fPool.ChokeGroup(entry.fChokeGroup, follow.fEnvelopeFollow, 1.0f);

        gain = soundingGain(gain, entry, slot, q, noteOff, follow);

        const double rate = noteRate(*stack, slot, note);
        gain *= kind.fGain;
        // Fader laws and controller gammas from scripts can overflow; such
        // an entry is not played rather than played as NaN.
        if (!std::isfinite(gain) || !std::isfinite(rate))
            continue;

        sAEKPVoiceStart start;
        start.fParams = &slot;
        start.fSources = pickAlternative(slot, *layer, velocity).data();
        // A note-off's velocity 0 gives q just below 0; voices take 0..1.
        start.fVelocity = std::max(q, 0.0f);
        start.fGain = gain;
        start.fChannelGains = stack->GetChannelGains();
        start.fEventTime = iEvent.fTime;
        start.fFollow = follow.fFollowed;
        start.fRate = rate;
        start.fMode = iMode;
        start.fLayer = layer;
        // Moved last, since the rate, the channel gains and the layer are all obtained through the
        // stack. The start record then keeps it alive for the code below.
        start.fStack = std::move(stack);
        if (StartVoiceIfLoaded(entry, start, iEngine))
        {
            // Committed only after a real start, so a strike that was dropped does not use up an
            // alternative.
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
        // The loop goes on after a miss so that every missing channel head is requested at once.
        // The strike itself is dropped, not delayed.
        if (!source->IsRangeLoaded(0, kTriggerHeadFrames))
        {
            source->RequestRange(kTriggerHeadPriority, 0, kTriggerHeadFrames);
            loaded = false;
        }
    }
    if (!loaded)
        return false;
    if (fPool.AllocateVoice(iEntry, iStart, iEngine) == nullptr)
        return false;
    // The first used source stands for the whole stack in the trace; with no used source there is
    // no name to print.
    if (first != nullptr && isTraceEnabled() && modelValue(fIds.fTraceFilenames) != 0.0f)
        tracePrintf("Sampler Trig: %s", first->GetName().c_str());
    return true;
}

} // namespace Block
