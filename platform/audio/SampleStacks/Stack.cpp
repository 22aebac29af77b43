/*
 * Parses the text of a stack file into layers of sample alternatives, then serves picks and
 * queries on the finished stack. The constructor runs in a fixed order: header, layer rows,
 * channel gains, then the sections, whose slot rows are collected first and resolved to samples
 * afterwards, because a slot may jump to one in a later row. Only then do the layers copy the
 * resolved sources. After that the pick methods choose a layer and set its current alternative,
 * and CommitAlternative records it as played, which steers the next random pick. The state that
 * changes while playing is held in relaxed atomics.
 */
#include "SampleStacks/Stack.h"

#include "SampleStacks/StackImpl.h"

#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "SamplePlayback/SampleManager.h"
#include "StringUtils/KWTable.h"
#include "StringUtils/StringUtils.h"
#include "System/Alert.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Relaxed access is enough throughout, since the flag stands alone and no other data is published
// through it.
std::atomic<bool> gStackAlertsOn{true};

[[noreturn]] void throwFormat(const std::string& iText)
{
    PEVREL_THROW(xKWFormatException(iText));
}

/// int16 storage of a file number, clamped (NaN reads as 0).
int16_t toInt16(double iValue)
{
    // NaN is the one value that differs from itself. It has to be caught here because clamp would
    // pass it on to the cast.
    if (!(iValue == iValue))
        return 0;
    // The clamp comes before the cast because converting a double outside the int16 range is
    // undefined. A curve of 40.0 in the file arrives as 40000 and is stored as 32767.
    const double clamped = std::clamp(iValue, double(std::numeric_limits<int16_t>::min()),
                                      double(std::numeric_limits<int16_t>::max()));
    return static_cast<int16_t>(clamped);
}

bool startsWith(const std::string& iText, const char* iPrefix)
{
    // With a start position of 0, rfind tests only the beginning of the text and does not search
    // the rest.
    return iText.rfind(iPrefix, 0) == 0;
}

/// What a layer without alternatives answers.
const tStackAlternative kNoAlternative{};

} // namespace

bool areStackAlertsEnabled()
{
    return gStackAlertsOn.load(std::memory_order_relaxed);
}

void setStackAlertsEnabled(bool iEnabled)
{
    gStackAlertsOn.store(iEnabled, std::memory_order_relaxed);
}

// Both curved branches run from 0 at f = 0 to 1 at f = 1 and mirror each other. At f = 0.5 a curve
// of 0.375 gives k = 0.25 and 1 - 0.5 + 0.125 = 0.625, while 0.625 gives the same k and 0.25 * (2
// + 0.5 - 1) = 0.375.
float envelopeCurve(float iF, float iCurve)
{
    if (iCurve < 0.5f)
    {
        const float k = 2.0f * (1.0f - std::sqrt(1.0f - 2.0f * iCurve) - iCurve);
        return 1.0f - std::pow(k, iF) + k * iF;
    }
    // A curve of exactly 0.5 belongs here: k is 1 and the formula reduces to f, the straight line.
    if (iCurve < 1.0f)
    {
        const float k = 2.0f * (iCurve - std::sqrt(2.0f * iCurve - 1.0f));
        // Near 1 the shape tends to a step at the end; k^-f would overflow.
        if (k <= 0.0f)
            return iF >= 1.0f ? 1.0f : 0.0f;
        return k * (std::pow(k, -iF) + iF - 1.0f);
    }
    return 1.0f;
}

// ---- Layers ---------------------------------------------------------------------------

const tStackAlternative& cAEStackLayer::alternativeAt(int32_t iIndex) const
{
    if (fAlternatives.empty())
        return kNoAlternative;
    // An index past the end wraps round instead of failing: index 5 in a layer of three
    // alternatives reads number 2. The empty check above must come first, as the modulo would
    // otherwise divide by zero.
    return fAlternatives[static_cast<size_t>(iIndex) % fAlternatives.size()];
}

const tStackAlternative& cAEStackLayer::GetCurrentAlternative() const
{
    return alternativeAt(fCurrentAlternative.load(std::memory_order_relaxed));
}

const tStackAlternative& cAEStackLayer::GetAlternative(uint8_t iIndex) const
{
    return alternativeAt(iIndex);
}

// Only this call updates the last played alternative. A pick that is never committed does not
// count, so the next random pick may choose the same alternative again.
const tStackAlternative& cAEStackLayer::CommitAlternative()
{
    const int32_t current = fCurrentAlternative.load(std::memory_order_relaxed);
    fLastPlayedAlternative.store(current, std::memory_order_relaxed);
    return alternativeAt(current);
}

