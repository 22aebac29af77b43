#pragma once
// The data display opcodes 1015 to 1020 of the editor's float drawing
// program: MIDI notes, a beat grid with swing, graphs of the model's history
// rings, value bars, a waveform with its transient analysis, and a polar
// plot. Apart from the beat grid they receive model object ids and read the
// data themselves, so long event lists and rings never pass through the
// script.
//
// The program's interpreter hands each of these opcodes its operands (a1 at
// index 0) once it has checked that they lie inside the program;
// drawDataDisplay then reads exactly dataDisplayOperandCount of them.
//
// Model data is outside input (scripts and the audio side write it, ids come
// from scripts): every read is bounded by the bytes the object holds, ids go
// through the store's own checks (an unknown id reads as empty), and sizes
// from operands are capped, so no operand makes a loop run for ever or reach
// outside an array. What such data draws is this file's choice: missing ring
// slots, ids and floats read as 0, and too large sizes draw nothing.
//
// Threads: the message thread, inside the window's draw; the model is read
// lock-free while the audio side writes it. Nothing here is on the audio path.
#include "Model/Store.h"
#include "Render/Canvas.h"
#include "Render/Font.h"

#include <cstdint>
#include <memory>

/// The first and last data display opcode (1015 MIDI notes, 1016 beat grid,
/// 1017 history graph, 1018 value bars, 1019 wave, 1020 polar plot).
constexpr int32_t kFirstDataDisplayOpcode = 1015;
constexpr int32_t kLastDataDisplayOpcode = 1020;

/// Widest history graph or wave, in columns; wider ones draw nothing.
constexpr int32_t kDataDisplayMaxColumns = 16384;
/// Most lines one beat grid draws.
constexpr int32_t kBeatGridMaxLines = 4096;

/// Operands that follow the opcode in the program (1015: 10, 1016: 9, 1017:
/// 18, 1018: 9, 1019: 17, 1020: 11); -1 for any other opcode.
int32_t dataDisplayOperandCount(int32_t iOpcode);

/// Draws one data display opcode on the canvas (its clip rectangle as the
/// caller set it; 1017 restores the clip it narrows). iOperands holds at
/// least dataDisplayOperandCount (iOpcode) values. 1019's texts use iFont;
/// none are drawn without one. Another opcode draws nothing.
void drawDataDisplay(int32_t iOpcode, const float* iOperands, sdCanvas& ioCanvas, Model::iStore& ioModel,
                     const std::unique_ptr<sdFont>& iFont);
