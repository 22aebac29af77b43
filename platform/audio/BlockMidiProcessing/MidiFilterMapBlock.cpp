/*
 * Passes each batch of drum MIDI through the note-mapping filter and gathers the results in the
 * output vector. Construction reserves that vector and registers the filter's model keys. From
 * then on a batch applies the queued parameter changes, lets the filter's clock catch up on missed
 * batches, and then filters the events one by one between beginBlock and endBlock.
 */
#include "BlockMidiProcessing/MidiFilterMapBlock.h"

#include <algorithm>
#include <cstdint>

#include "BlockMidiProcessing/MidiOutput.h"
#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/ParamBinding.h"
#include "BlockSystem/PortManager.h"

namespace Block {

namespace {

// An input event yields at most itself and one added note-off, so twice the reserved input is
// enough.
constexpr std::size_t kReservedFilterOutput = static_cast<std::size_t>(kReservedMidiEvents) * 2;

} // namespace

cMidiFilterMapBlock::cMidiFilterMapBlock(const cConstructInfo& iInfo)
    : abcMidiFilter(iInfo), fFilterMap(iInfo.fModel, iInfo.fParamPrefix, iInfo.fArguments)
{
    fOutputEvents.reserve(kReservedFilterOutput);
    if (!iInfo.fModel)
        return;
    // The keys exist already, made by fFilterMap; key i belongs to filter parameter i, which is
    // how its initial value is found.
    const std::string setName = blockSetName(iInfo.fParamPrefix);
    const std::vector<std::string>& keys = fFilterMap.getParamKeys();
    for (std::size_t i = 0; i < keys.size(); ++i)
        registerNewParam(*iInfo.fModel, iInfo.fInSet, setName, keys[i],
                         fFilterMap.getFilter().getMapParamInitialValue(static_cast<int>(i)), iInfo.fInState);
}

cMidiFilterMapBlock::~cMidiFilterMapBlock() = default;

void cMidiFilterMapBlock::prepare(float iSampleRate)
{
    abcMidiFilter::prepare(iSampleRate);
    if (fOutputEvents.capacity() < kReservedFilterOutput)
        fOutputEvents.reserve(kReservedFilterOutput);
}

void cMidiFilterMapBlock::emit(const PlugWrap::cMidiEvent& iEvent)
{
    appendWithinReserve(fOutputEvents, iEvent, fDroppedEvents);
}

void cMidiFilterMapBlock::processMidiFilter(cMidiEventBatch& iInput)
{
    fFilterMap.syncParameters();
    cKWMidiFilterEdrummingandCustomMapping& filter = fFilterMap.getFilter();
    const int64_t missed = missedBatchesBetween(fLastFilterTick, iInput.fTick);
    fLastFilterTick = iInput.fTick;
    // At most INT32_MAX / kBatchFrames batches are counted, so the product with kBatchFrames still
    // fits an int.
    if (missed > 0)
    {
        // The batches nobody pulled still pass in the filter's time, which
        // counts in ints (and forgets all after a pedal window anyway).
        filter.beginBlock(static_cast<int>(std::min<int64_t>(missed, INT32_MAX / kBatchFrames) * kBatchFrames));
        filter.endBlock();
    }
    filter.beginBlock(kBatchFrames);
    for (int32_t i = 0; i < iInput.fCount; ++i)
    {
        // A copy, so that whatever the filter changes in the event leaves the input batch as it
        // was.
        PlugWrap::cMidiEvent event = iInput.fEvents[i];
        bool generated = false;
        if (!filter.filterEvent(event, generated, true))
            continue;
        emit(event);
        if (generated)
        {
            // Copied after filtering, so the note-off carries the mapped note and channel: status
            // 0x99 becomes 0x89.
            PlugWrap::cMidiEvent off = event;
            off.fTime = DrumMap::oneSampleLater(event.fTime);
            off.fStatus = static_cast<uint8_t>(0x80 | (event.fStatus & 0x0F));
            emit(off);
        }
    }
    filter.endBlock();
}

std::shared_ptr<iBlock> createMidiFilterMapBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cMidiFilterMapBlock>("Block::createMidiFilterMapBlock", iInfo);
}

} // namespace Block
