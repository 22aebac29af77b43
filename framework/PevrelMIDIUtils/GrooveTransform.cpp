#include "PevrelMIDIUtils/GrooveTransform.h"

#include "DrumMapping/DrumCategory.h"
#include "LogUtils/Trace.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

using PlugWrap::cMidiEvent;

const char* const kGrooveParamNames[kGrooveParamCount] = {
    "Enable",          "BaseTime",           "Velocity_Enable",     "Velocity_Min",
    "Velocity_Max",    "Velocity_Intensity", "Humanize_Vel_Enable", "Humanize_Vel",
    "Humanize_Vel_Seed", "Humanize_Pos_Enable", "Humanize_Pos",     "Humanize_Pos_Seed",
    "Quantize_Enable", "Quantize_Amount",    "Swing_Enable",        "Swing_Amount",
    "FilterByVel_Enable", "FilterByVel_Low", "FilterByVel_High",    "Accentuate_Enable",
    "Accentuate_Small", "Accentuate_Medium", "Speed",               "TimeWrap_Enable",
    "TimeWrap_Fine",   "TimeWrap",           "Bar_Count",           "Mixer_Enable",
    "Mixer_CyAmt",     "Mixer_RiAmt",        "Mixer_ToAmt",         "Mixer_HiAmt",
    "Mixer_SnAmt",     "Mixer_KiAmt",        "Mixer_CyTrans",       "Mixer_RiTrans",
    "Mixer_ToTrans",   "Mixer_HiTrans",      "Mixer_SnTrans",       "Mixer_KiTrans",
    "GridClear_Ki",    "GridClear_Sn",       "GridClear_Ri",        "GridClear_Hi",
    "GridInsert_Kick", "GridInsert_Snare",   "GridInsert_SideStick", "GridInsert_ClosedHH",
    "GridInsert_OpenHH", "GridInsert_Ride"};

tGrooveParams grooveParamDefaults()
{
    tGrooveParams params{};
    params[kGrooveBaseTime] = 16.0f;
    params[kGrooveVelocityMax] = 1.0f;
    params[kGrooveVelocityIntensity] = 0.5f;
    params[kGrooveQuantizeAmount] = 1.0f;
    params[kGrooveSwingAmount] = 0.5f;
    params[kGrooveFilterByVelHigh] = 1.0f;
    params[kGrooveAccentuateSmall] = 0.5f;
    params[kGrooveAccentuateMedium] = 0.5f;
    params[kGrooveSpeed] = 0.5f;
    params[kGrooveTimeWrapFine] = 0.5f;
    params[kGrooveTimeWrap] = 0.5f;
    for (int i = 0; i < 6; ++i)
        params[static_cast<size_t>(kGrooveMixerAmount + i)] = 0.5f;
    return params;
}

namespace {

bool isNoteOn(const cMidiEvent& iEvent)
{
    return (iEvent.fStatus & 0xF0) == 0x90;
}

bool isNoteOff(const cMidiEvent& iEvent)
{
    return (iEvent.fStatus & 0xF0) == 0x80;
}

/// What ends a note: a note-off, or a note-on of velocity 0.
bool isNoteOffLike(const cMidiEvent& iEvent)
{
    return isNoteOff(iEvent) || (isNoteOn(iEvent) && iEvent.fData2 == 0);
}

/// Truncated toward zero, saturated; NaN gives 0.
int32_t toTicks(double iValue)
{
    if (std::isnan(iValue))
        return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(iValue), -2147483648.0, 2147483647.0));
}

uint8_t toVelocity(double iValue, int iLow, int iHigh)
{
    if (std::isnan(iValue))
        return static_cast<uint8_t>(iLow);
    return static_cast<uint8_t>(std::clamp(iValue, static_cast<double>(iLow), static_cast<double>(iHigh)));
}

/// The swing amount's curve c(x).
float swingCurve(float iX)
{
    const float d = 2.0f * iX - 1.0f;
    return (std::fabs(d) * d + 1.0f) * 0.5f;
}

/// The swing shape S(f, w).
float swingShape(float iF, float iW)
{
    const float d = 2.0f * iF - 1.0f;
    const float b = std::fabs(d) >= 1.0f ? 0.0f : (std::cos(d * 3.14159265358979f) + 1.0f) * 0.5f;
    return std::clamp((iW - 0.5f) * b + iF, 0.0f, 1.0f);
}

/// The accent wave W(x, c) with its shape fixed at 0.5: a triangle rising
/// from -1 to 1 over [0, 0.5 - c), holding 1 for c, falling to -1 at 1 - c.
float accentWave(float iX, float iC)
{
    const float b = 0.5f;
    const float u = iX - iC / 2.0f;
    const float f = u - std::floor(u);
    const float g = std::clamp(std::fabs(0.5f - b) * 2.0f - 0.5f, 0.0f, 1.0f) + 0.5f;
    const float h = (1.0f - 4.0f * iC) * ((std::clamp(b, 0.25f, 0.75f) - 0.25f) * 2.0f) + iC;
    float y;
    if (f < h)
        y = std::pow(1.0f - f / h, 1.0f / (1.0f - g) - 1.0f);
    else if (f < h + iC)
        y = 0.0f;
    else if (f >= 1.0f - iC)
        y = 1.0f;
    else
    {
        const float z = (f - (1.0f - iC)) / ((1.0f - 2.0f * iC) - h) + 1.0f;
        y = std::copysign(std::pow(std::fabs(z), g / (1.0f - g)), z);
    }
    return 1.0f - 2.0f * y;
}

