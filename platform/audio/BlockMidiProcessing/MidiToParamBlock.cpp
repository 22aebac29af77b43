/*
 * Compiles a small text table into rules at construction, then compares each incoming message with
 * them by kind and data byte 1. Names are looked up and target types checked while the rules are
 * built, so processMidiFilter has only ids to follow. The two id lists of a rule grow together, so
 * one index serves both.
 */
#include "BlockMidiProcessing/MidiToParamBlock.h"

#include <algorithm>
#include <cstring>

#include "BlockSystem/BlockFactory.h"
#include "Model/ModelVector.h"
#include "StringUtils/TextTable.h"

namespace Block {

namespace {

// Gives the status byte with its channel bits at zero, the same form processMidiFilter compares
// with, so a rule applies to all 16 channels.
uint8_t kindOf(const char* iText)
{
    if (std::strcmp(iText, "note-on") == 0)
        return 0x90;
    if (std::strcmp(iText, "note-off") == 0)
        return 0x80;
    if (std::strcmp(iText, "cc") == 0)
        return 0xB0;
    return cMidiToParamBlock::kNeverMatches;
}

// The range test comes first, so getType is asked only about ids the store has.
bool isFloatObject(Model::iStore& iStore, int32_t iId)
{
    return iId >= 0 && iId < iStore.getObjectCount() && iStore.getType(iId) == Model::kTypeFloat;
}

} // namespace

cMidiToParamBlock::cMidiToParamBlock(const cConstructInfo& iInfo) : abcMidiFilter(iInfo), fStore(iInfo.fModel)
{
    const std::string& text = iInfo.fArguments;
    const cTextTable table(text.c_str(), static_cast<int>(text.size()), ',', '"', '\r', '\n');
    fRules.resize(static_cast<std::size_t>(table.getRowCount()));
    for (int row = 0; row < table.getRowCount(); ++row)
    {
        sRule& rule = fRules[static_cast<std::size_t>(row)];
        rule.fKind = kindOf(table.cell(row, 0));
        rule.fNumber = static_cast<uint8_t>(table.cellAsInt(row, 1));
        // Without a store the rule still gets its kind and number, but its lists stay empty.
        if (!fStore)
            continue;
        const int32_t targetRow = fStore->nameToId(table.cell(row, 2));
        const int32_t sourceRow = fStore->nameToId(table.cell(row, 3));
        if (targetRow < 0 || sourceRow < 0)
            continue;
        std::vector<int32_t> targets;
        std::vector<int32_t> sources;
        Model::readModelIntVector(*fStore, targetRow, targets);
        Model::readModelIntVector(*fStore, sourceRow, sources);
        // Rows of unequal length pair up only as far as the shorter one: five targets and three
        // sources give at most three pairs.
        for (std::size_t j = 0; j < std::min(targets.size(), sources.size()); ++j)
        {
            if (!isFloatObject(*fStore, targets[j]))
                continue;
            // Both ids are added, or neither: a skipped target takes its source with it, so later
            // pairs stay aligned.
            rule.fTargets.push_back(targets[j]);
            rule.fSources.push_back(sources[j]);
        }
    }
}

void cMidiToParamBlock::processMidiFilter(cMidiEventBatch& iInput)
{
    if (!fStore)
        return;
    for (int32_t i = 0; i < iInput.fCount; ++i)
    {
        const PlugWrap::cMidiEvent& event = iInput.fEvents[i];
        // Clearing the low four bits drops the channel: 0x93 becomes 0x90. The result can never be
        // 255, so rules of unknown kind stay silent.
        const int kind = event.fStatus & 0xF0;
        for (const sRule& rule : fRules)
        {
            // Data byte 2 is not looked at, so velocity or controller value does not affect the
            // match. The search goes on after a hit, and several rules may answer one message.
            if (rule.fKind != kind || rule.fNumber != event.fData1)
                continue;
            for (std::size_t j = 0; j < rule.fTargets.size(); ++j)
                fStore->setFloat(rule.fTargets[j], fStore->getFloat(rule.fSources[j]));
        }
    }
}

std::shared_ptr<iBlock> createMidiToParamBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cMidiToParamBlock>("Block::createMidiToParamBlock", iInfo);
}

} // namespace Block