// Finds the segment around iTime, shapes the position in it with envelopeCurve and converts the
// 0.1 dB steps to dB above the floor. The cursor remembers the segment for the next call, so
// rising times need few steps. It is only a starting guess: with ascending point times, any stored
// value leads to the same answer, which is why relaxed access suffices when callers overlap.
float cAEStackLayer::GetEnvelopeLevelAt(float iTime)
{
    const int32_t count = storedEnvelopePoints();
    // Written as a negated comparison so that a NaN time gets the floor too, like a negative one.
    if (count == 0 || !(iTime >= 0.0f))
        return kStackEnvelopeFloor;
    int32_t i = std::clamp(fEnvelopeCursor.load(std::memory_order_relaxed), 0, count - 1);
    // The search below only moves forward, so a time before the remembered point has to start
    // again from the first.
    if (iTime < fEnvelope[size_t(i)].fTime)
        i = 0;
    while (i + 1 < count && iTime >= fEnvelope[size_t(i) + 1].fTime)
        ++i;
    fEnvelopeCursor.store(i, std::memory_order_relaxed);

    float startTime = 0.0f;
    float startValue = 0.0f;
    float endTime = 0.0f;
    float endValue = 0.0f;
    int32_t curve = 500;
    const sStackEnvelopePoint& point = fEnvelope[size_t(i)];
    // Before the first point the level rises from value 0 at time 0, using the first point's
    // curve.
    if (i == 0 && iTime < point.fTime)
    {
        endTime = point.fTime;
        endValue = point.fValue;
        curve = point.fCurve;
    }
    else if (i == count - 1)
    {
        startTime = point.fTime;
        startValue = point.fValue;
        // After the last point the value falls in a straight line to 0 at twice that point's time.
        // With a last point at 3 s and value 600, 4.5 s is halfway: 300 steps, or 30 dB above the
        // floor.
        endTime = 2.0f * point.fTime;
    }
    else
    {
        const sStackEnvelopePoint& next = fEnvelope[size_t(i) + 1];
        startTime = point.fTime;
        startValue = point.fValue;
        endTime = next.fTime;
        endValue = next.fValue;
        // A segment takes its curve from the point it leads to, not from the one it leaves.
        curve = next.fCurve;
    }
    // Past twice the last point's time the fade keeps falling at its slope,
    // so later voices still compare as quieter; only a segment of no length
    // (a last point at time 0) holds its end value.
    const float span = endTime - startTime;
    const float f = span > 0.0f ? (iTime - startTime) / span : 1.0f;
    const float shaped = envelopeCurve(f, float(curve) / 1000.0f);
    return (shaped * (endValue - startValue) + startValue) * 0.1f + kStackEnvelopeFloor;
}

// ---- Building -------------------------------------------------------------------------

namespace {

/// The channel code's place in a sample name, or -1 when the name is too short.
int channelCodePosition(const std::string& iName)
{
    int position = 24;
    if (iName.size() > 13 && iName[13] == '_')
        position = 11;
    else if (iName.size() > 2 && iName[2] == '-')
        position = 17;
    const size_t shortest = iName.size() > 3 && iName[2] == '-' && iName[3] == '-' ? 19 : 18;
    if (iName.size() < shortest || iName.size() < size_t(position) + 2)
        return -1;
    return position;
}

/// A required number of the file as a float; "nan", "inf" and numbers past
/// the float range count as unreadable.
float requiredFinite(const cKWTable& iTable, int iRow, int iColumn, const std::string& iMessage)
{
    const float value = float(iTable.getDoubleOrThrow(iRow, iColumn, iMessage));
    if (!std::isfinite(value))
        throwFormat(iMessage + cKWTable::CalcRowColumnString(iRow, iColumn));
    return value;
}

constexpr const char* kChannelCodes[3] = {"CL", "OH", "RM"};

} // namespace

/// One slot row while the stack is built.
struct scAEStack::sSlot
{
    bool fDefined = false;
    bool fResolved = false;
    bool fInProgress = false;
    int32_t fJumpFrame = -1;
    int32_t fTargetSlot = -1;
    int32_t fTargetFrame = -1;
    int32_t fLoopStart = 0;
    int32_t fLoopEnd = 0;
    std::string fSampleName;
    tStackAlternative fSources{};
};

// The text opens a bracket that is not closed here, so iEnding has to bring the closing one.
// numbered() adds it after the number.
std::string scAEStack::message(const std::string& iEnding) const
{
    return "Invalid stack file (" + fName + iEnding;
}

std::string scAEStack::numbered(const char* iEnding, int iNumber) const
{
    return message(iEnding + intToText(iNumber) + ")");
}

