/*
 * Checks folder catalogs, pack catalogs, and the streams and entry references opened from them,
 * against real files on disk. A typical test writes its files into the fixture's temporary folder,
 * with packs built in memory first, then makes a folder catalog there and reaches packs through
 * openCatalog and contents through openStream. Several tests use literal indices, and a folder's
 * indices follow its sorted names, so adding or renaming a file can shift the numbers expected. A
 * catalog answers a failed lookup with -1 and a failed open with null, while a missing root
 * folder, openFileStream and an entry reference throw.
 */
#include "CatalogTestSupport.h"

#include "../Pack/PackBuilder.h"
#include "TempDir.h"

#include "LogUtils/KWException.h"
#include "Resources/Catalog/ResourceCatalogs.h"
#include "TakFiles/Exception.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/time.h>

using PevrelTest::cPackBuilder;
using PevrelTest::cTraceCapture;
using PevrelTest::findName;
using PevrelTest::nameAt;
using PevrelTest::readAll;
using TakFiles::Path;

namespace {

// Counted in units of 100 nanoseconds, hence the factor of 10000000 per second in fileTimeOf.
constexpr uint64_t kFileTimeOf1970 = 116444736000000000ull;
// For example, 1000 seconds give 116444736000000000 + 10000000000 = 116444746000000000.
constexpr uint64_t fileTimeOf(uint64_t iUnixSeconds) { return kFileTimeOf1970 + iUnixSeconds * 10000000ull; }

// Without iRelative this is the temporary folder itself, with the trailing "/" that marks a
// folder. A relative path gets no slash added, so a caller who means a folder ends it with one, as
// "nothing/" does.
Path pathOf(const PevrelTest::TempDir& iDir, const std::string& iRelative = "")
{
    return Path::fromUtf8(iRelative.empty() ? iDir.path().string() + "/" : iDir.file(iRelative));
}

// Returns void because ASSERT_EQ needs that. A failed assertion leaves this helper but not the
// test that called it.
void setModifiedTime(const std::string& iFile, time_t iSeconds)
{
    // utimes takes the access time first and the modification time second; both get the same whole
    // second.
    const timeval times[2] = {{iSeconds, 0}, {iSeconds, 0}};
    ASSERT_EQ(::utimes(iFile.c_str(), times), 0);
}

/// A pack with a file, a checked file, a nested pack and a long name.
cPackBuilder samplePack()
{
    cPackBuilder inner;
    inner.addFile("deep.txt", "deep data", "C");
    cPackBuilder pack;
    pack.addFile("alpha.txt", "alpha", "");
    // addFile returns a reference to the new entry, so its time can still be set before the pack
    // is built.
    pack.addFile("beta.txt", "beta!", "Cx").fTime2 = fileTimeOf(1000);
    pack.addPack("inner.plox", inner);
    return pack;
}

/// A stream that claims a size without holding the bytes.
class cClaimedSizeStream : public iPloxInputStream
{
public:
    // iSize is merely reported, never allocated, so sizes of 2 GB and more can be tested at no
    // cost.
    explicit cClaimedSizeStream(uint64_t iSize) : fSize(iSize) {}
    TakFiles::UInt64HiLo getSize() override { return TakFiles::UInt64HiLo::from(fSize); }
    TakFiles::UInt64HiLo getPosition() override { return {}; }
    TakFiles::Path getFilePath() override { return {}; }
    TakFiles::UInt64HiLo getParentPosition() override { return {}; }
    void seek(TakFiles::UInt64HiLo) override {}
    // Fills the buffer whatever the position or the claimed size, so oBuffer must hold iCount
    // bytes and iCount must not be negative.
    void read(int32_t iCount, void* oBuffer) override { std::memset(oBuffer, 'z', static_cast<size_t>(iCount)); }
    void readAt(TakFiles::UInt64HiLo, int32_t, void*) override {}

private:
    uint64_t fSize;
};

// The test framework makes a new fixture object for each test, so neither traces nor files carry
// over from one test to the next.
class ResourceCatalog : public ::testing::Test
{
protected:
    cTraceCapture fTrace{false};
    PevrelTest::TempDir fDir;
};

} // namespace

