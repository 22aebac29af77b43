#pragma once
// Small routines shared by the resource system: the comma-separated table
// reader for UTF-16 text (redirect tables), the in-memory WAV/AIFF decoder
// behind sample data, the label of a resource in messages, and the separator
// conversion of wide paths.
#include "TakAudioFiles/TakAudioFiles.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Wide comma-separated tables --------------------------------------------

/// Rows of NUL-terminated UTF-16 cells. After every parsed row all rows have
/// the same number of cells: shorter rows are padded with empty cells.
struct cWideCsvTable
{
    using Cell = std::vector<char16_t>; ///< the text and a terminating 0
    using Row = std::vector<Cell>;

    std::vector<Row> fRows;
    /// 1 once a row had a different cell count from the rows before it.
    int32_t fRagged = 0;
    /// What cells outside the table read as.
    std::u16string fEmpty;
};

/// Appends the rows of iText to ioTable. iLength -1 (or any negative value)
/// reads up to the terminating 0; otherwise exactly iLength units are read
/// and no terminator is needed. A quoted cell starts with iQuote, a doubled
/// iQuote inside it is one quote; anything between a closing quote and the
/// next separator is dropped. Either line-end character ends a row, and a
/// second line-end character right after it belongs to the same row end.
/// Malformed text never fails: returns 1.
int parseWideCsv(cWideCsvTable& ioTable, const char16_t* iText, int iLength, char16_t iSeparator,
                 char16_t iQuote, char16_t iLineEnd1, char16_t iLineEnd2);

/// The cell's text, or the table's empty text outside the table (width is
/// the first row's cell count).
const char16_t* getWideCsvCell(const cWideCsvTable& iTable, int iRow, int iColumn);

// ---- Audio files in memory ----------------------------------------------------

/// The byte source of the audio readers over a block of memory it does not own.
class cRawByteReader : public TakAudioFiles::MemoryByteReader
{
public:
    cRawByteReader(const void* iData, uint32_t iSize) : TakAudioFiles::MemoryByteReader(iData, iSize) {}
};

/// Decodes a whole WAV ("RIFF") or AIFF ("FORM") file held in memory into
/// interleaved float samples. Anything else throws std::runtime_error
/// "parseWav UNKNOWN FORMAT"; header errors of the readers pass through
/// (TakAudioFiles::Exception). Only the frames the bytes really hold are
/// decoded, so a header that claims more data than there is cannot make the
/// vector larger than the file warrants. A float sample that is not a
/// finite number (NaN, an infinity) decodes as 0. The outputs may be null.
void parseWav(size_t iByteCount, const void* iBytes, std::vector<float>& oSamples, int* oChannelCount,
              int* oSampleRate);

// ---- Texts -------------------------------------------------------------------

/// "domain:path" for messages; "NULL" for an absent domain, "domain:NULL"
/// for an absent path.
std::string resourceAsString(const char* iDomain, const char* iPath);

/// Paths keep "/" on this system, so this is a plain copy; callers that once
/// needed the other separator keep working unchanged.
std::u16string toBackslashes(const std::u16string& iPath);
