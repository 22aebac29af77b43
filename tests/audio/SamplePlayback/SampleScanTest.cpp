/*
 * Offers catalog entries held in memory to a sample manager's scan action and checks which names
 * can then be found, which WAV failures come out as exceptions, and how file references are keyed.
 * The fixture owns a catalog and a manager; a test adds entries first and then either scans them
 * all or passes chosen ones on itself. Keys are 64 bits wide, so two helpers split them into a
 * path half and an offset half. The last test needs no catalog: it makes loops and splices over
 * fake sources and checks when the manager returns one it already has.
 */
#include "SamplePlayback/SampleManager.h"
#include "SamplePlayback/SampleSources.h"

#include "../../common/LogUtils/TraceCapture.h"
#include "../../common/TakAudioFiles/AudioFileBuilder.h"
#include "FakeSources.h"
#include "LogUtils/KWException.h"
#include "ManagerTestSupport.h"

#include <gtest/gtest.h>

using namespace SampleTest;

namespace {

/// A 16-bit mono WAV of iFrames frames.
std::vector<uint8_t> wavBytes(int32_t iFrames, uint16_t iChannels = 1)
{
    using namespace AudioFileTest;
    Writer data;
    // Counts samples, not frames, so a 200-frame stereo file gets 400 values and still has a
    // length of 200.
    for (int32_t f = 0; f < iFrames * iChannels; ++f)
        data.le16(uint32_t(f * 3));
    return riff({wavChunk("fmt ", fmtBody(1, iChannels, 44100, 16)), wavChunk("data", data)});
}

// The key tests expect the hash of this whole path, trailing slash included, in the upper half of
// a key.
constexpr const char* kPack = "Kits/drums.plox/";

uint32_t upperHalf(int64_t iKey)
{
    // The cast to unsigned comes before the shift, so a key with its top bit set, negative as
    // int64_t, is filled with zeros.
    return uint32_t(uint64_t(iKey) >> 32);
}
uint32_t lowerHalf(int64_t iKey)
{
    return uint32_t(uint64_t(iKey));
}

/// A manager that has scanned every entry of the catalog, in order.
class SampleScan : public PevrelTest::cTraceFixture
{
protected:
    // Call it after the entries are added. Index order decides which of two equal names is
    // registered, and an exception from one entry ends the loop before the later ones.
    void scan()
    {
        for (int32_t i = 0; i < fCatalog->getCount(); ++i)
            fManager->GetScanAction().OnResourceFound(kPack, fCatalog->fEntries[size_t(i)].fName,
                                                      cResourceEntryRef(fCatalog, i));
    }
    bool traced(const std::string& iText) const
    {
        for (const std::string& line : fLines)
            if (line.find(iText) != std::string::npos)
                return true;
        return false;
    }

    std::shared_ptr<cMemoryCatalog> fCatalog = std::make_shared<cMemoryCatalog>();
    // Made anew with the fixture for every test, so no name registered in one test is found in
    // another.
    std::shared_ptr<iAESampleManager> fManager = CreateSampleManager();
};

} // namespace

TEST(SampleNames, CompareBytesWithOnlyAsciiLettersFolded)
{
    struct sNameCase
    {
        const char* fA;
        const char* fB;
        bool fLess;
    };
    // Names equal after folding must be less in neither direction, hence the mirrored pairs.
    // Folding goes to lower case: 'Z' becomes 'z' (122) and sorts above '_' (95). Bytes from 0x80
    // up are not folded and compare as negative values, so 0xC9 (-55) sorts below 'a' (97).
    const sNameCase cases[] = {
        {"kick", "KICK", false},     {"KICK", "kick", false},   {"Kick", "kickA", true},
        {"a", "B", true},            {"B", "a", false},         {"_", "a", true},   // '_' sorts below 'a' only once folded
        {"Z", "_", false},           {"\xC9", "a", true},       {"\xE9", "\xC9", false},
        {"\xC9", "\xE9", true},       {"", "", false},           {"", "a", true},
    };
    for (const sNameCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.fA) + " < " + c.fB);
        EXPECT_EQ(sampleNameLess(c.fA, c.fB), c.fLess);
    }
}

