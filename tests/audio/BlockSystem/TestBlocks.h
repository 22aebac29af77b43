/*
 * Provides hand-driven audio and MIDI blocks whose public counters and vectors let a test check
 * how often, and with which ticks, a block graph called them. The sources write samples or hand
 * out queued events, the filters scale or copy what they are given, and makeRoot supplies a
 * container to put them in. A test drives a port with pull and then reads the recorded fields.
 * Both sources change their state before they call wake, so a consumer that reacts at once already
 * meets the new output.
 */
#pragma once
// Small blocks that record what the graph asks of them.
#include <string>
#include <vector>

#include "BlockSystem/Block.h"
#include "BlockSystem/Container.h"

namespace BlockTest {

inline Block::cConstructInfo makeInfo(const std::string& iPath, const std::string& iClass = "cTest",
                                      const std::string& iArguments = "")
{
    Block::cConstructInfo info;
    info.fPath = iPath;
    info.fClassName = iClass;
    info.fArguments = iArguments;
    return info;
}

/// An audio source: every frame holds fValue (per channel: fValue + channel),
/// with gain fGain; gain 0 makes it silent.
class cTestSource : public Block::abcBlock
{
public:
    explicit cTestSource(const Block::cConstructInfo& iInfo, float iValue = 1.0f, float iGain = 1.0f)
        : abcBlock(iInfo), fValue(iValue), fGain(iGain)
    {
        // The slot's nullptr initializer has run before this body starts, so it can't overwrite
        // anything stored through the address given here.
        fPortManager->registerPort(&fOutputSlot, "out", Block::kFirstOutputPortId, 2);
    }
    // Disconnects here because fOutputSlot is gone by the time the base class destructor runs.
    ~cTestSource() override { disconnectFromGraph(); }

    void prepare(float) override { ++fPrepares; }
    void process(int, Block::cAudioBatchBuffer& ioBatch) override
    {
        // Counted before the silent exit below, so silent batches leave their tick as well.
        ++fProcessCalls;
        fTicks.push_back(ioBatch.getTick());
        if (fGain == 0.0f)
        {
            // The samples stay unwritten on this path; the gain of 0 alone marks the batch as
            // silent.
            ioBatch.setGain(0.0f);
            return;
        }
        // With fValue 1 and two channels, channel 0 holds 1.0 and channel 1 holds 2.0. fGain isn't
        // multiplied in; it travels as the batch gain.
        for (int c = 0; c < ioBatch.getChannelCount(); ++c)
            for (int k = 0; k < Block::kBatchFrames; ++k)
                ioBatch.channel(c)[k] = fValue + static_cast<float>(c);
        ioBatch.setGain(fGain);
    }
    void processMidi(int, Block::cMidiEventBatch&) override {}
    void tick(Block::tTick iTick) override { fTickCalls.push_back(iTick); }
    void wake(int, Block::tTick iTick) override { Block::wakeOutput(fOutputSlot, iTick); }

    /// Starts sounding and wakes the consumers that slept on it.
    void sound(float iGain, Block::tTick iTick)
    {
        fGain = iGain;
        wake(Block::kFirstOutputPortId, iTick);
    }
    Block::cPortConnection* outputSlot() const { return fOutputSlot; }

