#pragma once
// The samplers' view of a multi-sample stack: one sound as velocity layers of
// recorded samples, each layer a set of round-robin alternatives, each
// alternative up to nine channels (close, overhead, room, then further
// numbered microphones). Stacks are made by CreateStack (SampleStacks/Stack.h)
// and handed out by the sample services (SampleServices/SampleServices.h,
// getKitPieceStack).
//
// Threads: a stack is immutable after it is made, apart from its pitch, its
// round-robin state and, per layer, the current and last played alternatives
// and the envelope cursor; all of these are atomics, so any number of audio
// threads may pick from one stack at once and readers see whole values.
// Picking, envelope lookups and the channel operations neither lock nor
// allocate. AddUsers, RequestRange and CountLoaded go to the sources, whose
// own rules apply (SamplePlayback/SampleDataSupplier.h).
//
// Ownership: the sample manager owns every source; a stack keeps its manager
// alive, so the sources it points at live as long as the stack.
#include <array>
#include <cstdint>

class iAESampleDataSupplier;

/// Channels of one alternative: close, overhead and room microphones (codes
/// "CL", "OH", "RM" or "00" to "02"), then "03" to "08".
constexpr int32_t kStackChannelCount = 9;

/// The sources of one alternative, one per channel; null for a channel
/// without sample.
using tStackAlternative = std::array<iAESampleDataSupplier*, kStackChannelCount>;

/// Nine flags, one per channel; a channel is selected when its flag is not 0.
/// Operations that take a mask treat null as "every channel".
using tStackChannelMask = const int32_t*;

/// One velocity layer of a stack.
class iSampleDataLayer
{
public:
    /// The alternative picked last (its nine sources).
    virtual const tStackAlternative& GetCurrentAlternative() const = 0;
    /// Alternative number iIndex mod the number of alternatives; all null
    /// when the layer has none.
    virtual const tStackAlternative& GetAlternative(uint8_t iIndex) const = 0;
    /// Remembers the current alternative as the last played one (round
    /// robin never picks it next) and returns it.
    virtual const tStackAlternative& CommitAlternative() = 0;
    /// The amplitude envelope's level in dB at iTime seconds; -90.28511 with
    /// no points, for a negative time and for NaN. After the last point the
    /// level falls linearly towards -90.28511 at twice that point's time and
    /// keeps falling beyond it. Moves the envelope cursor,
    /// so a run of rising times walks the segments once.
    virtual float GetEnvelopeLevelAt(float iTime) = 0;
    /// The loudest stored envelope point in dB; -999 without points.
    virtual float GetPeakLevel() const = 0;

    // Additions to the playing interface, for samplers and tests.
    virtual int32_t GetAlternativeCount() const = 0;
    virtual int32_t GetCurrentAlternativeIndex() const = 0;
    /// The highest velocity (0 to 127) that picks this layer.
    virtual int32_t GetTopVelocity() const = 0;
    /// The part of the stack's dynamic range this layer covers, dB.
    virtual float GetLayerRange() const = 0;

protected:
    ~iSampleDataLayer() = default;
};

/// A multi-sample stack. Held by std::shared_ptr; the pointer deletes it.
class iMultiSample
{
public:
    /// Picks by level iLevel (0 softest .. 1 loudest of the stack's dynamic
    /// range), with random round robin among the layer's alternatives.
    /// oTopOffset: the layer's top relative to the stack's top, dB (<= 0);
    /// oLevelOffset: the wanted level relative to the layer's top, dB. Both
    /// may be null. False when the stack has no layer.
    virtual bool PickLayerByLevel(float iLevel, iSampleDataLayer*& oLayer, float* oTopOffset,
                                  float* oLevelOffset) = 0;
    /// Picks by velocity (clamped to 0..127); iTopLayer plays the top layer's
    /// alternative 0 at the velocity's share of the dynamic range. oGain is
    /// written whenever there is a layer; false (oLayer untouched) when the
    /// stack or the picked layer has no alternative.
    virtual bool PickLayerByVelocity(int32_t iVelocity, bool iTopLayer, float& oGain, iSampleDataLayer*& oLayer) = 0;
    /// The layer of iLayerVelocity played at the level iLevelVelocity asks
    /// for, blended toward the layer's full level as iBlend goes to 1.
    /// Alternatives: random round robin with iRandom, else by the velocity's
    /// position inside the layer. Results as PickLayerByVelocity.
    virtual bool PickLayerBlend(int32_t iLayerVelocity, int32_t iLevelVelocity, bool iRandom, float iBlend,
                                float& oGain, iSampleDataLayer*& oLayer) = 0;
    /// Adds iDelta users to every selected source.
    virtual void AddUsers(int32_t iDelta, tStackChannelMask iChannelMask) = 0;
    /// Counts the selected sources whose first 32768 frames (head) and whose
    /// whole length (full) are loaded; with iSparse only layers 0, 4, 8 ...
    /// and alternatives 0, 2, 4 ... Each source gets a user for the query and
    /// loses it again, also when a query throws.
    virtual void CountLoaded(int32_t& oHeadLoaded, int32_t& oFullyLoaded, int32_t& oTotal,
                             tStackChannelMask iChannelMask, bool iSparse) = 0;
    /// Passes the request to every selected source.
    virtual void RequestRange(int32_t iPriority, int32_t iStart, int32_t iCount, tStackChannelMask iChannelMask) = 0;
    /// The nine linear channel gains.
    virtual const float* GetChannelGains() const = 0;
    /// Playback rate factor (1.0 unless the file or a correction sets it).
    virtual double GetPitch() const = 0;
    virtual void SetPitch(double iPitch) = 0;
    /// True when there are layers and layer 0 has an envelope point.
    virtual bool HasAmpEnvelope() const = 0;
    /// Layer 0's / the top layer's envelope level at 0.14 s, dB.
    virtual float GetFirstLayerLevel() = 0;
    virtual float GetLastLayerLevel() = 0;

    // Additions, for samplers and tests.
    virtual int32_t GetLayerCount() const = 0;
    /// Layer iIndex (0 the softest); null outside the stack.
    virtual iSampleDataLayer* GetLayer(int32_t iIndex) = 0;
    /// The level span of the whole stack, dB.
    virtual float GetDynamicRange() const = 0;

    virtual ~iMultiSample() = default;
};
