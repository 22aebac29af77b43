/*
 * Runs the model dump against in-memory resources and compares the text written, the ids handed
 * back and the order of file calls. A recording presenter stands in for the alert display, so
 * failures that the dump reports instead of throwing can be read back as text. The hooks of the
 * resources make removal or saving fail on demand.
 */
#include "ParamsFixture.h"

#include "Resources/Params/ModelDebug.h"
#include "System/Alert.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

using PevrelTest::cMemoryParamResources;

namespace {

// Must match what cMemoryParamResources::key() builds: "_" for a path that is not flat, then the
// domain, a colon and the path.
constexpr const char* kDumpKey = "_user:Settings/model_debug.txt";

class cRecordingPresenter : public AlertPresenter
{
public:
    // Answers OK at once, so no test waits for a user; the first argument is dropped.
    AlertAnswer present(const std::string&, const std::string& iText) override
    {
        fTexts.push_back(iText);
        return AlertAnswer::OK;
    }
    std::vector<std::string> fTexts;
};

class ModelDebugTest : public ::testing::Test
{
protected:
    // Members are initialised before this body runs, so fPresenter already exists although it is
    // declared further down.
    ModelDebugTest() { setAlertPresenter(fPresenter); }
    ~ModelDebugTest() override { setAlertPresenter(nullptr); }

    PevrelTest::cQuietTrace fQuiet;
    cMemoryParamResources fResources;
    std::shared_ptr<cRecordingPresenter> fPresenter = std::make_shared<cRecordingPresenter>();
};

} // namespace

TEST_F(ModelDebugTest, WritesEveryObjectOnOneLineInIdOrder)
{
    Model::tStorePtr store = Model::createStore(100);
    store->setFloat(store->create("Gain", Model::kTypeFloat), 0.25f);
    const int32_t note = store->create("Note", Model::kTypeString);
    store->setString(note, "two\nlines\n", -1);
    const int32_t longText = store->create("Long", Model::kTypeString);
    // These are 129 characters: 126 letters, a line break and "bc". Cutting to 127 keeps the
    // break, whose removal leaves 126; removing breaks first would have let the "b" through.
    store->setString(longText, (std::string(126, 'a') + "\nbc").c_str(), -1);
    store->create("Blank", Model::kTypeString);
    fResources.fFiles[kDumpKey] = "an older dump";

    // The 99 shows that ids are appended to the vector and earlier contents stay.
    std::vector<int32_t> ids{99};
    modelDebug(*store, false, &ids, fResources);

    // Cut to 127 characters first, then the line breaks go.
    EXPECT_EQ(fResources.fFiles[kDumpKey], "InstanceId," + std::to_string(int(store->getFloat(0))) +
                                               "\n"
                                               "InstanceCount,1\n"
                                               "Gain,0.25\n"
                                               "Note,twolines\n"
                                               "Long," +
                                               std::string(126, 'a') +
                                               "\n"
                                               "Blank,\n");
    EXPECT_EQ(ids, (std::vector<int32_t>{99, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(fResources.fCalls, (std::vector<std::string>{"remove " + std::string(kDumpKey),
                                                           "save " + std::string(kDumpKey)}));
    EXPECT_TRUE(fPresenter->fTexts.empty());
}

TEST_F(ModelDebugTest, AnEmptyModelWritesOnlyWhenForced)
{
    // A store from createStore() already holds two objects, so the unforced path that writes
    // nothing needs this one.
    PevrelTest::cEmptyStore empty;
    std::vector<int32_t> ids;
    modelDebug(empty, false, &ids, fResources);
    EXPECT_TRUE(fResources.fCalls.empty());
    EXPECT_EQ(fResources.fFiles.count(kDumpKey), 0u);

    modelDebug(empty, true, &ids, fResources);
    // No dump exists yet, so a removal attempted here throws in the fixture, and the empty file
    // must still be written.
    ASSERT_EQ(fResources.fFiles.count(kDumpKey), 1u);
    EXPECT_EQ(fResources.fFiles[kDumpKey], "");
    EXPECT_TRUE(ids.empty());
}

TEST_F(ModelDebugTest, AFailedRemovalIsIgnored)
{
    Model::tStorePtr store = Model::createStore(10);
    // An int is not a std::exception, so the dump has to survive any thrown type here and go on to
    // save.
    fResources.fOnRemove = [] { throw 42; };
    modelDebug(*store, false, nullptr, fResources);
    EXPECT_EQ(fResources.fFiles.count(kDumpKey), 1u);
    EXPECT_TRUE(fPresenter->fTexts.empty());
}

TEST_F(ModelDebugTest, AFailedWriteIsShownNotThrown)
{
    Model::tStorePtr store = Model::createStore(10);
    // The lead-in texts are fetched rather than spelled out, so the test checks which of the two
    // is chosen, not their wording.
    const std::string seriousText = getFatalErrorText(false);
    const std::string memoryText = getFatalErrorText(true);

    fResources.fOnSave = [] { throw std::runtime_error("disk full"); };
    EXPECT_NO_THROW(modelDebug(*store, false, nullptr, fResources));
    fResources.fOnSave = [] { throw std::bad_alloc(); };
    EXPECT_NO_THROW(modelDebug(*store, false, nullptr, fResources));
    // The int has no what(), so its message ends in fixed words, without the colon of the other
    // two.
    fResources.fOnSave = [] { throw 7; };
    EXPECT_NO_THROW(modelDebug(*store, false, nullptr, fResources));

    EXPECT_EQ(fPresenter->fTexts,
              (std::vector<std::string>{seriousText + "modelDebug() exception: disk full",
                                        memoryText + "modelDebug() exception: " + std::bad_alloc().what(),
                                        seriousText + "modelDebug()unknown exception"}));
}
