/*
 * Translates a player's drum MIDI into an internal layout on channel 16, and back. Going in, a
 * note picks a stroke type through the key map, which gives its new note number and the curve and
 * modifier that shape its velocity; controllers become pedal or position values, and pedal
 * movement can turn into chick and splash notes. The position stage then uses the remembered
 * positions to adjust velocities and choose hi-hat notes. Events must run in time order between
 * beginBlock and endBlock, since the pedal's timing is carried from event to event and across
 * blocks. Stroke types must be added before the parameters that write to them.
 */
#include "DrumMapping/DrumNoteFilter.h"

#include <cmath>
#include <cstdio>

#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"
#include "Model/Store.h"
#include "StringUtils/TextTable.h"

using DrumMap::clampInt;
using DrumMap::evaluateCurve;
using DrumMap::saturatingTruncate;
using PlugWrap::cMidiEvent;

namespace {

// The low status nibble of MIDI channel 16. It also marks an event as already translated:
// filterEvent does not map such an event again.
constexpr uint8_t kInternalChannel = 0x0F;
constexpr int kSlotCurvePoints = 2;
constexpr int kHihatCurvePoints = 5;
constexpr int kHihatControllerOut = 4;
constexpr int kChickNote = 48;
constexpr int kSplashNote = 59;

// Choke-style parameters and the stroke types each one sets.
constexpr int kCymbalChokeStrokes[6] = {34, 36, 38, 67, 69, 71};
// These are indices into fStrokeTypes, not MIDI notes; one parameter value is written to all four.
constexpr int kRide1ChokeStrokes[4] = {21, 22, 23, 44};
constexpr int kRide2ChokeStrokes[4] = {62, 63, 64, 66};

// Hi-hat articulations by pedal position / 16, for master notes 8, 7 and 9.
constexpr uint8_t kHihatNote8[8] = {49, 49, 51, 51, 54, 55, 56, 57};
constexpr uint8_t kHihatNote7[8] = {50, 50, 52, 52, 54, 55, 56, 57};
// Only two articulations here: positions below 64 give 53, from 64 on 58. At position 40 (column
// 2), notes 8, 7 and 9 become 51, 52 and 53.
constexpr uint8_t kHihatNote9[8] = {53, 53, 53, 53, 58, 58, 58, 58};

// The order is that of the cases in setPositionalParam; a change to one needs the same change in
// the other.
const char* const kPositionalFields[5] = {"ReverseInput", "ControllerNumber", "TransitionRangeLo",
                                          "TransitionRangeHi", "VelComp"};
// Same order as the positionals arrays below, where the index also gives the internal controller,
// 16 + index.
const char* const kPositionalNames[3] = {"Snare", "Ride1", "Ride2"};

// Limits instead of wrapping: 300 is stored as 255, not as 44.
uint8_t toByte(int iValue)
{
    return static_cast<uint8_t>(clampInt(iValue, 0, 255));
}

// NaN compares unequal to 0, so without the second test it would switch things on.
bool isOn(float iValue)
{
    return iValue != 0.0f && !std::isnan(iValue);
}

uint8_t kindOf(const cMidiEvent& iEvent)
{
    return static_cast<uint8_t>(iEvent.fStatus & 0xF0);
}

} // namespace

cKWMidiFilterEdrummingandCustomMapping::cKWMidiFilterEdrummingandCustomMapping(
    const std::shared_ptr<Model::iStore>& iModel, const std::string& iPrefix)
    : fModel(iModel), fPrefix(iPrefix)
{
    // Room for the whole table at once. As addStrokeType refuses more than this, the vector does
    // not reallocate later, and adding a stroke type leaves pointers from strokeTypeOf valid.
    fStrokeTypes.reserve(kMaxStrokeTypes);
    fSnare.fController = 16;
    fRide1.fController = 17;
    fRide2.fController = 18;
    // Slot curves use only the first two of the five points a curve can hold; evaluateCurve stops
    // at this count.
    for (int c = 0; c < DrumMap::kKitPieceSlotCount; ++c)
        fCurves[static_cast<std::size_t>(c)].fPointCount = kSlotCurvePoints;
    fCurves[kHihatCurve].fPointCount = kHihatCurvePoints;
    // -1 stands for "no key", which write() skips, so a filter without a model still maps events
    // and just reports nothing.
    fPreVelIds.fill(-1);
    fPostVelIds.fill(-1);
    if (!fModel)
        return;
    Model::iStore& store = *fModel;
    fLearnKeyId = Block::findOrCreateKey(store, fPrefix + "MAP_CCLearnKey", 0.0f, false);
    fLearnActiveId = Block::findOrCreateKey(store, fPrefix + "MAP_CCLearnActive", 0.0f, false);
    char name[48];
    for (int slot = 0; slot < DrumMap::kKitPieceSlotCount; ++slot)
    {
        // Slots count from 0 in the code and from 1 in the key names: slot 0 is MAP_KPS01_PreVel.
        std::snprintf(name, sizeof(name), "MAP_KPS%.02d_PreVel", slot + 1);
        fPreVelIds[static_cast<std::size_t>(slot)] = Block::findOrCreateKey(store, fPrefix + name, -1.0f, true);
        std::snprintf(name, sizeof(name), "MAP_KPS%.02d_PostVel", slot + 1);
        fPostVelIds[static_cast<std::size_t>(slot)] = Block::findOrCreateKey(store, fPrefix + name, -1.0f, true);
    }
    fHihatInId = Block::findOrCreateKey(store, fPrefix + "MAP_CCHihat_CurrValIn", 0.0f, true);
    fHihatOutId = Block::findOrCreateKey(store, fPrefix + "MAP_CCHihat_CurrValOut", 0.0f, true);
    fSnare.fFeedbackId = Block::findOrCreateKey(store, fPrefix + "MAP_CCSnareFb", 0.0f, true);
    fRide1.fFeedbackId = Block::findOrCreateKey(store, fPrefix + "MAP_CCRide1Fb", 0.0f, true);
    fRide2.fFeedbackId = Block::findOrCreateKey(store, fPrefix + "MAP_CCRide2Fb", 0.0f, true);
}

