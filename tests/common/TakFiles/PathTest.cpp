/*
 * Pins down how TakFiles::Path turns UTF-16 text into a canonical absolute path, splits it into
 * parts, joins children to it and converts it to and from UTF-8. Tables of cases feed texts to the
 * constructor and compare the results with literal expectations, while child paths are also
 * compared with paths built from the joined text. Rejected input is caught through
 * catchFilesException, and the exception's message, code and path are then examined. The last test
 * fixes the text that TakFiles::Exception builds. The tests share no state, but relative paths
 * depend on the working folder of the process.
 */
#include "FilesTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>

using PevrelTest::catchFilesException;
using TakFiles::Path;

namespace {

// Passing the folder through Path gives it the same canonical UTF-16 form as the results it is
// compared with.
std::u16string workingFolder()
{
    char buffer[PATH_MAX];
    EXPECT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    return Path::fromUtf8(buffer).getNativePath();
}

} // namespace

TEST(PathTest, CanonicalFormsFoldDotsSeparatorsAndPrefixes)
{
    struct Case
    {
        std::u16string input;
        std::u16string expected;
    };
    // A ".." removes the name before it and leaves a folder, so "/a/b/.." drops "b" and becomes
    // "/a/" with its trailing separator. At the root there is nothing to remove, so "/../../x" is
    // just "/x". Runs of separators fold into one, and a single trailing one is kept.
    const Case cases[] = {
        {u"/Dir/File.txt", u"/Dir/File.txt"},
        {u"/Dir/", u"/Dir/"},
        {u"/a/./b", u"/a/b"},
        {u"/a/../b", u"/b"},
        {u"//a//b//", u"/a/b/"},
        {u"/a/b/..", u"/a/"},
        {u"/a/b/.", u"/a/b/"},
        {u"/..", u"/"},
        {u"/../../x", u"/x"},
        {u"/", u"/"},
        {u"/a/b.", u"/a/b."},            // dots are part of names here
        {u"/a/...", u"/a/..."},
        {u"/a\\b", u"/a\\b"},            // a backslash is an ordinary character
        {u"\\\\?\\/x/y", u"/x/y"},       // long-path prefix stripped
        {u"//?//x/y", u"/x/y"},
        {u"\\\\?\\UNC\\srv/share/f", u"/srv/share/f"},
        {u"/a b /c", u"/a b /c"},        // blanks stay
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.input.begin(), c.input.end()));
        const Path path(c.input);
        EXPECT_EQ(path.getNativePath(), c.expected);
        // Feeding the canonical text back in must change nothing, otherwise equal paths could
        // differ by how often they were converted.
        EXPECT_EQ(Path(path.getNativePath()), path) << "canonical form must be stable";
    }
}

TEST(PathTest, RelativeTextsResolveAgainstTheWorkingFolder)
{
    const std::u16string cwd = workingFolder();
    // The root already ends in a separator. Adding another would make the expected text "//x/y",
    // which no canonical path can equal.
    const std::u16string cwdFolder = cwd == u"/" ? cwd : cwd + u"/";
    EXPECT_EQ(Path(u"x/y").getNativePath(), cwdFolder + u"x/y");
    // A dot stands for the folder itself, so the result carries a trailing separator that getcwd
    // does not give.
    EXPECT_EQ(Path(u".").getNativePath(), cwdFolder);
    EXPECT_EQ(Path(u"sub/").getNativePath(), cwdFolder + u"sub/");
    EXPECT_EQ(Path(u"sub/..").getNativePath(), cwdFolder);
}

