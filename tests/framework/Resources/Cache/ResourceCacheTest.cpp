/*
 * Runs the resource cache against in-memory files and checks what it loads, shares, counts and
 * purges. A key names an entry; getting the entry reads the bytes from the source, hands them to
 * the creator for the key's kind and adds the reported size to the cache's usage. Processed keys
 * fetch their source through the same cache, so one request can fill several entries. The tick
 * counter is static and shared by all caches, and it dates each access; purging follows those
 * dates, so tests advance it before loads whose order matters.
 */
#include "Resources/Cache/ResourceCache.h"

#include "CacheTestSupport.h"
#include "Resources/Cache/SampleData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <thread>

namespace {

using PevrelTest::cMemoryByteSource;
using PevrelTest::cTestFileCreator;
using PevrelTest::cTestResource;
using PevrelTest::cTraceLines;

constexpr int kTestKind = kBitmapResourceKind; // the test creator stands in for the editor's decoders

class ResourceCacheTest : public ::testing::Test
{
protected:
    // The registered creators decode the sample data; the test creators are set after them for the
    // bitmap and process kinds. The loop relies on the process kinds being consecutive from
    // kProcessResize to kProcessTint.
    ResourceCacheTest() : fTrace(false)
    {
        fCache = cResourceCache::create(fSource);
        registerResourceCreators(*fCache);
        fCache->setFileCreator(kTestKind, fTestCreator.creator());
        for (int kind = kProcessResize; kind <= kProcessTint; ++kind)
            fCache->setProcessedCreator(kind, PevrelTest::makeTestProcessCreator());
    }

    /// A test resource of iBytes counted bytes, loaded at the next tick.
    std::shared_ptr<iSharedUserResource> load(const std::string& iName, int iBytes)
    {
        // The file's content is its own name, so text() on the loaded object tells which file it
        // came from.
        fSource.add("app", iName, iName);
        // Without a new tick for each load, entries would share an age and the purge order would
        // not be determined.
        cResourceCache::tickResources();
        auto entry = fCache->getCachedResource(testKey(iName, iBytes));
        entry->get(false);
        return entry;
    }
    // The byte count travels as the key's options, where the test creator reads it. The same name
    // with another count is therefore another entry, and a lookup must repeat the count used for
    // loading.
    static std::string testKey(const std::string& iName, int iBytes)
    {
        return makeResourceKey(kTestKind, "app", iName, true, std::to_string(iBytes));
    }
    static std::string text(const std::shared_ptr<iUserResourceBase>& iObject)
    {
        auto resource = std::dynamic_pointer_cast<cTestResource>(iObject);
        return resource ? resource->fText : "<none>";
    }
    // Looking an entry up does not date it as used: the purge test still reads kPurgedTick after
    // calling this.
    bool loaded(const std::string& iName, int iBytes) { return fCache->getEntry(testKey(iName, iBytes))->isLoaded(); }

    // Members are destroyed in reverse order, so the cache goes first. The source it reads from,
    // the creator its callbacks point to and the trace collector must all outlive it; keep fCache
    // last.
    cTraceLines fTrace;
    cMemoryByteSource fSource;
    cTestFileCreator fTestCreator;
    std::shared_ptr<cResourceCache> fCache;
};

// ---- Sample data ----------------------------------------------------------------

TEST_F(ResourceCacheTest, SampleDataIsDecodedOnceForTwoHolders)
{
    // Interleaved frames: left is 0.5, 0.25, 0 and right is -0.25, -0.5, 0.125. The peak over both
    // channels is 0.5, so one gain of 0.758 / 0.5 = 1.516 applies to both and 0.125 becomes
    // 0.1895.
    fSource.add("app", "Kick.wav", PevrelTest::makeWav16({0.5f, -0.25f, 0.25f, -0.5f, 0.0f, 0.125f}, 2, 48000));
    const std::string key = makeResourceKey(kSampleDataResourceKind, "app", "Kick.wav", true, "");

    auto first = fCache->getCachedResource(key);
    auto second = fCache->getCachedResource(key);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->key(), key);