scAEStack::scAEStack(const std::string& iName, const std::string& iText, float iMaxPitch, int32_t iKeyOffset,
                     std::shared_ptr<iAESampleManager> iManager)
    : fManager(std::move(iManager)), fName(iName)
{
    cKWTable table;
    table.parseText(iText);
    int version = 1;
    double pitch = 1.0;
    float keyToPitch = 1.0f;
    float keyToGain = 0.0f;
    // Sets fLayerCount and fDynamicRange as well as the out values. Everything below depends on
    // them, so this has to run first. Settings the file leaves out keep the defaults given above.
    const int header = readHeader(table, version, pitch, keyToPitch, keyToGain);

    // Multiplies the pitch by 2^(offset * Key2Pitch / 12); 0.6931472 is ln 2. An offset of 12 with
    // Key2Pitch 1 doubles the pitch, and with 0.5 it multiplies it by about 1.414.
    if (iKeyOffset != 0 && keyToPitch != 0.0f)
        pitch *= std::exp(float(iKeyOffset) * keyToPitch * 0.083333336f * 0.6931472f);
    // The negated range test also refuses a NaN pitch, which would pass a plain "too low or too
    // high" test.
    if (!(pitch > 0.0 && pitch < double(iMaxPitch)))
    {
        char text[64];
        std::snprintf(text, sizeof text, "%g", pitch);
        throwFormat(message(std::string(", invalid pitch adjustment ") + text + ")"));
    }
    fPitch.store(pitch, std::memory_order_relaxed);

    readLayerRows(table, version, header);
    // Layer rows start four rows below the header row, and the gains follow two rows after the
    // place where they end. With the header at row 8 and three layers, the layers are in rows 12
    // to 14 and the gains in row 17. Version 1 has no layer rows and keeps its gains in row 4.
    const int gainRow = version == 1 ? 4 : header + 4 + fLayerCount + 2;
    for (int channel = 0; channel < kStackChannelCount; ++channel)
    {
        // A missing or non-finite gain counts as 0 dB, so without a key offset contribution that
        // channel gets a factor of 1.
        double dB = table.getDouble(gainRow, channel, 0.0);
        if (!std::isfinite(dB))
            dB = 0.0;
        fChannelGains[size_t(channel)] = std::pow(10.0f, (keyToGain * float(iKeyOffset) + float(dB)) / 20.0f);
    }

    std::vector<sSlot> slots;
    std::vector<std::vector<int32_t>> layerSlots(static_cast<size_t>(fLayerCount));
    std::vector<bool> sectionSeen(static_cast<size_t>(fLayerCount), false);
    readSections(table, gainRow, slots, layerSlots, sectionSeen);
    // All slots are resolved before any layer copies its sources, since the copies below are plain
    // pointers and would not follow a later splice or loop. Gaps in the slot numbering are
    // skipped.
    for (int32_t slot = 0; slot < int32_t(slots.size()); ++slot)
        if (slots[size_t(slot)].fDefined)
            resolve(slots, slot);

    for (int32_t j = 0; j < fLayerCount; ++j)
    {
        cAEStackLayer& layer = fLayers[size_t(j)];
        if (!sectionSeen[size_t(j)])
            throwFormat(numbered(", missing layer ", j + 1));
        // Alternatives keep the order of the rows in the section, not of the slot numbers. A
        // section without slot rows leaves the layer empty, which the velocity picks report as
        // false.
        for (int32_t slot : layerSlots[size_t(j)])
            layer.fAlternatives.push_back(slots[size_t(slot)].fSources);
        // Divides the 128 velocities among the layers with integer arithmetic, and the last layer
        // always ends at 127. Three layers get the tops 41, 84 and 127.
        layer.fTopVelocity = 128 * (j + 1) / fLayerCount - 1;
    }
    // A fixed seed per stack: the same stack picks the same sequence in
    // every run.
    fRoundRobin.store(hashWideString(narrowToWideBytes(iName)), std::memory_order_relaxed);
}

