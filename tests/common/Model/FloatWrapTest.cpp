/*
 * Checks the handles that bind one stored value: plain float and string wraps, parameters that add
 * a metadata text, and the cache that hands parameters out. Most tests share a fixture with one
 * store, one observer handle and one float object. A wrap bound with the observer handle keeps a
 * cached copy that another thread's write leaves alone until sendNotifications drains the handle,
 * while a wrap bound without it reads the store at each get. A parameter also maps its value
 * through the curve parsed from its metadata. The last test drains and parses on a second thread
 * while the owner maps.
 */
#include "Model/FloatWrap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>

using namespace Model;

namespace {

// Gives the fixture's observer handle a default observer that ignores what it is told, so the
// tests see changes only through the wraps and the counts that sendNotifications returns.
struct cNullObserver : iObserver
{
    void objectChanged(int32_t, int32_t) override {}
};

// Member order matters: the handle is made from the store and the address of fDefault, so both
// must be built before it, and as members die in reverse order they also outlive it.
struct ModelBoundHandles : ::testing::Test
{
    tStorePtr fStore = createStore(64);
    cNullObserver fDefault;
    tObserverHandlePtr fHandle = fStore->createObserverHandle(&fDefault, false);
    int32_t fGain = fStore->create("Gain", kTypeFloat);
};

} // namespace

TEST_F(ModelBoundHandles, FloatWrapWithoutHandleReadsEveryTime)
{
    cFloatWrap wrap;
    EXPECT_FALSE(wrap.isBound());
    // Without an observer handle there is nothing to drain, so both reads below see the store's
    // newest value with no sendNotifications in between.
    wrap.bind(fStore, fGain);
    fStore->setFloat(fGain, 0.25f);
    EXPECT_EQ(wrap.get(), 0.25f);
    fStore->setFloat(fGain, 0.5f);
    EXPECT_EQ(wrap.get(), 0.5f);
}

TEST_F(ModelBoundHandles, FloatWrapCachesUntilTheDrain)
{
    cFloatWrap wrap;
    wrap.bind(fStore, fGain, fHandle);
    // Binding does not read the value; the first get fetches it and makes the cache valid.
    EXPECT_FALSE(wrap.isCacheValid());
    EXPECT_EQ(wrap.get(), 0.0f);
    EXPECT_TRUE(wrap.isCacheValid());

    wrap.set(0.75f); // the own write is visible before the notification
    EXPECT_EQ(wrap.get(), 0.75f);
    EXPECT_EQ(fStore->getFloat(fGain), 0.75f);

    // The write comes from another thread and is joined at once, so it has surely reached the
    // store when the stale cached value is read next.
    std::thread([&] { fStore->setFloat(fGain, 0.125f); }).join();
    EXPECT_EQ(wrap.get(), 0.75f); // stale until the owner drains
    // The wrap's own set and the thread's write hit the same object before this drain, yet it
    // reports a single notification.
    EXPECT_EQ(fStore->sendNotifications(fHandle), 1);
    EXPECT_FALSE(wrap.isCacheValid());
    EXPECT_EQ(wrap.get(), 0.125f);

    // Dropping the cache by hand makes the next get read the store, so 0.3 shows up without a
    // drain.
    wrap.invalidateCache();
    fStore->setFloat(fGain, 0.3f);
    EXPECT_EQ(wrap.get(), 0.3f);
}

// Unbinding or destroying a bound handle removes its registration, so later
// changes never reach it.
TEST_F(ModelBoundHandles, BoundHandlesRemoveTheirRegistrations)
{
    {
        cFloatWrap wrap;
        wrap.bind(fStore, fGain, fHandle);
        fStore->setFloat(fGain, 1.0f); // queued for a wrap about to die
    }
    // The change was queued while the wrap lived; its destructor must take that entry along, or
    // the drain would call into a dead object.
    EXPECT_EQ(fStore->sendNotifications(fHandle), 0);

    cFloatWrap wrap;
    wrap.bind(fStore, fGain, fHandle);
    const int32_t other = fStore->create("Other", kTypeFloat);
    wrap.bind(fStore, other, fHandle); // rebinding drops the first registration
    fStore->setFloat(fGain, 2.0f);
    EXPECT_EQ(fStore->sendNotifications(fHandle), 0);
    fStore->setFloat(other, 2.0f);
    EXPECT_EQ(fStore->sendNotifications(fHandle), 1);
    wrap.release();
    EXPECT_FALSE(wrap.isBound());
    fStore->setFloat(other, 3.0f);
    EXPECT_EQ(fStore->sendNotifications(fHandle), 0);

    {
        cFloatParam param;
        // With id -1 the parameter is found by name. Binding creates both Freq and Freq.meta, so
        // there are two registrations to remove when it dies.
        param.bind(fStore, "Freq", -1, fHandle, "{ 0.5, 24, 0, 1, 0.5, }", false);
    }
    // Both objects stay in the store after the parameter is gone, so they can still be looked up
    // and written.
    fStore->setFloat(fStore->nameToId("Freq"), 0.9f);
    fStore->setString(fStore->nameToId("Freq.meta"), "{ 0.1, }", -1);
    EXPECT_EQ(fStore->sendNotifications(fHandle), 0);
}