    cUseCachedResourceInScope<cPevrelSampleData> holderA(first, false);
    cUseCachedResourceInScope<cPevrelSampleData> holderB(second, false);
    ASSERT_TRUE(holderA);
    EXPECT_EQ(holderA.get(), holderB.get());
    EXPECT_EQ(fSource.reads(), std::vector<std::string>{"Fapp:Kick.wav"});
    // Three frames of two channels at four bytes a float, 24 bytes, counted once although two
    // holders share the data.
    EXPECT_EQ(fCache->getCacheUsage(), 3u * 2u * 4u);

    const cPevrelSampleData& data = *holderA;
    EXPECT_EQ(data.getNumFrames(), 3);
    EXPECT_EQ(data.getNumChannels(), 2);
    EXPECT_EQ(data.getSampleRate(), 48000);
    // Channel after channel, scaled so the largest magnitude is 0.758.
    const std::vector<float> left(data.getChannelBegin(0), data.getChannelEnd(0));
    const std::vector<float> right(data.getChannelBegin(1), data.getChannelEnd(1));
    ASSERT_EQ(left.size(), 3u);
    ASSERT_EQ(right.size(), 3u);
    EXPECT_NEAR(left[0], 0.758f, 1e-4f);
    EXPECT_NEAR(left[1], 0.379f, 1e-4f);
    EXPECT_NEAR(left[2], 0.0f, 1e-6f);
    EXPECT_NEAR(right[0], -0.379f, 1e-4f);
    EXPECT_NEAR(right[1], -0.758f, 1e-4f);
    EXPECT_NEAR(right[2], 0.1895f, 1e-4f);
    EXPECT_EQ(data.getChannelBegin(2), nullptr);
}

