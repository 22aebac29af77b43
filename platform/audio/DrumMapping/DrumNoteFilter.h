#pragma once
// The drum note-mapping filter: turns an electronic kit's (or any custom
// layout's) MIDI into the internal drum notes the kit-piece sampler plays, on
// channel 16, and back. Per input note a key map picks a stroke type (its
// master note, kit-piece slot, choke note and velocity modifier); per slot a
// control-point curve shapes the velocity; the hi-hat pedal controller goes
// through its own curve and its movement over the last 130 ms makes chick and
// splash notes; positional controllers (snare, two rides) give positions that
// scale velocities and pick the hi-hat articulation; polyphonic aftertouch
// chokes. Every setting is an indexed parameter (getMapParamName gives its
// model name) so an owner can bind them all to model keys.
//
// Threads: one owner serialises every call (the filter-map block calls from
// the audio thread; the editor's scripts and the beat database build make
// filters of their own on the message thread). Only the monitor queue is
// shared: popMonitorEvents may drain it from another thread while events are
// filtered. The filter writes its read-outs (prefix + "MAP_KPS01_PreVel" ...)
// into the model with plain float sets.
//
// The audio path (beginBlock, filterEvent, endBlock) never allocates, locks or
// throws: the pedal history and the monitor queue are allocated here.
// filterEvents and unfilterEvent's callers are offline. Untrusted input stays
// inside the tables: data bytes above 127 are unmapped, key-map values that
// name no stroke type are unmapped, parameters outside the index range are
// ignored, and model values of any size (NaN included) saturate.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DrumMapping/DrumCurves.h"
#include "DrumMapping/KitPieceSlots.h"
#include "DrumMapping/PedalHistory.h"
#include "Model/LockFreeFifo.h"
#include "Model/MidiEvent.h"

class cTextTable;

namespace Model {
class iStore;
}

/// Indexed parameters an owner binds to its own storage.
class iKWSlimSlaveParamInterface
{
public:
    virtual ~iKWSlimSlaveParamInterface() = default;
    virtual int getNumMapParams() = 0;
    /// Writes the name of parameter iIndex (NUL-terminated, cut to
    /// iBufferSize) and returns true; writes nothing and returns false for an
    /// index outside 0..373 or an empty buffer.
    virtual bool getMapParamName(int iIndex, char* oBuffer, std::size_t iBufferSize) = 0;
    /// Ignored for an index outside 0..getNumMapParams() - 1.
    virtual void setMapParam(int iIndex, float iValue) = 0;
};

/// A MIDI event filter working in blocks of samples.
class iKWMidiFilter : public iKWSlimSlaveParamInterface
{
public:
    /// Starts a block of iLength samples; event times are offsets in it.
    virtual void beginBlock(int iLength) = 0;
    virtual void endBlock() = 0;
    /// Filters one event in place; true when it passes. oGenerated tells that
    /// the event became a note the filter made (chick, splash, choke), which
    /// wants a note-off of its own.
    virtual bool filterEvent(PlugWrap::cMidiEvent& ioEvent, bool& oGenerated, bool iPositionStage) = 0;
    /// Internal notes back to the input layout, in place; true when it passes.
    virtual bool unfilterEvent(PlugWrap::cMidiEvent& ioEvent) = 0;
    /// The whole-list form: dropped events removed, generated notes followed
    /// by their note-off. iDirection 0 filters (no position stage), 1 unfilters.
    virtual void filterEvents(int iLength, std::vector<PlugWrap::cMidiEvent>& ioEvents, int iDirection) = 0;
};

/// One monitored event: bytes 3, 4 and 5 hold status, data 1 and data 2.
struct sDrumMonitorItem
{
    uint8_t fBytes[8] = {};
};
static_assert(sizeof(sDrumMonitorItem) == 8, "monitor items are 8 bytes");

class iKWMidiFilterEdrummingandCustomMapping : public iKWMidiFilter
{
public:
    /// Appends a stroke type (velocity modifier 0.5, choke style 0). Returns
    /// false, adding nothing, once kMaxStrokeTypes exist. Notes outside 0..127
    /// mean none; a slot outside 0..17 shapes nothing and reports nothing.
    virtual bool addStrokeType(int iMasterNote, int iSlot, int iChokeNote) = 0;
    /// Copies up to iMax monitor items, then discards the rest; returns the count.
    virtual int popMonitorEvents(sDrumMonitorItem* oItems, int iMax) = 0;
    /// Adds a stroke type per row from the third on (columns "MasterMapNoteNr",
    /// "KitPieceSlot", "ChokeNoteNr" named in the first row). Returns 1 when
    /// every row was taken, 0 at the first row whose slot name is unknown (or
    /// that finds the stroke-type table full); earlier rows stay.
    virtual int configureFromTable(const cTextTable& iTable) = 0;
};

