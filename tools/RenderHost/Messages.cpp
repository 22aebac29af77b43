#include "RenderHost/Messages.h"

#include "RenderHost/AudioFiles.h"
#include "RenderHost/RenderOptions.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace RenderHost {

namespace {

/// The length of the well-formed UTF-8 character at iText[iAt] (2 to 4
/// bytes), or 0 when the bytes there are none (overlong forms and
/// surrogates included).
std::size_t utf8Length(std::string_view iText, std::size_t iAt)
{
    const auto byte = [&](std::size_t iIndex) { return static_cast<unsigned char>(iText[iIndex]); };
    const unsigned char lead = byte(iAt);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || iAt + length > iText.size() || byte(iAt + 1) < low || byte(iAt + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(iAt + i) < 0x80 || byte(iAt + i) > 0xBF)
            return 0;
    return length;
}

/// Whether the UTF-8 character iCharacter is one a terminal acts on:
/// U+0080..U+009F, which some terminals take as controls (U+009B as the
/// start of a control sequence); the bidirectional marks, embeddings,
/// overrides and isolates (U+061C, U+200E, U+200F, U+202A..U+202E,
/// U+2066..U+2069), which reorder the text around them: a name could show
/// another file than it names, or make a message read the other way round;
/// and the line and paragraph separators (U+2028, U+2029), at which some
/// terminals break the line a text was to stay on.
bool isControlCharacter(std::string_view iCharacter)
{
    const auto byte = [&](std::size_t iIndex) { return static_cast<unsigned char>(iCharacter[iIndex]); };
    if (iCharacter.size() == 2)
        return (byte(0) == 0xC2 && byte(1) <= 0x9F) || (byte(0) == 0xD8 && byte(1) == 0x9C);
    if (iCharacter.size() != 3 || byte(0) != 0xE2)
        return false;
    return (byte(1) == 0x80 && (byte(2) == 0x8E || byte(2) == 0x8F || (byte(2) >= 0xA8 && byte(2) <= 0xAE))) ||
           (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9);
}

void appendEscaped(std::string& ioText, unsigned char iByte)
{
    static const char kDigits[] = "0123456789ABCDEF";
    ioText += "\\x";
    ioText += kDigits[iByte >> 4];
    ioText += kDigits[iByte & 0xF];
}

/// Writes all of iText to stderr; false with errno set when it cannot.
bool writeToStderr(const std::string& iText)
{
    return writeFully(STDERR_FILENO, iText.data(), iText.size());
}

} // namespace

std::string printable(std::string_view iText, bool iKeepLines)
{
    std::string result;
    result.reserve(iText.size());
    for (std::size_t at = 0; at < iText.size();)
    {
        const auto byte = static_cast<unsigned char>(iText[at]);
        if (byte >= 0x20 && byte < 0x7F)
        {
            result += static_cast<char>(byte);
            ++at;
            continue;
        }
        // The trace log ends its lines in CR LF: a CR right before a line
        // feed only ends the line.
        const bool lineEnd = byte == '\r' && at + 1 < iText.size() && iText[at + 1] == '\n';
        if ((byte == '\n' || byte == '\t' || lineEnd) && iKeepLines)
        {
            result += static_cast<char>(byte);
            ++at;
            continue;
        }
        const std::size_t length = byte >= 0x80 ? utf8Length(iText, at) : 0;
        if (length == 0 || isControlCharacter(iText.substr(at, length)))
        {
            appendEscaped(result, byte);
            ++at;
            continue;
        }
        result.append(iText.substr(at, length));
        at += length;
    }
    return result;
}

namespace {

/// Where a cut near iAt falls so that no character is split: moved back
/// over continuation bytes (at most 3).
std::size_t wholeCharacterCut(std::string_view iText, std::size_t iAt)
{
    std::size_t cut = iAt;
    for (int back = 0; back < 3 && cut > 0 && cut < iText.size() &&
                       (static_cast<unsigned char>(iText[cut]) & 0xC0) == 0x80;
         ++back)
        --cut;
    return cut;
}

/// printable, its tabs kept (a script's stack trace indents with them) but
/// a line feed, and a carriage return before one, written out: one line.
std::string onOneLine(std::string_view iText)
{
    std::string result;
    for (std::size_t start = 0, end = 0; start <= iText.size(); start = end + 1)
    {
        end = std::min(iText.find_first_of("\r\n", start), iText.size());
        result.append(printable(iText.substr(start, end - start), true));
        if (end < iText.size())
            appendEscaped(result, static_cast<unsigned char>(iText[end]));
    }
    return result;
}

} // namespace

std::string shownEnds(std::string_view iLine)
{
    if (iLine.size() <= kLongestQuoted)
        return onOneLine(iLine);
    const std::size_t head = wholeCharacterCut(iLine, kLongestQuoted / 2);
    const std::size_t tail = wholeCharacterCut(iLine, iLine.size() - kLongestQuoted / 2);
    return onOneLine(iLine.substr(0, head))
        .append("...")
        .append(onOneLine(iLine.substr(tail)))
        .append(" (")
        .append(std::to_string(iLine.size()))
        .append(" bytes)");
}

std::string shownText(std::string_view iText, std::string_view iQuote, bool iKeepLines)
{
    // Built by appending: GCC 12's -Wrestrict misreads "\"" + std::string at -O3.
    std::string shown(iQuote);
    if (iText.size() <= kLongestQuoted)
        return shown.append(printable(iText, iKeepLines)).append(iQuote);
    // Cut before a character that would not fit whole.
    const std::size_t cut = wholeCharacterCut(iText, kLongestQuoted);
    return shown.append(printable(iText.substr(0, cut), iKeepLines))
        .append("...")
        .append(iQuote)
        .append(" (")
        .append(std::to_string(iText.size()))
        .append(" bytes)");
}

std::string quotedText(std::string_view iText)
{
    return shownText(iText, "\"");
}

std::string systemReason(int iErrno)
{
    return std::strerror(iErrno);
}

void printNote(const std::string& iText)
{
    if (!writeToStderr("pevrel-render: " + printable(iText, true) + "\n"))
        throw xRenderError("cannot print to standard error: " + std::string(std::strerror(errno)));
}

void printWarning(const std::string& iText)
{
    printNote("warning: " + iText);
}

bool printError(const std::string& iText)
{
    return writeToStderr("pevrel-render: " + printable(iText, true) + "\n");
}

namespace {

/// Where the run's result goes: standard output unless an output is it.
int gResultDescriptor = STDOUT_FILENO;

} // namespace

void printResult(const std::string& iText)
{
    if (!writeFully(gResultDescriptor, iText.data(), iText.size()))
        throw xRenderError(std::string("cannot print to ") +
                           (gResultDescriptor == STDOUT_FILENO ? "standard output: " : "standard error: ") +
                           std::strerror(errno));
}

void sendResultToStandardError()
{
    gResultDescriptor = STDERR_FILENO;
}

} // namespace RenderHost