TEST_F(ResourceCacheTest, SampleDataScalingByPeakMagnitude)
{
    struct Case
    {
        const char* name;
        std::vector<float> samples;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"half.wav", {0.5f, 0.5f, 0.5f}, {0.758f, 0.758f, 0.758f}},
        // A negative peak larger than every positive sample still sets the level.
        {"negative.wav", {-0.5f, -0.25f}, {-0.758f, -0.379f}},
        // Silence stays silence: no division by a zero peak.
        {"silence.wav", {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
        {"empty.wav", {}, {}},
    };
    for (const Case& c : cases)
    {
        fSource.add("app", c.name, PevrelTest::makeWav16(c.samples, 1, 44100));
        fSource.add("app", std::string(c.name) + ".aif", PevrelTest::makeAiff16(c.samples, 1, 44100));
        cUseCachedResourceInScope<cPevrelSampleData> data(
            fCache->getCachedResource(makeResourceKey(kSampleDataResourceKind, "app", c.name, true, "")), false);
        cUseCachedResourceInScope<cPevrelSampleData> aiff(
            fCache->getCachedResource(
                makeResourceKey(kSampleDataResourceKind, "app", std::string(c.name) + ".aif", true, "")),
            false);
        // The same samples arrive little-endian in the WAV and big-endian in the AIFF, and both
        // must decode to the same values.
        for (const cPevrelSampleData* decoded : {data.get(), aiff.get()})
        {
            ASSERT_NE(decoded, nullptr) << c.name;
            EXPECT_EQ(decoded->getSampleRate(), 44100);
            // For the empty file begin and end must still form a valid empty range.
            const std::vector<float> got(decoded->getChannelBegin(0), decoded->getChannelEnd(0));
            ASSERT_EQ(got.size(), c.expected.size()) << c.name;
            for (size_t i = 0; i < got.size(); ++i)
            {
                EXPECT_TRUE(std::isfinite(got[i])) << c.name;
                EXPECT_NEAR(got[i], c.expected[i], 1e-4f) << c.name << " " << i;
            }
        }
    }
}

TEST_F(ResourceCacheTest, BadSampleFilesThrowAndStayUnloaded)
{
    fSource.add("app", "notes.txt", "hello, not audio");
    fSource.add("app", "short.wav", "RIFF\x04");
    // A missing file gives the same message as unknown content, since the decoder is called
    // without data. Only the truncated RIFF file gets past the format check, so its message is
    // left open.
    const struct
    {
        const char* name;
        const char* message; // null: the reader's own message
    } cases[] = {
        {"notes.txt", "parseWav UNKNOWN FORMAT"},
        {"missing.wav", "parseWav UNKNOWN FORMAT"},
        {"short.wav", nullptr},
    };
    for (const auto& c : cases)
    {
        auto entry = fCache->getEntry(makeResourceKey(kSampleDataResourceKind, "app", c.name, true, ""));
        try
        {
            entry->get(false);
            // Reached only when nothing was thrown. It does not end the test, so the remaining
            // files are still tried.
            ADD_FAILURE() << c.name;
        }
        catch (const std::exception& e)
        {
            if (c.message != nullptr)
            {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
        EXPECT_FALSE(entry->isLoaded()) << c.name;
        EXPECT_EQ(entry->getSize(), 0) << c.name;
    }
    EXPECT_EQ(fCache->getCacheUsage(), 0u);
}

// ---- Other kinds through the test creator ------------------------------------------

TEST_F(ResourceCacheTest, FileCreatorGetsPathOptionsAndBytesReadFlat)
{
    fSource.add("app", "gui/Knob.png", "PNGDATA");
    auto entry = fCache->getCachedResource(makeResourceKey(kTestKind, "app", "gui/Knob.png", false, "12"));
    auto object = std::dynamic_pointer_cast<cTestResource>(entry->get(false));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->fText, "PNGDATA");
    EXPECT_EQ(object->fPath, "gui/Knob.png");
    EXPECT_EQ(object->fOptions, "12");
    // The creator's count of 12 is what is charged, not the 7 bytes of the file.
    EXPECT_EQ(fCache->getCacheUsage(), 12u);
    // Every file is opened flat, whatever the key's address says.
    EXPECT_EQ(fSource.reads(), std::vector<std::string>{"Fapp:gui/Knob.png"});

    // A missing file still reaches its creator, without data.
    auto missing = fCache->getCachedResource(makeResourceKey(kTestKind, "app", "none.png", true, ""));
    auto nothing = std::dynamic_pointer_cast<cTestResource>(missing->get(false));
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->fHadData);
    EXPECT_EQ(nothing->fPath, "none.png");
}

TEST_F(ResourceCacheTest, ForceReloadDecodesAgainWithoutGrowingTheUsage)
{
    auto entry = load("a.png", 100);
    auto before = entry->get(false);
    // A forced reload replaces the entry's object and swaps its bytes in the usage: 100 before and
    // after, not 200. The plain get before it decodes nothing, which leaves two decodes in all.
    auto after = entry->get(true);
    EXPECT_NE(before, after);
    EXPECT_EQ(fTestCreator.fDecodes.load(), 2);
    EXPECT_EQ(fCache->getCacheUsage(), 100u);
    // The first holder's object survives the reload.
    EXPECT_EQ(text(before), "a.png");
}

TEST_F(ResourceCacheTest, ProcessedCopiesReachTheirSourceThroughTheCache)
{
    fSource.add("app", "K.png", "K");
    const std::string source = makeResourceKey(kTestKind, "app", "K.png", true, "");
    const std::string resized = makeProcessedResourceKey(kProcessResize, "100 50", source);
    const std::string tinted = makeProcessedResourceKey(kProcessTint, "255", resized);

    // Asking for the tinted key alone loads the chain: its creator gets the resized entry, whose
    // creator gets the source. The texts "K", "K+a[100][50]" and "K+a[100][50]+f[255]" have 1, 12
    // and 19 characters, which are the bytes counted below.
    EXPECT_EQ(text(fCache->getCachedResource(tinted)->get(false)), "K+a[100][50]+f[255]");
    // Source, resized and tinted are three entries, each decoded once.
    EXPECT_EQ(fTestCreator.fDecodes.load(), 1);
    EXPECT_TRUE(fCache->getEntry(resized)->isLoaded());
    EXPECT_EQ(fCache->getCacheUsage(), 1u + 12u + 19u);
}

TEST_F(ResourceCacheTest, KeysWithoutCreatorFailToLoad)
{
    fSource.add("app", "f.ttf", "x");
    const std::string key = makeResourceKey(kFontResourceKind, "app", "f.ttf", true, "");
    try
    {
        fCache->getCachedResource(key)->get(false);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "no resource creator for key " + key);
    }
    // A process kind without a creator, a text that is no key and an unknown file kind all fail in
    // the same way, and none may leave bytes in the usage.
    EXPECT_THROW(fCache->getCachedResource("|||A@@@Fapp:x|||z")->get(false), std::runtime_error);
    EXPECT_THROW(fCache->getCachedResource("no key at all")->get(false), std::runtime_error);
    EXPECT_THROW(fCache->getCachedResource("|||!@@@Fapp:x")->get(false), std::runtime_error);
    EXPECT_EQ(fCache->getCacheUsage(), 0u);
}