class cKWMidiFilterEdrummingandCustomMapping : public iKWMidiFilterEdrummingandCustomMapping
{
public:
    static constexpr int kMaxStrokeTypes = 128;
    static constexpr int kFixedParamCount = 246;
    static constexpr int kLastNamedParam = kFixedParamCount + kMaxStrokeTypes - 1; // 373
    static constexpr int kHihatCurve = DrumMap::kKitPieceSlotCount;
    static constexpr int kMonitorCapacity = 128;

    enum eParam
    {
        kParamKeyMap = 0,          ///< 0..127
        kParamSlotTransform = 128, ///< 128..199
        kParamHihatReverse = 200,
        kParamHihatController = 201,
        kParamHihatController2 = 202,
        kParamChickSensitivity = 203,
        kParamSplashSensitivity = 204,
        kParamHihatTransform = 205, ///< 205..214
        kParamLearnActive = 215,
        kParamLearnKey = 216,
        kParamPosSnare = 217, ///< reverse, controller, range low, range high, velocity compensation
        kParamPosRide1 = 222,
        kParamPosRide2 = 227,
        kParamChokeCym = 232, ///< 232..237
        kParamChokeRide1 = 238,
        kParamChokeRide2 = 239,
        kParamGlobalVelLo = 240,
        kParamGlobalVelHi = 241,
        kParamNoProcessing = 242,
        kParamIgnoreAll = 243,
        kParamSampleRate = 244,
        kParamBpm = 245,
        kParamVelModifier = 246 ///< 246 + stroke type
    };

    /// Finds or creates the read-out keys under the prefix (a null model: no
    /// read-outs).
    cKWMidiFilterEdrummingandCustomMapping(const std::shared_ptr<Model::iStore>& iModel, const std::string& iPrefix);
    ~cKWMidiFilterEdrummingandCustomMapping() override;

    int getNumMapParams() override;
    bool getMapParamName(int iIndex, char* oBuffer, std::size_t iBufferSize) override;
    void setMapParam(int iIndex, float iValue) override;
    void beginBlock(int iLength) override;
    void endBlock() override;
    bool filterEvent(PlugWrap::cMidiEvent& ioEvent, bool& oGenerated, bool iPositionStage) override;
    bool unfilterEvent(PlugWrap::cMidiEvent& ioEvent) override;
    void filterEvents(int iLength, std::vector<PlugWrap::cMidiEvent>& ioEvents, int iDirection) override;
    bool addStrokeType(int iMasterNote, int iSlot, int iChokeNote) override;
    int popMonitorEvents(sDrumMonitorItem* oItems, int iMax) override;
    int configureFromTable(const cTextTable& iTable) override;

    /// The value that gives a parameter its construction setting (the
    /// value owners create missing keys with): controllers 4, 1, 16, 17, 18,
    /// velocity compensations and modifiers 0.5, global high 1, tempo 120,
    /// everything else 0 (chick detection off). 0 outside the index range.
    float getMapParamInitialValue(int iIndex);
    /// Mirrors a curve's input (slot curves 0..17, the hi-hat curve 18); no
    /// parameter sets the slot curves' flags, an owner may.
    void setCurveReverse(int iCurve, bool iReverse);

    // Read access for owners and tests.
    int getStrokeTypeCount() const { return static_cast<int>(fStrokeTypes.size()); }
    int getKeyMapEntry(int iNote) const { return fKeyMap[static_cast<std::size_t>(iNote & 0x7F)]; }
    int getMasterNote(int iStrokeType) const { return fStrokeTypes[static_cast<std::size_t>(iStrokeType)].fMasterNote; }
    int getChokeStyle(int iStrokeType) const { return fStrokeTypes[static_cast<std::size_t>(iStrokeType)].fChokeStyle; }
    int getSampleRate() const { return fSampleRate; }
    float getTempo() const { return fTempo; }
    int getHihatPosition() const { return fHihatPosition; }
    bool isLearnActive() const { return fLearnActive; }
    const DrumMap::cPedalHistory& getPedalHistory() const { return fPedal; }

private:
    /// One stroke type (8 bytes, as the product lays it out).
    struct cStrokeType
    {
        float fVelocityModifier = 0.5f;
        uint8_t fMasterNote = 128;
        uint8_t fSlot = 0;
        uint8_t fChokeNote = 128;
        uint8_t fChokeStyle = 0;
    };
    static_assert(sizeof(cStrokeType) == 8, "stroke types are 8 bytes");

