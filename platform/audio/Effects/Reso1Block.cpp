#include "Effects/Reso1Block.h"

#include <algorithm>
#include <cmath>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"
#include "BlockSystem/StateBound.h"
#include "Effects/EffectHelpers.h"

namespace Block {

namespace {

/// Samples per period of a MIDI note (the power in double precision).
float periodOfNote(float iNote, float iSampleRate)
{
    return static_cast<float>(iSampleRate / (440.0 * std::pow(2.0, (static_cast<double>(iNote) - 69.0) / 12.0)));
}

} // namespace

cReso1Block::cReso1Block(const cConstructInfo& iInfo) : abcFilter(iInfo), fModel(iInfo.fModel)
{
    Model::iStore& store = requireModel(iInfo);
    bindFloatParam(fEnable, iInfo, "Enable", 0.0f);
    fadeSwitch(fEnable, [](float iValue) { return iValue > 0.5f; });
    bindFloatParam(fDecay, iInfo, "Decay", 0.8f);
    bindFloatParam(fDampen, iInfo, "Dampen", 0.3f);
    glideSetting(fDampenGlide, fDampen);
    bindFloatParam(fSoften, iInfo, "Soften", 0.75f);
    glideSetting(fSoftenGlide, fSoften);
    bindFloatParam(fLevel, iInfo, "Level", 0.15f);
    glideSetting(fLevelGlide, fLevel);
    bindFloatParam(fTuning, iInfo, "Tuning", 0.5f);
    bindFloatParam(fStereoDetune, iInfo, "StereoDetune", 0.5f);
    fMeterId = findOrCreateKey(store, iInfo.fParamPrefix + "GR", 0.0f, true);
}

void cReso1Block::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    // Every rate-dependent coefficient is recomputed by the next batch.
    fLastDecay = -1.0f;
    fFilters.forget();
    fRetune = true;
    fRetuneWaits = false;
    const int capacity = 1 + static_cast<int>(iSampleRate / (440.0f * 0.015625f));
    for (cResonator(&bank)[2] : fResonators)
        for (cResonator& r : bank)
            r.fLine.setCapacity(capacity);
    fFadeFrames = settingGlideFrames(iSampleRate);
    fInverseFadeFrames = 1.0f / static_cast<float>(fFadeFrames);
    fFadeDone = fFadeFrames;
    for (sFilterMove* move : {&fSoftenMove, &fDampenMove})
    {
        move->fFade.fGlide.prepare(iSampleRate);
        move->fFade.fFading = false;
    }
    fMeterCoeffs.setFrequency(1920.0f / iSampleRate);
}

bool cReso1Block::clearSignal()
{
    for (cResonator(&bank)[2] : fResonators)
        for (cResonator& r : bank)
        {
            r.fLine.clear();
            r.fHighPassX1 = r.fHighPassY1 = 0.0f;
        }
    fFadeDone = fFadeFrames;
    fSoftenY1[0] = fSoftenY1[1] = 0.0f;
    fSoftenMove.fFade.fFading = false;
    fDampenMove.fFade.fFading = false;
    fSilenceCountdown = 0;
    // As at the end of a ring-out: the next sound starts the gains afresh.
    fGains.fPreviousWet = -1.0f;
    return true;
}

float cReso1Block::meterOfPeak(float iSquaredPeak)
{
    const float m = (std::log10(iSquaredPeak) * 10.0f + 42.0f) * 0.018518519f;
    return m > 0.0f ? std::min(m, 1.0f) : 0.0f; // a zero peak (-inf) gives 0
}

void cReso1Block::retune(bool iFade)
{
    const float note = noteOfTuning(fTuning.get());
    const float detune = (fStereoDetune.get() - 0.5f) * 2.0f * 6.0f;
    const int channels = std::min(fChannelCount, 2);
    float periods[2];
    if (channels > 1 && detune != 0.0f)
    {
        periods[0] = periodOfNote(note - detune, fSampleRate);
        periods[1] = periodOfNote(note + detune, fSampleRate);
    }
    else
        periods[0] = periods[1] = periodOfNote(note, fSampleRate);
    if (!iFade)
    {
        for (int c = 0; c < channels; ++c)
        {
            fResonators[fLive][c].fDelay = periods[c];
            fResonators[fLive][c].fLine.setDelay(periods[c], true, 0);
        }
    }
    else
    {
        // A value set again retunes nothing, and must not cut the ring.
        bool same = true;
        for (int c = 0; c < channels; ++c)
            same = same && periods[c] == fResonators[fLive][c].fDelay;
        if (same)
            return;
        fLive = 1 - fLive;
        for (int c = 0; c < channels; ++c)
        {
            cResonator& r = fResonators[fLive][c];
            r.fDelay = periods[c];
            r.fLine.setDelay(periods[c], true, 0);
            // An unchanged length would keep what the line last held.
            r.fLine.clear();
            r.fHighPassX1 = r.fHighPassY1 = 0.0f;
        }
        fFadeDone = 0;
    }
    fLastDecay = -1.0f;
}

