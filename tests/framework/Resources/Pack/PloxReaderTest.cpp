/*
 * Checks the pack reader against bytes made with cPackBuilder or assembled by hand. The bytes
 * usually pass through a file in a temporary directory, a file stream and a cPloxCatalog, whose
 * entry streams undo the stage letters; the results are compared with the plain data or with an
 * exact error. Entry streams draw on one underlying stream and its single position, so a reader
 * has to seek before it reads. Stage 'C' checks its CRC before a size or any data is given out,
 * while 'c' checks it only once reading reaches the end, and several tests depend on that
 * difference.
 */
#include "PackBuilder.h"
#include "Resources/Pack/PloxCatalog.h"
#include "TakFiles/File.h"
#include "TempDir.h"

#include "LogUtils/KWException.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

using PevrelTest::cPackBuilder;
using TakFiles::UInt64HiLo;

namespace {

/// A pack written to a real file and opened the way the resource system does.
struct cOpenPack
{
    // The three steps depend on each other: the file must exist before it is opened, and the
    // stream is built on the open file. No pack content is judged here, so a broken pack fails
    // only in open().
    explicit cOpenPack(const std::string& iBytes)
    {
        fDir.write("test.plox", iBytes);
        fFile = std::make_unique<TakFiles::ReadOnlyFile>(TakFiles::Path::fromUtf8(fDir.file("test.plox")));
        fStream = std::make_unique<cPloxFileInputStream>(*fFile);
    }
    // Builds a new catalog on the shared fStream at each call. Entry data is read later through
    // the same stream, so keep the cOpenPack alive as long as its catalogs and entry streams.
    cPloxCatalog open() { return cPloxCatalog(*fStream); }

    // Members are destroyed in reverse order: first the stream, then the file it reads, then the
    // directory that holds the file. Keep this order of declaration, or the directory would go
    // while the file is still open.
    PevrelTest::TempDir fDir;
    std::unique_ptr<TakFiles::ReadOnlyFile> fFile;
    std::unique_ptr<cPloxFileInputStream> fStream;
};

std::string readPloxStream(iPloxInputStream& iStream)
{
    // Another stream of the same pack may have moved the shared position, so start from 0
    // explicitly.
    iStream.seek(UInt64HiLo());
    std::string out(iStream.getSize().value(), '\0');
    // read() takes a signed 32-bit count, which limits this helper to contents below 2 GiB. For an
    // empty entry it still makes a read of 0 bytes, and that is enough to trigger a lazy CRC
    // check.
    iStream.read(static_cast<int32_t>(out.size()), out.data());
    return out;
}

std::string readEntry(cPloxCatalog& iCatalog, const std::u16string& iName)
{
    const int index = iCatalog.findEntry(iName);
    // ASSERT_GE would not compile in a function that returns a value, so the failure is recorded
    // here and the next check keeps -1 away from openEntryStream().
    EXPECT_GE(index, 0);
    if (index < 0)
        return {};
    auto stream = iCatalog.openEntryStream(index);
    return readPloxStream(*stream);
}

/// Runs iCall and checks the exception's exact type and text.
template <typename X>
void expectThrowsWithText(const std::function<void()>& iCall, const std::string& iText)
{
    try
    {
        iCall();
        // Reached only if iCall returned normally. An exception not derived from std::exception is
        // not caught below and goes on to the test framework.
        ADD_FAILURE() << "nothing thrown, expected: " << iText;
    }
    catch (const std::exception& e)
    {
        // typeid of a reference to a polymorphic object gives its dynamic type, so an exception of
        // a class derived from X fails here, although a catch of X would accept it.
        EXPECT_EQ(typeid(e), typeid(X)) << e.what();
        EXPECT_EQ(std::string(e.what()), iText);
    }
}

// Repeatable test data. With iSeed 9 the bytes start 9, 140, 15 (271 & 0xFF). As 131 is odd, any
// 256 bytes in a row are all different, and two different seeds differ at every position.
std::string content(size_t iSize, uint8_t iSeed)
{
    std::string s(iSize, '\0');
    for (size_t i = 0; i < iSize; ++i)
        s[i] = static_cast<char>((i * 131 + iSeed) & 0xFF);
    return s;
}

} // namespace

