#pragma once
// The file library's one exception. TakFiles never traces: callers trace what
// they catch.
#include "TakFiles/Path.h"

#include <cstdint>
#include <exception>
#include <string>

namespace TakFiles {

/// Error code reported by ReadOnlyFile::readExactly when the file ends before
/// the requested count. The system has no "end of file" error of its own, so
/// the code keeps the value and text that stored logs and callers know; on
/// this system errno 38 means something else, hence the text of its own.
constexpr uint32_t kErrorEndOfFile = 38;
constexpr const char* kEndOfFileText = "Reached the end of the file.";

class Exception : public std::exception
{
public:
    /// iErrorCode is an errno value, or 0 for none; iPath may be empty.
    /// iCodeText replaces the system's text for a code that means something
    /// of the library's own (kErrorEndOfFile).
    Exception(std::string iMessage, uint32_t iErrorCode, Path iPath, const char* iCodeText = nullptr);
    ~Exception() override = default;

    /// The message, then " : " + path when there is one, then
    /// " : " + system text + " [" + code + "]" when there is a code.
    const char* what() const noexcept override { return fWhat.c_str(); }

    const std::string& getMessage() const { return fMessage; }
    uint32_t getErrorCode() const { return fErrorCode; }
    const Path& getPath() const { return fPath; }

private:
    std::string fMessage;
    uint32_t fErrorCode;
    Path fPath;
    std::string fWhat;
};

} // namespace TakFiles