    struct sPositional
    {
        int fReverse = 0;
        int fController = 0;
        float fRangeLo = 0.0f;
        float fRangeHi = 0.0f;
        float fVelComp = 0.5f; ///< 0.5: none
        int fPosition = 0;
        int32_t fFeedbackId = -1;
    };

    /// The stroke type a key-map entry names, or null (unmapped).
    const cStrokeType* strokeTypeOf(int iNote) const;
    bool mapEvent(PlugWrap::cMidiEvent& ioEvent, bool& oGenerated);
    bool mapNote(PlugWrap::cMidiEvent& ioEvent, bool& oGenerated);
    bool mapController(PlugWrap::cMidiEvent& ioEvent, bool& oGenerated);
    bool mapHihatPedal(PlugWrap::cMidiEvent& ioEvent, bool& oGenerated);
    void positionStage(PlugWrap::cMidiEvent& ioEvent);
    void monitor(const PlugWrap::cMidiEvent& iEvent);
    void setPositionalParam(sPositional& ioPositional, int iField, float iValue);
    void setChokeStyle(int iStrokeType, float iValue);
    void rebuildReverseMap();
    void write(int32_t iId, float iValue);

    std::shared_ptr<Model::iStore> fModel;
    std::string fPrefix;
    std::vector<cStrokeType> fStrokeTypes;
    std::array<uint8_t, 128> fKeyMap{};
    std::array<uint8_t, 128> fReverseMap{};
    bool fReverseMapValid = false;
    std::array<DrumMap::sCurve, DrumMap::kKitPieceSlotCount + 1> fCurves{};

    int fHihatController = 4;
    int fHihatController2 = 1;
    float fChickSensitivity = -1.0f;
    float fSplashSensitivity = 0.0f;
    sPositional fSnare;
    sPositional fRide1;
    sPositional fRide2;
    float fGlobalVelLo = 0.0f;
    float fGlobalVelHi = 1.0f;
    bool fNoProcessing = false;
    bool fIgnoreAll = false;
    int fSampleRate = 0; ///< 0: not set yet
    float fTempo = 120.0f;
    bool fLearnActive = false;

    DrumMap::cPedalHistory fPedal;
    int fBlockLength = 0;
    int32_t fLastEventTime = -1;
    int fHihatPosition = 0;
    bool fChickDone = false;
    bool fSplashDone = false;
    cLockFreeFifo<sDrumMonitorItem> fMonitor{kMonitorCapacity};

    int32_t fLearnKeyId = -1;
    int32_t fLearnActiveId = -1;
    std::array<int32_t, DrumMap::kKitPieceSlotCount> fPreVelIds{};
    std::array<int32_t, DrumMap::kKitPieceSlotCount> fPostVelIds{};
    int32_t fHihatInId = -1;
    int32_t fHihatOutId = -1;
};

/// What owners keep: makes and owns one filter.
class pKWMidiFilterEdrummingandCustomMapping
{
public:
    pKWMidiFilterEdrummingandCustomMapping(const std::shared_ptr<Model::iStore>& iModel, const std::string& iPrefix);
    virtual ~pKWMidiFilterEdrummingandCustomMapping();
    pKWMidiFilterEdrummingandCustomMapping(const pKWMidiFilterEdrummingandCustomMapping&) = delete;
    pKWMidiFilterEdrummingandCustomMapping& operator=(const pKWMidiFilterEdrummingandCustomMapping&) = delete;

    cKWMidiFilterEdrummingandCustomMapping& get() { return *fFilter; }
    cKWMidiFilterEdrummingandCustomMapping* operator->() { return fFilter.get(); }

private:
    std::unique_ptr<cKWMidiFilterEdrummingandCustomMapping> fFilter;
};