cKWMidiFilterEdrummingandCustomMapping::~cKWMidiFilterEdrummingandCustomMapping() = default;

// Every value reported to the model goes through here, so callers need not check for a missing
// store or key.
void cKWMidiFilterEdrummingandCustomMapping::write(int32_t iId, float iValue)
{
    if (fModel && iId >= 0)
        fModel->setFloat(iId, iValue);
}

// ---- parameters ------------------------------------------------------------

int cKWMidiFilterEdrummingandCustomMapping::getNumMapParams()
{
    // One velocity modifier per stroke type follows the fixed parameters, so the count grows with
    // each addStrokeType.
    return kFixedParamCount + getStrokeTypeCount();
}

// Checked against the last nameable index rather than the current count, so a modifier has its
// name even before its stroke type is added. A name too long for the buffer is cut and still
// terminated.
bool cKWMidiFilterEdrummingandCustomMapping::getMapParamName(int iIndex, char* oBuffer, std::size_t iBufferSize)
{
    if (iIndex < 0 || iIndex > kLastNamedParam || oBuffer == nullptr || iBufferSize == 0)
        return false;
    const auto put = [&](const char* iFormat, auto... iArgs) { std::snprintf(oBuffer, iBufferSize, iFormat, iArgs...); };
    if (iIndex < kParamSlotTransform)
        put("MAP_KeyMap_%03d", iIndex);
    else if (iIndex < kParamHihatReverse)
    {
        // Four values per slot in the order X1, Y1, X2, Y2: k = 6 gives slot 2, X, point 2, so
        // MAP_KPS02_TransformX2.
        const int k = iIndex - kParamSlotTransform;
        put("MAP_KPS%02d_Transform%c%d", k / 4 + 1, k % 2 == 0 ? 'X' : 'Y', (k % 4) / 2 + 1);
    }
    else if (iIndex >= kParamHihatTransform && iIndex < kParamLearnActive)
    {
        const int k = iIndex - kParamHihatTransform;
        put("MAP_CCHihat_Transform%c%d", k % 2 == 0 ? 'X' : 'Y', k / 2 + 1);
    }
    else if (iIndex >= kParamPosSnare && iIndex < kParamChokeCym)
    {
        // Five fields per instrument: k = 6 is instrument 1, field 1, so
        // MAP_PosRide1_ControllerNumber.
        const int k = iIndex - kParamPosSnare;
        put("MAP_Pos%s_%s", kPositionalNames[k / 5], kPositionalFields[k % 5]);
    }
    else if (iIndex >= kParamChokeCym && iIndex < kParamChokeRide1)
        put("MAP_ChokeStyle_Cym%d", iIndex - kParamChokeCym + 1);
    else if (iIndex >= kParamVelModifier)
        put("MAP_ST%03d_Vel_Modifier", iIndex - kParamVelModifier);
    else
    {
        // Both tables are indexed by the distance from their first parameter, so their order must
        // follow the parameter numbers.
        static const char* const kSingles[] = {
            "MAP_CCHihat_ReverseInput",     "MAP_CCHihat_PedalControllerNumber",
            "MAP_CCHihat_PedalControllerNumber2", "MAP_CCHihat_ChickSensitivity",
            "MAP_CCHihat_SplashSensitivity"};
        static const char* const kLater[] = {"MAP_ChokeStyle_Ride1",      "MAP_ChokeStyle_Ride2",
                                             "MAP_Global_Vel_Lo",         "MAP_Global_Vel_Hi",
                                             "MAP_Internal_NoProcessing", "MAP_Internal_IgnoreAllMidi",
                                             "MAP_Internal_SampleRate",   "MAP_Internal_BPM"};
        if (iIndex < kParamHihatTransform)
            put("%s", kSingles[iIndex - kParamHihatReverse]);
        else if (iIndex == kParamLearnActive)
            put("%s", "MAP_CCLearnActive");
        else if (iIndex == kParamLearnKey)
            put("%s", "MAP_CCLearnKey");
        else
            put("%s", kLater[iIndex - kParamChokeRide1]);
    }
    return true;
}