/// The intensity curve I(v, i).
uint8_t intensity(int iVelocity, float iAmount)
{
    const float shaped = iAmount > 0.5f ? 126.0f - 2.0f * static_cast<float>(127 - iVelocity) * (1.0f - iAmount)
                                        : 2.0f * static_cast<float>(iVelocity - 1) * iAmount;
    return toVelocity(std::floor(shaped + 0.5f) + 1.0f, 1, 127);
}

uint32_t jenkins(uint32_t iN)
{
    uint32_t n = iN;
    n = n * 4097u + 0x7ED55D16u;
    n = n ^ 0xC761C23Cu ^ (n >> 19);
    n = n * 33u + 0x165667B1u;
    n = (n + 0xD3A2646Cu) ^ (n << 9);
    n = n * 9u + 0xFD7046C5u;
    n = n ^ 0xB55A4F09u ^ (n >> 16);
    return n;
}

float unitRandom(uint32_t iN)
{
    return static_cast<float>(iN & 0x1FFFFFFFu) * 2.0f * (1.0f / 536870912.0f) - 1.0f;
}

float positionRandom(uint32_t iN)
{
    const uint32_t j1 = jenkins(iN);
    const uint32_t b = j1 + iN;
    return unitRandom(jenkins(b + 178237u)) * unitRandom(j1) * unitRandom(jenkins(b + 723463u));
}

/// The note an articulation option gives, by category; the note itself when
/// the option changes nothing.
int articulated(int iCategory, int iOption, int iNote)
{
    switch (iCategory)
    {
    case DrumMap::kDrumCategoryRide:
    {
        static const int kRide[13] = {0, 60, 62, 61, 49, 51, 50, 52, 54, 55, 56, 57, 48};
        if (iOption < 1 || iOption > 12)
            return iNote;
        if (iNote == 63)
            return iOption >= 8 && iOption <= 11 ? 48 : 63;
        return kRide[iOption];
    }
    case DrumMap::kDrumCategoryTom:
        if (iOption == 1 && iNote >= 66 && iNote <= 72 && iNote % 2 == 0)
            return iNote - 1;
        if (iOption == 2 && iNote >= 65 && iNote <= 71 && iNote % 2 == 1)
            return iNote + 1;
        return iNote;
    case DrumMap::kDrumCategoryHiHat:
    {
        if (iOption >= 1 && iOption <= 4 && iNote >= 54 && iNote <= 57)
        {
            static const int kOpen[5] = {0, 1, 2, -1, -2};
            return std::clamp(iNote + kOpen[iOption], 54, 57);
        }
        if (iOption == 5)
            return iNote == 50 ? 49 : iNote == 52 ? 51 : iNote;
        if (iOption == 6)
            return iNote == 49 ? 50 : iNote == 51 ? 52 : iNote;
        if (iOption == 7)
            return iNote >= 54 && iNote <= 57 ? 58 : 53;
        static const int kEvery[20] = {0, 0, 0, 0, 0, 0, 0, 0, 49, 51, 50, 52, 54, 55, 56, 57, 48, 60, 62, 61};
        return iOption >= 8 && iOption <= 19 ? kEvery[iOption] : iNote;
    }
    case DrumMap::kDrumCategorySnare:
    {
        static const int kSnare[7] = {0, 38, 37, 42, 43, 41, 44};
        return iOption >= 1 && iOption <= 6 ? kSnare[iOption] : iNote;
    }
    default: return iNote;
    }
}

void sortByTime(std::vector<cMidiEvent>& ioEvents)
{
    std::stable_sort(ioEvents.begin(), ioEvents.end(),
                     [](const cMidiEvent& iA, const cMidiEvent& iB) { return iA.fTime < iB.fTime; });
}

/// Grid-insert instruments in parameter order: note and velocity.
const std::pair<int, int> kGridInstruments[6] = {{36, 60}, {38, 100}, {42, 80}, {49, 40}, {54, 30}, {60, 50}};
/// Grid-clear parameters in order, by category.
const int kClearedCategory[4] = {DrumMap::kDrumCategoryKick, DrumMap::kDrumCategorySnare, DrumMap::kDrumCategoryRide,
                                 DrumMap::kDrumCategoryHiHat};

/// The values of step 1, worked out once.
struct sGrooveSettings
{
    int32_t fLength = 0;
    int32_t fLoopLength = 0;
    /// Quantize and swing grids in ticks; 0: under one tick, the step is off.
    int32_t fQuantizeGrid = 0;
    int32_t fSwingGrid = 0;
    float fSwing = 0.5f;
    float fQuantize = 0.0f;
    int fVelocityLow = 1;
    int fVelocityHigh = 127;
    float fSpeed = 1.0f;
    float fLoopShift = 0.0f;
    float fAccent = 0.0f;
    float fAccentSmall = 0.5f;
    float fAccentMedium = 0.5f;
    float fIntensity = 0.5f;
    float fHumanizeVelocity = 0.0f;
    float fHumanizePosition = 0.0f;
    bool fVelocityRange = false;
    float fVelocityMin = 0.0f;
    float fVelocityMax = 1.0f;
    bool fMixer = false;
    bool fMerge = false;
};