void cReso1Block::processFilter(cAudioBatchBuffer& ioBatch)
{
    if (!switchedOn())
        return;
    const float decay = clampDecay(fDecay.get());
    // The line is the loop: what it holds comes by within its period.
    const bool wasFading = fFadeDone < fFadeFrames;
    float longest = std::max(fResonators[fLive][0].fDelay, fResonators[fLive][1].fDelay);
    if (wasFading)
        longest = std::max({longest, fResonators[1 - fLive][0].fDelay, fResonators[1 - fLive][1].fDelay});
    const int span = static_cast<int>(longest) + 1;
    if (!startResonatorBatch(ioBatch, fSilenceCountdown, fLastDecay, decay, fSampleRate, fGains,
                             fQuietLoops.over(span)))
        return;

    // A batch's ramp alone took a moved level in 64 frames (0.33 ms at
    // 192 kHz): the glide takes it over 10 ms.
    const bool levelGlides = fLevelGlide.movesInBatch();
    if (levelGlides)
    {
        for (int n = 0; n < kBatchFrames; ++n)
        {
            const float glided = fLevelGlide.at(n);
            fLevelDry[n] = std::cos(glided * 1.5707964f);
            fLevelWet[n] = std::sin(glided * 1.5707964f);
        }
        fLastLevel = -1.0f;
    }
    else if (const float level = fLevelGlide.getValue(); level != fLastLevel)
    {
        fLastLevel = level;
        fGains.fDry = std::cos(level * 1.5707964f);
        fGains.fWet = std::sin(level * 1.5707964f);
    }
    if (fRetune)
    {
        // Nothing rings yet (a new rate): the lines start at the pitches.
        fRetune = fRetuneWaits = false;
        retune(false);
    }
    else if (!fTuning.isCacheValid() || !fStereoDetune.isCacheValid())
        fRetuneWaits = true;
    if (fRetuneWaits && fFadeDone >= fFadeFrames)
    {
        fRetuneWaits = false;
        retune(true);
    }
    const bool fading = fFadeDone < fFadeFrames;
    const int channels = std::min({fChannelCount, ioBatch.getChannelCount(), 2});
    if (decay != fLastDecay)
    {
        fLastDecay = decay;
        for (int c = 0; c < channels; ++c)
            fResonators[fLive][c].fFeedback = feedbackOfDecay(decay, fResonators[fLive][c].fDelay, fSampleRate);
    }
    const bool filtersMove = followFilters();

    fGains.start();
    fBatchPeak = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        cResonator& r = fResonators[fLive][c];
        cResonator& old = fResonators[1 - fLive][c];
        float* x = ioBatch.channel(c);
        for (int n = 0; n < kBatchFrames; ++n)
        {
            // The loop keeps a huge sample held within the bound, where it
            // would ring on to infinity. One that is no number, which only a
            // block fed directly sees, still reaches it: at decay 1 the loop
            // would keep a 0 in its place for ever, where a loop that turns
            // no number is started afresh.
            const float input = std::isfinite(x[n]) ? keptLevel(x[n]) : x[n];
            float y = filtersMove ? stepMoving(r, input, n) : r.step(input, fFilters.fDampenOn, fFilters.fDampen);
            if (fading && fFadeDone + n + 1 < fFadeFrames)
            {
                const float faded =
                    filtersMove ? stepMoving(old, 0.0f, n) : old.step(0.0f, fFilters.fDampenOn, fFilters.fDampen);
                y = faded + (y - faded) * (static_cast<float>(fFadeDone + n + 1) * fInverseFadeFrames);
            }
            fBatchPeak = std::max(fBatchPeak, y * y);
            if (filtersMove)
                y = softenMoving(y, c, n);
            else if (fFilters.fSoftenOn)
                y = fFilters.fSoften.lowPass(y, fSoftenY1[c]);
            const float wet = levelGlides ? fLevelWet[n] : fGains.wet(n);
            const float dry = levelGlides ? fLevelDry[n] : fGains.dry(n);
            x[n] = y * wet + x[n] * dry;
        }
    }
    if (levelGlides)
    {
        // The gains the glide reached: a level that holds there takes them
        // again, bit for bit, without a ramp.
        fGains.fDry = fLevelDry[kBatchFrames - 1];
        fGains.fWet = fLevelWet[kBatchFrames - 1];
    }
    fGains.finish();
    if (fading)
        fFadeDone = std::min(fFadeDone + kBatchFrames, fFadeFrames);
    fQuietLoops.count(fSilenceCountdown, loopsStillRing(std::sqrt(fBatchPeak), 1.0f));
    updateMeter();
}