// The four entries are the folder's direct children: inside.txt counts in Sub's own catalog, and
// the hidden file is listed like the others.
TEST_F(ResourceCatalog, FolderListsFindsAndClassifiesItsEntries)
{
    fDir.write("a.txt", "hello");
    fDir.write("Sub/inside.txt", "x");
    fDir.write("Data.PLOX", samplePack().build());
    fDir.write(".hidden", "h");
    cKWExternalResourceCatalog catalog(pathOf(fDir));

    ASSERT_EQ(catalog.getCount(), 4);
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < catalog.getCount(); ++i)
        names.push_back(nameAt(catalog, i));
    // Sorted by character code, not alphabetically without case: '.' is 0x2E, 'D' 0x44, 'S' 0x53
    // and 'a' 0x61. The indices used below rest on this order.
    EXPECT_EQ(names, (std::vector<std::u16string>{u".hidden", u"Data.PLOX", u"Sub", u"a.txt"}));

    // Lookup ignores case although the sorting does not.
    EXPECT_EQ(findName(catalog, u"A.TXT"), 3);
    EXPECT_EQ(findName(catalog, u"data.plox"), 1);
    EXPECT_EQ(findName(catalog, u"sub"), 2);
    EXPECT_EQ(findName(catalog, u"missing"), -1);
    EXPECT_EQ(catalog.find(nullptr), -1);

    EXPECT_FALSE(catalog.isCatalog(0));
    EXPECT_TRUE(catalog.isCatalog(1)); // by its extension, whatever its case
    EXPECT_TRUE(catalog.isCatalog(2));
    EXPECT_FALSE(catalog.isCatalog(3));

    auto sub = catalog.openCatalog(2);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->getCount(), 1);
    EXPECT_EQ(nameAt(*sub, 0), u"inside.txt");

    auto pack = catalog.openCatalog(1);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->getCount(), 3);
    EXPECT_EQ(findName(*pack, u"BETA.txt"), 1);
}

// Needs a file system that tells case apart, or the second write would replace the first file. 'X'
// (0x58) sorts before 'x' (0x78), so the later of the two matches is index 1, even though the name
// asked for looks closer to index 0.
TEST_F(ResourceCatalog, FolderNamesEqualButForCaseFindTheLaterOne)
{
    fDir.write("X.txt", "upper");
    fDir.write("x.txt", "lower");
    cKWExternalResourceCatalog catalog(pathOf(fDir));
    const int32_t index = findName(catalog, u"X.TXT");
    ASSERT_EQ(index, 1);
    EXPECT_EQ(nameAt(catalog, index), u"x.txt");
}

// The constructor itself throws, so a missing folder is not mistaken for an empty one.
TEST_F(ResourceCatalog, FolderOfAMissingPathDoesNotList)
{
    EXPECT_THROW(cKWExternalResourceCatalog(pathOf(fDir, "nothing/")), TakFiles::Exception);
}

TEST_F(ResourceCatalog, FolderFilesAreRawBytesAndPackEntriesPassTheirStages)
{
    // Looks like a stage string, but a folder file is delivered as it is.
    const std::string content = std::string("C\0payload", 9);
    // The content holds a NUL after its first character, which is why it was built with an
    // explicit length of 9: 1 + 1 + 7 bytes. Without the length it would end after "C".
    fDir.write("raw.bin", content);
    cPackBuilder pack;
    // The same nine bytes go in with a stage string this time, and reading the entry has to undo
    // the stage to give them back.
    pack.addFile("raw.bin", content, "C");
    fDir.write("p.plox", pack.build());
    cKWExternalResourceCatalog catalog(pathOf(fDir));

    auto folderStream = catalog.openStream(findName(catalog, u"raw.bin"));
    ASSERT_NE(folderStream, nullptr);
    EXPECT_EQ(readAll(*folderStream), content);

    auto packCatalog = catalog.openCatalog(findName(catalog, u"p.plox"));
    ASSERT_NE(packCatalog, nullptr);
    auto packStream = packCatalog->openStream(0);
    ASSERT_NE(packStream, nullptr);
    EXPECT_EQ(readAll(*packStream), content);
}