TEST_F(ModelBoundHandles, FloatParamCreatesMissingObjectsFromItsMetadata)
{
    cFloatParam param;
    param.bind(fStore, "Cutoff", -1, fHandle, makeMetaString(0.5f, 1, 20.0f, 20000.0f, 0.5f).c_str(), false);
    const int32_t id = fStore->nameToId("Cutoff");
    ASSERT_GE(id, 0);
    EXPECT_EQ(param.getId(), id);
    EXPECT_EQ(param.getMetaId(), fStore->nameToId("Cutoff.meta"));
    EXPECT_EQ(fStore->getFloat(id), 0.5f); // the metadata's default
    EXPECT_EQ(param.get(), 0.5f);
    // Curve type 1 is exponential: 20 * (20000 / 20)^0.5 = 632.46 for the stored 0.5.
    EXPECT_NEAR(param.getMappedValue(), 632.46f, 0.05f);
    EXPECT_EQ(param.getMin(), 20.0f);
    EXPECT_EQ(param.getMax(), 20000.0f);
}

TEST_F(ModelBoundHandles, FloatParamKeepsAnExistingMetadataText)
{
    // Only the metadata object exists beforehand. Its text wins over the one passed to bind, and
    // the missing value object is created with that text's default, 0.25, not 0.9.
    const int32_t meta = fStore->create("Mix.meta", kTypeString);
    fStore->setString(meta, "{ 0.25, 0, 0, 100, }", -1);
    cFloatParam param;
    param.bind(fStore, "Mix", -1, fHandle, "{ 0.9, 24, }", false);
    std::string text;
    EXPECT_EQ(fStore->getString(meta, text), "{ 0.25, 0, 0, 100, }");
    EXPECT_EQ(param.get(), 0.25f);
    // Type 0 is linear, so 0.25 of the range 0 to 100 gives 25.
    EXPECT_FLOAT_EQ(param.getMappedValue(), 25.0f);

    // A new metadata text re-maps but keeps the cached stored value.
    fStore->setString(meta, "{ 0.25, 0, 0, 10, }", -1);
    EXPECT_EQ(fStore->sendNotifications(fHandle), 1);
    EXPECT_FLOAT_EQ(param.getMappedValue(), 2.5f);
    EXPECT_EQ(param.get(), 0.25f);

    // The value changes through the store: invalid only after the drain.
    std::thread([&] { fStore->setFloat(param.getId(), 1.0f); }).join();
    EXPECT_EQ(param.get(), 0.25f);
    fStore->sendNotifications(fHandle);
    EXPECT_EQ(param.get(), 1.0f);
    EXPECT_FLOAT_EQ(param.getMappedValue(), 10.0f);

    // An own set updates the cache and the store together, so no drain is needed before reading it
    // back.
    param.set(0.5f);
    EXPECT_EQ(param.get(), 0.5f);
    EXPECT_EQ(fStore->getFloat(param.getId()), 0.5f);
}

