#pragma once
// The WAV side of the audio recorders: the 44-byte header of a 24-bit stereo
// PCM image, the in-place float to 24-bit conversion, the handshake that
// keeps the audio thread off storage the editor holds, and
// RecordWaveFileHelper, the scratch pad that turns any section of a
// recorder's rings into a WAV image or a waveform overview.
//
// Threads: the scratch-pad operations (lockWave, unlockWave, getOverview)
// run on the editor side; setup runs in the owner's prepare; the owner's
// audio thread only calls the handshake's enterAudio / leaveAudio, which
// never block, allocate or lock. The editor side waits (yielding) only for
// the one batch the audio thread may be inside.
//
// Ownership: the helper owns its image storage; it only points at the
// owner's rings and write position. Storage the editor still holds when a
// prepare replaces it is parked and freed at unlockWave.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Model/Store.h"

namespace Block {

/// Bytes before the samples of a WAV image.
constexpr int kWaveHeaderBytes = 44;
/// Bytes per stereo 24-bit frame (the block align).
constexpr int kWaveFrameBytes = 6;

/// Writes the header of a 2-channel 24-bit PCM image: "RIFF" size and data
/// size 0 when iDataBytes is 0 (the state before a conversion), else data
/// size iDataBytes and RIFF size iDataBytes + 36.
void writeWaveHeader(uint8_t* oHeader, int32_t iSampleRate, int32_t iDataBytes);

/// Converts iSampleCount floats at ioData (interleaved stereo, 4 bytes each)
/// in place into 3-byte signed little-endian samples: each times
/// 8388607.5, rounded down, clamped to -8388608..8388607. Values beyond the
/// 24-bit range (and infinities) clamp; NaN gives 0. With iFadeFrames > 0 the
/// last iFadeFrames frames fade out linearly.
void convertFloatsTo24Bit(uint8_t* ioData, int64_t iSampleCount, int32_t iFadeFrames);

/// The editor/audio handshake over one piece of storage. The editor side
/// sets its flag, then waits until the audio side is out; the audio side sets
/// its flag, then looks at the editor's. Neither can then be inside at the
/// same time, and the audio side never waits.
class cWaveHandshake
{
public:
    /// Audio side: false (and nothing held) while the editor holds the
    /// storage; true means the audio side may touch it until leaveAudio.
    bool enterAudio()
    {
        fAudioInside.store(true);
        if (fEditorHolds.load())
        {
            fAudioInside.store(false);
            return false;
        }
        return true;
    }
    void leaveAudio() { fAudioInside.store(false); }
    /// Editor side: false when already held; else holds and waits until the
    /// audio side is out.
    bool tryHold();
    void release() { fEditorHolds.store(false); }
    /// Owner's prepare: sets the audio side's flag whatever the editor does
    /// and answers whether the editor holds the storage.
    bool enterOwner()
    {
        fAudioInside.store(true);
        return fEditorHolds.load();
    }
    bool isHeld() const { return fEditorHolds.load(); }

private:
    std::atomic<bool> fEditorHolds{false};
    std::atomic<bool> fAudioInside{false};
};

/// The storage of one WAV image: the header, then room for interleaved
/// float frames that the conversion overwrites in place. The owner's
/// prepare sizes it (only ever growing); while the editor holds the image a
/// prepare parks it instead, and the release frees it.
class cWaveImageStorage
{
public:
    cWaveImageStorage() = default;
    ~cWaveImageStorage();
    cWaveImageStorage(const cWaveImageStorage&) = delete;
    cWaveImageStorage& operator=(const cWaveImageStorage&) = delete;

    /// The owner's prepare: makes room for iFrames stereo frames and enters
    /// the storage for the owner (the editor cannot take it until
    /// leaveAudio). An image the editor holds is parked, not touched. May
    /// wait for an editor conversion in progress; allocates.
    void prepare(int64_t iFrames);
    /// Audio side, as cWaveHandshake.
    bool enterAudio() { return fAccess.enterAudio(); }
    void leaveAudio() { fAccess.leaveAudio(); }
    /// Editor side: false when the image is held already. After a true
    /// result the caller fills the image, then calls establishHold (the
    /// image is handed out) or abandonHold (nothing to hand out).
    bool tryHold() { return fAccess.tryHold(); }
    void establishHold() { fHeld.store(header()); }
    void abandonHold() { fAccess.release(); }
    /// Editor side: ends the hold when iAddress is the held image, frees a
    /// parked one. False for any other address.
    bool release(const void* iAddress);
    bool isHeld() const { return fAccess.isHeld(); }