TEST_F(ResourceCatalog, BrokenPacksOpenAsNullAndTraceWhy)
{
    fDir.write("plain.txt", "not a pack at all");
    fDir.write("bad.PLOX", "garbage garbage garbage");
    cPackBuilder outer;
    // The attribute marks the entry as a nested pack while its bytes are none. So isCatalog below
    // says true, and the failure shows only when the entry is opened.
    outer.addRaw("broken.plox", "definitely not a pack", PloxFormat::kAttributeSubPack);
    fDir.write("outer.plox", outer.build());
    cKWExternalResourceCatalog catalog(pathOf(fDir));

    EXPECT_EQ(catalog.openCatalog(findName(catalog, u"plain.txt")), nullptr);
    // Checked before bad.PLOX is opened, so that the line can only come from plain.txt.
    EXPECT_TRUE(fTrace.contains("Invalid format (not Plox file)"));
    EXPECT_EQ(catalog.openCatalog(findName(catalog, u"bad.PLOX")), nullptr);

    auto outerCatalog = catalog.openCatalog(findName(catalog, u"outer.plox"));
    ASSERT_NE(outerCatalog, nullptr);
    EXPECT_TRUE(outerCatalog->isCatalog(0));
    EXPECT_EQ(outerCatalog->openCatalog(0), nullptr);
}

TEST_F(ResourceCatalog, LocationsOfFolderAndPackEntries)
{
    fDir.write("file.txt", "f");
    cPackBuilder inner;
    inner.addFile("a.txt", "aaaa");
    inner.addFile("b.txt", "bb");
    cPackBuilder innermost;
    innermost.addFile("z.txt", "zz");
    inner.addPack("c.plox", innermost);
    cPackBuilder outer;
    outer.addFile("first.txt", "1234567");
    outer.addPack("inner.plox", inner);
    std::vector<uint64_t> outerOffsets, innerOffsets, innermostOffsets;
    // build also reports where each entry's data starts in the pack: index 0 is first.txt, index 1
    // is inner.plox.
    fDir.write("pack.plox", outer.build(&outerOffsets));
    // Built again on their own just for their offsets, which count from the start of the nested
    // pack and so can be added to the offset of the pack around it.
    inner.build(&innerOffsets);
    innermost.build(&innermostOffsets);
    cKWExternalResourceCatalog folder(pathOf(fDir));

    // Values other than zero, so that the zeros expected below prove that getLocation wrote them.
    uint32_t hi = 7, lo = 7;
    std::vector<int> path(300, -1);
    folder.getLocation(findName(folder, u"file.txt"), hi, lo, static_cast<int32_t>(path.size()), path.data());
    EXPECT_EQ(hi, 0u);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(intArrayToWide(path.data()), pathOf(fDir, "file.txt").getNativePath());

    // A short buffer takes what fits, its 0 included.
    std::vector<int> shortPath(6, -1);
    // The buffer has six elements but only four are offered: three characters and the closing 0
    // fill them, and element 4 must keep its -1.
    folder.getLocation(0, hi, lo, 4, shortPath.data());
    EXPECT_EQ(intArrayToWide(shortPath.data()), pathOf(fDir, "file.txt").getNativePath().substr(0, 3));
    EXPECT_EQ(shortPath[4], -1);

    auto pack = folder.openCatalog(findName(folder, u"pack.plox"));
    ASSERT_NE(pack, nullptr);
    // For a pack's entry the catalog gives the offset and leaves the path buffer alone, even when
    // there is room for one.
    std::vector<int> untouched(8, -5);
    pack->getLocation(findName(*pack, u"first.txt"), hi, lo, 8, untouched.data());
    EXPECT_EQ((uint64_t(hi) << 32) | lo, outerOffsets[0]);
    EXPECT_EQ(untouched, std::vector<int>(8, -5));

    auto innerCatalog = pack->openCatalog(findName(*pack, u"inner.plox"));
    ASSERT_NE(innerCatalog, nullptr);
    // With a length of 0 the path buffer may be null. The expected offset is that of inner.plox in
    // the file plus that of b.txt within inner.plox.
    innerCatalog->getLocation(findName(*innerCatalog, u"b.txt"), hi, lo, 0, nullptr);
    EXPECT_EQ((uint64_t(hi) << 32) | lo, outerOffsets[1] + innerOffsets[1]);

    // Two levels down the offsets still count from the start of the file.
    auto innermostCatalog = innerCatalog->openCatalog(findName(*innerCatalog, u"c.plox"));
    ASSERT_NE(innermostCatalog, nullptr);
    innermostCatalog->getLocation(0, hi, lo, 0, nullptr);
    const uint64_t absolute = outerOffsets[1] + innerOffsets[2] + innermostOffsets[0];
    EXPECT_EQ((uint64_t(hi) << 32) | lo, absolute);
}