// Range and compensation are stored unchecked, even NaN; the arithmetic that uses them saturates
// and limits its result.
void cKWMidiFilterEdrummingandCustomMapping::setPositionalParam(sPositional& ioPositional, int iField, float iValue)
{
    switch (iField)
    {
    case 0: ioPositional.fReverse = Block::truncateToInt(iValue); break;
    case 1: ioPositional.fController = Block::truncateToInt(iValue); break;
    case 2: ioPositional.fRangeLo = iValue; break;
    case 3: ioPositional.fRangeHi = iValue; break;
    default: ioPositional.fVelComp = iValue; break;
    }
}

void cKWMidiFilterEdrummingandCustomMapping::setChokeStyle(int iStrokeType, float iValue)
{
    // A map with fewer stroke types has no such stroke: nothing to set.
    if (iStrokeType < getStrokeTypeCount())
        fStrokeTypes[static_cast<std::size_t>(iStrokeType)].fChokeStyle = toByte(Block::truncateToInt(iValue));
}

// Indices beyond the current count are ignored, so a modifier sent before its stroke type exists
// is lost and must be sent again after the table is filled.
void cKWMidiFilterEdrummingandCustomMapping::setMapParam(int iIndex, float iValue)
{
    if (iIndex < 0 || iIndex >= getNumMapParams())
        return;
    if (iIndex < kParamSlotTransform)
    {
        fKeyMap[static_cast<std::size_t>(iIndex)] = toByte(Block::truncateToInt(iValue));
        // The way back depends on the key map; unfilterEvent rebuilds it when next needed, so a
        // run of key changes costs one rebuild.
        fReverseMapValid = false;
    }
    else if (iIndex < kParamHihatReverse)
    {
        const int k = iIndex - kParamSlotTransform;
        DrumMap::sCurve& curve = fCurves[static_cast<std::size_t>(k / 4)];
        uint8_t* coordinates = k % 2 == 0 ? curve.fX : curve.fY;
        // Scaled by 126 because slot curves work on velocity - 1, which runs 0..126: 0.5 gives 63.
        coordinates[(k % 4) / 2] = toByte(saturatingTruncate(static_cast<double>(iValue) * 126.0));
    }
    else if (iIndex >= kParamHihatTransform && iIndex < kParamLearnActive)
    {
        const int k = iIndex - kParamHihatTransform;
        DrumMap::sCurve& curve = fCurves[kHihatCurve];
        uint8_t* coordinates = k % 2 == 0 ? curve.fX : curve.fY;
        // Scaled by 127 here, as the pedal curve works on the controller value itself, 0..127.
        coordinates[k / 2] = toByte(saturatingTruncate(static_cast<double>(iValue) * 127.0));
    }
    else if (iIndex >= kParamPosSnare && iIndex < kParamChokeCym)
    {
        const int k = iIndex - kParamPosSnare;
        sPositional* const positionals[3] = {&fSnare, &fRide1, &fRide2};
        setPositionalParam(*positionals[k / 5], k % 5, iValue);
    }
    else if (iIndex >= kParamChokeCym && iIndex < kParamChokeRide1)
        setChokeStyle(kCymbalChokeStrokes[iIndex - kParamChokeCym], iValue);
    else if (iIndex >= kParamVelModifier)
        fStrokeTypes[static_cast<std::size_t>(iIndex - kParamVelModifier)].fVelocityModifier = iValue;
    else
    {
        switch (iIndex)
        {
        case kParamHihatReverse: fCurves[kHihatCurve].fReverse = Block::truncateToInt(iValue) != 0; break;
        case kParamHihatController: fHihatController = Block::truncateToInt(iValue); break;
        case kParamHihatController2: fHihatController2 = Block::truncateToInt(iValue); break;
        // Squared, which gives finer control at the low end: a setting of 0.5 acts as 0.25.
        case kParamChickSensitivity: fChickSensitivity = iValue * iValue; break;
        case kParamSplashSensitivity: fSplashSensitivity = iValue * iValue; break;
        case kParamLearnActive: fLearnActive = isOn(iValue); break;
        case kParamChokeRide1:
            for (const int stroke : kRide1ChokeStrokes)
                setChokeStyle(stroke, iValue);
            break;
        case kParamChokeRide2:
            for (const int stroke : kRide2ChokeStrokes)
                setChokeStyle(stroke, iValue);
            break;
        case kParamGlobalVelLo: fGlobalVelLo = iValue; break;
        case kParamGlobalVelHi: fGlobalVelHi = iValue; break;
        case kParamNoProcessing: fNoProcessing = isOn(iValue); break;
        case kParamIgnoreAll: fIgnoreAll = isOn(iValue); break;
        case kParamSampleRate:
        {
            // No rate (or a nonsense one) counts as the default rate.
            const int rate = Block::truncateToInt(iValue);
            fSampleRate = rate > 0 ? rate : 44100;
            // The pedal gets the corrected rate, never zero or a negative one.
            fPedal.setSampleRate(fSampleRate);
            break;
        }
        case kParamBpm: fTempo = iValue; break;
        default: break; // the learn key is the filter's output, not an input
        }
    }
}