// A metadata text that does not give a format or named values keeps those
// of the newest text parsed before it, however many parses have passed since
// and whether or not the owner read the metadata in between.
TEST_F(ModelBoundHandles, FloatParamKeepsWhatTheNewestParseLeftAcrossParses)
{
    // One metadata text in the sequence, with the format and maximum the owner must see if it
    // reads after that text was parsed.
    struct sStep
    {
        const char* fText;
        bool fOwnerReads; // the owner reads the metadata after the drain
        const char* fFormat;
        float fMax;
    };
    // The unread steps matter most: the fourth text brings a new format that the owner skips, and
    // the fifth has none, so the owner must still find the fourth's format there and not the
    // first's.
    const sStep steps[] = {
        {"{ 0.5, 0, 0, 10, 5, \"@format,%0.1f Hz\" }", true, "%0.1f Hz", 10.0f},
        {"{ 0.5, 0, 0, 20, 10 }", false, "%0.1f Hz", 20.0f},
        {"{ 0.5, 0, 0, 30, 15 }", false, "%0.1f Hz", 30.0f},
        {"{ 0.5, 0, 0, 40, 20, \"@format,%0.2f dB\" }", false, "%0.2f dB", 40.0f},
        {"{ 0.5, 0, 0, 50, 25 }", true, "%0.2f dB", 50.0f},
        {"{ 0.5, 0, 0, 60, 30 }", true, "%0.2f dB", 60.0f},
        {"{ 0.5, 0, 0, 70, 35 }", false, "%0.2f dB", 70.0f},
        {"{ 0.5, 0, 0, 80, 40, \"@format,%0.3f\" }", true, "%0.3f", 80.0f},
    };
    cFloatParam param;
    param.bind(fStore, "Tone", -1, fHandle, steps[0].fText, true);
    for (const sStep& step : steps)
    {
        SCOPED_TRACE(step.fText);
        fStore->setString(param.getMetaId(), step.fText, -1);
        fStore->sendNotifications(fHandle);
        // Leaving here keeps the owner from fetching the metadata at all, so several parses can
        // pass between two of its reads.
        if (!step.fOwnerReads)
            continue;
        const cMetaData& meta = param.getMetaData();
        ASSERT_TRUE(meta.fFormat != nullptr);
        EXPECT_EQ(*meta.fFormat, step.fFormat);
        EXPECT_EQ(meta.fCurve.fMax, step.fMax);
        // The stored value stays at 0.5, the first text's default, so a linear curve from 0 gives
        // half its maximum, for example 5 for 10.
        EXPECT_EQ(param.getMappedValue(), step.fMax / 2.0f);
    }
}

TEST_F(ModelBoundHandles, FloatParamByIdOfAnExistingValueKeepsIt)
{
    fStore->setFloat(fGain, 0.8f);
    cFloatParam param;
    // The value object already exists, so the text's default of 0.1 is not written over 0.8. With
    // a null name, the metadata object's name is built from the name behind the id.
    param.bind(fStore, nullptr, fGain, fHandle, "{ 0.1, 24, }", false);
    EXPECT_EQ(param.get(), 0.8f);
    EXPECT_GE(fStore->nameToId("Gain.meta"), 0);
    // Binding to an unknown id throws and also gives up the earlier binding to Gain, so the
    // parameter ends unbound.
    EXPECT_THROW(param.bind(fStore, nullptr, 999, fHandle, "{ 0, }", false), std::runtime_error);
    EXPECT_FALSE(param.isBound());
}

TEST_F(ModelBoundHandles, CacheBindsEachParameterOnce)
{
    std::shared_ptr<iCache> cache = createCache(fStore, fHandle, false);
    cFloatParam* first = cache->getParamById(fGain);
    // Lookups by id and by name must meet at the same parameter object; a second one would add a
    // second registration and raise the count checked below.
    EXPECT_EQ(cache->getParamById(fGain), first);
    EXPECT_EQ(cache->getParamByName("Gain"), first);
    std::string meta;
    EXPECT_EQ(fStore->getString(fStore->nameToId("Gain.meta"), meta),
              makeMetaString(0.0f, kCurveIdentity, 0.0f, 1.0f, 0.5f));
    fStore->setFloat(fGain, 0.5f);
    EXPECT_EQ(fStore->sendNotifications(fHandle), 1); // one registration for the value
    EXPECT_EQ(first->get(), 0.5f);
    // The cache does not create what it cannot find: an unknown name and a negative id both throw.
    EXPECT_THROW(cache->getParamByName("Missing"), std::runtime_error);
    EXPECT_THROW(cache->getParamById(-1), std::runtime_error);
    cache.reset(); // its parameters unhook themselves
    fStore->setFloat(fGain, 0.6f);
    EXPECT_EQ(fStore->sendNotifications(fHandle), 0);
}