// Crosses three table encodings with nine entry encodings, so that decoding the table and decoding
// an entry are tested in combination.
TEST(PloxReaderTest, EveryStageStringReadsBackThePlainData)
{
    const std::string stages[] = {"", "C", "c", "x", "Cx", "xC", "cC", "xx", "Cxc"};
    for (const std::string& table : {std::string(), std::string("C"), std::string("Cx")})
    {
        cPackBuilder builder;
        builder.fTableStages = table;
        // Sizes run from 70000 to 70024 and each entry has its own seed, so a mix-up of two
        // entries shows in both size and content.
        for (size_t i = 0; i < std::size(stages); ++i)
            builder.addFile("file" + std::to_string(i), content(70000 + i * 3, static_cast<uint8_t>(i)), stages[i]);
        cOpenPack pack(builder.build());
        cPloxCatalog catalog = pack.open();
        ASSERT_EQ(catalog.getCount(), static_cast<int>(std::size(stages)));
        for (size_t i = 0; i < std::size(stages); ++i)
        {
            SCOPED_TRACE("table '" + table + "' entry stages '" + stages[i] + "'");
            // Builds the name from a single digit, which fits indexes 0 to 9; the list of stages
            // ends at 8. A longer list would need another way to make the name.
            auto stream = catalog.openEntryStream(catalog.findEntry(u"file" + std::u16string(1, u'0' + i)));
            const std::string expected = content(70000 + i * 3, static_cast<uint8_t>(i));
            // The size counts plain data only. The entry "Cxc" holds 70024 bytes, but its stored
            // area has 70036: three letters, the NUL and two CRCs of 4 bytes.
            EXPECT_EQ(stream->getSize().value(), expected.size());
            EXPECT_EQ(readPloxStream(*stream), expected);
            EXPECT_EQ(stream->getPosition().value(), expected.size());
            EXPECT_EQ(stream->getFilePath(), pack.fFile->getPath());

            // Back and forth: every seek re-positions the whole chain.
            std::string part(100, '\0');
            // The stream stands at its end, so 65600 and 5 are steps back, 69000 a jump forward
            // and 0 a return to the start. Even 69000 + 100 stays inside the shortest entry of
            // 70000 bytes.
            for (uint64_t at : {uint64_t(65600), uint64_t(5), uint64_t(69000), uint64_t(0)})
            {
                stream->seek(UInt64HiLo::from(at));
                stream->read(100, part.data());
                EXPECT_EQ(part, expected.substr(at, 100)) << at;
            }
        }
    }
}

// Pins down the bytes encode() produces, without any reader, so that builder and reader cannot
// agree on a wrong order of stages unnoticed.
TEST(PloxReaderTest, StoredFormsOfStackedStages)
{
    // 'x' then 'C': the CRC covers the scrambled bytes; 'C' then 'x': data and
    // CRC are scrambled together.
    const std::string xc = cPackBuilder::encode("xC", "abc");
    const std::string cx = cPackBuilder::encode("Cx", "abc");
    // Two letters and the NUL make 3 bytes, followed by 3 of data and 4 of CRC: 10 in both orders.
    ASSERT_EQ(xc.size(), 3u + 3 + 4);
    ASSERT_EQ(cx.size(), 3u + 3 + 4);
    // The data starts at 3 after two letters but at 2 after the single letter "x", hence the
    // different offsets.
    EXPECT_EQ(xc.substr(3, 3), cPackBuilder::encode("x", "abc").substr(2, 3));
    EXPECT_EQ(cx.substr(3, 3), xc.substr(3, 3)) << "the keystream starts at the data's first byte";
    // The tails differ in two ways: "xC" ends in a plain CRC of scrambled bytes, "Cx" in a
    // scrambled CRC of plain bytes.
    EXPECT_NE(cx.substr(6), xc.substr(6));
    // 'c' covers no bytes and appends 4, then 'C' covers those 4 and appends 4 more.
    EXPECT_EQ(cPackBuilder::encode("cC", "").size(), 3u + 8) << "each CRC letter adds its own 4 bytes";
}

