#pragma once
// The drum categories of the product's drum note layout: which row of a beat
// a MIDI note belongs to. The beat analysis sorts hits by it, the editor's
// note display puts each note in its lane, the offline transform treats the
// rows apart.
//
// A plain function of its argument; any thread, the audio path included.
#include <cstdint>

namespace DrumMap {

/// Drum rows, in the numbers the beat analysis and the displays use.
enum eDrumCategory : int32_t
{
    kDrumCategoryCymbal = 0,
    kDrumCategoryRide = 1,
    kDrumCategoryTom = 2,
    kDrumCategoryHiHat = 3,
    kDrumCategorySnare = 4,
    kDrumCategoryKick = 5,
};

/// 36 kick; 26..35 and 37..44 snare; 48..59 hi-hat; 65..72 tom; 45 and
/// 60..63 ride; any other number (negative ones included) cymbal.
int32_t drumCategoryOfNote(int32_t iNote);

} // namespace DrumMap

using DrumMap::drumCategoryOfNote;