void cReso1Block::sFilterMove::takePart(int iPart, bool iWasOn, bool iIsOn, const cOnePoleCoeffs& iCoeffs)
{
    bool starts = !iWasOn && iIsOn;
    fFade.follow(iWasOn, iIsOn, starts);
    fParts[iPart] = iCoeffs;
    fStarts[iPart] = starts;
    fRuns[iPart] = iIsOn || fFade.fFading;
    for (int k = iPart * kCoefficientFrames; k < (iPart + 1) * kCoefficientFrames; ++k)
    {
        fFade.next();
        fShares[k] = fFade.fFading ? fFade.fShare : iIsOn ? 1.0f : 0.0f;
        fFade.settle();
    }
}

bool cReso1Block::followFilters()
{
    if (!fSoftenMove.moves(fSoftenGlide) && !fDampenMove.moves(fDampenGlide))
    {
        fFilters.update(fDampenGlide.getValue(), fSoftenGlide.getValue(), fSampleRate);
        return false;
    }
    for (int part = 0; part < kCoefficientParts; ++part)
    {
        const bool softenWasOn = fFilters.fSoftenOn;
        const bool dampenWasOn = fFilters.fDampenOn;
        const int last = (part + 1) * kCoefficientFrames - 1;
        fFilters.update(fDampenGlide.at(last), fSoftenGlide.at(last), fSampleRate);
        fSoftenMove.takePart(part, softenWasOn, fFilters.fSoftenOn, fFilters.fSoften);
        fDampenMove.takePart(part, dampenWasOn, fFilters.fDampenOn, fFilters.fDampen);
    }
    return true;
}

float cReso1Block::softenMoving(float iRing, int iChannel, int iFrame)
{
    const int part = iFrame / kCoefficientFrames;
    if (!fSoftenMove.fRuns[part])
        return iRing;
    // Turned on, the low-pass goes on from the ring as it comes: its state
    // is from long ago, or never.
    if (fSoftenMove.fStarts[part] && iFrame % kCoefficientFrames == 0)
        fSoftenY1[iChannel] = iRing;
    return fSoftenMove.passed(iFrame, iRing, fSoftenMove.fParts[part].lowPass(iRing, fSoftenY1[iChannel]));
}

float cReso1Block::stepMoving(cResonator& ioResonator, float iInput, int iFrame)
{
    const int part = iFrame / kCoefficientFrames;
    float y = ioResonator.fLine.readInterpolated();
    if (fDampenMove.fRuns[part])
    {
        // Turned on, the high-pass goes on from the ring as it comes, as if
        // it had passed it unchanged.
        if (fDampenMove.fStarts[part] && iFrame % kCoefficientFrames == 0)
            ioResonator.fHighPassX1 = ioResonator.fHighPassY1 = y;
        y = fDampenMove.passed(
            iFrame, y, fDampenMove.fParts[part].highPass(y, ioResonator.fHighPassX1, ioResonator.fHighPassY1));
    }
    return ioResonator.feedBack(iInput, y);
}

void cReso1Block::updateMeter()
{
    fMeterCounter = (fMeterCounter + 1) % 8;
    const float m = meterOfPeak(fBatchPeak);
    cSVFState& s = fMeterState;
    s.fLow = s.fLow + fMeterCoeffs.fF * s.fBand;
    s.fNotch = m - fMeterCoeffs.fQ * s.fBand;
    s.fHigh = s.fNotch - s.fLow;
    s.fBand = ((s.fHigh * fMeterCoeffs.fF + s.fBand) + 0.0001f) - 0.0001f;
    if (fMeterCounter == 0)
        fModel->setFloat(fMeterId, s.fLow >= 0.01f ? s.fLow : 0.0f);
}

std::shared_ptr<iBlock> createReso1Block(const cConstructInfo& iInfo)
{
    return makeBlock<cReso1Block>("Block::createReso1Block", iInfo);
}

} // namespace Block
