#pragma once
// The data display opcodes 1015 to 1020 of the editor's float drawing
// program: MIDI notes, a beat grid with swing, graphs of the model's history
// rings, value bars, a waveform with its transient analysis, and a polar
// plot. Apart from the beat grid they receive model object ids and read the
// data themselves, so long event lists and rings never pass through the
// script.
//
// The program's interpreter (GUIFloatOpcodes.h) dispatches 1015 to 1020 to
// the entries addDataDisplayOpcodes puts into its table; each takes exactly
// dataDisplayOperandCount operands from the program, which checks that they
// lie inside it, and hands them (a1 at index 0) to drawDataDisplay.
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
#include "GUI/GUIFloatOpcodes.h"
#include "Model/Store.h"
#include "Render/Canvas.h"
#include "Render/Font.h"

#include <cstdint>
#include <memory>

/// Widest history graph or wave, in columns; wider ones draw nothing.
constexpr int32_t kDataDisplayMaxColumns = 16384;
/// Most lines one beat grid draws.
constexpr int32_t kBeatGridMaxLines = 4096;

/// Operands that follow the opcode in the program (1015: 10, 1016: 9, 1017:
/// 18, 1018: 9, 1019: 17, 1020: 11); -1 for any other opcode.
int32_t dataDisplayOperandCount(int32_t iOpcode);

/// Puts the six opcodes into the interpreter's table: each takes its
/// operands from the program (a short program fails there) and draws with the
/// context's canvas, model and default font.
void addDataDisplayOpcodes(tDrawingOpcodeTable& ioTable);

/// Draws one data display opcode on the canvas (its clip rectangle as the
/// caller set it; 1017 restores the clip it narrows). iOperands holds at
/// least dataDisplayOperandCount (iOpcode) values. 1019's texts use iFont;
/// none are drawn without one. Another opcode draws nothing.
void drawDataDisplay(int32_t iOpcode, const float* iOperands, sdCanvas& ioCanvas, Model::iStore& ioModel,
                     const std::unique_ptr<sdFont>& iFont);