int scAEStack::readHeader(const cKWTable& iTable, int& oVersion, double& oPitch, float& oKeyToPitch,
                          float& oKeyToGain)
{
    int version = 1;
    if (std::sscanf(iTable.getString(0, 0, "").c_str(), "Version %d", &version) != 1)
        version = 1;
    if (version > 6 || version < 1)
        throwFormat(numbered(", unknown version ", version));
    oVersion = version;

    // Version 1 has its header at row 0, version 2 at row 2 and version 3 at row 4. From version 4
    // on, settings of varying number start at row 4, and the header is the "Layers" row or the row
    // after the first empty cell. If neither turns up, header stays at the row count and the layer
    // count is looked up past the table.
    int header = version == 1 ? 0 : version == 2 ? 2 : 4;
    if (version >= 4)
    {
        const int rows = iTable.getRowCount();
        header = rows;
        for (int row = 4; row < rows; ++row)
        {
            const std::string cell = iTable.getString(row, 0, "");
            if (startsWith(cell, "Layers"))
            {
                header = row;
                break;
            }
            if (cell.empty())
            {
                header = row + 1;
                break;
            }
            // The offsets 6, 10 and 9 skip the matched key and its space. When no number follows,
            // sscanf leaves the default untouched.
            if (startsWith(cell, "Pitch "))
                std::sscanf(cell.c_str() + 6, "%lf", &oPitch);
            else if (startsWith(cell, "Key2Pitch "))
                std::sscanf(cell.c_str() + 10, "%f", &oKeyToPitch);
            else if (startsWith(cell, "Key2Gain "))
                std::sscanf(cell.c_str() + 9, "%f", &oKeyToGain);
        }
    }

    const int layerCount = iTable.getIntOrThrow(header + 1, 0, message(", invalid / missing layer count column)"));
    fDynamicRange =
        float(iTable.getIntOrThrow(header + 1, 1, message(", invalid / missing dynamic range column)")));
    if (layerCount < 1)
        throwFormat(message(", no layers defined)"));
    // No section header may name a layer above 128, so such a stack could
    // never be complete: refuse it before anything is allocated for it.
    if (layerCount > kStackMaxLayers)
        throwFormat(numbered(", invalid layer ", layerCount));
    fLayerCount = layerCount;
    return header;
}

void scAEStack::readLayerRows(const cKWTable& iTable, int iVersion, int iHeader)
{
    fLayers = std::make_unique<cAEStackLayer[]>(size_t(fLayerCount));
    if (iVersion == 1)
    {
        // Version 1 gives no range per layer, so each gets an equal share: 60 dB over four layers
        // is 15 dB each.
        for (int32_t j = 0; j < fLayerCount; ++j)
            fLayers[size_t(j)].fLayerRange = fDynamicRange / float(fLayerCount);
        return;
    }
    for (int32_t i = 0; i < fLayerCount; ++i)
    {
        const int row = iHeader + 4 + i;
        // Rows must run from the highest layer number down to 1, while fLayers is indexed from the
        // lowest. With three layers, the first row must say 3 and fills index 2.
        const int expected = fLayerCount - i;
        const int number = iTable.getIntOrThrow(row, 0, message(", invalid / missing layer number column)"));
        if (number != expected)
            throwFormat(numbered(", invalid layer ", number));
        cAEStackLayer& layer = fLayers[size_t(expected - 1)];
        layer.fLayerRange = requiredFinite(iTable, row, 1, message(", invalid / missing VDR column)"));
        if (iVersion >= 6)
            readLayerEnvelope(iTable, row, layer);
    }
}

// Column 2 holds the point count, followed by time, value and curve for each point. Points that
// will not be kept are still read and checked, so a count larger than the columns present fails
// instead of being cut short.
void scAEStack::readLayerEnvelope(const cKWTable& iTable, int iRow, cAEStackLayer& ioLayer)
{
    const int count = iTable.getInt(iRow, 2, 0);
    ioLayer.fEnvelopePointCount = std::max(count, 0);
    int largest = 0;
    for (int k = 0; k < count; ++k)
    {
        const int column = 3 + 3 * k;
        sStackEnvelopePoint point;
        point.fTime = requiredFinite(iTable, iRow, column, message(", missing AmpEnv time)"));
        point.fValue = toInt16(iTable.getIntOrThrow(iRow, column + 1, message(", Missing AmpEnv value)")));
        const double curve = requiredFinite(iTable, iRow, column + 2, message(", missing AmpEnv curve)"));
        // Adding 0.5 before truncation rounds a positive curve to the nearest thousandth, so 0.5
        // is stored as 500.
        point.fCurve = toInt16(std::trunc(curve * 1000.0 + 0.5));
        // The first eleven points, then only the last one in the twelfth place.
        ioLayer.fEnvelope[size_t(std::min(k, kStackEnvelopePoints - 1))] = point;
    }
    for (int32_t k = 0; k < ioLayer.storedEnvelopePoints(); ++k)
        largest = std::max(largest, int(ioLayer.fEnvelope[size_t(k)].fValue));
    // The peak covers only the points kept, and never falls below the floor because largest starts
    // at 0. A layer without points keeps the -999 default. A largest value of 600 gives 60 -
    // 90.28511, about -30.29 dB.
    if (count > 0)
        ioLayer.fPeakLevel = 0.1f * float(largest) + kStackEnvelopeFloor;
}