TEST_F(SampleScan, RegistersWavFilesByNameAndTheFirstFoundWins)
{
    setTraceEnabled(true);
    fCatalog->add({"kick_01.wav", 0, wavBytes(100)});
    // The extension matches in any case. The next two entries fold to the same name, so finding a
    // stereo source of 200 frames, not one of 300, shows that the first one stays.
    fCatalog->add({"Snare.WAV", 4096, wavBytes(200, 2)});
    fCatalog->add({"snare.wav", 8192, wavBytes(300)});
    fCatalog->add({"snare.zvac", 9000, {}});
    // This entry and the next two hold valid WAV bytes, so only their names can keep them from
    // being registered.
    fCatalog->add({"snare.ogg", 10000, wavBytes(5)});
    fCatalog->add({"README", 11000, wavBytes(5)});
    fCatalog->add({"", 12000, wavBytes(5)});
    fCatalog->add({"hat.zvac", 13000, {1, 2, 3}});
    fCatalog->add({"hat.pre", 14000, {1, 2, 3}});
    scan();

    struct sFindCase
    {
        const char* fName;
        int32_t fLength;  // -1: not registered
    };
    // Lookups fold case and need the whole name without its extension: "kick" does not find
    // kick_01, and neither does "kick_01.wav".
    const sFindCase cases[] = {
        {"KICK_01", 100}, {"kick_01", 100}, {"Snare", 200}, {"SNARE", 200}, {"snare.ogg", -1},
        {"README", -1},   {"", -1},         {"hat", 0},     {"kick", -1},   {"kick_01.wav", -1},
    };
    for (const sFindCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        iAESampleDataSupplier* source = fManager->FindSample(c.fName);
        if (c.fLength < 0)
        {
            EXPECT_EQ(source, nullptr);
            continue;
        }
        // Must be an ASSERT: the next check dereferences the pointer.
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->GetLength(), c.fLength);
    }
    EXPECT_FALSE(fManager->FindSample("Snare")->IsMono());
    // A compressed file reads nothing until it is used: no length yet.
    EXPECT_EQ(fManager->FindSample("hat")->GetName(), "hat");
}

TEST_F(SampleScan, LetsWavFailuresReachTheScan)
{
    fCatalog->add({"three.wav", 0, wavBytes(10, 3)});
    fCatalog->add({"closed.wav", 0, {}, false});
    fCatalog->add({"garbage.wav", 0, std::vector<uint8_t>(64, 'x')});
    struct sFailCase
    {
        int32_t fIndex;
        const char* fText;
    };
    // fIndex is the order of the add calls above, so both lists have to change together.
    const sFailCase cases[] = {
        {0, "More than two channels in wav file"},
        {1, "Could not open file (closed.wav)"},
        {2, "Invalid WAV file ("},
    };
    for (const sFailCase& c : cases)
    {
        SCOPED_TRACE(c.fText);
        try
        {
            // Offers one entry at a time instead of calling scan(), which would stop at the first
            // exception and never reach the other two.
            fManager->GetScanAction().OnResourceFound(kPack, fCatalog->fEntries[size_t(c.fIndex)].fName,
                                                      cResourceEntryRef(fCatalog, c.fIndex));
            ADD_FAILURE() << "registered";
        }
        catch (const std::exception& e)
        {
            // rfind with position 0 matches only at the start, so the message may go on after the
            // expected text.
            EXPECT_EQ(std::string(e.what()).rfind(c.fText, 0), 0u) << e.what();
        }
    }
    EXPECT_EQ(fManager->FindSample("three"), nullptr);
}

TEST_F(SampleScan, FileReferencesKeyTheFileAndTheOffsetInKiB)
{
    // The contents stay empty because the expectations rest on path, name and offset alone.
    const int32_t first = fCatalog->add({"kick.wav", 10240, {}});
    const int32_t second = fCatalog->add({"snare.zvac", 20480, {}});
    // The 1023 bytes beyond a whole KiB must be dropped, not rounded up: the low part 4095 gives
    // 3.
    const int32_t far = fCatalog->add({"tom.zvac", (uint64_t(5) << 32) + 3 * 1024 + 1023, {}});
    const cAESampleFileRef a = MakeSampleFileRef(kPack, "kick.wav", cResourceEntryRef(fCatalog, first));
    const cAESampleFileRef b = MakeSampleFileRef(kPack, "snare.zvac", cResourceEntryRef(fCatalog, second));
    const cAESampleFileRef c = MakeSampleFileRef(kPack, "tom.zvac", cResourceEntryRef(fCatalog, far));
    // Same entry as the first reference under another path, so only the upper half may change.
    const cAESampleFileRef other = MakeSampleFileRef("Kits/other.plox/", "kick.wav", cResourceEntryRef(fCatalog, first));

    EXPECT_EQ(a.fName, "kick");
    EXPECT_EQ(b.fName, "snare");
    EXPECT_EQ(a.fMainEntry.entryIndex(), first);
    EXPECT_EQ(upperHalf(a.fMainKey), hashWideString(narrowToWideBytes(kPack)));
    EXPECT_EQ(upperHalf(b.fMainKey), upperHalf(a.fMainKey));
    EXPECT_EQ(lowerHalf(a.fMainKey), 10u);
    EXPECT_EQ(lowerHalf(b.fMainKey), 20u);
    // 5 × 2^32 + 4095 bytes: the high half of the offset shifts into KiB.
    EXPECT_EQ(lowerHalf(c.fMainKey), (5u << 22) + 3u);
    // With equal upper halves the offset decides, so keys within one pack sort by position in the
    // file.
    EXPECT_LT(a.fMainKey, b.fMainKey);
    EXPECT_NE(upperHalf(other.fMainKey), upperHalf(a.fMainKey));
    EXPECT_EQ(lowerHalf(other.fMainKey), 10u);
}