    float fValue;
    float fGain;
    int fPrepares = 0;
    int fProcessCalls = 0;
    std::vector<Block::tTick> fTicks;
    std::vector<Block::tTick> fTickCalls;

private:
    Block::cPortConnection* fOutputSlot = nullptr;
};

/// A lazy gain: multiplies the batch gain by fFactor.
class cTestGain : public Block::abcFilter
{
public:
    explicit cTestGain(const Block::cConstructInfo& iInfo, float iFactor = 1.0f) : abcFilter(iInfo), fFactor(iFactor) {}
    void reset() override { ++fResets; }
    void processFilter(Block::cAudioBatchBuffer& ioBatch) override
    {
        ++fFilterCalls;
        fSlept = sleptBatches();
        fSilentInputs += ioBatch.isSilent() ? 1 : 0;
        // A silent batch keeps its gain. A gain of 0.5 with fFactor 0.5 leaves as 0.25, and the
        // samples aren't touched.
        if (!ioBatch.isSilent())
            ioBatch.setGain(ioBatch.getGain() * fFactor);
    }
    float fFactor;
    int fResets = 0;
    int fFilterCalls = 0;
    int fSilentInputs = 0;
    /// sleptBatches() in the last batch.
    int64_t fSlept = 0;
};

/// A MIDI source with events queued per tick; it wakes its consumer when
/// events are queued.
class cTestMidiSource : public Block::abcBlock
{
public:
    explicit cTestMidiSource(const Block::cConstructInfo& iInfo) : abcBlock(iInfo)
    {
        fPortManager->registerPort(&fOutputSlot, "outMidi", Block::kFirstOutputPortId, 0);
        // Up to 64 events, send can refill the vector without reallocating it.
        fEvents.reserve(64);
    }
    ~cTestMidiSource() override { disconnectFromGraph(); }
    void prepare(float) override {}
    void process(int, Block::cAudioBatchBuffer& ioBatch) override { ioBatch.setGain(0.0f); }
    void processMidi(int, Block::cMidiEventBatch& ioBatch) override
    {
        ++fPulls;
        // Lends a pointer into fEvents instead of copying, so it holds until the next send. The
        // queue isn't emptied here: another pull returns the same events.
        ioBatch.fCount = static_cast<int>(fEvents.size());
        ioBatch.fEvents = fEvents.empty() ? nullptr : fEvents.data();
    }
    void tick(Block::tTick) override {}
    void wake(int, Block::tTick iTick) override { Block::wakeOutput(fOutputSlot, iTick); }

    void send(const std::vector<PlugWrap::cMidiEvent>& iEvents, Block::tTick iTick)
    {
        fEvents.assign(iEvents.begin(), iEvents.end());
        wake(Block::kFirstOutputPortId, iTick);
    }
    std::vector<PlugWrap::cMidiEvent> fEvents;
    int fPulls = 0;

private:
    Block::cPortConnection* fOutputSlot = nullptr;
};

/// Passes MIDI through and counts its batches.
class cTestMidiThru : public Block::abcMidiFilter
{
public:
    explicit cTestMidiThru(const Block::cConstructInfo& iInfo) : abcMidiFilter(iInfo) {}
    void processMidiFilter(Block::cMidiEventBatch& iInput) override
    {
        // Counts a batch without events too; it then adds nothing to fOutputEvents.
        ++fBatches;
        for (int i = 0; i < iInput.fCount; ++i)
            fOutputEvents.push_back(iInput.fEvents[i]);
    }
    void setInputOff(bool iOff) { fInputOff = iOff; }
    int fBatches = 0;
};

inline PlugWrap::cMidiEvent midi(int iTime, int iStatus, int iData1, int iData2)
{
    PlugWrap::cMidiEvent e;
    e.fTime = iTime;
    // The casts keep the low 8 bits, so 200 stays 200 and lets a test send data bytes beyond
    // MIDI's limit of 127.
    e.fStatus = static_cast<uint8_t>(iStatus);
    e.fData1 = static_cast<uint8_t>(iData1);
    e.fData2 = static_cast<uint8_t>(iData2);
    return e;
}

/// A root-like container with the test blocks of the caller added to it.
inline std::shared_ptr<Block::cContainer> makeRoot(const std::string& iArguments = "in,2,out,2")
{
    return std::make_shared<Block::cContainer>(makeInfo("Root", "cContainer", iArguments));
}

/// Pulls one batch from a processor's port.
inline void pull(Block::iProcessor& iPort, Block::cAudioBatchBuffer& ioBatch, Block::tTick iTick)
{
    ioBatch.setTick(iTick);
    // Starts from gain 0, so a non-zero gain after the call was set during it.
    ioBatch.setGain(0.0f);
    iPort.process(Block::kFirstOutputPortId, ioBatch);
}

} // namespace BlockTest