void scAEStack::readSections(const cKWTable& iTable, int iFirstRow, std::vector<sSlot>& ioSlots,
                             std::vector<std::vector<int32_t>>& oLayerSlots, std::vector<bool>& oSectionSeen)
{
    int32_t current = -1;
    for (int row = iFirstRow; row < iTable.getRowCount(); ++row)
    {
        if (iTable.getColumnCount(row) == 0)
            continue;
        const std::string cell = iTable.getString(row, 0, "");
        int number = 0;
        // sscanf returns 1 once the number is read, so the closing dashes are not compared. The
        // leading blank in the pattern accepts any amount of white space, including none.
        if (std::sscanf(cell.c_str(), " --- Layer %d ---", &number) == 1)
        {
            if (number < 1 || number > kStackMaxLayers || number > fLayerCount)
                throwFormat(numbered(", invalid layer ", number));
            if (oSectionSeen[size_t(number - 1)])
                throwFormat(numbered(", duplicate layer ", number));
            oSectionSeen[size_t(number - 1)] = true;
            current = number - 1;
            continue;
        }
        // Rows before the first section header are skipped. This matters because the scan begins
        // at the gain row, which is not a slot row.
        if (current < 0)
            continue;
        const int32_t slot = readSlotRow(iTable, row, ioSlots);
        oLayerSlots[size_t(current)].push_back(slot);
    }
}

int32_t scAEStack::readSlotRow(const cKWTable& iTable, int iRow, std::vector<sSlot>& ioSlots)
{
    const int number = iTable.getIntOrThrow(iRow, 0, message(", invalid / missing slot column)"));
    if (number < 0 || number > kStackMaxSlot)
        throwFormat(numbered(", invalid slot ", number));
    // Growing the vector may move its elements, so the reference to the slot is taken only
    // afterwards.
    if (size_t(number) >= ioSlots.size())
        ioSlots.resize(size_t(number) + 1);
    sSlot& slot = ioSlots[size_t(number)];
    if (slot.fDefined)
        throwFormat(numbered(", duplicate slot ", number));

    const int jumpFrame = iTable.getInt(iRow, 1, -1);
    const int targetSlot = iTable.getInt(iRow, 2, -1);
    const int targetFrame = iTable.getInt(iRow, 3, -1);
    // The three jump cells must be all given or all absent; a missing cell reads as -1, like a
    // negative one.
    const bool allSet = jumpFrame >= 0 && targetSlot >= 0 && targetFrame >= 0;
    const bool allAbsent = jumpFrame < 0 && targetSlot < 0 && targetFrame < 0;
    if (!allSet && !allAbsent)
        throwFormat(message(", slot " + intToText(number) + " has invalid jump definition)"));
    // A jump to the slot itself is a loop. Slot 5 with the cells 88200, 5, 44100 repeats frames
    // from 44100 up to 88200. A self-jump at frame 0 is not taken here; it is stored as an
    // ordinary jump and resolve() then refuses it as cyclic.
    if (targetSlot == number && jumpFrame >= 1)
    {
        if (targetFrame < 0 || targetFrame >= jumpFrame)
            throwFormat(message(", slot " + intToText(number) + ", invalid loop point)"));
        slot.fLoopEnd = jumpFrame;
        slot.fLoopStart = targetFrame;
    }
    else if (allSet)
    {
        slot.fJumpFrame = jumpFrame;
        slot.fTargetSlot = targetSlot;
        slot.fTargetFrame = targetFrame;
    }

    std::string name = iTable.getStringOrThrow(iRow, 4, message(", invalid / missing sample file name)"));
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    const int code = channelCodePosition(name);
    if (code < 0)
        throwFormat(message(", sample name too short: " + name + ")"));
    // The channel code is blanked because one row stands for all channels; resolve() puts each
    // channel's code in this place.
    name[size_t(code)] = 'X';
    name[size_t(code) + 1] = 'X';
    slot.fSampleName = std::move(name);
    slot.fDefined = true;
    return number;
}