/// Grids of BaseTime, truncated; 0 when under one tick, for a BaseTime of 0
/// or below, or one that is not a number.
int32_t grid(float iNumerator, float iBaseTime)
{
    if (!(iBaseTime > 0.0f))
        return 0;
    const double ticks = static_cast<double>(iNumerator) / static_cast<double>(iBaseTime);
    if (!(ticks >= 1.0))
        return 0;
    return toTicks(std::min(ticks, 1e9));
}

sGrooveSettings settingsOf(float iLength, const tGrooveParams& p)
{
    const auto on = [&](int iIndex) { return p[static_cast<size_t>(iIndex)] != 0.0f; };
    const auto at = [&](int iIndex) { return p[static_cast<size_t>(iIndex)]; };
    sGrooveSettings s;
    s.fLength = toTicks(iLength);
    s.fLoopLength = s.fLength;
    s.fQuantizeGrid = grid(30720.0f, 4.0f * at(kGrooveBaseTime));
    s.fSwingGrid = grid(30720.0f, 2.0f * at(kGrooveBaseTime));
    s.fSwing = on(kGrooveSwingEnable) && s.fSwingGrid > 0 ? swingCurve(at(kGrooveSwingAmount)) : 0.5f;
    s.fQuantize = on(kGrooveQuantizeEnable) && s.fQuantizeGrid > 0 ? at(kGrooveQuantizeAmount) : 0.0f;
    if (on(kGrooveFilterByVelEnable))
    {
        s.fVelocityLow = toTicks(std::trunc(at(kGrooveFilterByVelLow) * 126.0f + 0.5f) + 1.0);
        s.fVelocityHigh = toTicks(std::trunc(at(kGrooveFilterByVelHigh) * 126.0f + 0.5f) + 1.0);
    }
    const float speed = at(kGrooveSpeed);
    s.fSpeed = speed >= 0.5f ? 2.0f * speed : speed + 0.5f;
    if (s.fSpeed != 1.0f)
        s.fLength = toTicks(static_cast<float>(s.fLength) * s.fSpeed + 0.5f);
    if (on(kGrooveTimeWrapEnable) && s.fQuantizeGrid > 0 && s.fLoopLength > 0)
        s.fLoopShift = std::floor(32.0f * at(kGrooveTimeWrap) - 15.5f) + swingCurve(at(kGrooveTimeWrapFine)) - 0.5f;
    s.fAccentSmall = at(kGrooveAccentuateSmall);
    s.fAccentMedium = at(kGrooveAccentuateMedium);
    if (on(kGrooveAccentuateEnable) && s.fSwingGrid > 0 && !(s.fAccentSmall == 0.5f && s.fAccentMedium == 0.5f))
        s.fAccent = 1.0f;
    s.fIntensity = at(kGrooveVelocityIntensity);
    if (on(kGrooveHumanizeVelEnable))
        s.fHumanizeVelocity = std::pow(at(kGrooveHumanizeVel), 4.0f);
    if (on(kGrooveHumanizePosEnable))
        s.fHumanizePosition = at(kGrooveHumanizePos) * at(kGrooveHumanizePos);
    s.fVelocityMin = at(kGrooveVelocityMin);
    s.fVelocityMax = at(kGrooveVelocityMax);
    s.fVelocityRange = on(kGrooveVelocityEnable) && !(s.fVelocityMin == 0.0f && s.fVelocityMax == 1.0f);
    if (on(kGrooveMixerEnable))
        for (int i = 0; i < 6; ++i)
            s.fMixer = s.fMixer || at(kGrooveMixerAmount + i) != 0.5f || at(kGrooveMixerTrans + i) != 0.0f;
    s.fMerge = at(kGrooveBarCount) != 0.0f || s.fSpeed != 1.0f || s.fHumanizePosition != 0.0f ||
               s.fQuantize != 0.0f || s.fLoopShift != 0.0f || s.fSwing > 0.818f || s.fSwing < 0.182f;
    return s;
}

} // namespace

// ---- Editing ---------------------------------------------------------------------