// Catalogs give times as unsigned 32-bit seconds since 1970. Pack times outside that range are
// held at its ends instead of wrapping: one second before 1970 becomes 0, and 0x100000000 seconds
// become 0xFFFFFFFF.
TEST_F(ResourceCatalog, ModifiedTimes)
{
    fDir.write("old.txt", "o");
    setModifiedTime(fDir.file("old.txt"), 1234567890);
    cPackBuilder pack;
    pack.addFile("a.txt", "a").fTime2 = fileTimeOf(1000);
    pack.addFile("b.txt", "b").fTime2 = kFileTimeOf1970 - 10000000ull; // before 1970
    pack.addFile("c.txt", "c").fTime2 = fileTimeOf(0x1'0000'0000ull); // past the 32-bit range
    fDir.write("p.plox", pack.build());
    cKWExternalResourceCatalog folder(pathOf(fDir));

    EXPECT_EQ(folder.getModifiedTime(findName(folder, u"old.txt")), 1234567890u);
    auto packCatalog = folder.openCatalog(findName(folder, u"p.plox"));
    ASSERT_NE(packCatalog, nullptr);
    EXPECT_EQ(packCatalog->getModifiedTime(0), 1000u);
    EXPECT_EQ(packCatalog->getModifiedTime(1), 0u);
    EXPECT_EQ(packCatalog->getModifiedTime(2), 0xFFFFFFFFu);
}

TEST_F(ResourceCatalog, LongNamesAreCutTo511Characters)
{
    const std::string longName(600, 'n');
    cPackBuilder pack;
    pack.addFile(longName, "x");
    fDir.write("p.plox", pack.build());
    cKWExternalResourceCatalog folder(pathOf(fDir));
    // openCatalog returns a unique_ptr; it becomes shared here because an entry reference shares
    // ownership of its catalog.
    std::shared_ptr<iKWResourceCatalog> packCatalog = folder.openCatalog(0);
    ASSERT_NE(packCatalog, nullptr);
    EXPECT_EQ(nameAt(*packCatalog, 0), std::u16string(511, u'n'));
    EXPECT_EQ(cResourceEntryRef(packCatalog, 0).entryName(), std::u16string(511, u'n'));
}

TEST_F(ResourceCatalog, IndicesOutsideTheCatalogAreAbsentEntries)
{
    fDir.write("a.txt", "a");
    fDir.write("p.plox", samplePack().build());
    cKWExternalResourceCatalog folder(pathOf(fDir));
    auto pack = folder.openCatalog(1);
    ASSERT_NE(pack, nullptr);
    // The cast gives both list elements one pointer type, without which the list has no type to
    // deduce.
    for (iKWResourceCatalog* catalog : {static_cast<iKWResourceCatalog*>(&folder), pack.get()})
        for (int32_t index : {-1, catalog->getCount(), 1000})
        {
            EXPECT_EQ(nameAt(*catalog, index), u"");
            EXPECT_FALSE(catalog->isCatalog(index));
            EXPECT_EQ(catalog->openCatalog(index), nullptr);
            EXPECT_EQ(catalog->openStream(index), nullptr);
            EXPECT_EQ(catalog->getModifiedTime(index), 0u);
        }
}