// Looks up the slot's samples for each channel, then applies its jump or loop. It follows jumps
// depth first, so a target is complete, with its own splice or loop, before it is used as a
// continuation. In a chain from slot 1 to 2 to 3, slot 2 is spliced with 3 before slot 1 is
// spliced with 2.
void scAEStack::resolve(std::vector<sSlot>& ioSlots, int32_t iSlot)
{
    sSlot& slot = ioSlots[size_t(iSlot)];
    if (slot.fResolved)
        return;
    // Meeting a slot that is still in progress means the chain has come back to it; without this
    // test the recursion would not end.
    if (slot.fInProgress)
        throwFormat("Invalid stack file format (" + fName + ", contains cyclic jump references)");
    slot.fInProgress = true;

    // Cannot be -1 here: readSlotRow checked the name, and the placeholder does not touch the
    // characters that decide the place.
    const int code = channelCodePosition(slot.fSampleName);
    std::string name = slot.fSampleName;
    for (int channel = 0; channel < 3; ++channel)
    {
        name[size_t(code)] = kChannelCodes[channel][0];
        name[size_t(code) + 1] = kChannelCodes[channel][1];
        slot.fSources[size_t(channel)] = fManager->FindSample(name);
    }
    // Channels still without a sample are tried by number, written with two digits: channel 4
    // looks for "04". The first three get this second chance when their letter code finds nothing.
    for (int channel = 0; channel < kStackChannelCount; ++channel)
    {
        if (slot.fSources[size_t(channel)] != nullptr)
            continue;
        name[size_t(code)] = char('0' + channel / 10);
        name[size_t(code) + 1] = char('0' + channel % 10);
        slot.fSources[size_t(channel)] = fManager->FindSample(name);
    }

    if (slot.fJumpFrame >= 0)
    {
        const int32_t target = slot.fTargetSlot;
        if (size_t(target) >= ioSlots.size() || !ioSlots[size_t(target)].fDefined)
            throwFormat("Invalid stack file format (" + fName + ", missing slot " + intToText(target) + ")");
        resolve(ioSlots, target);
        // ioSlots is not resized while resolving, so the reference holds.
        const tStackAlternative& continuation = ioSlots[size_t(target)].fSources;
        for (int channel = 0; channel < kStackChannelCount; ++channel)
        {
            iAESampleDataSupplier* source = slot.fSources[size_t(channel)];
            iAESampleDataSupplier* next = continuation[size_t(channel)];
            // A splice needs both parts: without a continuation in this
            // channel the slot's own sample plays alone.
            if (source != nullptr && next != nullptr)
                slot.fSources[size_t(channel)] =
                    fManager->CreateSplicedSample(*source, slot.fJumpFrame, *next, slot.fTargetFrame);
        }
    }
    else if (slot.fLoopEnd > 0)
    {
        for (iAESampleDataSupplier*& source : slot.fSources)
            if (source != nullptr)
                source = fManager->CreateLoopedSample(*source, slot.fLoopStart, slot.fLoopEnd);
    }
    slot.fResolved = true;
    slot.fInProgress = false;

    // Tested after splicing, and a splice never fills an empty channel, so a slot without samples
    // of its own is silent even if its target has some. Building goes on, and the slot remains an
    // alternative of its layer.
    const bool silent = std::all_of(slot.fSources.begin(), slot.fSources.end(),
                                    [](const iAESampleDataSupplier* iSource) { return iSource == nullptr; });
    if (silent && areStackAlertsEnabled())
        setStackAlertsEnabled(showAlert("Error in stack (no sample found) " + fName));
}

// ---- Picking --------------------------------------------------------------------------

void scAEStack::pickRandomAlternative(cAEStackLayer& ioLayer)
{
    const uint32_t count = uint32_t(ioLayer.fAlternatives.size());
    uint32_t state = fRoundRobin.load(std::memory_order_relaxed);
    uint32_t next = 0;
    do
    {
        next = std::rotl(state * 0x569CF9F3u - 0x06DC3E2Fu, 1);
        next = std::rotl(next * 0x323785AFu - 0x35F2CFD7u, 1);
    } while (!fRoundRobin.compare_exchange_weak(state, next, std::memory_order_relaxed));
    const int32_t last = ioLayer.fLastPlayedAlternative.load(std::memory_order_relaxed);
    // Steps 1 to count - 1 places on from the last played one and wraps, so it cannot land there
    // again. With four alternatives and 2 played last, the sums 3, 4 and 5 become 3, 0 and 1.
    int32_t pick = last + 1 + int32_t((next >> 7) % (count - 1));
    if (pick >= int32_t(count))
        pick -= int32_t(count);
    ioLayer.fCurrentAlternative.store(pick, std::memory_order_relaxed);
}

int32_t scAEStack::layerOfVelocity(int32_t iVelocity, int32_t& oLow, int32_t& oHigh) const
{
    int32_t j = 0;
    while (j < fLayerCount - 1 && fLayers[size_t(j)].fTopVelocity < iVelocity)
        ++j;
    // Spans join without gaps. With three layers, velocity 60 falls in layer 1, whose span is 42
    // to 84.
    oLow = j == 0 ? 0 : fLayers[size_t(j) - 1].fTopVelocity + 1;
    oHigh = fLayers[size_t(j)].fTopVelocity;
    return j;
}

float scAEStack::fractionInLayer(int32_t iVelocity, int32_t iLow, int32_t iHigh)
{
    // A layer of one velocity (more than 64 layers) plays at its top.
    if (iHigh <= iLow)
        return 1.0f;
    return float(iVelocity - iLow) / float(iHigh - iLow);
}

bool scAEStack::finishPick(cAEStackLayer& ioLayer, float iDecibels, float& oGain, iSampleDataLayer*& oLayer)
{
    // The gain is written even when the layer is empty and the pick fails; oLayer is then left as
    // it was.
    oGain = std::pow(10.0f, iDecibels / 20.0f);
    if (ioLayer.fAlternatives.empty())
        return false;
    oLayer = &ioLayer;
    return true;
}

