#pragma once
// The data model of one plug-in instance: a fixed-capacity table of named
// objects, each holding a 32-bit float or a string of bytes, addressed by name
// or by a dense id (0 .. object count - 1; ids are never reused). Any thread
// reads any value without locking; a write never blocks a reader; every change
// can be observed (Model/Observer.h).
//
// Ids come from scripts and restored state, so the store checks them: an id
// outside the store or a getter of the other kind gives the empty answer (0,
// "", size 0) and a set of such an id is traced and ignored.
#include "Model/MidiEvent.h"
#include "Model/Observer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Model {

class cValueRanges;

enum eObjectType : int32_t
{
    kTypeFloat = 0,
    kTypeString = 1
};

/// Recorded MIDI from the audio side to the editor: a lock-free queue.
class iMidiScratchPad
{
public:
    /// Drops every pending event; returns how many.
    virtual int32_t clear() = 0;
    /// Returns 1, or 0 when the queue is full (the event is dropped).
    virtual int32_t push(const PlugWrap::cMidiEvent& iEvent) = 0;
    /// False when empty.
    virtual bool pop(PlugWrap::cMidiEvent& oEvent) = 0;
    virtual int32_t getCount() = 0;
    virtual ~iMidiScratchPad() = default;
};

/// Room for at least iEventCount events (rounded up to a power of two).
std::shared_ptr<iMidiScratchPad> createMidiScratchPad(int32_t iEventCount);

/// How a recorder block hands recorded audio to the editor; the store only
/// keeps the registered pointer.
class iAudioScratchPad
{
public:
    virtual bool hasRecording() = 0;
    /// The address of a complete WAV image and its size in bytes, or null with
    /// size 0. Recorders that keep one take ignore the section arguments.
    virtual const void* lockWave(int32_t& oSize, float iFadeOutSeconds, int32_t iFrom, int32_t iTo,
                                 bool iRelative) = 0;
    virtual void unlockWave(const void* iAddress) = 0;
    virtual int32_t getFrameCount() = 0;
    virtual void getOverview(int32_t iFrom, int32_t iTo, bool iRelative, int32_t iPoints,
                             std::vector<float>& ioOverview) = 0;

protected:
    ~iAudioScratchPad() = default;
};

class iStore
{
public:
    /// Finds or creates the object; type 1 (string) also sets it to "", for a
    /// new or an existing object. Throws std::runtime_error when the store is
    /// full and the name is new.
    virtual int32_t create(const char* iName, int32_t iType) = 0;
    /// -1 when the store has no such name.
    virtual int32_t nameToId(const char* iName) = 0;
    virtual int32_t getMaxObjects() = 0;
    virtual int32_t getObjectCount() = 0;
    /// Lives as long as the store; "" for an unknown id.
    virtual const char* getName(int32_t iId) = 0;
    /// 0 float, 1 string.
    virtual int32_t getType(int32_t iId) = 0;

    virtual void setFloat(int32_t iId, float iValue) = 0;
    /// As setFloat, for a writer that observes the object through iWriter:
    /// that handle's registrations are not told of this change (the writer
    /// knows what it wrote), every other listener is told as by setFloat. A
    /// notification of the handle already queued stays queued. A store may
    /// tell the writer too.
    virtual void setFloatFrom(int32_t iId, float iValue, const tObserverHandlePtr& iWriter)
    {
        (void)iWriter;
        setFloat(iId, iValue);
    }
    /// 0 for an unknown id or a string object.
    virtual float getFloat(int32_t iId) = 0;
    /// iLength -1: the NUL-terminated text with its NUL. Length 0 stores the
    /// null string (size 0), a single NUL byte the empty string (size 1).
    virtual void setString(int32_t iId, const char* iBytes, int32_t iLength) = 0;
    /// Gives later string writes of iId whose bytes fit in iMaxBytes a
    /// preallocated home, so that they allocate nothing (the audio thread's
    /// texts): a few strings of that room are reused once no version and no
    /// reader holds them. Longer texts, or writers beyond the room's strings,
    /// allocate as usual. Readers and the stored bytes are as for any write.
    /// Call before the writers start (it allocates); a larger room replaces a
    /// smaller one, a smaller request is ignored. A store may ignore it.
    virtual void reserveStringRoom(int32_t iId, int32_t iMaxBytes)
    {
        (void)iId;
        (void)iMaxBytes;
    }
    /// A set on a thread that must not wait (an audio thread,
    /// TakThreads::AudioThreadScope, or a call in a TakThreads::NoWaitScope)
    /// finishes in bounded time, whatever other threads do. When a reader
    /// still holds the version its set needs (the one the previous set
    /// retired), a float is parked in the object instead: every reader reads
    /// it at once and the listeners are told. An audio thread's text is held
    /// back instead: it returns at once; that thread reads its own text from
    /// then on (getFloat, getString, copyString, getStringSize, getType),
    /// other readers the value before it, and listeners hear nothing yet. A
    /// notification such a thread cannot hand over at once (another thread
    /// is registering a listener of the object) is owed. This, on an audio
    /// thread, writes the held-back texts, each in bounded time, and on any
    /// thread tells the listeners of owed notifications and of the texts it
    /// wrote; a text whose version is still held stays held back. The last
    /// set of an object wins: a held-back text is dropped when a set of its
    /// object by another thread came after it (even one of the value the
    /// object shows) or when the audio thread sets the object again (a new
    /// value replaces it; the value the object shows cancels it and tells
    /// the listeners). The audio engine calls this at the start of every
    /// process call and of every batch; returns how many texts stay held back
    /// and notifications owed. A store that never holds one back returns 0.
    virtual int32_t retryHeldBackSets() { return 0; }
    /// The bytes up to the first NUL; "" for a float object or unknown id.
    virtual std::string& getString(int32_t iId, std::string& oText) = 0;
    /// Copies min(max, size) raw bytes, no NUL added; returns the count.
    virtual int32_t copyString(int32_t iId, void* oBuffer, int32_t iMaxBytes) = 0;
    /// Byte count including a stored NUL; 0 for a float object.
    virtual int32_t getStringSize(int32_t iId) = 0;

