#pragma once
// The kit-piece stack scan: finds the kit pieces ("kpinfo" files) and their
// stack files ("stackv3", "stackdata") in resource domains, makes the process's
// sample manager and every stack, fills the notes around and between the
// recorded ones with transposed copies of the nearest recorded stack, applies
// the per-note pitch corrections of "%d_mods.txt" and starts the manager's
// loader. The load only makes the scan actions: its host (the framework
// globals, SampleServices/KitPieceLoadHost.h) runs the scans with them and
// keeps the result, which blocks look up through iSampleServices
// (getKitPieceStack, strokeTypeNameToId and getSampleManager).
//
// Threads: loadKitPieceStacks runs on the caller's thread (an editor script)
// under the host's flat-name lock and publishes the stacks, the stroke
// names and the manager once, complete, at its end; before that the lookups
// find nothing. The lookups never lock, so the audio thread may use them.
//
// File names: a name whose third and fourth characters are both "-" carries
// the kit piece id in characters 12 to 17 and the stroke field in 19 to 21;
// any other name carries them in 0 to 5 and 7 to 9 (counting from 0). A
// stroke field that is a whole number is a note (its stroke id is the
// number); any other field is a named stroke with an id from 127 on.
#include <cstdint>
#include <string>
#include <vector>

class iKitPieceLoadHost;

/// Once per host: has iDomains scanned in order and publishes what it found
/// (later calls return at once). A file that fails (a name without a
/// valid id, a bad stack file, a WAV the manager refuses) is traced and left
/// out; the load goes on, starts the loader when kit pieces exist, publishes,
/// and then throws the first such error.
void loadKitPieceStacks(iKitPieceLoadHost& ioHost, const std::vector<std::string>& iDomains);

/// The kit piece id of a kit-piece or stack file name; xKWException
/// "Invalid id in stack file name: " + name when the name is too short or the
/// id is no whole decimal number.
int32_t parseStackFileId(const std::string& iName);
/// The three-character stroke field of the name (shorter when the name ends
/// early; empty when it ends before the field).
std::string parseStackFileStroke(const std::string& iName);

/// The note a stack is recorded for may be copied to notes from this one up.
constexpr int32_t kRangedLowestNote = 12;
/// Copies above the highest recorded note reach this many notes up ...
constexpr int32_t kRangedNotesAbove = 45;
/// ... but not beyond this note.
constexpr int32_t kRangedHighestNote = 120;
/// Appended to the name of a generated copy.
constexpr const char* kRangedSuffix = " Ranged generated";
