/*
 * Turns one slot's model values into the numbers a voice needs: sample pointers, length, fades,
 * loop start, levels, rate and envelope. The constructor creates the keys and registers listeners;
 * a delivered change just sets the stale flag, and refresh later recomputes everything in one go.
 * Within refresh, takeRow has to run first, because the fade-out start and the loop start are both
 * counted from the length it settles. Delay, blocking note and the seam values bypass this state
 * and are read from their parameters when asked for.
 */
#include "Samplers/BasicSamplerSlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "BlockSystem/ParamBinding.h"
#include "Model/MetaData.h"

namespace Block {

int32_t saturatingIntPart(double iValue)
{
    // Converting NaN or an out-of-range value to an integer is undefined in C++, so these cases
    // are sorted out before the cast. The fraction is cut towards zero: -0.7 gives 0, and 3e9
    // gives 2147483647.
    if (std::isnan(iValue))
        return 0;
    const double whole = std::trunc(iValue);
    if (whole >= 2147483647.0)
        return 2147483647;
    // The lowest int32 is written as a subtraction because 2147483648 does not fit an int literal
    // before the minus sign applies.
    if (whole <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int32_t>(whole);
}

namespace {

std::string unitMeta(float iDefault)
{
    return Model::makeMetaString(iDefault, Model::kCurveIdentity, 0.0f, 1.0f, 0.5f, "%f");
}

/// Length and its reciprocal for a fade of iValue frames.
float fadeReciprocal(int32_t iValue)
{
    // A fade of 100 frames gives a step of 0.01 per frame; zero and negative lengths give 1, which
    // avoids dividing by zero.
    return iValue < 1 ? 1.0f : 1.0f / static_cast<float>(iValue);
}

} // namespace

cBasicSamplerSlot::cBasicSamplerSlot(const cConstructInfo& iInfo, int iNumber,
                                     const Model::tObserverHandlePtr& iHandle, Model::iObserver* iObserver)
    : fStore(iInfo.fModel), fHandle(iHandle), fObserver(iObserver), fNumber(iNumber)
{
    char part[48];
    std::snprintf(part, sizeof(part), "Slot%d_", iNumber);
    // Set before the first lookUp or bindParam, as both put it in front of the names they are
    // given.
    fPrefix = iInfo.fParamPrefix + part;

    fRowId = findOrCreateStringKey(*fStore, fPrefix + "SampleSourcePtr", "");
    fListeners.listen(fStore, fHandle, fRowId, fNumber, fObserver);
    // Not observed, like "SampleLength" below: takeRow writes both, and listening would make the
    // slot mark itself stale.
    fRowCountId = lookUp("SampleSourcePtrCount", 0.0f, false);
    fOffsetId = lookUp("SampleOffset", 0.0f, true);
    fEndPosId = lookUp("SampleEndPos", -1.0f, true);
    fLoopPosId = lookUp("SampleLoopPos", -1.0f, true);
    fFadeInId = lookUp("SampleFadeIn", 0.0f, true);
    fFadeOutId = lookUp("SampleFadeOut", 100.0f, true);
    // Not observed either, so a new value takes effect at the next refresh that something else
    // causes.
    fSampleRateId = lookUp("SampleRate", 44100.0f, false);
    fLengthId = lookUp("SampleLength", 0.0f, false);
    fAttackId = lookUp("AmpEnvAttack", 0.0f, true);
    fDecayId = lookUp("AmpEnvDecay", 1.0f, true);

    bindParam(fLevelLLParam, "LevelLL", unitMeta(1.0f), true);
    bindParam(fLevelRRParam, "LevelRR", unitMeta(1.0f), true);
    bindParam(fLevelLRParam, "LevelLR", unitMeta(0.0f), true);
    bindParam(fLevelRLParam, "LevelRL", unitMeta(0.0f), true);
    bindParam(fRateParam, "Rate", unitMeta(1.0f), true);
    bindParam(fNoteParam, "NoteNumber", unitMeta(-1.0f), true);
    bindParam(fPlayModeParam, "PlayMode", unitMeta(0.0f), true);
    bindParam(fGateParam, "GateOnNoteOff", unitMeta(0.0f), true);
    bindParam(fDelayParam, "MidiDelay", unitMeta(0.0f), false);
    bindParam(fBlockedByParam, "BlockedBy", unitMeta(0.0f), false);
    bindParam(fHalfAmpParam, "SampleHalfAmpPos", unitMeta(0.0f), false);
    bindParam(fExtendParam, "SampleExtendFactor", unitMeta(1.0f), false);
    bindParam(fFadeLoopParam, "SampleFadeLoopMs",
              Model::makeMetaString(0.5f, Model::kCurveLinear, 0.0f, 20.0f, 0.5f, "%f"), false);
}

int32_t cBasicSamplerSlot::lookUp(const std::string& iName, float iDefault, bool iObserved)
{
    const int32_t id = findOrCreateKey(*fStore, fPrefix + iName, iDefault, false);
    // Registered under the slot number, by which the block's objectChanged finds the slot to mark.
    if (iObserved)
        fListeners.listen(fStore, fHandle, id, fNumber, fObserver);
    return id;
}

void cBasicSamplerSlot::bindParam(Model::cFloatParam& ioParam, const std::string& iName, const std::string& iMeta,
                                  bool iObserved)
{
    // On the block's own handle: the cached values go stale when the block
    // drains it at the start of a batch, like the slot itself.
    ioParam.bind(fStore, (fPrefix + iName).c_str(), -1, fHandle, iMeta.c_str(), false);
    // An unobserved parameter still gets fresh values through the handle, but its change does not
    // make the slot stale.
    if (iObserved)
        fListeners.listen(fStore, fHandle, ioParam.getId(), fNumber, fObserver);
}

void cBasicSamplerSlot::setEngineRate(float iRate)
{
    // refresh divides by this rate, so it must not be 0.
    fEngineRate = iRate;
    fStale = true;
}

void cBasicSamplerSlot::takeRow()
{
    const bool rowChanged = fRow.refresh(*fStore, fRowId);
    const int32_t offset = saturatingIntPart(readKey(fOffsetId));
    const int32_t end = saturatingIntPart(readKey(fEndPosId));
    // With row, offset and end unchanged, the pointers and length still hold, so a change of level
    // or rate alone skips the work below.
    if (!rowChanged && offset == fLastOffset && end == fLastEnd)
        return;
    fLastOffset = offset;
    fLastEnd = end;
    // Starts from empty, so a row without a sample falls through to the null pointers at the end.
    fLength = 0;
    if (fRow.hasSample())
    {
        if (rowChanged)
        {
            // Publishes the first channel's full length, before end and offset trim it, and ahead
            // of the counter that announces the new row.
            fStore->setFloat(fLengthId, static_cast<float>(fRow.getFirstLength()));
            // Only a new row moves the counter: a writer that sees it move
            // may free the arrays of the row before.
            fStore->setFloat(fRowCountId, readKey(fRowCountId) + 1.0f);
        }
        // Both channels are read over the length, so it is the shorter one's.
        fLength = fRow.getPlayableLength();
        // An end of -1 means the whole sample. With 1000 frames, end 800 and offset 100, 700
        // frames remain, since the end counts from the sample's start and not from the offset.
        if (end != -1 && end < fLength)
            fLength = end;
        fLeft = fRow.getChannel(0).fBegin;
        // A mono sample plays the same array on both sides.
        fRight = fRow.getChannelCount() > 1 ? fRow.getChannel(1).fBegin : fLeft;
        if (offset > 0)
        {
            // An offset past the end leaves nothing; the pointers only move
            // within the channels.
            const int32_t skip = std::min(offset, std::max(fLength, 0));
            // With 800 frames and an offset of 900, the pointers stop at 800 and the length
            // becomes -100, which the check below turns into no sample.
            fLeft += skip;
            fRight += skip;
            fLength -= offset;
        }
    }
    // Keeps null pointers and length 0 together, so hasSample can go by the pointer alone.
    if (fLength < 1)
    {
        fLeft = nullptr;
        fRight = nullptr;
        fLength = 0;
    }
    // Forgets the fades last seen, so that an unchanged fade-out of, say, 100 frames is still
    // counted back from the new length.
    fLastFadeIn = -1;
    fLastFadeOut = -1;
}

void cBasicSamplerSlot::updateFades()
{
    const int32_t fadeIn = saturatingIntPart(readKey(fFadeInId));
    if (fadeIn != fLastFadeIn)
    {
        fLastFadeIn = fadeIn;
        fFadeInLength = std::max(0, fadeIn);
        fFadeInReciprocal = fadeReciprocal(fadeIn);
    }
    const int32_t fadeOut = saturatingIntPart(readKey(fFadeOutId));
    if (fadeOut != fLastFadeOut)
    {
        fLastFadeOut = fadeOut;
        // A fade longer than the sample starts before it: 50 frames with a fade of 100 give -50.
        // Without a fade the start equals the length, one past the last frame.
        fFadeOutStart = fLength - std::max(0, fadeOut);
        fFadeOutReciprocal = fadeReciprocal(fadeOut);
    }
}

void cBasicSamplerSlot::refresh()
{
    // Note events call this for slot after slot, so the usual case has to cost no more than this
    // test.
    if (!fStale)
        return;
    takeRow();
    updateFades();
    fLevelLL = fLevelLLParam.getMappedValue();
    fLevelRR = fLevelRRParam.getMappedValue();
    fLevelLR = fLevelLRParam.getMappedValue();
    fLevelRL = fLevelRLParam.getMappedValue();
    const float rate = fRateParam.getMappedValue();
    fNoteNumber = saturatingIntPart(fNoteParam.get());
    // The gate needs exactly 1; 0.9 leaves it off.
    fGateOnNoteOff = fGateParam.get() == 1.0f;

    const int32_t loopPos = saturatingIntPart(readKey(fLoopPosId));
    // A negative position, the default, loops from the middle: 500 in a sample of 1000 frames.
    fLoopStart = loopPos < 0 ? fLength / 2 : loopPos;
    // The loop must leave the interpolation window inside the sample.
    fLoopStart = std::clamp(fLoopStart, 0, std::max(0, fLength - kMinSlotFrames));

    fPlayMode = std::clamp(saturatingIntPart(fPlayModeParam.get()), 0, 3);
    // A 44100 Hz sample in a 48000 Hz engine advances 0.91875 sample frames per output frame at
    // "Rate" 1, which keeps its pitch.
    fRate = readKey(fSampleRateId) / fEngineRate * rate;

    const float attack = readKey(fAttackId);
    const float decay = readKey(fDecayId);
    fEnvelopeOn = isSamplerEnvelopeOn(attack, decay, fGateOnNoteOff);
    fEnvelope = makeSamplerEnvelopeTable(attack, decay, fGateOnNoteOff, fEngineRate);
    fStale = false;
    // Counted after the new state is complete, so a reader comparing counts sees that the envelope
    // table was rebuilt.
    ++fRefreshes;
}

int32_t cBasicSamplerSlot::getDelayFrames()
{
    // In single precision, as the delay has always been counted: 0.01 s at
    // 44.1 kHz is 441 frames (440.99... in double).
    const float frames = fDelayParam.get() * fEngineRate;
    // Negative and NaN delays count as none; the upper bound leaves room to add an offset within
    // the batch and still fit int32.
    return std::clamp(saturatingIntPart(frames), 0, kMaxDelayFrames);
}

int32_t cBasicSamplerSlot::getBlockedBy()
{
    return saturatingIntPart(fBlockedByParam.get());
}

int32_t cBasicSamplerSlot::getHalfAmpPos()
{
    return saturatingIntPart(fHalfAmpParam.getMappedValue());
}

float cBasicSamplerSlot::getExtendFactor()
{
    return fExtendParam.getMappedValue();
}

float cBasicSamplerSlot::getSeamFadeFrames()
{
    // The factor 0.001 turns milliseconds into seconds: 10 ms at 48 kHz make 480 frames.
    return fFadeLoopParam.getMappedValue() * fEngineRate * 0.001f;
}

} // namespace Block