TEST_F(ResourceCatalog, OpenedObjectsOutliveWhatTheyCameFrom)
{
    fDir.write("p.plox", samplePack().build());
    // Declared outside the block so that they live on after the folder and pack catalogs they came
    // from are destroyed.
    std::unique_ptr<iKWResourceInputStream> alpha, deep;
    std::unique_ptr<iKWResourceCatalog> inner;
    {
        cKWExternalResourceCatalog folder(pathOf(fDir));
        auto pack = folder.openCatalog(0);
        ASSERT_NE(pack, nullptr);
        alpha = pack->openStream(findName(*pack, u"alpha.txt"));
        inner = pack->openCatalog(findName(*pack, u"inner.plox"));
        ASSERT_NE(inner, nullptr);
        deep = inner->openStream(0);
    }
    // The folder, the pack catalog and its file are in no user's hands now.
    std::filesystem::remove(fDir.file("p.plox"));
    ASSERT_NE(alpha, nullptr);
    ASSERT_NE(deep, nullptr);
    // Drops the nested catalog while its stream is still open. Since the file's name is gone too,
    // the reads below work only if the streams keep the open file alive themselves.
    inner.reset();
    EXPECT_EQ(readAll(*deep), "deep data");
    EXPECT_EQ(readAll(*alpha), "alpha");
    // Closing one stream must not close the file that the other still reads.
    deep.reset();
    EXPECT_EQ(readAll(*alpha), "alpha");
}

// Streams of one pack share its file position, so reading beta moves it away from alpha's data. A
// reader therefore has to seek before it goes on with another stream.
TEST_F(ResourceCatalog, StreamsOfOnePackInterleave)
{
    fDir.write("p.plox", samplePack().build());
    cKWExternalResourceCatalog folder(pathOf(fDir));
    auto pack = folder.openCatalog(0);
    ASSERT_NE(pack, nullptr);
    auto alpha = pack->openStream(findName(*pack, u"alpha.txt"));
    auto beta = pack->openStream(findName(*pack, u"beta.txt"));
    ASSERT_NE(alpha, nullptr);
    ASSERT_NE(beta, nullptr);
    char first[2] = {};
    alpha->seek(0);
    alpha->read(2, first);
    EXPECT_EQ(readAll(*beta), "beta!");
    EXPECT_EQ(readAll(*alpha), "alpha"); // seeks back before it reads
    char at[3] = {};
    // The offset counts from the start of the entry, not of the pack: 3 bytes from offset 1 of
    // "alpha" are "lph".
    alpha->readAt(1, 3, at);
    EXPECT_EQ(std::string(at, 3), "lph");
}

TEST_F(ResourceCatalog, StreamSizePositionAndLocation)
{
    fDir.write("f.bin", "0123456789");
    auto stream = openFileStream(pathOf(fDir, "f.bin").getNativePath());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->getSize(), 10);
    char two[2];
    stream->seek(3);
    stream->read(2, two);
    EXPECT_EQ(std::string(two, 2), "34");
    uint32_t hi = 9, lo = 9;
    std::vector<int> path(300, -1);
    // A stream reports its current position, so after seek(3) and a read of 2 bytes the low half
    // is 5.
    stream->getLocation(hi, lo, 300, path.data());
    EXPECT_EQ(hi, 0u);
    EXPECT_EQ(lo, 5u);
    EXPECT_EQ(intArrayToWide(path.data()), pathOf(fDir, "f.bin").getNativePath());

    try
    {
        // Five bytes are left after position 5, so asking for 6 is one too many. The path array
        // merely serves as a large enough buffer.
        stream->read(6, path.data());
        ADD_FAILURE() << "read past the end";
    }
    catch (const xKWEOFException& e)
    {
        EXPECT_STREQ(e.what(), "End of file error (trying to read beyond end of file)");
    }
    EXPECT_THROW(stream->seek(-1), xKWEOFException);
    EXPECT_THROW(openFileStream(pathOf(fDir, "missing.bin").getNativePath()), TakFiles::Exception);
}