float cKWMidiFilterEdrummingandCustomMapping::getMapParamInitialValue(int iIndex)
{
    if (iIndex < 0 || iIndex >= getNumMapParams())
        return 0.0f;
    if (iIndex >= kParamVelModifier)
        return 0.5f;
    // The controller numbers repeat the constructor's 16, 17 and 18 (k = 6 gives 16 + 1 = 17), and
    // 0.5 is the compensation that changes nothing.
    if (iIndex >= kParamPosSnare && iIndex < kParamChokeCym)
    {
        const int k = iIndex - kParamPosSnare;
        if (k % 5 == 1)
            return static_cast<float>(16 + k / 5);
        return k % 5 == 4 ? 0.5f : 0.0f;
    }
    switch (iIndex)
    {
    case kParamHihatController: return 4.0f;
    case kParamHihatController2: return 1.0f;
    case kParamGlobalVelHi: return 1.0f;
    case kParamBpm: return 120.0f;
    default: return 0.0f;
    }
}

// Takes the slot curves and, as the last index, the hi-hat curve. The hi-hat can also be mirrored
// by its parameter; for slots this is the only way.
void cKWMidiFilterEdrummingandCustomMapping::setCurveReverse(int iCurve, bool iReverse)
{
    if (iCurve >= 0 && iCurve <= kHihatCurve)
        fCurves[static_cast<std::size_t>(iCurve)].fReverse = iReverse ? 1 : 0;
}

// ---- stroke types ----------------------------------------------------------

bool cKWMidiFilterEdrummingandCustomMapping::addStrokeType(int iMasterNote, int iSlot, int iChokeNote)
{
    if (getStrokeTypeCount() >= kMaxStrokeTypes)
        return false;
    cStrokeType stroke;
    // Out-of-range values become markers outside the valid range, which the readers test for: 128
    // for no note, 255 for no slot. A choke note of -1 is stored as 128, and mapNote then drops
    // that stroke's aftertouch.
    stroke.fMasterNote = iMasterNote >= 0 && iMasterNote < 128 ? static_cast<uint8_t>(iMasterNote) : 128;
    stroke.fSlot = iSlot >= 0 && iSlot < DrumMap::kKitPieceSlotCount ? static_cast<uint8_t>(iSlot) : 255;
    stroke.fChokeNote = iChokeNote >= 0 && iChokeNote < 128 ? static_cast<uint8_t>(iChokeNote) : 128;
    fStrokeTypes.push_back(stroke);
    fReverseMapValid = false;
    return true;
}

// Appends to the stroke types already there, with column names in row 0 and strokes from row 2 on.
// A missing note column counts as 0. An unknown slot or a full table ends the load with 0, but
// rows added up to then stay.
int cKWMidiFilterEdrummingandCustomMapping::configureFromTable(const cTextTable& iTable)
{
    const int masterColumn = iTable.findColumn(0, "MasterMapNoteNr");
    const int slotColumn = iTable.findColumn(0, "KitPieceSlot");
    const int chokeColumn = iTable.findColumn(0, "ChokeNoteNr");
    for (int row = 2; row < iTable.getRowCount(); ++row)
    {
        const int slot = DrumMap::kitPieceSlotIndex(slotColumn >= 0 ? iTable.cell(row, slotColumn) : "");
        if (slot < 0)
            return 0;
        const int choke = chokeColumn >= 0 ? iTable.cellAsInt(row, chokeColumn) : 0;
        const int master = masterColumn >= 0 ? iTable.cellAsInt(row, masterColumn) : 0;
        if (!addStrokeType(master, slot, choke))
            return 0;
    }
    return 1;
}

// Entry 0 of the table cannot be reached by a note, since key map value 0 means unmapped; strokes
// that notes should play start at index 1. The result is null for whatever has no stroke, and
// callers drop the event then.
const cKWMidiFilterEdrummingandCustomMapping::cStrokeType*
cKWMidiFilterEdrummingandCustomMapping::strokeTypeOf(int iNote) const
{
    if (iNote < 0 || iNote >= 128)
        return nullptr;
    const int t = fKeyMap[static_cast<std::size_t>(iNote)];
    // 0 is "unmapped"; an entry beyond the table names no stroke type.
    if (t == 0 || t >= getStrokeTypeCount())
        return nullptr;
    return &fStrokeTypes[static_cast<std::size_t>(t)];
}

// ---- blocks and the monitor --------------------------------------------------

