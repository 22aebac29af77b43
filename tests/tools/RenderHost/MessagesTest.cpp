// The tool's messages show bytes from files as text a terminal only prints.
#include "RenderHost/Messages.h"

#include <gtest/gtest.h>

#include <string>

using namespace RenderHost;

// Checks by table how text is made fit to show: printable writes chosen bytes as \xNN escapes, and
// quotedText, shownText and shownEnds also shorten what is too long. The first test settles which
// bytes are escaped: control characters, malformed UTF-8, and characters that change the text
// direction or break lines. The second settles where long text is cut and how the cut is reported.
TEST(MessagesTest, BytesATerminalWouldActOnAreWrittenOutAndTextPassesUnchanged)
{
    struct sPrintableCase
    {
        const char* fName;
        std::string fText;
        // When true, line feeds and tabs stay, and so does a carriage return directly before a
        // line feed. Of "\r\r\n" only the first return is escaped. When false, all of these are
        // escaped.
        bool fKeepLines;
        // A doubled backslash here stands for visible text: "\\x1B" is four characters. A
        // backslash in the input passes unchanged, so the output cannot always be turned back into
        // the input.
        std::string fPrinted;
    };
    // Some literals are split, as in "\x9B" "2J", because a hex escape would otherwise take the
    // following digit too. The row holding a NUL passes its length, 8, or the string would end at
    // that byte. Malformed sequences are escaped byte by byte, and the last row holds direct
    // neighbours of the escaped characters, which must pass.
    const sPrintableCase cases[] = {
        {"plain text", "Mix row 3, \"a\" \\ 100 %", false, "Mix row 3, \"a\" \\ 100 %"},
        {"an escape sequence", "\x1B[31mred\x1B[0m", false, "\\x1B[31mred\\x1B[0m"},
        {"a window title sequence", "\x1B]0;owned\x07", false, "\\x1B]0;owned\\x07"},
        {"tab, carriage return, NUL and DEL", std::string("a\tb\rc\0d\x7F", 8), false, "a\\x09b\\x0Dc\\x00d\\x7F"},
        {"line feeds escaped", "one\ntwo", false, "one\\x0Atwo"},
        {"lines kept", "one\n\ttwo\r\x1B", true, "one\n\ttwo\\x0D\\x1B"},
        {"trace lines ending in CR LF kept", "one\r\ntwo\r\r\n", true, "one\r\ntwo\\x0D\r\n"},
        {"CR LF escaped on one line", "one\r\n", false, "one\\x0D\\x0A"},
        {"accented and wide characters", "Ba\xC3\x9F \xE2\x82\xAC \xF0\x9F\x8E\xB5", false, "Ba\xC3\x9F \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"the C1 control sequence introducer in UTF-8", "a\xC2\x9B" "2J", false, "a\\xC2\\x9B2J"},
        {"the first character after the C1 controls", "\xC2\xA0", false, "\xC2\xA0"},
        {"a lone C1 byte", "a\x9B" "2J", false, "a\\x9B2J"},
        {"a byte that starts no character", "\xFF\xFE", false, "\\xFF\\xFE"},
        {"a character cut short", "x\xE2\x82", false, "x\\xE2\\x82"},
        {"an overlong form", "\xC0\xAF\xE0\x80\xAF", false, "\\xC0\\xAF\\xE0\\x80\\xAF"},
        {"a surrogate", "\xED\xA0\x80", false, "\\xED\\xA0\\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, "\\xF4\\x90\\x80\\x80"},
        {"a right-to-left override", "evil\xE2\x80\xAEvaw.exe", false, "evil\\xE2\\x80\\xAEvaw.exe"},
        {"the first and last embeddings and overrides", "\xE2\x80\xAA\xE2\x80\xAE", false,
         "\\xE2\\x80\\xAA\\xE2\\x80\\xAE"},
        {"the first and last isolates", "\xE2\x81\xA6\xE2\x81\xA9", false, "\\xE2\\x81\\xA6\\xE2\\x81\\xA9"},
        {"the left-to-right and right-to-left marks", "\xE2\x80\x8E\xE2\x80\x8F", false,
         "\\xE2\\x80\\x8E\\xE2\\x80\\x8F"},
        {"the Arabic letter mark", "\xD8\x9C", false, "\\xD8\\x9C"},
        {"the line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", true,
         "a\\xE2\\x80\\xA8b\\xE2\\x80\\xA9"},
        {"the characters around them",
         "\xE2\x80\x8D\xE2\x80\x90\xD8\x9B\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", false,
         "\xE2\x80\x8D\xE2\x80\x90\xD8\x9B\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
    };
    for (const sPrintableCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        EXPECT_EQ(printable(c.fText, c.fKeepLines), c.fPrinted);
    }
    EXPECT_EQ(quotedText("a\nb\x1B"), "\"a\\x0Ab\\x1B\"");
}

TEST(MessagesTest, AQuotedTextLongerThanTheCapIsCutWithAnEllipsisAndItsLength)
{
    struct sQuotedCase
    {
        const char* fName;
        std::string fText;
        std::string fQuoted;
    };
    // The cap counts bytes of the source text before escaping, so an escape in the kept part makes
    // the result longer than the cap. A character that would straddle the cap is dropped whole:
    // with a three-byte character starting at the cap's last byte, one byte less than the cap is
    // kept. The number in brackets is the length of the full text.
    const std::string cap(kLongestQuoted, 'a');
    const sQuotedCase cases[] = {
        {"as long as the cap", cap, "\"" + cap + "\""},
        {"100 kB", std::string(100000, 'a'), "\"" + cap + "...\" (100000 bytes)"},
        {"a character across the cap", cap.substr(1) + "\xE2\x82\xAC" + "b",
         "\"" + cap.substr(1) + "...\" (" + std::to_string(kLongestQuoted + 3) + " bytes)"},
        {"escapes in the part kept", "\x1B" + cap,
         "\"\\x1B" + cap.substr(1) + "...\" (" + std::to_string(kLongestQuoted + 1) + " bytes)"},
    };
    for (const sQuotedCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        EXPECT_EQ(quotedText(c.fText), c.fQuoted);
    }
    // A line of the plug-in's failure keeps its start and its end, no
    // character split on either side.
    const std::string half(kLongestQuoted / 2, 'h');
    // The literal totals need a cap of 200: 100 + 5000 + 100 is 5200, and the next case gives 99 +
    // 3 + 5000 + 3 + 99, or 5204.
    EXPECT_EQ(shownEnds(half + std::string(5000, '-') + half), half + "..." + half + " (5200 bytes)");
    // Both cuts fall inside a character. The start drops it and keeps 99 bytes; the end keeps it
    // whole and so grows to 102.
    EXPECT_EQ(shownEnds(half.substr(1) + "\xE2\x82\xAC" + std::string(5000, '-') + "\xE2\x82\xAC" + half.substr(1)),
              half.substr(1) + "..." + "\xE2\x82\xAC" + half.substr(1) + " (5204 bytes)");
    // Short text gets neither ellipsis nor length. The tab stays, though printable escapes it when
    // lines are not kept.
    EXPECT_EQ(shownEnds("short\tline\x1B"), "short\tline\\x1B");
    // It is one line, whatever the names it quotes hold.
    EXPECT_EQ(shownEnds("link a\nb\r\nc\r"), "link a\\x0Ab\\x0D\\x0Ac\\x0D");
    // A text shown without quotes is cut the same way; lines may be kept.
    EXPECT_EQ(shownText(std::string(100000, 'a'), ""), cap + "... (100000 bytes)");
    // The second argument is set at both ends of the text, so an empty one adds nothing; the third
    // keeps line feeds.
    EXPECT_EQ(shownText("one\ntwo\x1B", "", true), "one\ntwo\\x1B");
    EXPECT_EQ(shownText("a\nb", "'"), "'a\\x0Ab'");
}
