/*
 * Turns MIDI notes into sound, mixed additively into a caller's buffer one batch at a time. Note
 * events only append voices or change their target level; render does the gliding, the summing and
 * the removal. The first fCount entries of fVoices are the live ones.
 */
#include "Samplers/SimpleSynthVoices.h"

#include <cmath>

#include "BlockSystem/AudioBatchBuffer.h"

namespace Block {

float synthSine(float iPhase)
{
    const float o = 2.0f * (iPhase - std::floor(iPhase)) - 1.0f;
    // A quarter cycle gives o = -0.5 and u = 0, so s is the peak, 0.9988 rather than 1.
    const float u = (std::fabs(o) - 0.5f) * 3.14159265f;
    const float u2 = u * u;
    const float s = u2 * (u2 * 0.03679168f - 0.49558073f) + 0.9988062f;
    return o > 0.0f ? -s : s;
}

void cSimpleSynthVoices::setSampleRate(float iSampleRate)
{
    // noteOn divides by this rate, so zero must not get in.
    if (std::isfinite(iSampleRate) && iSampleRate > 0.0f)
        fSampleRate = iSampleRate;
}

bool cSimpleSynthVoices::noteOn(uint8_t iNote)
{
    if (fCount >= kMaxVoices)
        return false;
    cSynthVoice& voice = fVoices[fCount];
    voice.fPhase = 0.0f;
    voice.fLevel = 0.0f;
    voice.fTargetLevel = kHeldLevel;
    voice.fNote = static_cast<float>(iNote);
    voice.fNoteNumber = iNote;
    // Fixed at note-on: note 69 at 44100 gives 440 / 44100, about 0.00998.
    voice.fPhaseStep = 440.0f * std::pow(2.0f, (voice.fNote - 69.0f) / 12.0f) / fSampleRate;
    ++fCount;
    return true;
}

void cSimpleSynthVoices::noteOff(uint8_t iNote)
{
    // A released voice still fills its slot until render drops it.
    for (int i = 0; i < fCount; ++i)
        if (fVoices[i].fNoteNumber == iNote)
            fVoices[i].fTargetLevel = 0.0f;
}

void cSimpleSynthVoices::handleMidiEvent(uint8_t iStatus, uint8_t iData1, uint8_t iData2)
{
    // Drops the channel, so 0x93 acts as 0x90.
    const uint8_t type = iStatus & 0xF0;
    if (type == 0x90 && iData2 > 0)
        noteOn(iData1);
    else if (type == 0x80 || type == 0x90)
        noteOff(iData1);
}

void cSimpleSynthVoices::render(float* ioOutput)
{
    int i = 0;
    while (i < fCount)
    {
        cSynthVoice& voice = fVoices[i];
        bool ended = false;
        for (int j = 0; j < kBatchFrames; ++j)
        {
            // Gliding before the end test lets a new voice live: its first level is 0.2 * 0.007 =
            // 0.0014.
            voice.fLevel += (voice.fTargetLevel - voice.fLevel) * kGlide;
            voice.fPhase += voice.fPhaseStep;
            voice.fPhase -= std::floor(voice.fPhase);
            if (voice.fLevel < kEndLevel)
            {
                // The frames it already added stay; the last voice takes its
                // place and is rendered from frame 0.
                --fCount;
                voice = fVoices[fCount];
                ended = true;
                break;
            }
            const float p = voice.fPhase;
            const float partials = synthSine(p) + synthSine(2.0f * p) + 0.5f * synthSine(4.0f * p);
            ioOutput[j] += partials * 0.333f * voice.fLevel;
        }
        // After a removal, i already points at the moved voice.
        if (!ended)
            ++i;
    }
}

} // namespace Block