void cKWMidiFilterEdrummingandCustomMapping::beginBlock(int iLength)
{
    // Event times count from the block's start, so the first pedal event measures its distance
    // from 0.
    fBlockLength = iLength;
    fLastEventTime = 0;
}

void cKWMidiFilterEdrummingandCustomMapping::endBlock()
{
    // Hands over the time after the last pedal event, so that a movement can span blocks: length
    // 512 with the last pedal event at 200 adds 312. The 64-bit subtraction cannot overflow.
    fPedal.addPendingTime(static_cast<int64_t>(fBlockLength) - fLastEventTime);
    fLastEventTime = -1;
}

void cKWMidiFilterEdrummingandCustomMapping::monitor(const cMidiEvent& iEvent)
{
    sDrumMonitorItem item;
    item.fBytes[3] = iEvent.fStatus;
    item.fBytes[4] = iEvent.fData1;
    item.fBytes[5] = iEvent.fData2;
    fMonitor.Push(1, &item); // a full queue drops the item
}

// Events beyond iMax are removed as well, so a slow reader gets recent events next time instead of
// a growing backlog. With no buffer the call only empties the queue.
int cKWMidiFilterEdrummingandCustomMapping::popMonitorEvents(sDrumMonitorItem* oItems, int iMax)
{
    const int count = oItems != nullptr ? fMonitor.Pop(iMax, oItems) : 0;
    fMonitor.Pop(kMonitorCapacity, nullptr);
    return count;
}

// ---- filtering -----------------------------------------------------------------

bool cKWMidiFilterEdrummingandCustomMapping::filterEvent(cMidiEvent& ioEvent, bool& oGenerated, bool iPositionStage)
{
    // Set before the first return, so the caller can rely on it whatever the outcome.
    oGenerated = false;
    if (fNoProcessing)
        return true;
    bool passes = true;
    // Channel 16 is internal already; system messages carry no channel and
    // keep their status (a clock must not become a reset).
    if ((ioEvent.fStatus & 0x0F) != kInternalChannel && ioEvent.fStatus < 0xF0)
        passes = mapEvent(ioEvent, oGenerated);
    // Runs for dropped events too, and shows them as far as the mapping changed them.
    monitor(ioEvent);
    // Needed even when the event is dropped: mapHihatPedal may reject a pedal move after rewriting
    // it as controller 4, and this stage still has to learn the position from it.
    if (iPositionStage)
        positionStage(ioEvent);
    // Ignoring all MIDI blocks only the output; positions, pedal state and model values keep
    // following the input.
    return passes && !fIgnoreAll;
}

bool cKWMidiFilterEdrummingandCustomMapping::mapEvent(cMidiEvent& ioEvent, bool& oGenerated)
{
    const uint8_t kind = kindOf(ioEvent);
    // Moved to the internal channel before the kind is looked at, so program changes, channel
    // pressure and pitch bend pass with only their channel changed.
    ioEvent.fStatus = static_cast<uint8_t>(kind | kInternalChannel);
    switch (kind)
    {
    case 0x80:
    case 0x90:
    case 0xA0: return mapNote(ioEvent, oGenerated);
    case 0xB0: return mapController(ioEvent, oGenerated);
    default: return true;
    }
}

bool cKWMidiFilterEdrummingandCustomMapping::mapNote(cMidiEvent& ioEvent, bool& oGenerated)
{
    const cStrokeType* stroke = strokeTypeOf(ioEvent.fData1);
    // A note without a stroke type or target note is dropped, its note-off as well as its note-on.
    if (stroke == nullptr || stroke->fMasterNote >= 128)
        return false;
    ioEvent.fData1 = stroke->fMasterNote;
    const uint8_t kind = kindOf(ioEvent);
    if (kind == 0x90 && ioEvent.fData2 == 0)
    {
        // A note-on with velocity 0 means note-off in MIDI. Turning it into one here keeps the
        // shaping below from raising it to an audible velocity.
        ioEvent.fStatus = 0x80 | kInternalChannel;
        return true;
    }
    if (kind == 0x80)
        return true;
    if (kind == 0xA0)
    {
        // Aftertouch serves only as a choke grab, and only for style 1. It becomes a note-on of
        // the choke note, at least at velocity 1 so that it does not read as a note-off;
        // oGenerated asks the caller for the matching note-off.
        if (stroke->fChokeStyle != 1 || stroke->fChokeNote >= 128)
            return false;
        ioEvent.fStatus = 0x90 | kInternalChannel;
        ioEvent.fData1 = stroke->fChokeNote;
        ioEvent.fData2 = static_cast<uint8_t>(clampInt(ioEvent.fData2, 1, 127));
        oGenerated = true;
        return true;
    }
    int velocity = ioEvent.fData2;
    const bool hasSlot = stroke->fSlot < DrumMap::kKitPieceSlotCount;
    if (hasSlot)
        write(fPreVelIds[stroke->fSlot], static_cast<float>(velocity) / 127.0f);
    // Shaping runs global range, slot curve, modifier; unfilterEvent undoes the same steps in the
    // opposite order, so the two must change together.
    if (fGlobalVelLo != 0.0f || fGlobalVelHi != 1.0f)
        velocity = DrumMap::globalVelocityMap(velocity, fGlobalVelLo, fGlobalVelHi);
    if (hasSlot)
    {
        const DrumMap::sCurve& curve = fCurves[stroke->fSlot];
        // The curve works on velocity - 1. Mirrored, velocity 100 becomes 28 and enters the curve
        // as 27; the + 1 brings the result back to 1..127.
        velocity = evaluateCurve(curve, (curve.fReverse ? 128 - velocity : velocity) - 1, 126, false) + 1;
    }
    if (stroke->fVelocityModifier != 0.5f)
        velocity = DrumMap::modifierMap(velocity - 1, stroke->fVelocityModifier, 126) + 1;
    // The only limit for a stroke that has no slot and passes the other steps unchanged; it also
    // keeps a note-on from ending at 0.
    velocity = clampInt(velocity, 1, 127);
    if (hasSlot)
        write(fPostVelIds[stroke->fSlot], static_cast<float>(velocity) / 127.0f);
    ioEvent.fData2 = static_cast<uint8_t>(velocity);
    return true;
}