TEST(PathTest, SplitsParentNameBaseAndExtension)
{
    struct Case
    {
        std::u16string path;
        // These are offsets into the native path. In "/Dir/File.txt" the parent ends after the
        // second separator at 5, where the name starts, and the extension start is the dot at 9.
        // Without a dot it is the end of the name: 9 for "/x/README", and 4 for "/Dir/", before
        // the trailing separator.
        size_t parentEnd, nameStart, extensionStart;
        std::u16string name, base, extension, parent;
    };
    // The last dot decides, so "archive.tar.gz" splits at 14 into "archive.tar" and "gz". A
    // leading dot counts too, which leaves ".profile" with an empty base name.
    const Case cases[] = {
        {u"/Dir/File.txt", 5, 5, 9, u"File.txt", u"File", u"txt", u"/Dir/"},
        {u"/Dir/", 1, 1, 4, u"Dir", u"Dir", u"", u"/"},
        {u"/Dir/sub.d/", 5, 5, 8, u"sub.d", u"sub", u"d", u"/Dir/"},
        {u"/x/archive.tar.gz", 3, 3, 14, u"archive.tar.gz", u"archive.tar", u"gz", u"/x/"},
        {u"/x/.profile", 3, 3, 3, u".profile", u"", u"profile", u"/x/"},
        {u"/x/README", 3, 3, 9, u"README", u"README", u"", u"/x/"},
        {u"/top", 1, 1, 4, u"top", u"top", u"", u"/"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        const Path path(c.path);
        EXPECT_EQ(path.getParentEnd(), c.parentEnd);
        EXPECT_EQ(path.getNameStart(), c.nameStart);
        EXPECT_EQ(path.getExtensionStart(), c.extensionStart);
        EXPECT_EQ(path.getName(), c.name);
        EXPECT_EQ(path.getBaseName(), c.base);
        EXPECT_EQ(path.getExtension(), c.extension);
        EXPECT_EQ(path.getParent().getNativePath(), c.parent);
    }
}

TEST(PathTest, RootHasNoParent)
{
    const Path root(u"/");
    EXPECT_EQ(root.getParentEnd(), 0u);
    EXPECT_EQ(root.getName(), u"");
    EXPECT_EQ(root.getFolderPrefix(), u"/");
    // Asking for the parent of the root throws instead of returning the root or an empty path. The
    // exception carries no path, so nothing follows the colon.
    const auto e = catchFilesException([&] { root.getParent(); });
    EXPECT_EQ(e.getMessage(), "Error interpreting path : ");
    EXPECT_TRUE(e.getPath().isEmpty());
}

TEST(PathTest, ChildOfAFolder)
{
    const Path folder(u"/d/sub");
    EXPECT_EQ(folder.getFolderPrefix(), u"/d/sub/");
    EXPECT_EQ(Path(u"/d/sub/").getFolderPrefix(), u"/d/sub/");
    EXPECT_EQ(folder.getChild(u"x/y").getNativePath(), u"/d/sub/x/y");
    EXPECT_EQ(folder.getChild(u"x/").getNativePath(), u"/d/sub/x/");
    // An absolute child replaces the folder. The next case shows that the long-path prefix is
    // stripped first, leaving "/z", which is absolute as well.
    EXPECT_EQ(folder.getChild(u"/x").getNativePath(), u"/x");
    EXPECT_EQ(folder.getChild(u"\\\\?\\/z").getNativePath(), u"/z");
    EXPECT_EQ(folder.getChild(u"../up").getNativePath(), u"/d/up");
    EXPECT_EQ(Path::separator(), u'/');
}

// A child is the path its folder's text and its name spell together, in
// every part, whether the name is one a listing gives or any other.
TEST(PathTest, AChildIsThePathOfItsFolderAndName)
{
    // Besides plain names, the list holds texts that fold or climb: with "/d/sub", the name ".."
    // must give "/d/" both through getChild and through the joined text.
    const std::u16string names[] = {u"x",   u"x/",     u"a.b.c",     u".hidden", u"...", u"x\\y", u"\u00DCber/",
                                    u"x.",  u".",      u"..",        u"./",      u"../", u"x//",   u"x/y/",
                                    u"x/.", u"\U0001F3B5", u"a b.wav"};
    for (const std::u16string& folderText : {std::u16string(u"/"), std::u16string(u"/d/sub"), std::u16string(u"/d/sub/")})
        for (const std::u16string& name : names)
        {
            // The reference result goes through the full constructor, so getChild must agree with
            // it even where the name needs folding.
            const Path spelt(Path(folderText).getFolderPrefix() + name);
            SCOPED_TRACE(spelt.getUtf8Path());
            const Path child = Path(folderText).getChild(name);
            EXPECT_EQ(child.getNativePath(), spelt.getNativePath());
            EXPECT_EQ(child.getUtf8Path(), spelt.getUtf8Path());
            EXPECT_EQ(child.getName(), spelt.getName());
            EXPECT_EQ(child.getBaseName(), spelt.getBaseName());
            EXPECT_EQ(child.getExtension(), spelt.getExtension());
            EXPECT_EQ(child.getParentEnd(), spelt.getParentEnd());
        }
    // A name with half a surrogate pair names nothing, however it is reached.
    const auto e = catchFilesException([] { Path(u"/d").getChild(std::u16string(1, u'\xD800')); });
    // U+D800 is the first half of a pair and has no UTF-8 form by itself.
    EXPECT_EQ(e.getErrorCode(), static_cast<uint32_t>(EILSEQ));
}

TEST(PathTest, UnusableTextsAreRejected)
{
    struct Case
    {
        std::u16string input;
        uint32_t error;
    };
    // The explicit length 4 keeps the null character and the "b" after it. Built from the bare
    // literal, the string would end at "/a" and be a valid path.
    const Case cases[] = {
        {u"", ENOENT},
        {std::u16string(u"/a\0b", 4), EINVAL}, // would be cut short by the system
        {u"/a\xD800", EILSEQ},                  // no UTF-8 form
    };
    for (const Case& c : cases)
    {
        const auto e = catchFilesException([&] { Path p(c.input); });
        // A search limited to position 0 tests only the start of the message, leaving open what
        // follows for the different inputs.
        EXPECT_EQ(e.getMessage().rfind("Error interpreting path : ", 0), 0u);
        EXPECT_EQ(e.getErrorCode(), c.error);
        EXPECT_TRUE(e.getPath().isEmpty());
    }
    EXPECT_EQ(catchFilesException([] { Path p(u""); }).getMessage(), "Error interpreting path : ");
}

TEST(PathTest, Utf8FormsForTheSystem)
{
    const std::u16string wide = u"/t\u00E9st/\U0001F600.wav";
    const Path path(wide);
    // The accented letter takes two bytes. The emoji is a surrogate pair in UTF-16 and must become
    // one four-byte sequence, not two three-byte ones.
    EXPECT_EQ(path.getUtf8Path(), "/t\xC3\xA9st/\xF0\x9F\x98\x80.wav");
    EXPECT_EQ(Path::fromUtf8(path.getUtf8Path()), path);
    EXPECT_EQ(path.getExtension(), u"wav");
}

TEST(PathTest, EmptyPathCopiesAndCompares)
{
    // The default constructor is the way to an empty path, since the text u"" is rejected with
    // ENOENT.
    Path a;
    Path b = a;
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, Path(u"/x"));
    b = Path(u"/x");
    EXPECT_EQ(b.getName(), u"x");
}

// Parts are joined by " : " and left out when they have nothing to say: an empty path adds
// nothing, and code 0 adds no system text. With ENOENT the system text and "[2]" follow the path.
TEST(FilesExceptionTest, TextNamesPathSystemTextAndCode)
{
    EXPECT_STREQ(TakFiles::Exception("Plain", 0, Path()).what(), "Plain");
    EXPECT_STREQ(TakFiles::Exception("With path", 0, Path(u"/p/q")).what(), "With path : /p/q");
    EXPECT_STREQ(TakFiles::Exception("Error opening file", ENOENT, Path(u"/p/q")).what(),
                 "Error opening file : /p/q : No such file or directory [2]");
}
