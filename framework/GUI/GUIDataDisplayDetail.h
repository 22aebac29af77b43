#pragma once
// What the data display opcodes share: bounded reads of model data and the
// two drawing steps several opcodes use. Operands convert as every opcode's
// do (toProgramInt, toProgramAlpha, toProgramColour).
#include "GUI/GUIFloatOpcodes.h"
#include "Model/Store.h"
#include "Render/Canvas.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace GUIDataDisplayDetail {

/// Largest coordinate or size (in magnitude) an opcode draws with; beyond it
/// the opcode draws nothing, so that no sum of its geometry overflows.
constexpr int32_t kMaxDisplayCoordinate = 1 << 24;
/// True when every value lies within +-kMaxDisplayCoordinate.
bool isSaneGeometry(std::initializer_list<int32_t> iValues);

/// The object's bytes as 32-bit words (at most the bytes it holds; an unknown
/// id or a float object gives none).
void readWords(Model::iStore& ioModel, int32_t iId, std::vector<int32_t>& oWords);
/// Word i as a float; 0 past the end.
float wordAsFloat(const std::vector<int32_t>& iWords, std::size_t iIndex);
/// The float value of the object whose id is word i; 0 past the end.
float valueOfEntry(Model::iStore& ioModel, const std::vector<int32_t>& iIds, std::size_t iIndex);

/// One envelope column at x around the centre line: a dot at amplitude 0,
/// else fades for the change from iPrevious and a solid body (iAlpha 0..255).
void fillGradientColumn(sdCanvas& ioCanvas, int32_t iX, int32_t iCentre, int32_t iPrevious, int32_t iAmplitude,
                        uint32_t iColour, int32_t iMode, int32_t iAlpha);
/// A filled triangle pointing right: its left edge of height iHeight centred
/// on (x, y), its tip iLength to the right.
void fillTriangle(sdCanvas& ioCanvas, float iX, float iY, float iHeight, float iLength, uint32_t iColour,
                  int32_t iAlpha);

/// 1017.
void drawHistoryGraph(const float* iOperands, sdCanvas& ioCanvas, Model::iStore& ioModel);

} // namespace GUIDataDisplayDetail