bool cKWMidiFilterEdrummingandCustomMapping::mapController(cMidiEvent& ioEvent, bool& oGenerated)
{
    const int controller = ioEvent.fData1;
    if (controller >= 128)
        return false;
    // While learning, the first controller to arrive is taken, whatever its number, and passes on
    // with number and value unchanged.
    if (fLearnActive)
    {
        write(fLearnKeyId, static_cast<float>(controller));
        write(fLearnActiveId, 0.0f);
        fLearnActive = false; // one controller per learn, also within a batch
        return true;
    }
    // An event at time -1 has no place in the block, so it cannot be used for pedal timing and is
    // tried as a positional controller instead.
    if ((controller == fHihatController || controller == fHihatController2) && ioEvent.fTime != -1)
        return mapHihatPedal(ioEvent, oGenerated);
    const int value = ioEvent.fData2 < 128 ? ioEvent.fData2 : 127;
    sPositional* const positionals[3] = {&fSnare, &fRide1, &fRide2};
    // The first match wins when two instruments share a controller number. The input is mirrored
    // before the range is applied, which unfilterEvent undoes range first.
    for (int k = 0; k < 3; ++k)
    {
        const sPositional& positional = *positionals[k];
        if (positional.fController == -1 || controller != positional.fController)
            continue;
        ioEvent.fData1 = static_cast<uint8_t>(16 + k);
        ioEvent.fData2 = static_cast<uint8_t>(
            DrumMap::rangeMap(positional.fReverse ? 127 - value : value, positional.fRangeLo, positional.fRangeHi));
        return true;
    }
    // Controllers nobody is assigned to do not reach the internal side.
    return false;
}

bool cKWMidiFilterEdrummingandCustomMapping::mapHihatPedal(cMidiEvent& ioEvent, bool& oGenerated)
{
    const DrumMap::sCurve& curve = fCurves[kHihatCurve];
    const int raw = ioEvent.fData2 < 128 ? ioEvent.fData2 : 127;
    const int input = curve.fReverse ? 127 - raw : raw;
    write(fHihatInId, static_cast<float>(input) / 127.0f);
    const int pedal = evaluateCurve(curve, input, 127, false);
    write(fHihatOutId, static_cast<float>(pedal) / 127.0f);
    ioEvent.fData1 = kHihatControllerOut;
    ioEvent.fData2 = static_cast<uint8_t>(pedal);
    // The time since the previous pedal event goes in before the new position is recorded, so the
    // movement is set against the time it took.
    fPedal.addPendingTime(static_cast<int64_t>(ioEvent.fTime) - fLastEventTime);
    fLastEventTime = ioEvent.fTime;
    fPedal.record(pedal);

    const double falls = static_cast<double>(fPedal.getFallSum());
    if (!fChickDone)
    {
        // A chick needs the pedal nearly closed (below 30) and enough recent downward travel. With
        // sensitivity 1, a fall sum of 40 gives x = 40 and velocity 25 x 2 / 1.01 = 49.
        const double x = (pedal < 30 ? 1.0 : 0.0) * falls * fChickSensitivity;
        if (x > 15.0)
        {
            ioEvent.fStatus = 0x90 | kInternalChannel;
            ioEvent.fData1 = kChickNote;
            ioEvent.fData2 = static_cast<uint8_t>(
                clampInt(saturatingTruncate((x - 15.0) * 2.0 / (fChickSensitivity + 0.01)), 1, 127));
            // The controller has become a note, so positionStage will not see this position; it is
            // stored here instead. The flags block a second chick and allow a splash.
            fHihatPosition = pedal;
            fChickDone = true;
            fSplashDone = false;
            oGenerated = true;
            return true;
        }
    }
    // Without a recent fall, or after a splash that is not yet re-armed, the pedal move is
    // dropped.
    if (fSplashDone || falls <= 15.0)
        return false;
    // A splash is a fall followed by a quick rise above 40. With sensitivity 1, a rise sum of 25
    // gives y = 70 and so velocity 40.
    const double y = (pedal > 40 ? 1.0 : 0.0) * static_cast<double>(fPedal.getRiseSum()) * (fSplashSensitivity * 2.8);
    if (y > 30.0)
    {
        ioEvent.fStatus = 0x90 | kInternalChannel;
        ioEvent.fData1 = kSplashNote;
        ioEvent.fData2 = static_cast<uint8_t>(clampInt(saturatingTruncate(y - 30.0), 1, 127));
        fHihatPosition = pedal;
        fChickDone = false;
        fSplashDone = true;
        oGenerated = true;
    }
    // Below the splash threshold the event passes as what it is by now, controller 4 with the
    // curved pedal value.
    return true;
}

