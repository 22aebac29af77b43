#pragma once
// The demo input the build makes itself: a two-bar drum-and-tone loop at
// 120 BPM (kick, snare, closed hi-hat and a soft two-voice chord), built
// sample by sample from a seeded noise source, so every run makes the same
// file without any recorded material.
#include "RenderHost/AudioFiles.h"

namespace RenderHost {

/// Stereo, iSampleRate, iBars bars of 4/4 at 120 BPM; peaks below -3 dBFS.
sAudio makeDemoLoop(double iSampleRate = 48000.0, int iBars = 4);

} // namespace RenderHost
