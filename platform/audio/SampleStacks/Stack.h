#pragma once
// Stack files: the tab-separated table that describes a multi-sample stack
// (header with version, pitch and gain settings, layer rows with ranges and
// amplitude envelopes, channel gains, then one section per layer whose slot
// rows name samples, jumps and loops), and the stack built from one.
//
// Threads: CreateStack runs on the caller's thread and uses the sample
// manager's name map, which nothing may change at the same time (the kit-piece
// scan makes all stacks before it publishes the manager). The stack it returns
// follows the rules of SampleStacks/MultiSample.h.
//
// Failures: every fault of the file is an xKWFormatException whose text
// begins "Invalid stack file (" and the stack's name; nothing is built then.
#include "SampleStacks/MultiSample.h"

#include <cstdint>
#include <memory>
#include <string>

class iAESampleManager;

/// Highest layer count and slot number a stack file may use.
constexpr int32_t kStackMaxLayers = 128;
constexpr int32_t kStackMaxSlot = 2000;
/// Envelope points a layer keeps: the first eleven and the file's last.
constexpr int32_t kStackEnvelopePoints = 12;
/// The level of envelope value 0, dB; values count 0.1 dB steps above it.
constexpr float kStackEnvelopeFloor = -90.28511f;

/// Parses iText (a stack file named iName) into a new stack whose samples
/// come from iManager, which the stack keeps alive. iFormat must be 1
/// ("Invalid stack file" otherwise); the pitch after the key offset
/// (iKeyOffset semitones times the file's Key2Pitch) must lie above 0 and
/// below iMaxPitch. A slot whose channels all lack samples is silent and
/// raises the stack alert (setStackAlertsEnabled). Throws xKWFormatException.
std::shared_ptr<iMultiSample> CreateStack(const std::string& iName, const std::string& iText, int32_t iFormat,
                                          float iMaxPitch, int32_t iKeyOffset,
                                          const std::shared_ptr<iAESampleManager>& iManager);

/// The envelope's segment shape over f in 0..1 for curve c (0.5 linear,
/// below bends up early, above bends late, 1 and more: 1).
float envelopeCurve(float iF, float iCurve);

/// The process-wide switch of the "no sample found" alert of stack building.
/// It starts on; the user's answer to an alert sets it (Cancel turns it off).
bool areStackAlertsEnabled();
void setStackAlertsEnabled(bool iEnabled);
