#pragma once
// A headless window with MIDI player rows ("P" slots 1 to 3, "Q" slot 1),
// free event and key-trigger rows, MIDI files built in code, and a small rig
// that plays the window's model through real MIDI blocks.
#include "BlockMidiProcessing/MidiBlocks.h"
#include "BlockMidiProcessing/MidiRows.h"
#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Container.h"
#include "BlockSystem/DriveManager.h"
#include "GUI/GUIErrorSink.h"
#include "GUIWindowFixture.h"
#include "MidiFile/MidiFile.h"
#include "MidiFile/MidiStreams.h"

#include "../../audio/BlockSystem/TestBlocks.h"
#include "../../audio/MidiFile/SmfTestSupport.h"
#include "../../support/TempDir.h"

#include <string>
#include <vector>

namespace GUIMidiTest {

using PlugWrap::cMidiEvent;
using SmfTest::ev;

/// Upper-case hex text of the file.
inline std::string hexOf(const cMidiFile& iFile, int32_t iFlags = 0, const char* iName = nullptr)
{
    std::vector<char> hex;
    cMidiParserWriteTextMem sink(hex);
    writeMidiFile(iFile, &sink, iFlags, iName);
    return std::string(hex.begin(), hex.end());
}

/// A file of one track (times are deltas).
inline cMidiFile oneTrack(const char* iName, std::vector<cMidiEvent> iEvents, int32_t iTempo = 500000)
{
    cMidiFile file;
    file.fTempo = iTempo;
    file.fTracks.push_back(SmfTest::makeTrack(iName, std::move(iEvents)));
    return file;
}

class MidiWindow : public GUIWindowTest::WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        writeApp("GUIBoot.lua", "booted = true\n");
        makePlayer("P", 3);
        makePlayer("Q", 1);
        for (const char* row : {"Source", "Target", "Backup", "MidiText", "Kt_KeyTrigInjected0"})
            fModel->create(row, Model::kTypeString);
        writeFiles();
        makeWindow();
        fPresenter->fTexts.clear();
    }

    /// The resource files a suite needs, written before the window is made
    /// (each write starts the framework globals afresh).
    virtual void writeFiles() {}

    void makePlayer(const std::string& iName, int iSlots)
    {
        for (const char* row : {"_LengthPPQ", "_TempoBPM"})
            fModel->create((iName + row).c_str(), Model::kTypeFloat);
        fModel->create((iName + "_TimeSign").c_str(), Model::kTypeString);
        for (int slot = 1; slot <= iSlots; ++slot)
            fModel->create((iName + "_Events_" + std::to_string(slot)).c_str(), Model::kTypeString);
    }

    std::vector<cMidiEvent> events(const std::string& iRow)
    {
        std::vector<cMidiEvent> values;
        Block::readModelEventVector(*fModel, id(iRow.c_str()), values);
        return values;
    }
    std::vector<int32_t> integers(const std::string& iRow)
    {
        std::vector<int32_t> values;
        Block::readModelRow(*fModel, id(iRow.c_str()), values);
        return values;
    }
    template <class tRecord>
    void setRecords(const std::string& iRow, const std::vector<tRecord>& iRecords)
    {
        fModel->setString(id(iRow.c_str()), reinterpret_cast<const char*>(iRecords.data()),
                          static_cast<int32_t>(iRecords.size() * sizeof(tRecord)));
    }
    void setNumber(const std::string& iRow, float iValue) { fModel->setFloat(id(iRow.c_str()), iValue); }
    void setText(const std::string& iRow, const std::string& iText)
    {
        fModel->setString(id(iRow.c_str()), iText.c_str(), -1);
    }

    /// Fills the player's rows as a player block holds them.
    void fillPlayer(const std::string& iName, int iSlot, const std::vector<cMidiEvent>& iEvents, float iLength,
                    float iTempo, const std::vector<int32_t>& iTimeSign)
    {
        setRecords(iName + "_Events_" + std::to_string(iSlot), iEvents);
        setNumber(iName + "_LengthPPQ", iLength);
        setNumber(iName + "_TempoBPM", iTempo);
        setRecords(iName + "_TimeSign", iTimeSign);
    }

    /// A resource file of domain "user" (not flat), written where the
    /// globals resolve it.
    void writeUserFile(const std::string& iPath, const SmfTest::Bytes& iBytes)
    {
        writeResource("user", iPath, std::string(iBytes.begin(), iBytes.end()));
    }
    /// The file a saver wrote in domain "user"; the read's result in oResult.
    cMidiFile readUserFile(const std::string& iPath, int32_t& oResult)
    {
        const std::string bytes = PevrelTest::readFileBytes(getPevrelGlobals()->getFullPath("user", iPath, false));
        return SmfTest::readBytes(SmfTest::Bytes(bytes.begin(), bytes.end()), oResult);
    }
    bool userFileExists(const std::string& iPath)
    {
        return std::filesystem::exists(getPevrelGlobals()->getFullPath("user", iPath, false));
    }

    /// Runs a chunk that must fail through proc: one report, whose text holds
    /// iMessage, and no result.
    void expectFailure(const std::string& iChunk, const std::string& iMessage)
    {
        SCOPED_TRACE(iChunk);
        fPresenter->fTexts.clear();
        const Diluculum::LuaValueList results = run(iChunk);
        EXPECT_TRUE(results.empty() || (results.size() == 1 && results[0].isNil()));
        ASSERT_EQ(fPresenter->fTexts.size(), 1u);
        EXPECT_NE(fPresenter->fTexts[0].find(iMessage), std::string::npos) << fPresenter->fTexts[0];
        fPresenter->fTexts.clear();
    }
    /// Runs a chunk that must succeed.
    Diluculum::LuaValueList runClean(const std::string& iChunk)
    {
        fPresenter->fTexts.clear();
        Diluculum::LuaValueList results = run(iChunk);
        EXPECT_TRUE(fPresenter->fTexts.empty()) << iChunk << ": " << getLastGUIError();
        return results;
    }
};

