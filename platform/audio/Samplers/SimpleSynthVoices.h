#pragma once
// The voices of the simple synthesiser: up to 127 notes, each three sine
// partials (fundamental, octave, half of the double octave) under a one-pole
// level glide that rises to 0.2 while the note is held and falls to silence
// after its note-off. A voice is removed once its level drops below 1e-5;
// the last voice moves into its place, so voice order is not stable.
//
// Audio thread only. A fixed array: nothing here allocates, locks or throws.
// Arithmetic is single precision in the order written (the build keeps
// -ffp-contract=off), so a double-precision model can check it closely.
#include <cstdint>

namespace Block {

/// Approximates sin(2 pi x) for any finite x: o = 2 frac(x) - 1,
/// u = (|o| - 0.5) pi, s = u^2 (u^2 0.03679168 - 0.49558073) + 0.9988062,
/// negated when o > 0.
float synthSine(float iPhase);

struct cSynthVoice
{
    float fPhase = 0.0f;       ///< 0 <= phase < 1
    float fNote = 0.0f;
    float fLevel = 0.0f;
    float fTargetLevel = 0.0f; ///< 0.2 while held, 0 after the note-off
    uint8_t fNoteNumber = 0;   ///< as received
    float fPhaseStep = 0.0f;   ///< cycles per frame
};

class cSimpleSynthVoices
{
public:
    static constexpr int kMaxVoices = 127;
    static constexpr float kHeldLevel = 0.2f;
    static constexpr float kGlide = 0.007f;
    static constexpr float kEndLevel = 0.00001f;

    /// Frames per second used for the phase step of later notes; a rate that
    /// is not finite and positive is ignored.
    void setSampleRate(float iSampleRate);
    /// A new voice at the end (the velocity plays no part); false, and
    /// nothing changes, while 127 voices sound.
    bool noteOn(uint8_t iNote);
    /// Every sounding voice of that note number glides towards 0.
    void noteOff(uint8_t iNote);
    /// Note-on (0x9n, data 2 > 0), note-off (0x8n, or 0x9n with data 2 = 0);
    /// other events are ignored.
    void handleMidiEvent(uint8_t iStatus, uint8_t iData1, uint8_t iData2);
    /// Adds 64 frames of every voice to ioOutput (which the caller zeroed)
    /// and removes the voices that end in them.
    void render(float* ioOutput);

    int getCount() const { return fCount; }
    const cSynthVoice& getVoice(int iIndex) const { return fVoices[iIndex]; }

private:
    cSynthVoice fVoices[kMaxVoices];
    int32_t fCount = 0;
    float fSampleRate = 44100.0f;
};

} // namespace Block