TEST_F(ResourceCatalog, StreamsTooLargeForTheInterfaceThrowInsteadOfLookingEmpty)
{
    // The largest size that fits a signed 32-bit integer must still be reported as it is.
    cKWPloxResourceFile largest(nullptr, std::make_shared<cClaimedSizeStream>(0x7FFFFFFFull));
    EXPECT_EQ(largest.getSize(), 0x7FFFFFFF);

    // Cut to 32 signed bits, these would turn into a negative number, -1 and 1. The last is the
    // most deceptive, since it looks like a valid size.
    for (uint64_t size : {0x80000000ull, 0xFFFFFFFFull, 0x100000001ull})
    {
        cKWPloxResourceFile stream(nullptr, std::make_shared<cClaimedSizeStream>(size));
        try
        {
            (void)stream.getSize();
            ADD_FAILURE() << size;
        }
        catch (const xKWException& e)
        {
            EXPECT_EQ(std::string(e.what()), "Stream too large (" + std::to_string(size) + " bytes)");
        }
        std::vector<char> bytes;
        // The helpers that read whole streams must let the exception through, not hand back an
        // empty result.
        EXPECT_THROW(readStreamToBuffer(stream, bytes), xKWException);
        EXPECT_THROW(readStreamToString(stream), xKWException);
    }
}

TEST_F(ResourceCatalog, ReadingWholeStreams)
{
    fDir.write("f.bin", std::string("a\0b", 3));
    fDir.write("empty.bin", "");
    auto stream = openFileStream(pathOf(fDir, "f.bin").getNativePath());
    char skip;
    // Moves the position off the start, so the helper below has to go back by itself to deliver
    // all three bytes.
    stream->read(1, &skip);
    // Longer than the file, so leftover elements would show if the helper did not shrink the
    // vector.
    std::vector<uint8_t> bytes{9, 9, 9, 9, 9};
    readStreamToBuffer(*stream, bytes);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 0, 'b'}));
    EXPECT_GE(bytes.capacity(), 4u); // room for a terminating NUL
    EXPECT_EQ(readStreamToString(*stream), std::string("a\0b", 3));

    auto empty = openFileStream(pathOf(fDir, "empty.bin").getNativePath());
    // Starts with an element, so the test shows that an empty stream clears the vector.
    std::vector<char> none{'x'};
    readStreamToBuffer(*empty, none);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(readStreamToString(*empty), "");
}

TEST_F(ResourceCatalog, EntryReferences)
{
    const cResourceEntryRef empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.entryIndex(), -1);
    EXPECT_EQ(empty.entryCatalog(), nullptr);
    EXPECT_EQ(empty.entryName(), u"");
    try
    {
        // An empty reference throws here instead of returning null, and the message has nothing
        // between its brackets because there is no name.
        empty.openInputStream();
        ADD_FAILURE() << "an empty reference opened";
    }
    catch (const xKWException& e)
    {
        EXPECT_STREQ(e.what(), "Could not open file ()");
    }

    fDir.write("k\xC3\xA9.txt", "kept");
    fDir.write("gone.txt", "gone");
    auto folder = std::make_shared<cKWExternalResourceCatalog>(pathOf(fDir));
    const cResourceEntryRef kept(folder, findName(*folder, u"k\u00e9.txt"));
    const cResourceEntryRef gone(folder, findName(*folder, u"gone.txt"));
    EXPECT_TRUE(kept.isValid());
    EXPECT_EQ(kept.entryCatalog(), folder);
    EXPECT_EQ(kept.entryName(), u"k\u00e9.txt");
    EXPECT_EQ(readAll(*kept.openInputStream()), "kept");

    // The file goes after its reference was made. The reference can still name it, but opening it
    // makes the catalog return null, which openInputStream turns into an exception.
    std::filesystem::remove(fDir.file("gone.txt"));
    try
    {
        gone.openInputStream();
        ADD_FAILURE() << "a removed file opened";
    }
    catch (const xKWException& e)
    {
        EXPECT_STREQ(e.what(), "Could not open file (gone.txt)");
    }
    EXPECT_TRUE(fTrace.contains("Exception: Could not open file (gone.txt)"));
    // The file library's own error was traced where the catalog dropped it.
    EXPECT_TRUE(fTrace.contains("openStream: Error opening file"));
}