TEST_F(ModelBoundHandles, StringWrapReadsIntoItsOwnText)
{
    const int32_t id = fStore->create("Title", kTypeString);
    cStringWrap wrap;
    wrap.bind(fStore, id);
    EXPECT_STREQ(wrap.get(), "");
    wrap.set("Hello");
    EXPECT_STREQ(wrap.get(), "Hello");
    // Bound without an observer handle, the string wrap reads the store again at each get and so
    // sees this outside write at once.
    fStore->setString(id, "World", -1);
    EXPECT_STREQ(wrap.get(), "World");
    wrap.release();
    EXPECT_STREQ(wrap.get(), "");
    EXPECT_EQ(wrap.getId(), -1);
}

TEST_F(ModelBoundHandles, ARangedHandleReadsWhatLiesOutsideAsTheNearerEndAndLeavesTheStoreAlone)
{
    // A stored value and what a handle with the range 0 to 1 must read for it.
    struct sHoldCase
    {
        float fStored;
        float fRead;
    };
    // Negative zero and the tiny 1e-40 lie inside the range and keep their exact bits, while
    // -1e-40 is held at 0. Infinity reads as the maximum and NaN as the minimum.
    const sHoldCase cases[] = {
        {0.25f, 0.25f},  {0.0f, 0.0f},   {1.0f, 1.0f},     {-0.0f, -0.0f},       {-1.0f, 0.0f},
        {1.5f, 1.0f},    {3.4e38f, 1.0f}, {-3.4e38f, 0.0f}, {1e-40f, 1e-40f},     {-1e-40f, 0.0f},
        {std::numeric_limits<float>::infinity(), 1.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f},
    };
    cFloatWrap cached;
    cached.bind(fStore, fGain, fHandle);
    cached.setRange(sValueRange{0.0f, 1.0f});
    cFloatWrap uncached;
    uncached.bind(fStore, fGain);
    uncached.setRange(sValueRange{0.0f, 1.0f});
    cFloatParam param;
    param.bind(fStore, "Gain", fGain, fHandle, "{ 0, 0, 0.0, 2.0, 1.0 }", false);
    param.setRange(sValueRange{0.0f, 1.0f});
    for (const sHoldCase& c : cases)
    {
        SCOPED_TRACE(c.fStored);
        fStore->setFloat(fGain, c.fStored);
        // The two handles with a cache still hold the previous case's value until this drain; the
        // uncached one does not need it.
        fStore->sendNotifications(fHandle);
        // Bits are compared because == would accept 0.0 for -0.0, and in the store check below NaN
        // would not equal itself.
        EXPECT_EQ(std::bit_cast<uint32_t>(cached.get()), std::bit_cast<uint32_t>(c.fRead));
        EXPECT_EQ(std::bit_cast<uint32_t>(uncached.get()), std::bit_cast<uint32_t>(c.fRead));
        EXPECT_EQ(std::bit_cast<uint32_t>(param.get()), std::bit_cast<uint32_t>(c.fRead));
        EXPECT_EQ(param.getMappedValue(), 2.0f * c.fRead); // the curve maps the held position
        EXPECT_EQ(std::bit_cast<uint32_t>(fStore->getFloat(fGain)), std::bit_cast<uint32_t>(c.fStored));
    }
    // The range acts on reading, not on writing: set stores 7 unchanged, and get holds it at 1.
    cached.set(7.0f);
    EXPECT_EQ(cached.get(), 1.0f);
    EXPECT_EQ(fStore->getFloat(fGain), 7.0f);
}

TEST_F(ModelBoundHandles, AHandleWithoutARangeReadsEveryValueAsStored)
{
    cFloatWrap wrap;
    wrap.bind(fStore, fGain, fHandle);
    EXPECT_EQ(wrap.getRange(), nullptr);
    for (const float stored : {-3.4e38f, 7.0f, std::numeric_limits<float>::infinity()})
    {
        fStore->setFloat(fGain, stored);
        fStore->sendNotifications(fHandle);
        EXPECT_EQ(wrap.get(), stored);
    }
}