// Works on mapped events. Controllers leave their position behind for later notes, so a position
// must arrive before the stroke it belongs to.
void cKWMidiFilterEdrummingandCustomMapping::positionStage(cMidiEvent& ioEvent)
{
    const uint8_t kind = kindOf(ioEvent);
    if (kind == 0xB0)
    {
        const int value = ioEvent.fData2 < 128 ? ioEvent.fData2 : 127;
        sPositional* positional = nullptr;
        switch (ioEvent.fData1)
        {
        case kHihatControllerOut: fHihatPosition = value; break;
        case 16: positional = &fSnare; break;
        case 17: positional = &fRide1; break;
        case 18: positional = &fRide2; break;
        default: break;
        }
        if (positional != nullptr)
        {
            positional->fPosition = value;
            write(positional->fFeedbackId, static_cast<float>(value) / 127.0f);
        }
    }
    else if (ioEvent.fStatus == (0x90 | kInternalChannel) && ioEvent.fData2 != 0)
    {
        const sPositional* positional = nullptr;
        switch (ioEvent.fData1)
        {
        case 5:
        case 6: positional = &fSnare; break;
        case 4: positional = &fRide1; break;
        case 3: positional = &fRide2; break;
        default: break;
        }
        if (positional != nullptr && positional->fVelComp != 0.5f)
        {
            // Position 64 leaves the velocity alone. With compensation 1 and position 127 the
            // scale is 1 + 63 / 127, about 1.496, so velocity 80 becomes 119; compensation 0 would
            // lower it to 40.
            const double scale =
                (static_cast<double>(positional->fVelComp) - 0.5) * 2.0 * (positional->fPosition - 64) / 127.0 + 1.0;
            ioEvent.fData2 = static_cast<uint8_t>(clampInt(saturatingTruncate(scale * ioEvent.fData2), 1, 127));
        }
    }
    if (ioEvent.fStatus == (0x90 | kInternalChannel) || ioEvent.fStatus == (0x80 | kInternalChannel))
    {
        // Each column spans 16 pedal values, and the limit keeps the table index valid.
        const int column = clampInt(fHihatPosition / 16, 0, 7);
        if (ioEvent.fData1 == 8)
            ioEvent.fData1 = kHihatNote8[column];
        else if (ioEvent.fData1 == 7)
            ioEvent.fData1 = kHihatNote7[column];
        else if (ioEvent.fData1 == 9)
            ioEvent.fData1 = kHihatNote9[column];
    }
    // The re-arm points lie beyond the trigger points (45 against 30, 25 against 40), so a pedal
    // trembling around a trigger does not repeat the stroke.
    if (fHihatPosition > 45)
        fChickDone = false;
    if (fHihatPosition < 25)
        fSplashDone = false;
}

// ---- back to the input layout ----------------------------------------------------

void cKWMidiFilterEdrummingandCustomMapping::rebuildReverseMap()
{
    // 0 marks a target note that no input note reaches. Where several input notes share a target,
    // the rising loop lets the highest win: 40 and 42 on one target come back as 42.
    fReverseMap.fill(0);
    for (int note = 0; note < 128; ++note)
    {
        const cStrokeType* stroke = strokeTypeOf(note);
        if (stroke != nullptr && stroke->fMasterNote < 128)
            fReverseMap[stroke->fMasterNote] = static_cast<uint8_t>(note);
    }
    fReverseMapValid = true;
}

