#pragma once
// The float drawing program: the flat array of numbers a GUI script's draw
// leaves in "GUIPrimitivesN" and "GUIPrimitives", interpreted command by
// command onto the window's back buffer. A command is an opcode (1000 to
// 1020) followed by a fixed number of operands and, for some opcodes, a run
// of values whose length an operand gives.
//
// The interpreter dispatches through a table indexed by opcode - 1000; the
// drawing opcodes 1000 to 1014 live in GUIFloatOpcodes.cpp, the data display
// opcodes 1015 to 1020 fill their entries from their own file (one call in
// drawingOpcodeTable). An entry left empty is an unknown opcode.
//
// Programs come from scripts and are not trusted: every command checks that
// its operands and run lie inside the program before it reads them (a short
// program ends with kTruncatedProgramText), ids are checked against the
// tables, and conversions of NaN or huge floats to integers are defined
// (toProgramInt).
//
// Threads: the host's message thread (the window's draw). The context's
// objects belong to the window; the interpreter keeps nothing between calls.
// The audio path never comes here.
#include "Model/Store.h"
#include "Render/Canvas.h"
#include "Render/Font.h"
#include "Render/ProceduralCurve.h"
#include "Resources/Cache/UserResource.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// The opcodes of the float drawing program.
enum eDrawingOpcode
{
    eDrawingOpcode_drawBitmap = 1000,
    eDrawingOpcode_drawText = 1001,
    eDrawingOpcode_fillRect = 1002,
    eDrawingOpcode_frameRect = 1003,
    eDrawingOpcode_drawPolyline = 1004,
    eDrawingOpcode_fillPolygon = 1005,
    eDrawingOpcode_fillEllipse = 1006,
    eDrawingOpcode_pushClip = 1007,
    eDrawingOpcode_popClip = 1008,
    eDrawingOpcode_degradePixels = 1009,
    eDrawingOpcode_fillRing = 1010,
    eDrawingOpcode_fillArcBand = 1011,
    eDrawingOpcode_drawCurve = 1012,
    eDrawingOpcode_drawTextBox = 1013,
    eDrawingOpcode_drawBars = 1014,
    eDrawingOpcode_drawMidiNotes = 1015,
    eDrawingOpcode_drawBeatGrid = 1016,
    eDrawingOpcode_drawHistoryGraph = 1017,
    eDrawingOpcode_drawValueBars = 1018,
    eDrawingOpcode_drawWave = 1019,
    eDrawingOpcode_drawPolarPlot = 1020,
};

/// Number of table entries (opcodes 1000 .. 1020).
constexpr int32_t kDrawingOpcodeCount = 21;

/// An opcode outside the table or without an entry.
inline constexpr const char* kNoSuchOpcodeText = "cLuaGGUIWindow::drawFromFloatSpec() NO SUCH OPCODE!";
/// A text opcode's font id at or above the font table's size.
inline constexpr const char* kNoSuchFontText =
    "cLuaGGUIWindow::drawFromFloatSpec() eDrawingOpcode_drawText no such font!";
/// A command whose operands or run go past the program's end.
inline constexpr const char* kTruncatedProgramText =
    "cLuaGGUIWindow::drawFromFloatSpec() program ends inside a command!";

/// A window's bitmap or font table: cache entries in pairs, the normal
/// resource at 2k and its high-density twin at 2k + 1.
using tGUIResourceTable = std::vector<std::shared_ptr<iSharedUserResource>>;

/// What a program draws on and with; everything belongs to the window.
struct sDrawingContext
{
    sdCanvas& fCanvas;
    const tGUIResourceTable& fBitmaps;
    const tGUIResourceTable& fFonts;
    /// The window's selected default font (may hold null: text then draws
    /// nothing).
    const std::unique_ptr<sdFont>& fDefaultFont;
    /// Selects the high-density twins of the tables.
    bool fRetina;
    /// Pushed by 1007, popped by 1008; kept between programs.
    std::vector<sdRect>& fClipStack;
    /// The procedural curve's tables (1012), built on first use.
    cProceduralCurve& fCurve;
    /// The window's model, read by the data display opcodes.
    Model::iStore& fModel;
};

/// The float truncated toward zero; NaN gives 0 and values beyond the int32
/// range give its nearest end.
int32_t toProgramInt(float iValue);
/// An alpha operand (0..1) as the low byte of int(alpha x 255).
int32_t toProgramAlpha(float iValue);
/// A colour operand (0xRRGGBB held as a float) as the renderer's colour.
uint32_t toProgramColour(float iValue);

/// A program and the interpreter's cursor.
class cDrawingProgram
{
public:
    /// iCount below 0 counts as 0.
    cDrawingProgram(const float* iValues, int32_t iCount);
    /// The next iCount values (operands or a run), the cursor moved past
    /// them. Throws std::runtime_error kTruncatedProgramText (reported like
    /// every program failure) when fewer remain; iCount below 0 counts as 0.
    const float* take(int64_t iCount);
    int32_t getCursor() const { return fCursor; }
    bool atEnd() const { return fCursor >= fCount; }

private:
    const float* fValues;
    int32_t fCount;
    int32_t fCursor = 0;
};

/// One opcode: the cursor stands right after the opcode; the handler takes
/// its operands and run from the program and draws.
using tDrawingOpcodeHandler = void (*)(cDrawingProgram& ioProgram, sDrawingContext& ioContext);
/// Entry i handles opcode 1000 + i; null entries are unknown opcodes.
using tDrawingOpcodeTable = std::array<tDrawingOpcodeHandler, kDrawingOpcodeCount>;

/// The interpreter's table, filled once on first use.
const tDrawingOpcodeTable& drawingOpcodeTable();

/// Interprets the first iCount values of the program on the context's canvas
/// and returns the cursor after the last command (iCount for a whole
/// program). Drops the cells of a path left open before it. Throws
/// std::runtime_error with kNoSuchOpcodeText, kNoSuchFontText or
/// kTruncatedProgramText (traced where thrown); commands before the failing
/// one stay drawn.
int32_t drawFromFloatSpec(int32_t iCount, const float* iProgram, sDrawingContext& ioContext);

/// The text opcodes' UTF-8 to Latin-1 conversion over iCount values (one byte
/// each): a two-byte sequence gives its code when at most 255, every other
/// multi-byte sequence the byte 0x01. Returns the number of values the
/// decoding consumed (more than iCount when a sequence runs past the end).
int32_t decodeProgramText(const float* iValues, int32_t iCount, std::string& oText);
/// The same conversion over the bytes of a UTF-8 text.
std::string utf8ToLatin1Text(const std::string& iText);

/// The cache entry of table entry getPotentialRetinaResource(iId, iRetina),
/// or null when iId is negative or the entry is not in the table. An odd id
/// throws as getPotentialRetinaResource does.
std::shared_ptr<iSharedUserResource> findTableEntry(const tGUIResourceTable& iTable, int32_t iId, bool iRetina);