    uint8_t* header() { return reinterpret_cast<uint8_t*>(fStorage.get()); }
    /// Frame j is at samples()[2j], [2j + 1].
    float* samples() { return fStorage ? fStorage.get() + kWaveHeaderBytes / 4 : nullptr; }
    int64_t capacityFrames() const { return fCapacityFrames; }

private:
    std::unique_ptr<float[]> fStorage;
    int64_t fCapacityFrames = 0;
    cWaveHandshake fAccess;
    std::atomic<const void*> fHeld{nullptr};
    std::atomic<float*> fParked{nullptr};
};

/// Start frame and frame count of a section of a ring.
struct sWaveSection
{
    int32_t fStart = 0;
    int32_t fCount = 0;
};

/// The section [iFrom, iTo) of a ring of iLength frames whose newest frame is
/// just before iWritePosition. Not relative: frames from the oldest (0 and 0:
/// the whole ring; iTo 0: up to the end). Relative: ring indices, -1 meaning
/// the oldest frame (iFrom) or the newest (iTo). The result is kept inside
/// the ring: start 0 .. length - 1, count 0 .. length.
sWaveSection waveSection(int32_t iFrom, int32_t iTo, bool iRelative, int32_t iWritePosition, int32_t iLength);

/// The scratch pad of a recorder that records into two rings of floats.
class RecordWaveFileHelper : public Model::iAudioScratchPad
{
public:
    RecordWaveFileHelper() = default;
    virtual ~RecordWaveFileHelper();
    RecordWaveFileHelper(const RecordWaveFileHelper&) = delete;
    RecordWaveFileHelper& operator=(const RecordWaveFileHelper&) = delete;

    /// The owner's prepare, in this order: beginWaveSetup sizes the image
    /// storage for iLength frames (it may wait for an editor conversion in
    /// progress); enterRingsWaiting; the owner resizes its rings;
    /// attachRings points at them and registers this pad with the store;
    /// leaveRings; endWaveSetup.
    void beginWaveSetup(int32_t iSampleRate, int32_t iLength);
    void attachRings(const std::shared_ptr<Model::iStore>& iStore, int32_t iLength, const float* iLeft,
                     const float* iRight, const int32_t* iWritePosition);
    void endWaveSetup() { fImage.leaveAudio(); }

    bool hasRecording() override { return true; }
    /// The section converted into the image (null, size 0 while an image is
    /// held, before setup, or when the section is empty).
    const void* lockWave(int32_t& oSize, float iFadeOutSeconds, int32_t iFrom, int32_t iTo, bool iRelative) override;
    void unlockWave(const void* iAddress) override;
    int32_t getFrameCount() override { return fRingLength.load(); }
    /// Appends about iPoints peaks of |(left + right) / 2| over the section
    /// (at least one value; 0 for an empty section).
    void getOverview(int32_t iFrom, int32_t iTo, bool iRelative, int32_t iPoints,
                     std::vector<float>& ioOverview) override;

    /// The owner's audio thread around each write into its rings: false
    /// while the editor side reads them (the owner skips the write).
    bool enterRings() { return fRingAccess.enterAudio(); }
    void leaveRings() { fRingAccess.leaveAudio(); }
    /// The owner's prepare around resizing its rings: waits while the editor
    /// side reads them.
    void enterRingsWaiting();

protected:
    /// Drops the store's pad pointer when it is this one.
    void unregisterPad();

private:
    /// Editor side, inside the ring handshake: the section's frames.
    sWaveSection section(int32_t iFrom, int32_t iTo, bool iRelative) const;

    cWaveImageStorage fImage;
    std::shared_ptr<Model::iStore> fStore;
    const float* fLeft = nullptr;
    const float* fRight = nullptr;
    const int32_t* fWritePosition = nullptr;
    std::atomic<int32_t> fRingLength{0};
    int32_t fRate = 0;
    cWaveHandshake fRingAccess;
};

} // namespace Block