TEST(PloxReaderTest, NamesSortFindIgnoringCaseAndFirstOfEqualNamesWins)
{
    cPackBuilder builder;
    builder.addFile("b.txt", "B");
    builder.addFile("Kick.WAV", "kick");
    builder.addFile("dup", "first");
    builder.addFile("a.txt", "A");
    builder.addFile("DUP", "second");
    builder.addFile("\xF0\x9F\x98\x80.txt", "emoji");     // U+1F600: kept as its low 16 bits
    builder.addFile("caf\xC3\xA9", "accent");
    cOpenPack pack(builder.build());
    cPloxCatalog catalog = pack.open();

    ASSERT_EQ(catalog.getCount(), 7);
    std::vector<std::u16string> names;
    for (int i = 0; i < catalog.getCount(); ++i)
        names.push_back(catalog.getEntry(i).fName);
    // Case is ignored, so "Kick.WAV" comes after "dup" instead of before the lower-case names.
    // "dup" and "DUP" compare equal and keep the order in which they were added.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a.txt", u"b.txt", u"caf\u00E9", u"dup", u"DUP", u"Kick.WAV",
                                                  u"\uF600.txt"}));

    EXPECT_EQ(readEntry(catalog, u"kick.wav"), "kick");
    EXPECT_EQ(readEntry(catalog, u"KICK.WAV"), "kick");
    // "Dup" matches neither stored spelling exactly, and the entry added first is the one found.
    EXPECT_EQ(readEntry(catalog, u"Dup"), "first");
    EXPECT_EQ(readEntry(catalog, u"\uF600.TXT"), "emoji");
    // Ignoring case goes beyond ASCII: U+00C9 finds the stored U+00E9.
    EXPECT_EQ(readEntry(catalog, u"CAF\u00C9"), "accent");
    // A name has to match as a whole; the beginning of "Kick.WAV" is not enough.
    EXPECT_EQ(catalog.findEntry(u"kick"), -1);
    EXPECT_EQ(catalog.findEntry(u"zzz"), -1);
    EXPECT_EQ(catalog.findEntry(u""), -1);
}

TEST(PloxReaderTest, EntryRecordFieldsAreKept)
{
    cPackBuilder builder;
    // The reference points into the builder's vector, so set the fields before adding another
    // entry, which may move the elements.
    auto& e = builder.addFile("f", "x");
    e.fReserved1 = 7;
    e.fReserved2 = 8;
    // The two 32-bit halves differ, so reading them in the wrong order would give
    // 0x0506070801020304 and fail.
    e.fTime1 = 0x0102030405060708ULL;
    e.fTime2 = 132000000000000000ULL;
    e.fTime3 = 3;
    e.fAttributes = 0x21; // only bit 4 has a meaning
    std::vector<uint64_t> offsets;
    cOpenPack pack(builder.build(&offsets));
    // The catalog is a temporary that ends with this statement; the entry is copied out of it.
    const cPloxEntry entry = pack.open().getEntry(0);
    EXPECT_EQ(entry.fOffset, offsets[0]);
    EXPECT_EQ(entry.fLength, 2u); // the NUL of the empty stage string and the byte
    EXPECT_EQ(entry.fAttributes, 0x21u);
    EXPECT_FALSE(entry.isSubPack());
    EXPECT_EQ(entry.fReserved1, 7u);
    EXPECT_EQ(entry.fReserved2, 8u);
    EXPECT_EQ(entry.fTime1.value(), 0x0102030405060708ULL);
    EXPECT_EQ(entry.fTime2.value(), 132000000000000000ULL);
    EXPECT_EQ(entry.fTime3.value(), 3u);
}

