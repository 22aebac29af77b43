#include "PlugChain/PlugChain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "BlockSystem/StateBound.h"
#include "Model/MetaData.h"

namespace {

float signedSquareRoot(float iValue)
{
    return std::copysign(std::sqrt(std::fabs(iValue)), iValue);
}

/// Whether a plug fed silence (iFedSilence) rang out (not iSilent) into
/// samples that are no number.
bool rangOutNoNumber(bool iFedSilence, bool iSilent, int iCount, const float* iSamples)
{
    if (!iFedSilence || iSilent)
        return false;
    bool finite = true;
    for (int k = 0; k < iCount; ++k)
        finite = finite && std::isfinite(iSamples[k]);
    return !finite;
}

/// A plug fed silence that rings out what is no number (a memory that took
/// a NaN or an infinity) has nothing left to ring out: it would keep the
/// chain awake for ever, or sleep with it and play it into the next sound.
/// It is reset and its block is silence again.
void silenceNoNumber(iAEPlug& ioPlug, bool iFedSilence, bool& ioSilent, int iCount, float* ioLeft, float* ioRight)
{
    if (!rangOutNoNumber(iFedSilence, ioSilent, iCount, ioLeft) &&
        !rangOutNoNumber(iFedSilence, ioSilent, iCount, ioRight))
        return;
    ioPlug.Reset();
    std::memset(ioLeft, 0, sizeof(float) * static_cast<std::size_t>(iCount));
    if (ioRight != ioLeft)
        std::memset(ioRight, 0, sizeof(float) * static_cast<std::size_t>(iCount));
    ioSilent = true;
}

} // namespace

scAEPlugChain::scAEPlugChain(std::shared_ptr<Model::iStore> iStore, Model::tObserverHandlePtr iHandle)
    : fHandle(std::move(iHandle)), fStore(std::move(iStore))
{
}

scAEPlugChain::~scAEPlugChain() = default;

void scAEPlugChain::Prepare(float iSampleRate, int iBlockSize, bool iStereo)
{
    for (std::size_t i = 0; i < fLeftPlugs.size(); ++i)
    {
        fSwitchFades[i].prepare(iSampleRate);
        fLeftPlugs[i]->Prepare(iSampleRate, iBlockSize, iStereo);
        if (fRightPlugs[i] != fLeftPlugs[i])
            fRightPlugs[i]->Prepare(iSampleRate, iBlockSize, iStereo);
    }
}

void scAEPlugChain::Reset()
{
    for (std::size_t i = 0; i < fLeftPlugs.size(); ++i)
    {
        fLeftPlugs[i]->Reset();
        if (fRightPlugs[i] != fLeftPlugs[i])
            fRightPlugs[i]->Reset();
    }
}

void scAEPlugChain::Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight)
{
    for (std::size_t i = 0; i < fLeftPlugs.size(); ++i)
    {
        const bool on = fBypassCounters[i] == 0;
        Block::cSwitchFade& fade = fSwitchFades[i];
        fade.follow(on);
        const bool heardSound = fSwitched[i] != 0 && !ioSilent && Block::cSwitchFade::sounds(ioLeft, ioRight, iCount);
        if (fade.isFading())
            processFading(i, iCount, iBypass, ioSilent, ioLeft, ioRight);
        else
            processPlug(i, iCount, iBypass || !on, ioSilent, ioLeft, ioRight);
        if (fSwitched[i] != 0)
            fade.heard(heardSound || (!ioSilent && Block::cSwitchFade::sounds(ioLeft, ioRight, iCount)));
    }
}