bool cKWMidiFilterEdrummingandCustomMapping::unfilterEvent(cMidiEvent& ioEvent)
{
    if (fNoProcessing)
        return true;
    if (!fReverseMapValid)
        rebuildReverseMap();
    if (ioEvent.fStatus >= 0xF0)
        return true;
    uint8_t kind = kindOf(ioEvent);
    // Clears the channel nibble, so events leave on channel 1.
    ioEvent.fStatus = kind;
    if (kind == 0x90 && ioEvent.fData2 == 0)
        ioEvent.fStatus = kind = 0x80;
    if (kind == 0xB0)
    {
        const int value = ioEvent.fData2 < 128 ? ioEvent.fData2 : 127;
        int controller = -1;
        int out = 0;
        if (ioEvent.fData1 == kHihatControllerOut)
        {
            // The forward map mirrors before the curve: undo the curve first.
            const DrumMap::sCurve& curve = fCurves[kHihatCurve];
            const int input = evaluateCurve(curve, value, 127, true);
            // Two pedal controllers can feed the forward map, but the way back uses the first.
            controller = fHihatController;
            out = curve.fReverse ? 127 - input : input;
        }
        else if (ioEvent.fData1 >= 16 && ioEvent.fData1 <= 18)
        {
            const sPositional* const positionals[3] = {&fSnare, &fRide1, &fRide2};
            const sPositional& positional = *positionals[ioEvent.fData1 - 16];
            controller = positional.fController;
            out = DrumMap::rangeInverse(value, positional.fRangeLo, positional.fRangeHi);
            if (positional.fReverse)
                out = 127 - out;
        }
        // Catches controllers that have no counterpart, still at -1, and assignments outside the
        // MIDI range.
        if (controller < 0 || controller > 127)
            return false;
        ioEvent.fData1 = static_cast<uint8_t>(controller);
        ioEvent.fData2 = static_cast<uint8_t>(out);
        return true;
    }
    if (kind != 0x80 && kind != 0x90)
        return true;
    // Guards the 128-entry reverse map against an invalid data byte.
    if (ioEvent.fData1 >= 128)
        return false;
    const int note = fReverseMap[ioEvent.fData1];
    const cStrokeType* stroke = strokeTypeOf(note);
    if (note == 0 || stroke == nullptr)
        return false;
    ioEvent.fData1 = static_cast<uint8_t>(note);
    if (kind == 0x90)
    {
        int velocity = ioEvent.fData2;
        if (stroke->fVelocityModifier != 0.5f)
            velocity = DrumMap::modifierInverse(velocity - 1, stroke->fVelocityModifier, 126) + 1;
        if (stroke->fSlot < DrumMap::kKitPieceSlotCount)
        {
            // The forward map mirrors before the curve: undo the curve first.
            const DrumMap::sCurve& curve = fCurves[stroke->fSlot];
            const int unshaped = evaluateCurve(curve, velocity - 1, 126, true) + 1;
            // The mirror is its own inverse: 100 went in as 28, and 128 - 28 gives 100 again.
            velocity = curve.fReverse ? 128 - unshaped : unshaped;
        }
        if (fGlobalVelLo != 0.0f || fGlobalVelHi != 1.0f)
            velocity = DrumMap::globalVelocityInverse(velocity, fGlobalVelLo, fGlobalVelHi);
        ioEvent.fData2 = static_cast<uint8_t>(clampInt(velocity, 1, 127));
    }
    return true;
}

// Edits the list in place: direction 1 goes back to the input layout, any other value goes forward
// without the position stage.
void cKWMidiFilterEdrummingandCustomMapping::filterEvents(int iLength, std::vector<cMidiEvent>& ioEvents,
                                                          int iDirection)
{
    beginBlock(iLength);
    std::size_t i = 0;
    while (i < ioEvents.size())
    {
        // Worked on as a copy, so it stays valid when the insert below moves the vector's storage.
        cMidiEvent event = ioEvents[i];
        bool generated = false;
        const bool passes = iDirection == 1 ? unfilterEvent(event) : filterEvent(event, generated, false);
        if (!passes)
        {
            ioEvents.erase(ioEvents.begin() + static_cast<std::ptrdiff_t>(i));
            // The next event has moved into this position, so the index must not advance.
            continue;
        }
        ioEvents[i] = event;
        if (generated)
        {
            // After the last later event of the same time; it passes as it
            // comes (channel 16).
            std::size_t after = i;
            for (std::size_t j = i + 1; j < ioEvents.size(); ++j)
                if (ioEvents[j].fTime == event.fTime)
                    after = j;
            cMidiEvent off = event;
            // One sample later, so a generated note has a length; at the largest time value it
            // keeps the note's own time.
            off.fTime = DrumMap::oneSampleLater(event.fTime);
            off.fStatus = 0x80 | kInternalChannel;
            ioEvents.insert(ioEvents.begin() + static_cast<std::ptrdiff_t>(after + 1), off);
        }
        ++i;
    }
    endBlock();
}

// Creates and solely owns one filter, passing the model and key prefix on to it.
pKWMidiFilterEdrummingandCustomMapping::pKWMidiFilterEdrummingandCustomMapping(
    const std::shared_ptr<Model::iStore>& iModel, const std::string& iPrefix)
    : fFilter(std::make_unique<cKWMidiFilterEdrummingandCustomMapping>(iModel, iPrefix))
{
}

pKWMidiFilterEdrummingandCustomMapping::~pKWMidiFilterEdrummingandCustomMapping() = default;
