#pragma once
// Helpers private to TakFiles: UTF-16 <-> UTF-8 for the system calls, name
// comparison, opening and temporary files.
#include "TakFiles/Path.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace TakFiles::Detail {

/// False when the text holds an unpaired surrogate (no UTF-8 form).
bool utf16ToUtf8(std::u16string_view iText, std::string& oUtf8);
/// Invalid bytes become U+FFFD; code points above U+FFFF become surrogate pairs.
std::u16string utf8ToUtf16(std::string_view iUtf8);
/// The message form of a path or input text.
std::string narrowForMessage(std::u16string_view iText);

/// Equal under the library's fixed case fold.
bool equalNoCase(std::u16string_view iLeft, std::u16string_view iRight);
/// Shell-style match of "*" and "?" ignoring case.
bool matchesPattern(std::u16string_view iName, std::u16string_view iPattern);

/// Opens iUtf8Path only when it is a regular file (a link to one counts),
/// and never waits for a FIFO's writer: the one way this library opens an
/// existing file. oInfo gets the file's status. -1 with errno on failure:
/// the system's error, EISDIR for a folder, ESPIPE for anything else (a
/// FIFO, a device, a socket: no offsets to read at, and perhaps no end).
int openRegularFile(const std::string& iUtf8Path, int iFlags, unsigned iMode, struct stat& oInfo);
/// The system text of ESPIPE for a file of mode iMode that is no regular
/// file: "Is a FIFO, not a regular file" and so on (notRegularKind).
std::string notRegularText(unsigned iMode);
/// openRegularFile, whose failure throws "Error opening file", or "Error
/// creating file" when iFlags hold O_CREAT, with notRegularText for ESPIPE.
/// Returns the descriptor.
int openHandle(const Path& iPath, int iFlags, unsigned iMode);
/// Creates and opens a new unique file "<prefix, at most 3 characters>XXXXXX.TMP"
/// in iFolder; throws "Error creating temporary file".
int createTempFileIn(const Path& iFolder, const std::u16string& iPrefix, Path& oPath);

/// 100-ns units since 1601 from a system time.
UInt64HiLo fileTimeFromUnix(int64_t iSeconds, uint32_t iNanoseconds);

} // namespace TakFiles::Detail