bool scAEStack::PickLayerByLevel(float iLevel, iSampleDataLayer*& oLayer, float* oTopOffset, float* oLevelOffset)
{
    if (fLayerCount == 0)
        return false;
    // Turns the level into dB below the stack's top and walks down from the loudest layer, adding
    // up ranges. With three layers of 20 dB in a 60 dB range, level 0.5 is 30 dB down: the walk
    // stops in the middle layer with a top offset of -20 and a level offset of -10. Layer 0 takes
    // whatever lies below the others.
    const float below = (1.0f - iLevel) * fDynamicRange;
    float above = 0.0f;
    int32_t j = fLayerCount - 1;
    for (; j > 0; --j)
    {
        if (above + fLayers[size_t(j)].fLayerRange > below)
            break;
        above += fLayers[size_t(j)].fLayerRange;
    }
    // Emptiness is not tested here, unlike in the velocity picks. An empty layer is returned too
    // and answers with kNoAlternative.
    cAEStackLayer& layer = fLayers[size_t(j)];
    if (layer.fAlternatives.size() >= 2)
        pickRandomAlternative(layer);
    oLayer = &layer;
    if (oTopOffset != nullptr)
        *oTopOffset = -above;
    if (oLevelOffset != nullptr)
        *oLevelOffset = above - below;
    return true;
}

bool scAEStack::PickLayerByVelocity(int32_t iVelocity, bool iTopLayer, float& oGain, iSampleDataLayer*& oLayer)
{
    if (fLayerCount == 0)
        return false;
    const int32_t velocity = std::clamp(iVelocity, 0, 127);
    if (iTopLayer)
    {
        cAEStackLayer& top = fLayers[size_t(fLayerCount) - 1];
        // 0.007874016 is 1/127, so velocity 127 plays at 0 dB and velocity 0 at the full dynamic
        // range below. This mode sticks to alternative 0.
        const float dB = -(1.0f - float(velocity) * 0.007874016f) * fDynamicRange;
        if (!finishPick(top, dB, oGain, oLayer))
            return false;
        top.fCurrentAlternative.store(0, std::memory_order_relaxed);
        return true;
    }
    int32_t low = 0;
    int32_t high = 0;
    cAEStackLayer& layer = fLayers[size_t(layerOfVelocity(velocity, low, high))];
    // The gain is relative to the top of the chosen layer, not of the stack. Velocity 60 in a span
    // of 42 to 84 with a 20 dB range is at 18/42 of it, giving about -11.4 dB.
    const float dB = -(1.0f - fractionInLayer(velocity, low, high)) * layer.fLayerRange;
    if (!finishPick(layer, dB, oGain, oLayer))
        return false;
    if (layer.fAlternatives.size() >= 2)
        pickRandomAlternative(layer);
    else
        layer.fCurrentAlternative.store(0, std::memory_order_relaxed);
    return true;
}

bool scAEStack::PickLayerBlend(int32_t iLayerVelocity, int32_t iLevelVelocity, bool iRandom, float iBlend,
                               float& oGain, iSampleDataLayer*& oLayer)
{
    if (fLayerCount == 0)
        return false;
    const int32_t v = std::clamp(iLayerVelocity, 0, 127);
    const int32_t w = std::clamp(iLevelVelocity, 0, 127);
    int32_t low = 0;
    int32_t high = 0;
    // The layer's top relative to the stack's top, dB.
    const auto topOf = [this](int32_t iLayer) {
        float sum = 0.0f;
        for (int32_t j = 0; j <= iLayer; ++j)
            sum += fLayers[size_t(j)].fLayerRange;
        return sum - fDynamicRange;
    };
    const int32_t levelLayer = layerOfVelocity(w, low, high);
    const float level =
        topOf(levelLayer) - (1.0f - fractionInLayer(w, low, high)) * fLayers[size_t(levelLayer)].fLayerRange;
    // Overwrites low and high, so the level above has to be computed before this call.
    const int32_t j = layerOfVelocity(v, low, high);
    const float fraction = fractionInLayer(v, low, high);
    cAEStackLayer& layer = fLayers[size_t(j)];
    // Subtracting the layer's own top makes up for how loud the chosen layer is. With three 20 dB
    // layers in a 60 dB range, layer velocity 60 and level velocity 127 at blend 0 raise the
    // middle layer by 20 dB. With both at 60, the result is the -11.4 dB of PickLayerByVelocity. A
    // blend of 1 removes the level velocity's influence.
    const float dB = (1.0f - iBlend) * level - topOf(j);
    if (!finishPick(layer, dB, oGain, oLayer))
        return false;
    const int32_t count = int32_t(layer.fAlternatives.size());
    if (count >= 2 && iRandom)
        pickRandomAlternative(layer);
    else if (count >= 2)
        layer.fCurrentAlternative.store(std::min(count - 1, int32_t(float(count) * fraction)),
                                        std::memory_order_relaxed);
    else
        layer.fCurrentAlternative.store(0, std::memory_order_relaxed);
    return true;
}

