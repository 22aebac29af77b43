#pragma once
// Trace lines of the audio thread. A line traced on a thread marked as an
// audio thread (TakThreads::AudioThreadScope), or in a call that must not
// wait (TakThreads::NoWaitScope: a host's parameter change, which hosts make
// on their audio thread too), never takes the trace lock or touches a file:
// it waits, with its thread prefix and indentation, in a fixed process-wide
// ring until a message-thread caller (each instance's idle) writes it. The stack is not walked on such a thread (that
// allocates): traceStack writes a line saying so instead.
//
// Threads: any number of audio threads post (never blocks, allocates or
// throws); flush from any other thread. Ownership: static storage, valid
// before any constructor runs.
#include <mutex>

/// Lines the ring keeps between two flushes; a full ring drops lines and the
/// next flush says how many went.
constexpr int kAudioThreadTraceLines = 256;
/// Longest kept text, the NUL included; longer texts are cut.
constexpr int kAudioThreadTraceTextBytes = 232;

/// Writes the waiting lines in the order they came; returns how many.
int flushAudioThreadTrace();

namespace TraceDetail {
/// Tests only: the trace lock, to prove a path never takes it.
std::recursive_mutex& traceLockForTests();
} // namespace TraceDetail