    /// iListener null: the handle's default observer. Direct: called on the
    /// setting thread. Throws std::runtime_error when the handle has no free
    /// registration, the handle was made by another store or the id is unknown.
    virtual void addListener(const tObserverHandlePtr& iHandle, int32_t iId, int32_t iUserId,
                             iObserver* iListener, bool iDirect) = 0;
    /// Removes the first matching registration; iListener null matches any.
    virtual void removeListener(const tObserverHandlePtr& iHandle, int32_t iId, int32_t iUserId,
                                iObserver* iListener) = 0;
    virtual void enableListener(const tObserverHandlePtr& iHandle, int32_t iId, int32_t iUserId,
                                bool iEnable, iObserver* iListener) = 0;
    /// Delivers the handle's queued notifications on this thread; returns how
    /// many objectChanged calls were made. An exception from an observer
    /// propagates; the notifications not yet delivered stay queued.
    virtual int32_t sendNotifications(const tObserverHandlePtr& iHandle) = 0;
    virtual tObserverHandlePtr createObserverHandle(iObserver* iDefaultObserver, bool iDirectOnly) = 0;

    /// Live stores in the process.
    virtual int32_t getStoreCount() = 0;
    /// One element per live store, in construction order; 0 / "" where a
    /// store lacks the name of iId in this store.
    virtual void getFloatFromAllStores(int32_t iId, std::vector<float>& oValues) = 0;
    virtual void getStringFromAllStores(int32_t iId, std::vector<std::string>& oValues) = 0;
    virtual void setFloatInAllStores(int32_t iId, float iValue) = 0;
    virtual void setStringInAllStores(int32_t iId, const char* iText) = 0;

    /// Change monitor (a debugging aid): traces every change and listener
    /// operation of objects whose names contain one of the patterns, or of
    /// every object when no patterns are given.
    virtual void setMonitor(bool iEnabled, const std::vector<std::string>* iPatterns) = 0;
    /// Returns the previous switch.
    virtual bool setMonitorEnabled(bool iEnabled) = 0;
    virtual bool isMonitored(int32_t iId) = 0;

    /// Read and reset by the audio engine; the store itself counts nothing.
    virtual int32_t getSetCount() = 0;
    virtual int32_t getGetCount() = 0;
    virtual void resetSetCount() = 0;
    virtual void resetGetCount() = 0;

    virtual std::shared_ptr<iMidiScratchPad> getMidiScratchPad() = 0;
    virtual iAudioScratchPad* getAudioScratchPad() = 0;
    virtual void setAudioScratchPad(iAudioScratchPad* iPad) = 0;
    /// What the store remembers of its keys' ranges (Model/ValueRange.h), or
    /// null for a store that remembers none; the store only keeps it.
    virtual cValueRanges* getValueRanges() { return nullptr; }

    virtual ~iStore() = default;
};

using tStorePtr = std::shared_ptr<iStore>;

/// A new store of iCapacity objects; it creates "InstanceId" and
/// "InstanceCount" itself.
tStorePtr createStore(int32_t iCapacity);

/// The id, or std::runtime_error "No such model param: " + name (traced).
int32_t nameToIdOrThrow(iStore& ioStore, const char* iName);
inline int32_t nameToIdOrThrow(const tStorePtr& iStorePtr, const char* iName)
{
    return nameToIdOrThrow(*iStorePtr, iName);
}

/// The id of iPrefix + "." + iWord; a missing object is created with iValue.
int32_t findOrCreateFloat(iStore& ioStore, const char* iPrefix, const char* iWord, float iValue);
int32_t findOrCreateString(iStore& ioStore, const char* iPrefix, const char* iWord, const char* iText);

/// A float as "%g", a string as its text; cut to iMaxChars unless it is -1.
std::string& getValueAsText(iStore& ioStore, int32_t iId, std::string& oText, int32_t iMaxChars);

} // namespace Model
