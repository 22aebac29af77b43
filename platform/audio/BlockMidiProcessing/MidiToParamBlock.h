#pragma once
// "cMidiToParam": a MIDI sink that turns messages into model changes. Each
// rule names a message (note-on, note-off or controller, and its data byte 1)
// and two int rows of object ids; when a matching message arrives, the
// current float of each source object is copied to the target object at the
// same position. The block emits no events.
//
// The arguments text holds one rule per row: kind ("note-on", "note-off",
// "cc"; anything else never matches), number, target row name, source row
// name. The rows are read once, at construction, on the booting thread; a
// rule whose rows are not both there copies nothing. processMidi runs on the
// audio thread and only reads and sets floats: pairs whose target is no float
// object of the store are left out at construction, so a stray id never
// reaches the store's trace or turns a text object into a number.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BlockSystem/Block.h"
#include "Model/Store.h"

namespace Block {

class cMidiToParamBlock : public abcMidiFilter
{
public:
    /// A kind that no status matches.
    static constexpr uint8_t kNeverMatches = 255;

    struct sRule
    {
        uint8_t fKind = kNeverMatches; ///< status without channel: 144, 128 or 176
        uint8_t fNumber = 0;
        std::vector<int32_t> fTargets;
        std::vector<int32_t> fSources;
    };

    explicit cMidiToParamBlock(const cConstructInfo& iInfo);

    void processMidiFilter(cMidiEventBatch& iInput) override;

    const std::vector<sRule>& getRules() const { return fRules; }

private:
    std::shared_ptr<Model::iStore> fStore;
    std::vector<sRule> fRules;
};

std::shared_ptr<iBlock> createMidiToParamBlock(const cConstructInfo& iInfo);

} // namespace Block
