#pragma once
// "cLuaMidiProcessor": a MIDI block whose events go through a Lua script.
// The block's arguments text is the script; for every input event the block
// calls the script's global "process"(time, status, data1, data2, spare) and
// the script emits whatever it wants, at any moment of the batch, with
// cpp:proc("pushMidiEvent", time, status, data1, data2, spare). Globals of
// the script live as long as the block, so scripts keep state across batches.
//
// Threads: made on the booting or message thread (the script's first run
// happens there); processMidi and the "TimeStamp" wake run on the audio
// thread. The block's script state is used by that one thread at a time.
//
// The audio path never touches the system heap: the script state allocates
// from an arena of kArenaBytes taken at construction (its collector kept
// within it), pushMidiEvent with numeric arguments is served without building
// argument lists, and the output holds kReservedOutput events (more are
// dropped and counted). Failures never leave the block: a script error stops
// the batch's remaining input (events already pushed stay), and its text goes
// to the engine's pending-alert hand-off, shown on the message thread; the
// same text is posted once, not once per batch. A script that exhausts the
// arena gets Lua's memory error ("not enough memory"); one that runs longer
// than kInstructionsPerBatch instructions in a batch gets kRunawayMessage.
#include <cstdint>
#include <memory>
#include <string>

#include "Audio/PendingAlert.h"
#include "BlockSystem/Block.h"
#include "BlockSystem/BlockFactory.h"
#include "Model/Observer.h"
#include "Scripting/LuaWithModel/LuaWithModel.h"

struct lua_State;
struct lua_Debug;

namespace Diluculum {
class cLuaArena;
}

namespace Block {

class cLuaMidiProcessor : public abcMidiFilter, public iHardCodedLuaListener, public Model::iObserver
{
public:
    /// The pool of the block's script state.
    static constexpr std::size_t kArenaBytes = 4 * 1024 * 1024;
    /// Output room per batch.
    static constexpr int kReservedOutput = 1024;
    /// VM instructions a batch's script calls may take together; the first
    /// run of the arguments text has kInstructionsAtInit.
    static constexpr int64_t kInstructionsPerBatch = 200000;
    static constexpr int64_t kInstructionsAtInit = 20000000;
    /// The error a script gets when it runs past its instructions.
    static constexpr const char* kRunawayMessage = "script ran too long (instruction limit reached)";

    explicit cLuaMidiProcessor(const cConstructInfo& iInfo);
    ~cLuaMidiProcessor() override;

    void prepare(float iSampleRate) override;
    void processMidiFilter(cMidiEventBatch& iInput) override;

    /// Only "pushMidiEvent" (time, status, data1, data2, spare: numbers; the
    /// time as a 32-bit integer clamped into -1..63, the others as bytes),
    /// which appends the event to the output. Any other name fails with
    /// std::runtime_error "No such proc: " + name.
    void proc(const std::string& iName, const Diluculum::LuaValueList& iArgs,
              Diluculum::LuaValueList& oResults) override;

    /// "TimeStamp" (user id 0): wakes the block, so that it and its
    /// downstream are pulled every batch even without input.
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    /// Appends one event (time clamped into -1..63; the rest kept to their
    /// low byte). An event whose data bytes are then not 7-bit is no MIDI
    /// message and is left out (PlugWrap::packScriptMidiEvent).
    void pushEvent(int32_t iTime, int32_t iStatus, int32_t iData1, int32_t iData2, int32_t iSpare);

    // ---- for tests and benchmarks
    const std::shared_ptr<iLuaWithModel>& getScript() const { return fScript; }
    const Diluculum::cLuaArena* getArena() const { return fArena.get(); }
    const std::shared_ptr<cPendingAlert>& getPendingAlert() const { return fPendingAlert; }
    int64_t getDroppedEvents() const { return fDroppedEvents; }
    /// Batches that a failure stopped.
    int64_t getFailedBatches() const { return fFailedBatches; }

private:
    static void countHook(lua_State* ioState, lua_Debug* iDebug);
    static int fastProc(lua_State* ioState);
    static int collect(lua_State* ioState);
    void installFastProc();
    void failBatch(const char* iHead, const char* iMessage) noexcept;
    void keepArenaRoom() noexcept;

    std::shared_ptr<Diluculum::cLuaArena> fArena;
    std::shared_ptr<iLuaWithModel> fScript;
    lua_State* fState = nullptr;
    std::shared_ptr<cPendingAlert> fPendingAlert;
    int32_t fTimeStampId = -1;
    int64_t fInstructionsLeft = 0;
    int64_t fDroppedEvents = 0;
    int64_t fFailedBatches = 0;
    std::size_t fUsedAfterCollect = 0;
    /// The last text posted, so a failure that repeats every batch is shown once.
    char fLastPosted[cPendingAlert::kCapacity] = {};
    char fText[cPendingAlert::kCapacity] = {};
};

std::shared_ptr<iBlock> createLuaMidiProcessorBlock(const cConstructInfo& iInfo);

/// Adds "cLuaMidiProcessor" to the factory (the engine does it for its own).
void registerScriptedMidiBlocks(cBlockFactory& ioFactory);

} // namespace Block