/// Real MIDI blocks over the window's model, pulled as the engine pulls
/// them: the window's handles are the blocks' observer handles.
class cBlockRig
{
public:
    cBlockRig(Model::tStorePtr iModel, Model::tObserverHandlePtr iFirst, Model::tObserverHandlePtr iSecond)
        : fModel(std::move(iModel)), fFirst(std::move(iFirst)), fSecond(std::move(iSecond))
    {
        Block::registerMidiBlocks(fFactory);
    }

    std::shared_ptr<Block::iBlock> make(const std::string& iName, const std::string& iClass,
                                        const std::string& iPrefix)
    {
        Block::cConstructInfo info = BlockTest::makeInfo("Root/" + iName, iClass, "");
        info.fModel = fModel;
        info.fFirstObserverHandle = fFirst;
        info.fSecondObserverHandle = fSecond;
        info.fParamPrefix = iPrefix;
        info.fDriveManager = fDrive;
        auto block = fFactory.create(info);
        fRoot->addBlock(iName, block);
        return block;
    }
    std::shared_ptr<BlockTest::cTestMidiSource> source(const std::string& iName)
    {
        auto block = std::make_shared<BlockTest::cTestMidiSource>(BlockTest::makeInfo("Root/" + iName,
                                                                                      "cTestMidiSource", ""));
        fRoot->addBlock(iName, block);
        return block;
    }
    void connect(const std::string& iFrom, const std::string& iTo) { fRoot->connect(iFrom, iTo); }
    void prepare()
    {
        fRoot->prepare(48000.0f);
        fDrive->buildTickList();
    }
    /// One batch: queued changes delivered, the driven blocks ticked, the
    /// input sent, the block's MIDI pulled.
    std::vector<cMidiEvent> batch(Block::iBlock& ioBlock, BlockTest::cTestMidiSource* ioSource = nullptr,
                                  const std::vector<cMidiEvent>& iInput = {})
    {
        fTick += Block::kBatchFrames;
        fModel->sendNotifications(fSecond);
        fModel->sendNotifications(fFirst);
        fDrive->tickAll(fTick);
        if (ioSource != nullptr)
            ioSource->send(iInput, fTick);
        Block::cMidiEventBatch out;
        out.fTick = fTick;
        dynamic_cast<Block::iProcessor&>(ioBlock).processMidi(Block::kFirstOutputPortId, out);
        return std::vector<cMidiEvent>(out.fEvents, out.fEvents + out.fCount);
    }

private:
    Model::tStorePtr fModel;
    Model::tObserverHandlePtr fFirst;
    Model::tObserverHandlePtr fSecond;
    Block::cBlockFactory fFactory;
    std::shared_ptr<Block::cDriveManager> fDrive = std::make_shared<Block::cDriveManager>();
    std::shared_ptr<Block::cContainer> fRoot = BlockTest::makeRoot("in,2,out,2");
    int fTick = 0;
};

} // namespace GUIMidiTest