TEST(ModelValueRange, ADeclaredRangeStandsBesideTheKeyAndNarrowsToWhatBothDeclarationsShareOrGivesWay)
{
    tStorePtr store = createStore(64);
    const int32_t mix = store->create("Fx_Mix", kTypeFloat);
    sValueRange range;
    // An object without a declared range reports false.
    EXPECT_FALSE(readValueRange(*store, mix, range));
    declareValueRange(*store, mix, sValueRange{0.0f, 1.0f});
    EXPECT_EQ(store->getFloat(store->nameToId("Fx_Mix.Min")), 0.0f);
    EXPECT_EQ(store->getFloat(store->nameToId("Fx_Mix.Max")), 1.0f);
    // Starts as true so that the check below proves the call wrote false into it.
    bool replaced = true;
    // The ranges 0 to 1 and 0.5 to 2 share 0.5 to 1, which is both returned and stored.
    const sValueRange shared = declareValueRange(*store, mix, sValueRange{0.5f, 2.0f}, &replaced);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(shared.fMin, 0.5f);
    EXPECT_EQ(shared.fMax, 1.0f);
    ASSERT_TRUE(readValueRange(*store, mix, range));
    EXPECT_EQ(range.fMin, 0.5f);
    EXPECT_EQ(range.fMax, 1.0f);
    // Nothing shared: the later declaration's range replaces the earlier, so
    // the one who declares never gets a value outside its own.
    const sValueRange own = declareValueRange(*store, mix, sValueRange{3.0f, 4.0f}, &replaced);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(own.fMin, 3.0f);
    EXPECT_EQ(own.fMax, 4.0f);
    ASSERT_TRUE(readValueRange(*store, mix, range));
    EXPECT_EQ(range.fMin, 3.0f);
    EXPECT_EQ(range.fMax, 4.0f);
    // A script that writes a minimum above the maximum declares nothing.
    store->setFloat(store->nameToId("Fx_Mix.Min"), 5.0f);
    EXPECT_FALSE(readValueRange(*store, mix, range));
    // The minimum beside this key is a string object, so no range is read although the maximum is
    // a proper float.
    const int32_t text = store->create("Fx_Text", kTypeFloat);
    store->create("Fx_Text.Min", kTypeString);
    store->setFloat(store->create("Fx_Text.Max", kTypeFloat), 1.0f);
    EXPECT_FALSE(readValueRange(*store, text, range));
}

// The owner maps its parameter's value again and again while another thread
// changes the parameter's metadata text and drains the handle, a parse each
// time: every value mapped and every range read is the old curve's or the new
// one's, never a mix of the two, and the owner never reads a metadata that a
// parse writes (ThreadSanitizer, which runs these tests too, reports that as
// a race).
TEST(ModelBoundHandlesConcurrency, AParameterMapsThroughWholeMetadataWhileAnotherThreadParses)
{
    const tStorePtr store = createStore(8);
    const tObserverHandlePtr handle = store->createObserverHandle(nullptr, false);
    // Both texts store 0.5 and have ranges far apart, so a whole curve maps to exactly 5 or 150,
    // and a minimum from one with a maximum from the other stands out.
    const std::string texts[] = {makeMetaString(0.5f, kCurveLinear, 0.0f, 10.0f, 5.0f),
                                 makeMetaString(0.5f, kCurveLinear, 100.0f, 200.0f, 150.0f)};
    cFloatParam param;
    param.bind(store, "Gain", -1, handle, texts[0].c_str(), false);
    std::atomic<bool> done{false};
    std::thread editor([&] {
        // Starting at 1 sets the second text first, a real change from the bound one; the even
        // last count, 2000, leaves the first text in place for the final check.
        for (int i = 1; i <= 2000; ++i)
        {
            store->setString(param.getMetaId(), texts[i % 2].c_str(), -1);
            store->sendNotifications(handle);
        }
        done = true;
    });
    int torn = 0;
    int reads = 0;
    while (!done.load())
    {
        // The value and the metadata are fetched by two calls, and a parse may fall between them.
        // A value of 5 beside the range 100 to 200 is therefore accepted; only a result that
        // matches neither curve counts as torn.
        const float mapped = param.getMappedValue();
        const cMetaData& meta = param.getMetaData();
        const float low = meta.fCurve.fMin;
        const float high = meta.fCurve.fMax;
        torn += (mapped == 5.0f || mapped == 150.0f) && ((low == 0.0f && high == 10.0f) || (low == 100.0f && high == 200.0f))
                    ? 0
                    : 1;
        ++reads;
    }
    editor.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(param.getMappedValue(), 5.0f); // the last text set, the first one
}
