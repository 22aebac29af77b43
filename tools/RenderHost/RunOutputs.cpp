#include "RenderHost/RunOutputs.h"

#include "RenderHost/InterruptCleanup.h"
#include "RenderHost/Messages.h"
#include "RenderHost/PluginReports.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

namespace RenderHost {

namespace {

/// An output's path as typed and the place it names.
using tOutputPlaces = std::vector<std::pair<std::string, sOutputPlace>>;

/// Refuses two outputs that name the same file: one would replace the other.
void checkDistinctPlaces(const tOutputPlaces& iOutputs)
{
    for (std::size_t i = 0; i < iOutputs.size(); ++i)
        for (std::size_t j = i + 1; j < iOutputs.size(); ++j)
            if (iOutputs[i].second == iOutputs[j].second)
                throw xRenderError("cannot write " + quotedText(iOutputs[j].first) + ": the run writes " +
                                   quotedText(iOutputs[i].first) + " there already");
}

} // namespace

cRunOutputs::cRunOutputs(const sRenderOptions& iOptions, double iRate, int64_t iFrames, const cFilesRead& iRead)
{
    // Before any is made: a FIFO's writer waits for its reader, and two
    // names of one FIFO would wait for ever.
    tOutputPlaces named;
    for (const std::string* name : {&iOptions.fOutput, &iOptions.fSaveState, &iOptions.fSnapshot})
        if (!name->empty())
            named.emplace_back(*name, outputPlaceOf(*name));
    checkDistinctPlaces(named);
    fAudio.emplace(iOptions.fOutput, iRate, 2, iOptions.fFormat, iFrames, &iRead);
    if (!iOptions.fSnapshot.empty())
        fSnapshot.emplace(iOptions.fSnapshot, &iRead);
    if (!iOptions.fSaveState.empty())
        fState.emplace(iOptions.fSaveState, &iRead);
    // Two names (links, "..", /proc/self/fd) may lead to one place.
    checkDistinct();
}

void cRunOutputs::writeOthers(PlugWrap::cAaxHostStandIn& ioHost, cPluginLibrary& ioLibrary, cEditorSnapshot* ioSnapshot)
{
    if (ioSnapshot)
    {
        if (!ioSnapshot->taken())
            ioSnapshot->take();
        checkAlerts(ioLibrary.events(), "to draw its editor");
        reportNotes(ioLibrary.events());
        fSnapshot->write(ioSnapshot->png());
    }
    if (fState)
    {
        const juce::MemoryBlock state = ioHost.saveState();
        const auto* bytes = static_cast<const uint8_t*>(state.getData());
        fState->write(std::vector<uint8_t>(bytes, bytes + state.getSize()));
    }
}

std::vector<cRunOutputs::sOutput> cRunOutputs::outputs()
{
    std::vector<sOutput> files;
    if (fSnapshot)
        files.push_back({&*fSnapshot, "snapshot-in-place"});
    if (fState)
        files.push_back({&*fState, "state-in-place"});
    files.push_back({&fAudio->file(), "audio-in-place"});
    return files;
}

void cRunOutputs::checkDistinct()
{
    tOutputPlaces places;
    for (const sOutput& output : outputs())
        places.emplace_back(output.fFile->path(), output.fFile->place());
    checkDistinctPlaces(places);
}

void cRunOutputs::putInPlace()
{
    // Each complete and closed first: a write the disk refuses leaves none
    // in place.
    fAudio->close();
    for (const sOutput& output : outputs())
        output.fFile->close(); // the audio's, closed already, stays so
    throwIfInterrupted();
    // All checked before the first goes anywhere, the audio first, each
    // replacement again as it goes in place.
    fAudio->file().verify();
    for (const sOutput& output : outputs())
        if (output.fFile != &fAudio->file())
            output.fFile->verify();
    checkDistinct();
    try
    {
        for (eOutputWay way : {eOutputWay::kStraight, eOutputWay::kReplace})
        {
            // A pipe's reader may take its time: nothing is held meanwhile.
            std::optional<cInterruptHold> hold;
            if (way == eOutputWay::kReplace)
                hold.emplace();
            for (const sOutput& output : outputs())
                if (output.fFile->way() == way)
                {
                    output.fFile->commit();
                    interruptPoint(output.fPoint);
                }
        }
    }
    catch (const xRenderError& e)
    {
        // A rename or a write refused after others: those stay, and the
        // user hears of them.
        const std::string written = writtenFiles();
        if (written.empty())
            throw;
        throw xRenderError(std::string(e.what()) + " (already in place: " + written + ")");
    }
}

} // namespace RenderHost

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
