#pragma once
// The big-debug trace ring: once "big_debug" is on, every finished trace line
// of the process also lands here, so that the editor can show the newest
// nine lines without a log file. One ring for the whole process, shared by
// every instance: a line counter and nine slots of 4096 bytes; line n (the
// counter's value after its increment) goes into slot (n - 1) mod 9.
//
// Threads: bigDebugTraceSink runs in whatever thread traces (the trace log
// calls it under its own lock, so lines arrive one at a time); readers copy a
// slot on the message thread (the GUI owner's idle). Each slot has a use
// counter whose idle value is 2: a writer claims the slot alone (2 -> 1), a
// reader shares it (+1 while it copies). Nobody waits for long: a writer
// that still finds the slot busy after kBigDebugTraceTries tries drops its
// line, a reader that finds it being written keeps the text it had. So a
// reader never sees half a line, and a tracing thread never spins for ever.
//
// Nothing here allocates; the ring lives as long as the process.
#include <cstdint>

/// Slots of the ring, and the bytes of one slot (the NUL included).
constexpr int kBigDebugTraceSlots = 9;
constexpr int kBigDebugTraceSlotBytes = 4096;
/// Attempts to claim a busy slot before a line is dropped or a read given up.
constexpr int kBigDebugTraceTries = 64;

/// The trace callback: counts the line and copies its first 4095 bytes and a
/// NUL into its slot. The context is not used.
void bigDebugTraceSink(const char* iLine, uint64_t iContext);

/// Makes bigDebugTraceSink the trace log's callback (context 0). Installing
/// it again changes nothing; it stays for the life of the process.
void startBigDebugTracing();

/// Lines counted since the process started (wraps at 2^32).
uint32_t getBigDebugTraceLineCount();

/// The slot that holds the line iAge places before the newest one of
/// iLineCount lines (iAge 0: the newest, 8: the oldest of the nine).
int bigDebugTraceSlotOf(uint32_t iLineCount, int iAge);

/// Copies the text of the slot (0 .. 8) into oText. False, oText untouched,
/// for a slot outside the ring or one that stays busy being written.
bool readBigDebugTraceSlot(int iSlot, char (&oText)[kBigDebugTraceSlotBytes]);

namespace BigDebugTraceDetail {
/// Lines dropped because their slot stayed busy.
uint32_t getDroppedLines();
/// Marks the slot busy, as a writer would, until releaseSlotForTests; for
/// tests of the bounded waits.
void holdSlotForTests(int iSlot);
void releaseSlotForTests(int iSlot);
/// Tests only: counter 0, every slot empty and idle, nothing dropped.
void resetForTests();
} // namespace BigDebugTraceDetail