TEST(PloxReaderTest, NestedPacks)
{
    cPackBuilder inner;
    inner.fTableStages = "Cx";
    inner.addFile("deep.txt", "deep content", "Cx");
    cPackBuilder middle;
    middle.addFile("mid.txt", "middle content", "c");
    middle.addPack("Inner.plox", inner);
    cPackBuilder outer;
    outer.addFile("top.txt", "top content", "C");
    outer.addPack("Middle.plox", middle);
    cOpenPack pack(outer.build());
    cPloxCatalog catalog = pack.open();

    const int m = catalog.findEntry(u"middle.plox");
    ASSERT_GE(m, 0);
    EXPECT_TRUE(catalog.getEntry(m).isSubPack());
    // build() counts offsets from 4 in every pack, wherever that pack is later placed. The offsets
    // in a nested table are therefore relative to the nested pack's own start, not to the file.
    auto middleCatalog = catalog.openSubCatalog(m);
    EXPECT_EQ(readEntry(*middleCatalog, u"mid.txt"), "middle content");
    auto innerCatalog = middleCatalog->openSubCatalog(middleCatalog->findEntry(u"inner.plox"));
    EXPECT_EQ(readEntry(*innerCatalog, u"deep.txt"), "deep content");
    // Streams of one pack share one position; seeking first makes each read right.
    EXPECT_EQ(readEntry(catalog, u"top.txt"), "top content");
    EXPECT_EQ(readEntry(*innerCatalog, u"deep.txt"), "deep content");

    // A nested pack opened as a file: its magic bytes are no stage letters.
    auto asFile = catalog.openEntryStream(m);
    // Opening the entry succeeds; its stage string is rejected only when the stream is first used,
    // here by getSize().
    expectThrowsWithText<xKWFormatException>([&] { asFile->getSize(); }, "Invalid format (invalid composite stream format)");
}

TEST(PloxReaderTest, EmptyEntriesAndTables)
{
    cPackBuilder builder;
    builder.addFile("plain", "");
    builder.addFile("checked", "", "C");
    builder.addFile("lazy", "", "c");
    cOpenPack pack(builder.build());
    cPloxCatalog catalog = pack.open();
    for (const std::u16string name : {u"plain", u"checked", u"lazy"})
    {
        auto stream = catalog.openEntryStream(catalog.findEntry(name));
        EXPECT_EQ(stream->getSize().value(), 0u);
        // No bytes are wanted, so a null buffer is allowed. For "lazy" this read also reaches the
        // end and compares the CRC of no data.
        stream->read(0, nullptr);
    }
    EXPECT_EQ(catalog.getEntry(catalog.findEntry(u"plain")).fLength, 1u);

    // The smallest pack: magic, one NUL (an empty table's stage string), L = 1.
    std::string smallest;
    cPackBuilder::appendU32(smallest, PloxFormat::kMagic);
    smallest.push_back('\0');
    cPackBuilder::appendU32(smallest, 1);
    cOpenPack small(smallest);
    EXPECT_EQ(small.open().getCount(), 0);
    cPackBuilder checkedEmpty;
    // The table is now 'C', NUL and a 4-byte CRC, so L is 6 and the whole pack 14 bytes, against 9
    // for the smallest one.
    checkedEmpty.fTableStages = "C";
    cOpenPack checkedSmall(checkedEmpty.build());
    EXPECT_EQ(checkedSmall.open().getCount(), 0);
}