void cKWGUISequencerData::DeleteEvent(int32_t iIndex)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("cKWGUISequencerData::DeleteEvent");
    if (iIndex < 0 || static_cast<size_t>(iIndex) >= fEvents.size())
        return;
    const cMidiEvent removed = fEvents[static_cast<size_t>(iIndex)];
    fEvents.erase(fEvents.begin() + iIndex);
    if (!isNoteOn(removed) || removed.fData2 == 0)
        return;
    const uint8_t channel = removed.fStatus & 0x0F;
    for (size_t i = static_cast<size_t>(iIndex); i < fEvents.size(); ++i)
    {
        const cMidiEvent& event = fEvents[i];
        if ((event.fStatus & 0x0F) == channel && event.fData1 == removed.fData1 && isNoteOffLike(event))
        {
            fEvents.erase(fEvents.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

int32_t cKWGUISequencerData::InsertEvent(int32_t iTime, uint8_t iStatus, uint8_t iData1, uint8_t iData2)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("cKWGUISequencerData::InsertEvent");
    if (fEvents.size() >= kMaxSequencerEvents)
        return -1;
    size_t position = 0;
    while (position < fEvents.size() && fEvents[position].fTime <= iTime)
        ++position;
    fEvents.insert(fEvents.begin() + static_cast<std::ptrdiff_t>(position), cMidiEvent{iTime, iStatus, iData1, iData2});
    return static_cast<int32_t>(position);
}

void cKWGUISequencerData::DeleteDoubles()
{
    cTraceScope scope(isTraceEnabled());
    scope.open("cKWGUISequencerData::DeleteDoubles");
    // One pass that compacts in place and gives what merging one repeat at a
    // time, first to last, gave. Within a run of equal times the first note-on
    // (velocity above 0) or controller of a status and data1 keeps the largest
    // data2 of the repeats after it, which go; each note-on that goes takes the
    // first note-off of its channel and note after it along. Such a note-off
    // went while its repeat's first was merged, so for a list out of time
    // order it joins the runs on both sides of it for that first and the ones
    // after it, never for firsts before it.
    struct sPendingOff
    {
        uint32_t fFirst;  // input index of the first whose repeat takes it
        uint32_t fNext;   // next pending note-off of the channel and note
    };
    struct sFirst
    {
        uint32_t fRun;
        uint32_t fInput;  // its index in the list as it came
        uint32_t fKept;   // its index in the list being compacted
    };
    constexpr uint32_t kNone = UINT32_MAX;
    constexpr size_t kNotes = 16 * 256;
    // By status and data1; runs are told apart by number, so nothing is cleared.
    std::unordered_map<uint32_t, sFirst> firsts;
    std::vector<uint32_t> pendingHead(kNotes, kNone);
    std::vector<uint32_t> pendingTail(kNotes, kNone);
    std::vector<sPendingOff> pending;
    uint32_t run = 0;
    uint32_t runFloor = 0;  // firsts before this input index no longer merge
    int32_t runTime = 0;
    size_t kept = 0;
    for (size_t i = 0; i < fEvents.size(); ++i)
    {
        const cMidiEvent event = fEvents[i];
        const size_t note = size_t(event.fStatus & 0x0F) * 256 + event.fData1;
        const bool noteOn = isNoteOn(event) && event.fData2 > 0;
        const bool noteOff = isNoteOffLike(event);
        if (noteOff && pendingHead[note] != kNone)
        {
            const sPendingOff taken = pending[pendingHead[note]];
            pendingHead[note] = taken.fNext;
            if (i == 0 || event.fTime != runTime)
                runFloor = std::max(runFloor, taken.fFirst);
            continue;
        }
        if (i == 0 || event.fTime != runTime)
        {
            ++run;
            runFloor = 0;
            runTime = event.fTime;
        }
        const uint32_t key = uint32_t(event.fStatus) * 256 + event.fData1;
        const auto found = firsts.find(key);
        if (found != firsts.end() && found->second.fRun == run && found->second.fInput >= runFloor)
        {
            cMidiEvent& keeper = fEvents[found->second.fKept];
            keeper.fData2 = std::max(keeper.fData2, event.fData2);
            if (noteOn)
            {
                const auto index = static_cast<uint32_t>(pending.size());
                pending.push_back({found->second.fInput, kNone});
                if (pendingHead[note] == kNone)
                    pendingHead[note] = index;
                else
                    pending[pendingTail[note]].fNext = index;
                pendingTail[note] = index;
            }
            continue;
        }
        if (noteOn || (event.fStatus & 0xF0) == 0xB0)
            firsts[key] = {run, static_cast<uint32_t>(i), static_cast<uint32_t>(kept)};
        fEvents[kept++] = event;
    }
    fEvents.resize(kept);
}

// ---- The transform ------------------------------------------------------------------

namespace {

/// A channel and a note as one index: the note-off a removed note-on takes
/// along is looked up by it.
size_t noteKey(const cMidiEvent& iEvent)
{
    return size_t(iEvent.fStatus & 0x0F) * 128 + (iEvent.fData1 & 0x7F);
}
constexpr size_t kNoteKeys = 16 * 128;

/// The list the main loop walks, as it stands while the loop runs: the events
/// stepped so far (behind the loop, their times changed), the one being
/// stepped, and those still ahead. Removing the stepped event (with the
/// note-off a note-on takes along) and inserting the kick's copy give what
/// DeleteEvent and InsertEvent on one vector gave, but cost a logarithm of
/// the list instead of a move of everything after the place:
/// - Only the stepped event changes its time, so what lies ahead stays in
///   the time order the loop found it in, and a copy landing ahead goes after
///   every event there of its time or earlier: the events ahead are the
///   loop's input merged with the copies ahead by (time, insertion).
/// - A copy lands behind the loop when an event there is later than it,
///   before the first such event; every event before it is then no later
///   than it. So the copies behind the loop stand in (time, insertion) order,
///   each in the gap before one stepped event: the first stepped event later
///   than it, found by the running maximum of their times. (A copy behind
///   the loop later than it stands in that gap or after it: the first copy
///   of each gap went before a stepped event later than itself.)
/// The event limit (kMaxSequencerEvents) counts the whole list, as
/// InsertEvent does.
class cLoopList
{
public:
    /// iAhead in time order.
    explicit cLoopList(std::vector<cMidiEvent> iAhead);
    /// The next event ahead, now the stepped one; false when none is left.
    bool next(cMidiEvent& oEvent);
    /// The stepped event stays, behind the loop.
    void keep(const cMidiEvent& iEvent);
    /// The stepped event goes; a note-on of velocity above 0 takes along the
    /// first event ahead of its channel and note that is a note-off or a
    /// note-on of velocity 0.
    void remove(const cMidiEvent& iEvent);
    /// Inserts a copy made of the stepped event, at its time: before the
    /// first event of the list later than it. False when the list is full.
    bool insert(const cMidiEvent& iCopy);
    /// The list once every event was stepped.
    std::vector<cMidiEvent> result() const;

private:
    using tPlace = std::pair<int32_t, uint32_t>; // time, copy number
    static constexpr size_t kAhead = SIZE_MAX;

    struct sCopy
    {
        cMidiEvent fEvent;
        /// The stepped event it stands before, or kAhead.
        size_t fGap;
    };

    size_t fSize;
    std::vector<cMidiEvent> fInput;
    std::vector<char> fRemoved;
    size_t fCursor = 0;
    /// Input indexes of the note-off-like events, grouped by note key.
    std::vector<uint32_t> fOffs;
    std::vector<uint32_t> fOffsStart;
    std::vector<uint32_t> fOffsAt;
    std::vector<sCopy> fCopies;
    std::set<tPlace> fCopiesAhead;
    std::map<size_t, std::set<tPlace>> fCopiedOffsAhead;
    std::set<tPlace> fCopiesBehind;
    std::vector<cMidiEvent> fStepped;
    std::vector<int32_t> fSteppedLatest;
};

cLoopList::cLoopList(std::vector<cMidiEvent> iAhead)
    : fSize(iAhead.size()), fInput(std::move(iAhead)), fRemoved(fInput.size(), 0), fOffsStart(kNoteKeys + 1, 0)
{
    for (const cMidiEvent& event : fInput)
        if (isNoteOffLike(event))
            ++fOffsStart[noteKey(event) + 1];
    for (size_t key = 0; key < kNoteKeys; ++key)
        fOffsStart[key + 1] += fOffsStart[key];
    fOffsAt.assign(fOffsStart.begin(), fOffsStart.end() - 1);
    fOffs.resize(fOffsStart.back());
    std::vector<uint32_t> filled = fOffsAt;
    for (size_t i = 0; i < fInput.size(); ++i)
        if (isNoteOffLike(fInput[i]))
            fOffs[filled[noteKey(fInput[i])]++] = static_cast<uint32_t>(i);
    fStepped.reserve(fInput.size());
    fSteppedLatest.reserve(fInput.size());
}

bool cLoopList::next(cMidiEvent& oEvent)
{
    while (fCursor < fInput.size() && fRemoved[fCursor] != 0)
        ++fCursor;
    // At equal times the input comes first: a copy went after its time.
    if (fCursor < fInput.size() && (fCopiesAhead.empty() || fInput[fCursor].fTime <= fCopiesAhead.begin()->first))
    {
        oEvent = fInput[fCursor++];
        return true;
    }
    if (fCopiesAhead.empty())
        return false;
    const tPlace place = *fCopiesAhead.begin();
    fCopiesAhead.erase(fCopiesAhead.begin());
    oEvent = fCopies[place.second].fEvent;
    if (isNoteOffLike(oEvent))
        fCopiedOffsAhead[noteKey(oEvent)].erase(place);
    return true;
}

void cLoopList::keep(const cMidiEvent& iEvent)
{
    fSteppedLatest.push_back(fStepped.empty() ? iEvent.fTime : std::max(fSteppedLatest.back(), iEvent.fTime));
    fStepped.push_back(iEvent);
}

void cLoopList::remove(const cMidiEvent& iEvent)
{
    --fSize;
    if (!isNoteOn(iEvent) || iEvent.fData2 == 0)
        return;
    const size_t key = noteKey(iEvent);
    // Input before the cursor was stepped or removed: the place only moves on.
    uint32_t& at = fOffsAt[key];
    while (at < fOffsStart[key + 1] && (fOffs[at] < fCursor || fRemoved[fOffs[at]] != 0))
        ++at;
    const bool inInput = at < fOffsStart[key + 1];
    const auto copied = fCopiedOffsAhead.find(key);
    const bool inCopies = copied != fCopiedOffsAhead.end() && !copied->second.empty();
    if (inInput && (!inCopies || fInput[fOffs[at]].fTime <= copied->second.begin()->first))
    {
        fRemoved[fOffs[at]] = 1;
        --fSize;
    }
    else if (inCopies)
    {
        fCopiesAhead.erase(*copied->second.begin());
        copied->second.erase(copied->second.begin());
        --fSize;
    }
}

bool cLoopList::insert(const cMidiEvent& iCopy)
{
    if (fSize >= kMaxSequencerEvents)
        return false;
    ++fSize;
    const tPlace place{iCopy.fTime, static_cast<uint32_t>(fCopies.size())};
    const auto gap = static_cast<size_t>(
        std::upper_bound(fSteppedLatest.begin(), fSteppedLatest.end(), iCopy.fTime) - fSteppedLatest.begin());
    const cMidiEvent copy{iCopy.fTime, iCopy.fStatus, iCopy.fData1, iCopy.fData2};
    if (gap < fStepped.size())
    {
        fCopies.push_back({copy, gap});
        fCopiesBehind.insert(place);
        return true;
    }
    fCopies.push_back({copy, kAhead});
    fCopiesAhead.insert(place);
    if (isNoteOffLike(copy))
        fCopiedOffsAhead[noteKey(copy)].insert(place);
    return true;
}

std::vector<cMidiEvent> cLoopList::result() const
{
    std::vector<cMidiEvent> events;
    events.reserve(fStepped.size() + fCopiesBehind.size());
    auto copy = fCopiesBehind.begin();
    for (size_t i = 0; i <= fStepped.size(); ++i)
    {
        for (; copy != fCopiesBehind.end() && fCopies[copy->second].fGap <= i; ++copy)
            events.push_back(fCopies[copy->second].fEvent);
        if (i < fStepped.size())
            events.push_back(fStepped[i]);
    }
    return events;
}

class cGroovePass
{
public:
    cGroovePass(cKWGUISequencerData& ioData, const tGrooveParams& iParams, const sGrooveSettings& iSettings)
        : fData(ioData), fEvents(ioData.fEvents), fParams(iParams), fS(iSettings)
    {
    }

    void clearGrid();
    void insertGrid();
    void mainLoop();
    void fitBars(int32_t iNumerator, int32_t iDenominator);
    void humanizeVelocities();
    void humanizePositions();

    int32_t length() const { return fS.fLength; }

private:
    float param(int iIndex) const { return fParams[static_cast<size_t>(iIndex)]; }
    /// One event of the main loop; false when it was removed.
    bool step(cLoopList& ioList, cMidiEvent& ioEvent);
    /// The mixer's step; false when the event was removed.
    bool mix(cLoopList& ioList, cMidiEvent& ioEvent);
    void copyForward(const std::vector<cMidiEvent>& iOriginal, int64_t iOffset, int64_t iBelow);

    cKWGUISequencerData& fData;
    std::vector<cMidiEvent>& fEvents;
    const tGrooveParams& fParams;
    sGrooveSettings fS;
};

void cGroovePass::clearGrid()
{
    // A cleared note-on's note-off is of its note, so cleared too: removing
    // the events one by one, each note-on with its note-off, left the same.
    std::erase_if(fEvents, [&](const cMidiEvent& iEvent) {
        if (!isNoteOn(iEvent) && !isNoteOff(iEvent))
            return false;
        for (int k = 0; k < 4; ++k)
            if (param(kGrooveGridClear + k) != 0.0f && drumCategoryOfNote(iEvent.fData1) == kClearedCategory[k])
                return true;
        return false;
    });
}

void cGroovePass::insertGrid()
{
    int32_t masks[6];
    bool any = false;
    for (int k = 0; k < 6; ++k)
    {
        masks[k] = toTicks(param(kGrooveGridInsert + k));
        any = any || masks[k] != 0;
    }
    if (!any)
        return;
    // The list is in time order here: appending every grid event and sorting
    // stably puts each after the events of its time, as one insertion each
    // would, without moving the list once per event.
    int64_t previous = std::numeric_limits<int64_t>::min();
    for (int64_t t = 0, n = 0; previous < fS.fLength && fEvents.size() < kMaxSequencerEvents; t += 480, ++n)
    {
        for (int k = 0; k < 6 && fEvents.size() + 2 <= kMaxSequencerEvents; ++k)
            if ((masks[k] >> (n % 16)) & 1)
            {
                const auto note = static_cast<uint8_t>(kGridInstruments[k].first);
                const auto velocity = static_cast<uint8_t>(kGridInstruments[k].second);
                fEvents.push_back({toTicks(static_cast<double>(t)), 0x9F, note, velocity});
                fEvents.push_back({toTicks(static_cast<double>(t + 476)), 0x8F, note, velocity});
            }
        previous = t;
    }
    sortByTime(fEvents);
}

bool cGroovePass::mix(cLoopList& ioList, cMidiEvent& ioEvent)
{
    const int category = drumCategoryOfNote(ioEvent.fData1);
    const int option = toTicks(param(kGrooveMixerTrans + category));
    if (category == DrumMap::kDrumCategoryKick && (option == 1 || option == 2))
        // A copy behind the loop (earlier events moved later) is never met.
        ioList.insert({ioEvent.fTime, ioEvent.fStatus, static_cast<uint8_t>(option == 1 ? 65 : 47), ioEvent.fData2});
    else
        ioEvent.fData1 = static_cast<uint8_t>(articulated(category, option, ioEvent.fData1));
    const float amount = param(kGrooveMixerAmount + category);
    if (amount == 0.0f)
    {
        ioList.remove(ioEvent);
        return false;
    }
    ioEvent.fData2 = intensity(ioEvent.fData2, amount);
    return true;
}

bool cGroovePass::step(cLoopList& ioList, cMidiEvent& ioEvent)
{
    const bool noteOn = isNoteOn(ioEvent);
    float time = static_cast<float>(ioEvent.fTime);
    if (fS.fQuantize != 0.0f)
    {
        const float q = static_cast<float>(fS.fQuantizeGrid);
        const float n = std::trunc(time / q + 0.5f);
        const int32_t moved = toTicks(time + std::trunc((n * q - time) * fS.fQuantize));
        const bool wasMoved = moved != ioEvent.fTime;
        ioEvent.fTime = moved;
        if (wasMoved && isNoteOff(ioEvent))
            ioEvent.fTime = std::max(moved, std::numeric_limits<int32_t>::min() + 1) - 1;
        time = static_cast<float>(ioEvent.fTime);
    }
    if (fS.fSwing != 0.5f)
    {
        const float s = static_cast<float>(fS.fSwingGrid);
        const float f = static_cast<float>(ioEvent.fTime % fS.fSwingGrid) * (1.0f / s);
        ioEvent.fTime = toTicks((swingShape(f, fS.fSwing) + std::trunc(time * (1.0f / s))) * s);
        time = static_cast<float>(ioEvent.fTime);
    }
    if (noteOn)
    {
        const int velocity = ioEvent.fData2;
        const bool outside = fS.fVelocityLow <= fS.fVelocityHigh
                                 ? velocity < fS.fVelocityLow || velocity > fS.fVelocityHigh
                                 : velocity > fS.fVelocityHigh && velocity < fS.fVelocityLow;
        if (outside)
        {
            ioList.remove(ioEvent);
            return false;
        }
        if (fS.fVelocityRange)
        {
            const float n = std::floor((static_cast<float>(velocity) - 64.0f) * (fS.fVelocityMax - fS.fVelocityMin) +
                                       (fS.fVelocityMax + fS.fVelocityMin) * 63.0f + 0.5f);
            ioEvent.fData2 = toVelocity(static_cast<double>(n) + 1.0, 1, 127);
        }
        if (fS.fAccent != 0.0f)
        {
            const float x = time / static_cast<float>(fS.fSwingGrid);
            float wave = 0.0f;
            if (fS.fAccentSmall != 0.5f)
                wave += accentWave(x, 0.1f) * (fS.fAccentSmall - 0.5f) * 2.0f;
            if (fS.fAccentMedium != 0.5f)
                wave += accentWave(x / 2.0f, 0.05f) * (fS.fAccentMedium - 0.5f) * 2.0f;
            ioEvent.fData2 = toVelocity(std::trunc(-wave * 64.0f * fS.fAccent + static_cast<float>(ioEvent.fData2) + 0.5f), 1, 127);
        }
        if (fS.fIntensity != 0.5f)
            ioEvent.fData2 = intensity(ioEvent.fData2, fS.fIntensity);
    }
    if (fS.fMixer && (noteOn || isNoteOff(ioEvent)) && !mix(ioList, ioEvent))
        return false;
    if (fS.fLoopShift != 0.0f)
    {
        const float l0 = static_cast<float>(fS.fLoopLength);
        const float x = (static_cast<float>(fS.fQuantizeGrid) * fS.fLoopShift + static_cast<float>(ioEvent.fTime)) / l0;
        ioEvent.fTime = toTicks((x - std::floor(x)) * l0);
    }
    if (fS.fSpeed != 1.0f)
        ioEvent.fTime = toTicks(static_cast<float>(ioEvent.fTime) * fS.fSpeed + 0.5f);
    ioEvent.fTime = std::min(ioEvent.fTime, fS.fLength);
    return true;
}

void cGroovePass::mainLoop()
{
    // Grid insert left the list in time order, as FilterAndUpdate took it.
    cLoopList list(std::move(fEvents));
    cMidiEvent event;
    while (list.next(event))
        if (step(list, event))
            list.keep(event);
    fEvents = list.result();
}

void cGroovePass::copyForward(const std::vector<cMidiEvent>& iOriginal, int64_t iOffset, int64_t iBelow)
{
    for (const cMidiEvent& event : iOriginal)
    {
        const int64_t time = event.fTime + iOffset;
        if (time < iBelow && fEvents.size() < kMaxSequencerEvents)
            fEvents.push_back({static_cast<int32_t>(time), event.fStatus, event.fData1, event.fData2});
    }
}

void cGroovePass::fitBars(int32_t iNumerator, int32_t iDenominator)
{
    // Bar_Count is a share of 32 bars: at most 32.
    const float barCount = std::clamp(param(kGrooveBarCount), 0.0f, 1.0f);
    if (barCount == 0.0f || fS.fLength <= 30 || iDenominator == 0)
        return;
    const double barTicks = std::trunc(static_cast<double>(iNumerator) * 4.0 / iDenominator * 1920.0);
    if (!(barTicks >= 1.0) || barTicks > 1e9)
        return; // a bar under one tick (or beyond any loop) has no count
    const int64_t bar = static_cast<int64_t>(barTicks);
    const double bars = static_cast<double>(barCount) * 32.0;
    // Copies go behind the events and find their place in time order, as
    // one insertion each would put them.
    sortByTime(fEvents);
    int64_t length = fS.fLength;
    int64_t end = length / bar * bar;
    if (end == 0)
    {
        const std::vector<cMidiEvent> original = fEvents;
        for (int64_t m = 1; m <= bar / length && fEvents.size() < kMaxSequencerEvents; ++m)
            copyForward(original, m * length, bar);
        end = bar;
        length = bar;
    }
    else if (static_cast<double>(end) > static_cast<double>(bar) * bars)
    {
        end = static_cast<int64_t>(std::trunc(bars)) * bar;
        fEvents.erase(std::remove_if(fEvents.begin(), fEvents.end(), [&](const auto& e) { return e.fTime >= end; }),
                      fEvents.end());
    }
    sortByTime(fEvents);
    const int64_t repeats = static_cast<int64_t>(std::trunc(static_cast<double>(end / bar) * bars));
    const int64_t newLength = std::min<int64_t>(static_cast<int64_t>(std::trunc(static_cast<double>(bar) * bars)),
                                                std::numeric_limits<int32_t>::max());
    const std::vector<cMidiEvent> original = fEvents;
    for (int64_t m = 1; m < repeats && fEvents.size() < kMaxSequencerEvents; ++m)
        copyForward(original, m * end, newLength);
    sortByTime(fEvents);
    fS.fLength = static_cast<int32_t>(newLength);

    std::map<std::pair<int, int>, int> open;
    for (const cMidiEvent& event : fEvents)
        if (isNoteOn(event))
            ++open[{event.fStatus & 0x0F, event.fData1}];
        else if (isNoteOff(event))
            --open[{event.fStatus & 0x0F, event.fData1}];
    for (const auto& [key, count] : open)
        if (count > 0)
            fData.InsertEvent(fS.fLength, static_cast<uint8_t>(0x80 | key.first), static_cast<uint8_t>(key.second), 64);

    for (int64_t i = static_cast<int64_t>(fEvents.size()) - 1; i >= 0; --i)
    {
        if (static_cast<size_t>(i) >= fEvents.size())
            continue;
        const int64_t distance = static_cast<int64_t>(fS.fLength) - fEvents[static_cast<size_t>(i)].fTime;
        if (distance > 160)
            break;
        const cMidiEvent& event = fEvents[static_cast<size_t>(i)];
        if (!isNoteOn(event))
            continue;
        bool atStart = false;
        for (size_t j = 0; j < fEvents.size() && fEvents[j].fTime <= 160 - distance && !atStart; ++j)
            atStart = static_cast<int64_t>(j) != i && isNoteOn(fEvents[j]) && fEvents[j].fData1 == event.fData1;
        if (atStart)
            fData.DeleteEvent(static_cast<int32_t>(i));
    }
}

void cGroovePass::humanizeVelocities()
{
    if (fS.fHumanizeVelocity == 0.0f)
        return;
    const uint32_t seed = static_cast<uint32_t>(toTicks(param(kGrooveHumanizeVelSeed)));
    for (cMidiEvent& event : fEvents)
    {
        if (!isNoteOn(event))
            continue;
        const float r = unitRandom(jenkins(static_cast<uint32_t>(event.fTime) + seed));
        const int32_t d = toTicks(r * 126.0f * fS.fHumanizeVelocity);
        if (d != 0)
            event.fData2 = toVelocity(static_cast<double>(event.fData2) + d, 1, 127);
    }
}

void cGroovePass::humanizePositions()
{
    if (fS.fHumanizePosition == 0.0f)
        return;
    const uint32_t seed = static_cast<uint32_t>(toTicks(param(kGrooveHumanizePosSeed)));
    const auto moved = [&](int32_t iTime, int32_t iBy) {
        const int64_t time = static_cast<int64_t>(iTime) + iBy;
        if (time < 0)
            return int32_t{0};
        if (time >= fS.fLength)
            return static_cast<int32_t>(std::max<int64_t>(int64_t{fS.fLength} - 1, 0));
        return static_cast<int32_t>(time);
    };
    for (size_t i = 0; i < fEvents.size(); ++i)
    {
        cMidiEvent& event = fEvents[i];
        if (!isNoteOn(event))
            continue;
        const float r = positionRandom(static_cast<uint32_t>(event.fTime) + seed);
        const int32_t d = toTicks(r * 480.0f * fS.fHumanizePosition);
        if (d == 0)
            continue;
        event.fTime = moved(event.fTime, d);
        for (size_t j = i + 1; j < fEvents.size(); ++j)
            if (isNoteOff(fEvents[j]) && (fEvents[j].fStatus & 0x0F) == (event.fStatus & 0x0F) &&
                fEvents[j].fData1 == event.fData1)
            {
                fEvents[j].fTime = moved(fEvents[j].fTime, d);
                break;
            }
    }
}

} // namespace

void cKWGUISequencerData::FilterAndUpdate(float& ioLength, std::vector<cMidiEvent>& ioEvents,
                                          const tGrooveParams& iParams, int32_t iNumerator, int32_t iDenominator)
{
    cTraceScope scope(isTraceEnabled());
    scope.open("cKWGUISequencerData::ResizeEvents");
    if (ioEvents.empty() || iParams[kGrooveEnable] == 0.0f)
        return;
    fEvents = ioEvents;
    // Velocities and notes are 7-bit throughout; an event from a script or a
    // row whose data bytes are not is no MIDI message and does not pass.
    PlugWrap::dropEventsWithoutMidiData(fEvents);
    if (fEvents.size() > kMaxSequencerEvents)
        fEvents.resize(kMaxSequencerEvents);
    // Players hold their events in time order; a list out of order is taken
    // in order, so every insertion finds its place.
    sortByTime(fEvents);
    const sGrooveSettings settings = settingsOf(ioLength, iParams);
    cGroovePass pass(*this, iParams, settings);

    for (cMidiEvent& event : fEvents)
        if (isNoteOn(event) && event.fData2 == 0)
        {
            event.fStatus = static_cast<uint8_t>(0x80 | (event.fStatus & 0x0F));
            event.fData2 = 64;
        }
    pass.clearGrid();
    pass.insertGrid();
    pass.mainLoop();
    if (settings.fMerge)
        DeleteDoubles();
    pass.fitBars(iNumerator, iDenominator);
    pass.humanizeVelocities();
    pass.humanizePositions();
    // Every step keeps equal times in list order; the result is in time order.
    sortByTime(fEvents);
    fLength = pass.length();
    ioEvents = fEvents;
    ioLength = static_cast<float>(fLength);
}

void FilterAndUpdate(float& ioLength, std::vector<cMidiEvent>& ioEvents, const tGrooveParams& iParams,
                     int32_t iNumerator, int32_t iDenominator)
{
    cKWGUISequencerData data;
    data.FilterAndUpdate(ioLength, ioEvents, iParams, iNumerator, iDenominator);
}
