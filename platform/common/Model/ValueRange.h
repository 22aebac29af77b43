#pragma once
// The values a key may hold. Two parties declare a key's range, both beside
// the key in the model as float objects name + ".Min" and name + ".Max": the
// product, with rows of its parameter table (or a script that makes the two
// objects), and a block whose maths holds only inside a range (a feedback
// that must stay below 1, an exponent that must not overflow, a curve with a
// pole just past its end), once, where it binds the parameter. A block's
// declaration narrows the range standing there to the part both share and
// replaces one that shares nothing, so the range in force never lets through
// a value the block's maths is not defined for; a block's bound handle also
// reads what lies outside as the nearer end (Model/FloatWrap.h).
//
// One rule for a value that comes in, whatever way (the table's default, a
// block's binding, a state or preset, the host, a script): holdToRange holds
// it to the range in force and traces one warning, which names where the end
// it was held to came from. So every value the model holds lies in the range,
// and a state the plug-in saved loads back to the same sound.
//
// Threads: declarations are made where the table is read and parameters are
// bound, off the audio thread. Each store keeps a cValueRanges that remembers
// which objects hold a key's range, so that holdToRange on an audio thread
// finds it without a name look-up, a lock or an allocation; a hold there is
// not traced but kept lock-free (the first, later ones counted) until
// traceAudioThreadHolds writes it on the message thread (the instance's idle).
#include "Model/Atomic.h"
#include "Model/Store.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

namespace Model {

struct sValueRange
{
    float fMin = -std::numeric_limits<float>::max();
    float fMax = std::numeric_limits<float>::max();

    bool holds(float iValue) const { return iValue >= fMin && iValue <= fMax; }
    /// The value when the range holds it, else the nearer end; a value that
    /// is not a number gives the lower end.
    float hold(float iValue) const
    {
        if (!(iValue >= fMin))
            return fMin;
        return iValue <= fMax ? iValue : fMax;
    }
};

/// 0 to 1: the range of most mix, amount and position parameters.
inline constexpr sValueRange kUnitRange{0.0f, 1.0f};

/// Bits of sRangeInForce::fBlockEnds.
inline constexpr int32_t kBlockMin = 1;
inline constexpr int32_t kBlockMax = 2;

/// A key's range in force and where its ends came from.
struct sRangeInForce
{
    sValueRange fRange;
    /// kBlockMin, kBlockMax: the ends a block's declaration set; the others
    /// are the product's.
    int32_t fBlockEnds = 0;
};

/// A value holdToRange held, as its warning tells it.
struct sHeldValue
{
    int32_t fId = -1;
    float fValue = 0.0f;
    float fHeld = 0.0f;
    /// Where the value came from ("the host"), null for a value the key held.
    const char* fFrom = nullptr;
    sRangeInForce fRange;
};

/// One store's memory of its keys' ranges: per key, the ids of the objects
/// that hold its range (their values are read live) and the ends blocks
/// declared; and the holds made on audio threads, until they are traced.
/// Kept by the store (iStore::getValueRanges); any thread, lock-free.
class cValueRanges
{
public:
    /// Room for keys with ids below iCapacity (the store's).
    explicit cValueRanges(int32_t iCapacity);
    cValueRanges(const cValueRanges&) = delete;
    cValueRanges& operator=(const cValueRanges&) = delete;

    /// The remembered objects of the key's range and the ends blocks
    /// declared; false when none are remembered.
    bool find(int32_t iId, int32_t& oMinId, int32_t& oMaxId, int32_t& oBlockEnds) const noexcept;
    void remember(int32_t iId, int32_t iMinId, int32_t iMaxId, int32_t iBlockEnds) noexcept;

    /// Keeps the hold until it is taken; while one is kept, later holds are
    /// only counted. Never blocks, allocates or throws.
    void noteAudioThreadHold(const sHeldValue& iHold) noexcept;
    /// The kept hold and how many more were counted since; false when none.
    bool takeAudioThreadHold(sHeldValue& oHold, uint32_t& oMore) noexcept;

private:
    struct sEntry
    {
        /// -1 until remembered; written last, read first.
        tAtomic<int32_t> fMinId{-1};
        tAtomic<int32_t> fMaxId{-1};
        tAtomic<int32_t> fBlockEnds{0};
    };
    enum : int
    {
        kEmpty = 0,
        kWriting = 1,
        kReady = 2
    };

    int32_t fCapacity;
    std::unique_ptr<sEntry[]> fEntries;
    tAtomic<int> fHoldState{kEmpty};
    sHeldValue fHold;
    tAtomic<uint32_t> fMoreHolds{0};
};

/// Writes the range beside the object: name + ".Min" and name + ".Max",
/// created as floats when missing. A range declared before (by another block
/// binding the same key, or by the product's own rows) is narrowed to the
/// part both share, so nothing outside iRange ever passes as inside; a range
/// that shares nothing with iRange is replaced by it, and oReplaced (when
/// given) says so. The ends iRange set count as a block's. Returns the range
/// now declared, always inside iRange. Throws what the store's create throws
/// (a full store). Not on an audio thread.
sValueRange declareValueRange(iStore& ioStore, int32_t iId, const sValueRange& iRange, bool* oReplaced = nullptr);

/// The range declared beside the object, looked up by name; false, with
/// oRange untouched, when it has none (both children must be float objects,
/// minimum not above the maximum). Not on an audio thread.
bool readValueRange(iStore& ioStore, int32_t iId, sValueRange& oRange);

/// Whether the object is an end of a key's range: the float KEY.Min or
/// KEY.Max beside an object KEY that has both. Such an end is the product's
/// (or a block's): a state or preset that carries it never sets it. Not on
/// an audio thread.
bool isValueRangeEnd(iStore& ioStore, int32_t iId);

/// The key's range in force, from the objects the store's cValueRanges
/// remembers for it; off an audio thread a key not remembered yet is looked
/// up by name and remembered. False when it has none (on a thread that must
/// not wait: none remembered). Allocates, locks and traces nothing there.
bool findRangeInForce(iStore& ioStore, int32_t iId, sRangeInForce& oRange);

/// The one rule for a float value on its way into the key: the value when
/// the range in force holds it (or there is none), else the nearer end (the
/// lower for a value that is not a number), with the warning
/// "Block parameter KEY holds V, outside MIN to MAX: set to H" when a block
/// declared that end, else "Params.csv: KEY holds V, outside MIN to MAX
/// (KEY.Min, KEY.Max): set to H"; with iFrom given ("the host", "a state",
/// "a script") "gets V from FROM" stands for "holds V". Numbers are written
/// as the shortest text that reads back as the same float. On a thread that
/// must not wait (an audio thread, a host's parameter change in a
/// TakThreads::NoWaitScope) the warning waits for traceAudioThreadHolds,
/// and nothing is allocated, locked or traced. Does not write the store.
float holdToRange(iStore& ioStore, int32_t iId, float iValue, const char* iFrom);

/// Holds the float key's value to its range in force (holdToRange without a
/// source) and writes it when held; a float ".Default" beside the key outside
/// the range is set to the nearer end without a word. Not on an audio thread.
void holdKeyToRange(iStore& ioStore, int32_t iId);

/// Traces the hold an audio thread kept since the last call, as holdToRange
/// words it, followed by " (and N more held on an audio thread)" when N more
/// were counted. Message thread; returns whether there was one.
bool traceAudioThreadHolds(iStore& ioStore);

} // namespace Model