TEST(PloxReaderTest, EmptyEntryWithAWrongCrcIsCorrupt)
{
    for (const char* stages : {"C", "c"})
    {
        cPackBuilder builder;
        std::string area = cPackBuilder::encode(stages, "");
        // The area is the letter, the NUL and 4 CRC bytes, so the last byte belongs to the CRC.
        // addRaw() stores it as it is, whereas addFile() would compute a matching CRC.
        area.back() ^= 1;
        builder.addRaw("e", area);
        cOpenPack pack(builder.build());
        cPloxCatalog catalog = pack.open();
        auto stream = catalog.openEntryStream(0);
        // Both calls are inside the lambda because the stages check at different moments: 'C' as
        // soon as the stream is used, 'c' at the read of 0 bytes.
        expectThrowsWithText<xKWFormatException>(
            [&] {
                stream->seek(UInt64HiLo());
                stream->read(0, nullptr);
            },
            "CRC error (data is corrupt)");
    }
}

TEST(PloxReaderTest, FlippedBytesAreReportedWhereTheStageChecks)
{
    const std::string data = content(200000, 9);
    for (const std::string stages : {"C", "c", "Cx", "xC", "cx"})
    {
        SCOPED_TRACE(stages);
        cPackBuilder builder;
        builder.addFile("f", data, stages);
        std::vector<uint64_t> offsets;
        std::string bytes = builder.build(&offsets);
        // Skips the letters and the NUL to hit data byte 150000. For "Cx" that is 4 + 2 + 1 +
        // 150000, or position 150007 in the pack.
        bytes[offsets[0] + stages.size() + 1 + 150000] ^= 0x10;
        cOpenPack pack(bytes);
        cPloxCatalog catalog = pack.open();
        auto stream = catalog.openEntryStream(0);
        // One eager CRC anywhere in the chain is enough to make even the size unavailable.
        if (stages.find('C') != std::string::npos)
        {
            expectThrowsWithText<xKWFormatException>([&] { stream->getSize(); }, "CRC error (data is corrupt)");
            continue;
        }
        std::string buffer(data.size(), '\0');
        stream->seek(UInt64HiLo());
        // This read already returns the changed byte without an error: with 'c' the caller holds
        // unchecked data until the end is reached.
        stream->read(199999, buffer.data()); // everything but the last byte: not checked yet
        expectThrowsWithText<xKWFormatException>([&] { stream->read(1, buffer.data()); }, "CRC error (data is corrupt)");
    }
}

// A lazy CRC must cover every byte, including those the caller jumps over. The skipped gap
// therefore has to count in the sum: leaving it out would reject valid data, and giving up the
// check would hide the damage.
TEST(PloxReaderTest, SkippingForwardNeverMakesValidDataCorruptNorHidesCorruption)
{
    const std::string data = content(150000, 3);
    for (bool corrupt : {false, true})
    {
        // The CRC sits alone, over scrambled bytes ("xc"), or under a scramble that covers data
        // and CRC ("cx").
        for (const std::string stages : {"c", "xc", "cx"})
        {
            SCOPED_TRACE(stages + (corrupt ? " corrupt" : " valid"));
            cPackBuilder builder;
            builder.addFile("f", data, stages);
            std::vector<uint64_t> offsets;
            std::string bytes = builder.build(&offsets);
            if (corrupt)
                bytes[offsets[0] + stages.size() + 1 + 1000] ^= 1; // inside the skipped gap
            cOpenPack pack(bytes);
            cPloxCatalog catalog = pack.open();
            auto stream = catalog.openEntryStream(0);
            std::string buffer(100, '\0');
            stream->seek(UInt64HiLo());
            stream->read(100, buffer.data());
            stream->seek(UInt64HiLo::from(data.size() - 100)); // skips 149800 unread bytes
            // The damaged byte 1000 was never handed to the caller, yet the read that reaches the
            // end must report it.
            if (corrupt)
                expectThrowsWithText<xKWFormatException>([&] { stream->read(100, buffer.data()); },
                                                 "CRC error (data is corrupt)");
            else
            {
                stream->read(100, buffer.data());
                EXPECT_EQ(buffer, data.substr(data.size() - 100));
                EXPECT_EQ(stream->getPosition().value(), data.size());
                // Reading nothing at the end, after the check has passed, must not fail or run the
                // check on a changed sum.
                stream->read(0, buffer.data());
                // After the check, earlier bytes still read back.
                stream->seek(UInt64HiLo::from(500));
                stream->read(100, buffer.data());
                EXPECT_EQ(buffer, data.substr(500, 100));
            }
        }
    }
}