void scAEPlugChain::processPlug(std::size_t iPlug, int iCount, bool iBypass, bool& ioSilent, float* ioLeft,
                                float* ioRight)
{
    iAEPlug& left = *fLeftPlugs[iPlug];
    const bool fedSilence = ioSilent;
    // Each plug is fed its input held within the bound its memories may
    // keep (a filter, an envelope, a line): a huge sample would run them
    // out of range, and a gain before it can make any sample huge.
    if (!fedSilence)
    {
        Block::keepLevels(ioLeft, iCount);
        if (ioRight != ioLeft)
            Block::keepLevels(ioRight, iCount);
    }
    if (ioLeft == ioRight || fRightPlugs[iPlug] == fLeftPlugs[iPlug])
    {
        left.Process(iCount, iBypass, ioSilent, ioLeft, ioRight);
        silenceNoNumber(left, fedSilence, ioSilent, iCount, ioLeft, ioRight);
        return;
    }
    iAEPlug& right = *fRightPlugs[iPlug];
    bool leftSilent = ioSilent;
    left.Process(iCount, iBypass, leftSilent, ioLeft, ioLeft);
    silenceNoNumber(left, fedSilence, leftSilent, iCount, ioLeft, ioLeft);
    right.Process(iCount, iBypass, ioSilent, ioRight, ioRight);
    silenceNoNumber(right, fedSilence, ioSilent, iCount, ioRight, ioRight);
    if (!leftSilent && ioSilent)
    {
        std::memset(ioRight, 0, sizeof(float) * static_cast<std::size_t>(iCount));
        ioSilent = false;
    }
}

void scAEPlugChain::processFading(std::size_t iPlug, int iCount, bool iBypass, bool& ioSilent, float* ioLeft,
                                  float* ioRight)
{
    // Slices of a batch: the plug's input is kept beside it, the plug runs
    // switched on, and its output is blended with the input it had.
    const bool fedSilence = ioSilent;
    bool silent = true;
    float shares[Block::kBatchFrames];
    for (int done = 0; done < iCount; done += Block::kBatchFrames)
    {
        const int n = std::min(Block::kBatchFrames, iCount - done);
        float* left = ioLeft + done;
        float* right = ioRight + done;
        std::copy_n(left, n, fInput[0].data());
        std::copy_n(right, n, fInput[1].data());
        Block::cSwitchFade& fade = fSwitchFades[iPlug];
        // A plug whose memories went on hearing the input while it was
        // bypassed (a delay line) has no onset of its own to fade.
        const bool fadesInput = fade.fadesInput() && !fLeftPlugs[iPlug]->HearsInputWhileBypassed();
        fade.shares(shares, n);
        if (fadesInput && !fedSilence)
        {
            for (int k = 0; k < n; ++k)
                left[k] *= shares[k];
            if (right != left)
                for (int k = 0; k < n; ++k)
                    right[k] *= shares[k];
        }
        bool sliceSilent = fedSilence;
        processPlug(iPlug, n, iBypass, sliceSilent, left, right);
        if (fedSilence && sliceSilent)
            continue;
        if (sliceSilent)
        {
            std::fill_n(left, n, 0.0f);
            std::fill_n(right, n, 0.0f);
        }
        Block::cSwitchFade::blend(left, fInput[0].data(), shares, n);
        if (right != left)
            Block::cSwitchFade::blend(right, fInput[1].data(), shares, n);
        silent = false;
    }
    ioSilent = silent;
}

void scAEPlugChain::setParam(int iPlugIndex, int iParamIndex, float iValue)
{
    const auto i = static_cast<std::size_t>(iPlugIndex);
    fLeftPlugs[i]->SetParam(iParamIndex, iValue);
    if (fRightPlugs[i] != fLeftPlugs[i])
        fRightPlugs[i]->SetParam(iParamIndex, iValue);
}

void scAEPlugChain::ApplyModelValue(int32_t iModelId, float iValue)
{
    const auto rows = fMapRows.equal_range(iModelId);
    for (auto it = rows.first; it != rows.second; ++it)
    {
        cPlugChainMapRow& row = it->second;
        if (row.fParamIndex < 0)
        {
            const bool outOfRange = !IsInEnabledRange(row, iValue);
            if (row.fOutOfRange == outOfRange)
                continue;
            row.fOutOfRange = outOfRange;
            fBypassCounters[static_cast<std::size_t>(row.fPlugIndex)] += outOfRange ? 1 : -1;
            continue;
        }
        const float value = MapRowValue(row, iValue);
        // A pole of a curve or a non-finite model value gives nothing to pass on.
        if (std::isfinite(value))
            setParam(row.fPlugIndex, row.fParamIndex, value);
    }
}