TEST_F(ResourceCacheTest, ScopeHolderOfAnotherTypeHoldsNothing)
{
    fSource.add("app", "K.png", "K");
    // The entry itself loads; only the cast to the requested type fails. The holder below gets the
    // object from the same key.
    cUseCachedResourceInScope<cPevrelSampleData> wrong(
        fCache->getCachedResource(makeResourceKey(kTestKind, "app", "K.png", true, "")), false);
    EXPECT_FALSE(wrong);
    cUseCachedResourceInScope<cTestResource> right(
        fCache->getCachedResource(makeResourceKey(kTestKind, "app", "K.png", true, "")), false);
    ASSERT_TRUE(right);
    EXPECT_EQ(right->fText, "K");
}

// ---- Purging -------------------------------------------------------------------------

TEST_F(ResourceCacheTest, FullCachePurgesOldestFirstBeforeLoading)
{
    load("a", 300);
    load("b", 300);
    load("c", 300);
    load("d", 0); // counts nothing: never purged
    EXPECT_EQ(fCache->getCacheUsage(), 900u);
    // Touch "a" again so that "b" is now the oldest loaded entry.
    cResourceCache::tickResources();
    fCache->getCachedResource(testKey("a", 300))->get(false);

    // The maximum is lowered only after the loads, so that they run without a purge. Lowering it
    // purges nothing by itself; the next load does.
    fCache->setCacheMax(600);
    setTraceEnabled(true);
    fTrace.clear();
    const int32_t now = cResourceCache::tickResources();
    // Dropping "b" leaves 600, which is not below 540, so "c" goes too and leaves 300. "a" stays
    // because of its later touch, and "e" brings the usage to 350.
    load("e", 50); // usage 900 >= 600: purge below 90 % (540) first

    EXPECT_FALSE(loaded("b", 300));
    EXPECT_FALSE(loaded("c", 300));
    EXPECT_TRUE(loaded("a", 300));
    EXPECT_TRUE(loaded("d", 0));
    EXPECT_TRUE(loaded("e", 50));
    EXPECT_EQ(fCache->getCacheUsage(), 350u);
    EXPECT_EQ(fCache->getEntry(testKey("b", 300))->getLastTick(), cResourceCache::kPurgedTick);

    // load() ticks once more, so the purge runs at now + 1. "b" was loaded four ticks before now
    // and "c" three, which gives differences of 5 and 4. Sizes this small print as 0.
    const std::vector<std::string> expected = {
        "resource purge start 0 (max:0) ",
        "  resource purge " + testKey("b", 300) + "  0 kb, tickdiff: " + std::to_string(now + 1 - (now - 4)),
        "  resource purge " + testKey("c", 300) + "  0 kb, tickdiff: " + std::to_string(now + 1 - (now - 3)),
        "resource purge complete 0 (max:0) ",
    };
    EXPECT_EQ(fTrace.texts(), expected);
}