// ---- Sources ----------------------------------------------------------------------------

template <typename tEach>
void scAEStack::forEachSource(tStackChannelMask iChannelMask, bool iSparse, tEach&& iEach)
{
    const size_t layerStep = iSparse ? 4 : 1;
    const size_t alternativeStep = iSparse ? 2 : 1;
    for (size_t j = 0; j < size_t(fLayerCount); j += layerStep)
    {
        const std::vector<tStackAlternative>& alternatives = fLayers[j].fAlternatives;
        for (size_t a = 0; a < alternatives.size(); a += alternativeStep)
            for (int channel = 0; channel < kStackChannelCount; ++channel)
            {
                iAESampleDataSupplier* source = alternatives[a][size_t(channel)];
                if (source != nullptr && (iChannelMask == nullptr || iChannelMask[channel] != 0))
                    iEach(*source);
            }
    }
}

// Visits sources under the given mask, so a later negative delta balances an earlier positive one
// only when it comes with the same mask.
void scAEStack::AddUsers(int32_t iDelta, tStackChannelMask iChannelMask)
{
    forEachSource(iChannelMask, false, [iDelta](iAESampleDataSupplier& ioSource) { ioSource.AddUsers(iDelta); });
}

void scAEStack::RequestRange(int32_t iPriority, int32_t iStart, int32_t iCount, tStackChannelMask iChannelMask)
{
    forEachSource(iChannelMask, false, [&](iAESampleDataSupplier& ioSource) {
        ioSource.RequestRange(iPriority, iStart, iCount);
    });
}

void scAEStack::CountLoaded(int32_t& oHeadLoaded, int32_t& oFullyLoaded, int32_t& oTotal,
                            tStackChannelMask iChannelMask, bool iSparse)
{
    oHeadLoaded = 0;
    oFullyLoaded = 0;
    oTotal = 0;
    forEachSource(iChannelMask, iSparse, [&](iAESampleDataSupplier& ioSource) {
        // The source has one extra user during the queries, and both the normal and the throwing
        // exit take it away again, so the user count stays balanced.
        ioSource.AddUsers(1);
        try
        {
            // The full length is tested only once the first 32768 are loaded, which keeps
            // oFullyLoaded <= oHeadLoaded <= oTotal.
            if (ioSource.IsRangeLoaded(0, 32768))
            {
                ++oHeadLoaded;
                if (ioSource.IsRangeLoaded(0, ioSource.GetLength()))
                    ++oFullyLoaded;
            }
        }
        catch (...)
        {
            ioSource.AddUsers(-1);
            throw;
        }
        ++oTotal;
        ioSource.AddUsers(-1);
    });
}

// ---- Envelope queries ---------------------------------------------------------------------

bool scAEStack::HasAmpEnvelope() const
{
    // Only the first layer is examined, so envelopes on higher layers alone do not count.
    return fLayerCount > 0 && fLayers[0].storedEnvelopePoints() > 0;
}

float scAEStack::GetFirstLayerLevel()
{
    // Reads the level at 0.14 s through the ordinary query, which also moves that layer's envelope
    // cursor; hence the method is not const.
    return fLayerCount > 0 ? fLayers[0].GetEnvelopeLevelAt(0.14f) : kStackEnvelopeFloor;
}

float scAEStack::GetLastLayerLevel()
{
    return fLayerCount > 0 ? fLayers[size_t(fLayerCount) - 1].GetEnvelopeLevelAt(0.14f) : kStackEnvelopeFloor;
}

iSampleDataLayer* scAEStack::GetLayer(int32_t iIndex)
{
    return iIndex >= 0 && iIndex < fLayerCount ? &fLayers[size_t(iIndex)] : nullptr;
}

std::shared_ptr<iMultiSample> CreateStack(const std::string& iName, const std::string& iText, int32_t iFormat,
                                          float iMaxPitch, int32_t iKeyOffset,
                                          const std::shared_ptr<iAESampleManager>& iManager)
{
    if (iFormat != 1)
        throwFormat("Invalid stack file");
    // A missing manager is not a fault of the file, so it raises the plain xKWException rather
    // than the format one.
    if (iManager == nullptr)
        PEVREL_THROW(xKWException("CreateStack: no sample manager"));
    return std::make_shared<scAEStack>(iName, iText, iMaxPitch, iKeyOffset, iManager);
}