TEST_F(SampleScan, FileReferencesFindTheirPrefixFileInTheSameCatalog)
{
    fCatalog->add({"hat.zvac", 4096, {}});
    const int32_t hatPre = fCatalog->add({"HAT.pre", 1024 * 1024, {}});
    fCatalog->add({"ride.zvac", 8192, {}});
    // The prefix file's name replaces .zvac with .pre and does not append to it, so this one is
    // not picked up. Nor is crash.pre, since "crash" has no .zvac to replace. HAT.pre does match
    // hat.zvac, as case is ignored.
    fCatalog->add({"ride.zvac.pre", 9000, {}});
    fCatalog->add({"crash", 9000, {}});
    fCatalog->add({"crash.pre", 9000, {}});
    struct sPrefixCase
    {
        const char* fName;
        int32_t fPrefixIndex;  // -1: none
    };
    const sPrefixCase cases[] = {{"hat.zvac", hatPre}, {"ride.zvac", -1}, {"crash", -1}};
    for (const sPrefixCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        const int32_t index = fCatalog->indexOf(c.fName);
        const cAESampleFileRef file = MakeSampleFileRef(kPack, c.fName, cResourceEntryRef(fCatalog, index));
        EXPECT_EQ(file.fPrefixEntry.isValid(), c.fPrefixIndex >= 0);
        if (c.fPrefixIndex < 0)
        {
            // Without a prefix file the key is 0 and the entry invalid.
            EXPECT_EQ(file.fPrefixKey, 0);
            continue;
        }
        EXPECT_EQ(file.fPrefixEntry.entryIndex(), c.fPrefixIndex);
        EXPECT_EQ(file.fPrefixEntry.entryCatalog(), fCatalog);
        EXPECT_EQ(upperHalf(file.fPrefixKey), upperHalf(file.fMainKey));
        EXPECT_EQ(lowerHalf(file.fPrefixKey), 1024u);
    }
}

TEST(SampleManagerSources, LoopsAndSplicesAreReusedOnlyForTheSamePartsAndNumbers)
{
    auto manager = CreateSampleManager();
    // Two different objects share the name "A", so a reuse check that went by name alone would mix
    // them up.
    cFakeSource a("A", 5000, 0.0f), b("B", 5000, 0.0f), otherA("A", 5000, 1.0f);

    iAESampleDataSupplier* loop = manager->CreateLoopedSample(a, 100, 200);
    EXPECT_EQ(loop->GetName(), "A|100..200");
    EXPECT_EQ(manager->CreateLoopedSample(a, 100, 200), loop);
    EXPECT_EQ(manager->FindSample("a|100..200"), loop);

    iAESampleDataSupplier* first = manager->CreateSplicedSample(a, 1000, b, 0);
    // The name of a splice holds neither splice frame nor offset, so this one is also called
    // "A->B" although it is a separate source.
    iAESampleDataSupplier* second = manager->CreateSplicedSample(a, 2000, b, 50);
    EXPECT_EQ(first->GetName(), "A->B");
    EXPECT_EQ(manager->CreateSplicedSample(a, 1000, b, 0), first);

    struct sDistinctCase
    {
        const char* fWhat;
        iAESampleDataSupplier* fSource;
        int32_t fLength;
    };
    // A splice is as long as its splice frame plus what B has left after the offset: 2000 + 5000 -
    // 50 = 6950. A loop has a fixed length whatever its bounds.
    const sDistinctCase cases[] = {
        {"other splice frame and offset", second, 5000 + 2000 - 50},
        {"other splice frame", manager->CreateSplicedSample(a, 2000, b, 0), 5000 + 2000},
        {"other offset", manager->CreateSplicedSample(a, 1000, b, 50), 5000 + 1000 - 50},
        {"other part of the same name", manager->CreateSplicedSample(otherA, 1000, b, 0), 5000 + 1000},
        {"loop over another part", manager->CreateLoopedSample(otherA, 100, 200), cAELoopedSample::kLength},
        {"other loop end", manager->CreateLoopedSample(a, 100, 300), cAELoopedSample::kLength},
    };
    for (const sDistinctCase& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        EXPECT_NE(c.fSource, first);
        EXPECT_NE(c.fSource, loop);
        EXPECT_EQ(c.fSource->GetLength(), c.fLength);
    }
    // The name still finds the first source made under it.
    EXPECT_EQ(second->GetName(), "A->B");
    EXPECT_EQ(manager->FindSample("A->B"), first);
    EXPECT_EQ(manager->FindSample("A|100..200"), loop);
    // Index 5 is the "other loop end" row; keep it in step when rows are added or moved.
    EXPECT_EQ(manager->FindSample("A|100..300"), cases[5].fSource);
}