TEST(PloxReaderTest, CraftedPacksGiveTheirErrors)
{
    struct Case
    {
        const char* label;
        // A function, so that each pack is built only when its case runs.
        std::function<std::string()> bytes;
        std::function<void(cOpenPack&)> run;
        // type_info cannot be copied, but the object typeid refers to lives until the program
        // ends, so a reference is enough.
        const std::type_info& type;
        std::string text;
    };
    const auto openOnly = [](cOpenPack& p) { p.open(); };
    // Alters the second of two entries. The returned lambda captures tweak by value, because it
    // runs after withEntry() has returned.
    const auto withEntry = [](std::function<void(cPackBuilder::sEntry&)> tweak) {
        return [tweak] {
            cPackBuilder b;
            b.addFile("a", "xyz");
            tweak(b.addFile("name", "data"));
            return b.build();
        };
    };
    const auto readFirst = [](cOpenPack& p) {
        cPloxCatalog c = p.open();
        auto s = c.openEntryStream(0);
        readPloxStream(*s);
    };
    // Stores the area unencoded, so the table is valid and the fault lies in the entry's own stage
    // string or data.
    const auto withArea = [](std::string area) {
        return [area] {
            cPackBuilder b;
            b.addRaw("e", area);
            return b.build();
        };
    };
    // The empty pack has 9 bytes. With L = 2 the table would start at 9 - 4 - 2 = 3, inside the
    // magic number; with L = 100 it would start before the pack.
    const std::string invalidToc = "Invalid format (invalid table of contents size)";
    // In withEntry() packs the area of "name" covers bytes 8 to 12 and the table starts at 13. A
    // length of 50 would end at 58. A length of ~0 makes 8 + length wrap round to 7, so a plain
    // comparison of the sum would not notice it.
    const std::string badRange = "Invalid format (invalid file offset or length)";
    // Covers areas that end too early: no NUL after "CC", only 2 bytes where a CRC needs 4, or
    // nothing at all. With L = 0 the table itself is such an empty area.
    const std::string beyondData = "End of file error (trying to read beyond end of data)";
    // Type and text are listed separately because they do not go in pairs: bad names raise
    // xKWEOFException with an "Invalid format" text, and a cut record raises xEOFException. A
    // record has 56 bytes before its name, so 30 bytes end inside fTime1. In the corrupt table,
    // t[10] is table byte 8, the low byte of fLength; the expected CRC error shows that the check
    // comes before the fields are judged.
    const Case cases[] = {
        {"bad magic", [] { std::string b = cPackBuilder().build(); b[0] = 'P'; return b; }, openOnly,
         typeid(xKWFormatException), "Invalid format (not Plox file)"},
        {"table too large", [] { cPackBuilder b; b.fTableLength = 10000001; return b.build(); }, openOnly,
         typeid(xKWFormatException), invalidToc},
        {"table larger than the pack", [] { cPackBuilder b; b.fTableLength = 100; return b.build(); }, openOnly,
         typeid(xKWFormatException), invalidToc},
        {"table over the magic", [] { cPackBuilder b; b.fTableLength = 2; return b.build(); }, openOnly,
         typeid(xKWFormatException), invalidToc},
        {"eight bytes", [] { std::string b; cPackBuilder::appendU32(b, PloxFormat::kMagic); cPackBuilder::appendU32(b, 0); return b; },
         openOnly, typeid(xKWEOFException), beyondData},
        {"shorter than the magic", [] { return std::string("\xF7\xE3", 2); }, openOnly, typeid(xKWEOFException),
         "End of file error (trying to read beyond end of file)"},
        {"name length over the limit", withEntry([](auto& e) { e.fNameLength = 10001; }), openOnly,
         typeid(xKWEOFException), "Invalid format (invalid file name length)"},
        {"name past the table", withEntry([](auto& e) { e.fNameLength = 9; }), openOnly, typeid(xKWEOFException),
         "Invalid format (invalid file name length)"},
        {"name not UTF-8", withEntry([](auto& e) { e.fName = "a\xC0\x80"; }), openOnly, typeid(xKWEOFException),
         "Invalid format (invalid UTF characters in file name)"},
        {"name cut inside a sequence", withEntry([](auto& e) { e.fName = "ab\xE2\x82"; }), openOnly,
         typeid(xKWEOFException), "Invalid format (invalid UTF characters in file name)"},
        {"offset with the top bit", withEntry([](auto& e) { e.fOffset = 0x8000000000000004ULL; }), openOnly,
         typeid(xKWFormatException), badRange},
        {"offset inside the magic", withEntry([](auto& e) { e.fOffset = 2; }), openOnly, typeid(xKWFormatException),
         badRange},
        {"range into the table", withEntry([](auto& e) { e.fLength = 50; }), openOnly, typeid(xKWFormatException),
         badRange},
        {"length with the top bit", withEntry([](auto& e) { e.fLength = ~0ULL; }), openOnly,
         typeid(xKWFormatException), badRange},
        {"record cut off", [] { cPackBuilder b; b.addFile("a", "b"); b.fRawTable = cPackBuilder::encode("", b.table().substr(0, 30)); return b.build(); },
         openOnly, typeid(xEOFException), "End of file error"},
        {"bad table stage", [] { cPackBuilder b; b.fRawTable = std::string("Cq\0", 3); return b.build(); }, openOnly,
         typeid(xKWFormatException), "Invalid format (invalid composite stream format)"},
        {"corrupt table", [] { cPackBuilder b; b.fTableStages = "C"; b.addFile("a", "b"); std::string t = cPackBuilder::encode("C", b.table()); t[10] ^= 4; b.fRawTable = t; return b.build(); },
         openOnly, typeid(xKWFormatException), "CRC error (data is corrupt)"},
        {"empty table with a wrong lazy CRC", [] { cPackBuilder b; std::string t = cPackBuilder::encode("c", ""); t.back() ^= 1; b.fRawTable = t; return b.build(); },
         openOnly, typeid(xKWFormatException), "CRC error (data is corrupt)"},
        {"bad entry stage", withArea(std::string("Z\0data", 6)), readFirst, typeid(xKWFormatException),
         "Invalid format (invalid composite stream format)"},
        {"too many stages", withArea(cPackBuilder::encode(std::string(17, 'x'), "d")), readFirst,
         typeid(xKWFormatException), "Invalid format (invalid composite stream format)"},
        {"stage string without its NUL", withArea("CC"), readFirst, typeid(xKWEOFException), beyondData},
        {"CRC stage shorter than 4 bytes", withArea(std::string("C\0ab", 4)), readFirst, typeid(xKWEOFException),
         beyondData},
        {"empty area", withArea(""), readFirst, typeid(xKWEOFException), beyondData},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Kept outside the try block, so an error while building or writing the pack is not
        // mistaken for the expected one.
        cOpenPack pack(c.bytes());
        try
        {
            c.run(pack);
            ADD_FAILURE() << "nothing thrown";
        }
        catch (const std::exception& e)
        {
            // The expected type is known only at run time, so expectThrowsWithText(), which takes
            // it as a template argument, cannot be used.
            EXPECT_EQ(typeid(e), c.type) << e.what();
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
}

TEST(PloxReaderTest, StreamBoundsAndRandomAccess)
{
    cPackBuilder builder;
    builder.addFile("plain", "0123456789");
    builder.addFile("checked", "0123456789", "C");
    builder.addFile("scrambled", "0123456789", "x");
    cOpenPack pack(builder.build());
    cPloxCatalog catalog = pack.open();
    char buffer[32];

    cPloxFileInputStream& file = *pack.fStream;
    expectThrowsWithText<xKWEOFException>([&] { file.seek(UInt64HiLo::from(file.getSize().value() + 1)); },
                                  "Seek error (file position unreachable)");
    expectThrowsWithText<xKWEOFException>([&] { file.seek(UInt64HiLo::from(~0ULL)); },
                                  "Seek error (file position unreachable)");
    // Two bytes are left, so a read of 3 must fail as a whole.
    file.seek(UInt64HiLo::from(file.getSize().value() - 2));
    expectThrowsWithText<xKWEOFException>([&] { file.read(3, buffer); },
                                  "End of file error (trying to read beyond end of file)");
    expectThrowsWithText<xKWEOFException>([&] { file.readAt(UInt64HiLo::from(file.getSize().value()), 1, buffer); },
                                  "End of file error (trying to read beyond end of file)");

    // A window shows the stored area undecoded: the NUL of the empty stage string and ten digits,
    // 11 bytes.
    auto window = catalog.openEntryWindow(catalog.findEntry(u"plain"));
    EXPECT_EQ(window->getSize().value(), 11u);
    EXPECT_EQ(window->getPosition().value(), 0u);
    expectThrowsWithText<xKWEOFException>([&] { window->seek(UInt64HiLo::from(12)); }, "Seek error (position unreachable)");
    window->seek(UInt64HiLo::from(9));
    expectThrowsWithText<xKWEOFException>([&] { window->read(3, buffer); },
                                  "End of file error (trying to read beyond end of data)");
    // readAt() has its own bounds check: 10 lies inside the window, but 10 + 2 passes its end at
    // 11.
    expectThrowsWithText<xKWEOFException>([&] { window->readAt(UInt64HiLo::from(10), 2, buffer); },
                                  "End of file error (trying to read beyond end of data)");
    // A negative count is refused and not converted to a huge unsigned one.
    expectThrowsWithText<xKWEOFException>([&] { window->read(-1, buffer); },
                                  "End of file error (trying to read beyond end of data)");

    auto plain = catalog.openEntryStream(catalog.findEntry(u"plain"));
    // Position 4 counts from the plain data, which is byte 5 of the area. The read leaves the
    // stream's own position at 0.
    plain->readAt(UInt64HiLo::from(4), 3, buffer);
    EXPECT_EQ(std::string(buffer, 3), "456");
    EXPECT_EQ(plain->getPosition().value(), 0u);
    EXPECT_EQ(plain->getParentPosition().value(), 1u) << "position in the entry's area, past the stage string";

    // Streams with a stage refuse readAt() but still allow seek(). The limit is the 10 plain
    // bytes, so the CRC behind "checked" cannot be reached by seeking to 11.
    for (const std::u16string name : {u"checked", u"scrambled"})
    {
        auto stream = catalog.openEntryStream(catalog.findEntry(name));
        expectThrowsWithText<xKWException>([&] { stream->readAt(UInt64HiLo(), 1, buffer); },
                                   "Random access not support by stream");
        expectThrowsWithText<xKWEOFException>([&] { stream->seek(UInt64HiLo::from(11)); },
                                      "Seek error (position unreachable)");
    }
}

TEST(PloxReaderTest, MemoryStreamReadsTheSamePack)
{
    cPackBuilder builder;
    builder.fTableStages = "xC";
    builder.addFile("one", "first", "Cx");
    builder.addFile("two", "second", "c");
    const std::string bytes = builder.build();
    // bytes is declared before the stream and the catalog, so it outlives both of them.
    cPloxMemoryInputStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    cPloxCatalog catalog(stream);
    EXPECT_EQ(readEntry(catalog, u"ONE"), "first");
    EXPECT_EQ(readEntry(catalog, u"two"), "second");
    // With no file behind the pack the path is empty, while streams of a pack on disk report the
    // file's path.
    EXPECT_TRUE(stream.getFilePath().isEmpty());
}