TEST_F(ResourceCacheTest, PurgePercentSetsTheTarget)
{
    struct Case
    {
        int percent;
        uint64_t usageAfter;
        const char* closing;
    };
    // Four entries of 250 bytes with a maximum of 1000.
    const Case cases[] = {
        {0, 750, "resource purge complete 0 (max:0) "},   // below the maximum
        {50, 250, "resource purge complete 0 (max:0) "},  // below 500
        {80, 0, "resource purge complete2 0 (max:0) "},   // below 200: the walk runs out
        {100, 0, "resource purge complete2 0 (max:0) "},
    };
    // Usage must fall below the target, not just reach it. At 50 percent the target is 500: 1000,
    // 750 and 500 are too much, so a third entry goes and 250 remains. At 100 percent no usage is
    // below 0, so everything goes.
    for (const Case& c : cases)
    {
        cMemoryByteSource source;
        auto cache = cResourceCache::create(source);
        cache->setFileCreator(kTestKind, fTestCreator.creator());
        for (const char* name : {"p", "q", "r", "s"})
        {
            source.add("app", name, name);
            cResourceCache::tickResources();
            cache->getCachedResource(testKey(name, 250))->get(false);
        }
        cache->setCacheMax(1000);
        setTraceEnabled(true);
        fTrace.clear();
        cache->purgeResources(c.percent);
        setTraceEnabled(false);
        EXPECT_EQ(cache->getCacheUsage(), c.usageAfter) << c.percent;
        ASSERT_FALSE(fTrace.texts().empty());
        EXPECT_EQ(fTrace.texts().back(), c.closing) << c.percent;
        // Oldest first: "p" always goes before "q".
        EXPECT_FALSE(cache->getEntry(testKey("p", 250))->isLoaded()) << c.percent;
    }
}

TEST_F(ResourceCacheTest, UsageBelongsToTheCacheThatLoaded)
{
    auto oldEntry = load("old", 400);
    EXPECT_EQ(fCache->getCacheUsage(), 400u);

    // The globals are rebuilt while old entries are still loaded.
    cMemoryByteSource newSource;
    auto newCache = cResourceCache::create(newSource);
    newCache->setFileCreator(kTestKind, fTestCreator.creator());
    newSource.add("app", "new", "new");
    newCache->getCachedResource(testKey("new", 100))->get(false);
    EXPECT_EQ(newCache->getCacheUsage(), 100u);
    EXPECT_EQ(newCache->getCacheMax(), static_cast<uint64_t>(cResourceCache::kDefaultMaxBytes));

    // The 400 bytes must come off the cache that counted them. Taken from the newer one, they
    // would exceed its 100 and wrap the unsigned count.
    oldEntry->unload();
    EXPECT_EQ(fCache->getCacheUsage(), 0u);
    EXPECT_EQ(newCache->getCacheUsage(), 100u);
}

TEST_F(ResourceCacheTest, EntriesOutlivingTheirCache)
{
    auto kept = load("kept", 10);
    auto unloadedEntry = fCache->getCachedResource(testKey("later", 10));
    auto object = kept->get(false);
    // Entries do not keep their cache alive. From here on, what is loaded can still be fetched,
    // while a first load throws.
    fCache.reset();

    // A loaded object stays with its holders; a new load has nowhere to go.
    EXPECT_EQ(text(kept->get(false)), "kept");
    try
    {
        unloadedEntry->get(false);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "resource cache closed: " + testKey("later", 10));
    }
    // Unloading must work with no cache left to take the bytes from, and the object lives on
    // through the test's own pointer.
    kept->unload();
    EXPECT_EQ(text(object), "kept");
}