bool scAEPlugChain::IsInEnabledRange(const cPlugChainMapRow& iRow, float iX)
{
    if (!(iX >= iRow.fMin))
        return false;
    return iRow.fMax == std::floor(iRow.fMax) ? iX <= iRow.fMax : iX < iRow.fMax;
}

float scAEPlugChain::MapRowValue(const cPlugChainMapRow& iRow, float iX)
{
    const float min = iRow.fMin;
    const float max = iRow.fMax;
    const float lo = std::min(min, max);
    const float hi = std::max(min, max);
    float v = 0.0f;
    switch (iRow.fScale)
    {
    case kScaleLog:
        v = min * std::exp(std::log(max / min) * iX);
        break;
    case kScalePlog:
        v = expSweepToZero(iX, 0.0f, 1.0f, min, max);
        return max >= 0.0f ? std::clamp(v, 0.0f, hi) : std::clamp(v, lo, 0.0f);
    case kScaleSqr:
    {
        const float a = signedSquareRoot(min);
        const float u = a + (signedSquareRoot(max) - a) * iX;
        v = u * std::fabs(u);
        break;
    }
    case kScaleCube:
    {
        const float a = signedCubeRoot(min);
        const float u = a + (signedCubeRoot(max) - a) * iX;
        v = u * u * u;
        break;
    }
    case kScaleSym:
    {
        // The ends are exact for every curve; the formula is 0/0 there for
        // curves 0 and 1.
        if (iX <= 0.0f)
            v = min;
        else if (iX >= 1.0f)
            v = max;
        else
        {
            const float k = iRow.fCurve;
            v = min + (max - min) * (iX * k) / (iX * (2.0f * k - 1.0f) + 1.0f - k);
        }
        break;
    }
    case kScaleLogcut:
    {
        float x = iX;
        if (x <= 0.04f)
            x = 0.04f + (x - 0.04f) * 5.6f;
        else if (x >= 0.96f)
            x = 0.96f + (x - 0.96f) * 3.3f;
        return min * std::exp(std::log(max / min) * x);
    }
    default:
        v = min + (max - min) * iX;
        break;
    }
    const float lower = std::max(iRow.fPlugMin, lo);
    const float upper = std::min(iRow.fPlugMax, hi);
    return std::min(std::max(v, lower), upper);
}

void scAEPlugChain::objectChanged(int32_t iObjectId, int32_t)
{
    ApplyModelValue(iObjectId, fStore->getFloat(iObjectId));
}

void scAEPlugChain::GetFeedback(int iIndex, int32_t& oModelId, float& oValue)
{
    const cPlugChainFeedback& feedback = fFeedbacks[static_cast<std::size_t>(iIndex)];
    oModelId = feedback.fModelId;
    const float m = fLeftPlugs[static_cast<std::size_t>(feedback.fPlugIndex)]->GetMeter(feedback.fMeterIndex);
    const float q = (m - feedback.fMin) / (feedback.fMax - feedback.fMin);
    oValue = q > 0.0f ? (q < 1.0f ? q : 1.0f) : 0.0f;
}

int scAEPlugChain::AppendPlug(tPlugPtr iLeft, tPlugPtr iRight)
{
    fLeftPlugs.push_back(std::move(iLeft));
    fRightPlugs.push_back(std::move(iRight));
    fBypassCounters.push_back(0);
    fSwitchFades.emplace_back();
    fSwitched.push_back(0);
    return static_cast<int>(fLeftPlugs.size()) - 1;
}

void scAEPlugChain::AddMapRow(int32_t iModelId, const cPlugChainMapRow& iRow)
{
    if (fMapRows.count(iModelId) == 0)
        fListeners.listen(fStore, fHandle, iModelId, 0, this, false);
    if (iRow.fParamIndex < 0)
        fSwitched[static_cast<std::size_t>(iRow.fPlugIndex)] = 1;
    fMapRows.emplace(iModelId, iRow);
    ApplyModelValue(iModelId, fStore->getFloat(iModelId));
}
