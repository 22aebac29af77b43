#pragma once
// What the tool tells its user on stderr: warnings, notes and errors; and
// its result on stdout: what it wrote and the summary. Many
// carry bytes that came from files (a table's cells, a preset's names and
// values, a state's product name, the plug-in's traces and alerts quoting
// them), and a terminal acts on some bytes instead of showing them: an
// escape sequence can move the cursor, rewrite earlier lines or retitle the
// window. Every message is therefore printed with such bytes written out as
// "\xHH"; printable UTF-8 (accented names) passes unchanged.
//
// A line that cannot be printed because standard error is gone (a pipe whose
// reader has ended, as after `pevrel-render ... |& grep -q warning`) fails
// with xRenderError, so the run ends as an error through its ordinary
// clean-up instead of being killed with its temporary files left behind.
//
// Threads: the tool's main thread.
#include <string>
#include <string_view>

namespace RenderHost {

/// iText with every byte a terminal could act on written as "\xHH": the C0
/// controls and DEL (line feeds, tabs and a carriage return before a line
/// feed too, unless iKeepLines: a script's stack trace and the trace log's
/// CR LF lines keep their layout), the C1 controls U+0080..U+009F, the
/// bidirectional marks, embeddings, overrides and isolates (U+061C,
/// U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) and the line and
/// paragraph separators (U+2028, U+2029) in their UTF-8 form, each byte
/// written out, and bytes that are no part of a UTF-8 character.
std::string printable(std::string_view iText, bool iKeepLines = false);

/// The most bytes of a text a message quotes.
constexpr std::size_t kLongestQuoted = 200;

/// A text from a file, the command line or the plug-in as a message shows
/// it: iQuote + printable(iText, iKeepLines) + iQuote. A text longer than
/// kLongestQuoted bytes is cut there (before a character that would not
/// fit whole) and ends in "..." + iQuote + " (N bytes)", N its length.
std::string shownText(std::string_view iText, std::string_view iQuote, bool iKeepLines = false);

/// A line of the plug-in's own failure or report as a message shows it: on
/// its line (a line feed in a name it quotes escaped too), printable, and
/// a line longer than kLongestQuoted bytes keeps its start and its end,
/// where a failure names what it was about (the file it refused, the
/// reason), around "..." and " (N bytes)" after it.
std::string shownEnds(std::string_view iLine);

/// A text from a file or the command line as a message quotes it, on its
/// line (line feeds escaped too): shownText(iText, "\"").
std::string quotedText(std::string_view iText);

/// The system's words for an errno value, as a message gives its reason.
std::string systemReason(int iErrno);

/// Prints "pevrel-render: <iText>" and a line feed on stderr, iText made
/// printable (its own lines kept). Throws xRenderError "cannot print
/// to standard error: <reason>" when stderr does not take it.
void printNote(const std::string& iText);
/// printNote("warning: " + iText).
void printWarning(const std::string& iText);
/// As printNote, for the error that ends the run: false instead of a throw.
bool printError(const std::string& iText);
/// Writes iText, as it stands, on stdout (on stderr once
/// sendResultToStandardError was called). Throws xRenderError "cannot print
/// to standard output: <reason>" ("... standard error ...") when it does not
/// take it all: the lines are the run's result, and a run that cannot give
/// it fails.
void printResult(const std::string& iText);
/// The run writes an output into standard output itself (/dev/stdout): its
/// result goes to standard error instead, so that the output holds nothing
/// else.
void sendResultToStandardError();

} // namespace RenderHost
