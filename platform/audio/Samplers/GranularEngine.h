#pragma once
// The granular sampler's engine: plays the sample of a sample pointer row
// either as a scrubbed stream that follows the play position ("PlayPos",
// 0..1 of the sample) or as clouds of up to 50 short grains taken around it.
// Mode value V = integer part of "PlayMode": mode V / 2 (0 scrub, 1 grains
// at an interval, 2 chained grains, larger: a grain at every frame while one
// is free), "PlayPos" advancing by itself when V is odd.
//
// Built with its block on the booting thread; handleMidiEvent and render run
// on the audio thread and never allocate, lock or throw. The row is read
// through the checked reader, so only arrays its writer registered as live
// are read, and "SampleLength", "SampleStart" and every position derived from
// them are bounded by the channels: a script writing any value to these keys
// cannot make the engine read outside the sample. The play length is the
// shortest channel of the row, while "SampleLength" reports the first pair's
// frames as it always did.
#include <cstdint>
#include <vector>

#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/BlockInterfaces.h"
#include "Model/FloatWrap.h"
#include "Samplers/GranularGrain.h"
#include "Samplers/SamplePointerRow.h"

namespace Block {

class cAEGranularEngine
{
public:
    static constexpr int kGrainCount = 50;
    static constexpr int kModeScrub = 0;
    static constexpr int kModeInterval = 1;
    static constexpr int kModeChained = 2;
    /// The rate the row's samples are taken to be at.
    static constexpr float kSampleDataRate = 44100.0f;

    /// Binds the keys under the record's prefix.
    explicit cAEGranularEngine(const cConstructInfo& iInfo);

    /// Frames per millisecond := rate x 0.001.
    void prepare(float iSampleRate);
    /// Applies one MIDI event; a note-off sets ioNoteOff.
    void handleMidiEvent(uint8_t iStatus, uint8_t iData1, uint8_t iData2, bool& ioNoteOff);
    /// One batch into the 2-channel output.
    void render(bool iNoteOff, cAudioBatchBuffer& ioOutput);

    /// Grain 0 .. kGrainCount - 1, for tests.
    const cGrain& getGrain(int iIndex) const { return fGrains[static_cast<std::size_t>(iIndex)]; }
    /// Grains not free (waiting or sounding).
    int countSoundingGrains() const;

private:
    /// Takes a changed row over; false when there is no sample.
    bool refreshRow();
    void freeAllGrains();
    /// Mode 0: reads the sample from the smoothed position to its new value.
    void scrub(const sGrainSource& iSource, float* const* ioOutput, int iChannels, float iLength, float iPlayPos,
               bool iAuto);
    /// Grain modes: the emission countdown over the batch's frames.
    void emitGrains(int iMode, float iLength, float iP0, float iPlayPos);
    /// Starts a free grain at a frame of the batch; a grain whose rate is not
    /// positive and finite is not started.
    void emitOne(cGrain& ioGrain, int iFrame, int iMode, float iLength, float iP0, float iPlayPos);

    Model::tStorePtr fStore;
    std::vector<cGrain> fGrains;
    cSamplePointerRow fRow;
    sGrainSource fSource;
    int32_t fCountdown = 0;
    float fFramesPerMs = 44.1f;
    int32_t fRowId = -1;
    int32_t fRowCountId = -1;
    int32_t fStartId = -1;
    int32_t fLengthId = -1;
    float fPreviousGain = 0.0f;

    Model::cFloatWrap fAmplitude;
    Model::cFloatWrap fEmitInterval;
    Model::cFloatWrap fPlayMode;
    Model::cFloatWrap fPlayPosFiltered;
    Model::cFloatWrap fPlayPos;
    Model::cFloatWrap fPlayRate;
    Model::cFloatWrap fDestPosJitter;
    Model::cFloatParam fSourcePosJitter;
    Model::cFloatParam fGrainLength;
    Model::cFloatWrap fGrainLengthJitter;
    Model::cFloatWrap fGrainPlayRate;
    Model::cFloatWrap fGrainPlayRateJitter;
    Model::cFloatParam fGrainFade;
    Model::cFloatWrap fInterpolate;
    Model::cFloatWrap fPitchSmoothness;
};

} // namespace Block