TEST_F(ResourceCacheTest, DetachedSourceStopsFileLoads)
{
    // The file "x" is not in the source, but that alone would not throw, because a missing file
    // still reaches its creator. The exception comes from the detached source.
    auto entry = fCache->getCachedResource(testKey("x", 1));
    fCache->detachSource();
    EXPECT_THROW(entry->get(false), std::runtime_error);
}

TEST_F(ResourceCacheTest, UnaccessedEntriesAreTracedWhenTheCacheGoes)
{
    // This entry is requested but its object is not fetched, which is what counts as unaccessed.
    // "used" is fetched by load() and must not be traced.
    fCache->getCachedResource(testKey("never", 1));
    load("used", 1);
    setTraceEnabled(true);
    fTrace.clear();
    fCache.reset();
    EXPECT_EQ(fTrace.texts(), std::vector<std::string>{"Unaccessed resource " + testKey("never", 1)});
}

TEST_F(ResourceCacheTest, TickCountsUp)
{
    // Earlier tests have moved the shared counter, so only steps from this value can be checked.
    const int32_t first = cResourceCache::tickResources();
    EXPECT_EQ(cResourceCache::tickResources(), first + 1);
    EXPECT_EQ(cResourceCache::currentTick(), first + 1);
    auto entry = fCache->getEntry(testKey("t", 1));
    fSource.add("app", "t", "t");
    // This is the one access counted; looking the entry up above adds none.
    entry->get(false);
    EXPECT_EQ(entry->getLastTick(), first + 1);
    EXPECT_EQ(entry->getAccessCount(), 1);
}

// Loads, reloads and purges from several threads at once: no entry may lose
// count of its bytes and no holder may see its object vanish.
TEST_F(ResourceCacheTest, ConcurrentLoadsAndPurgesKeepTheUsageExact)
{
    const int kNames = 16;
    for (int i = 0; i < kNames; ++i)
        fSource.add("app", "n" + std::to_string(i), "n" + std::to_string(i));
    // All 16 names together count 1024 bytes, under this maximum of 1280. Entries therefore leave
    // through the unload calls and the purges at 50 percent, which aim below 640.
    fCache->setCacheMax(20 * 64);

    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([this, t] {
            for (int round = 0; round < 300; ++round)
            {
                // 7 and 16 share no factor, so each thread visits every name within 16 rounds. The
                // offset t * 5 starts the threads on different names, and they still meet on the
                // same entries.
                const std::string name = "n" + std::to_string((round * 7 + t * 5) % kNames);
                auto entry = fCache->getCachedResource(testKey(name, 64));
                cResourceCache::tickResources();
                auto object = entry->get(round % 11 == 0);
                // Another thread may purge or reload the entry by now; the local pointer keeps
                // this object readable. A failed assertion here ends only this thread's loop.
                ASSERT_EQ(text(object), name);
                if (round % 13 == 0)
                    entry->unload();
            }
        });
    threads.emplace_back([this] {
        for (int round = 0; round < 100; ++round)
            fCache->purgeResources(round % 3 == 0 ? 50 : 0);
    });
    // The usage can be compared only once nothing changes it, so all threads are joined first.
    for (std::thread& thread : threads)
        thread.join();

    // An unloaded entry has size 0, so the sum over all names is what is loaded now. Bytes counted
    // twice or not given back in a race would make the usage differ.
    uint64_t loadedBytes = 0;
    for (int i = 0; i < kNames; ++i)
        loadedBytes += static_cast<uint64_t>(fCache->getEntry(testKey("n" + std::to_string(i), 64))->getSize());
    EXPECT_EQ(fCache->getCacheUsage(), loadedBytes);
}

} // namespace
