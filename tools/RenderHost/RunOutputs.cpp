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

void checkOutputs(const sRenderOptions& iOptions, const cFilesRead& iRead)
{
    std::vector<std::string> outputs{iOptions.fOutput};
    for (const std::string* other : {&iOptions.fSaveState, &iOptions.fSnapshot})
        if (!other->empty())
            outputs.push_back(*other);
    tOutputPlaces places;
    for (const std::string& output : outputs)
    {
        checkWritable(output);
        iRead.checkNotRead(output);
        places.emplace_back(output, outputPlaceOf(output));
    }
    checkDistinctPlaces(places);
}

cRunOutputs::cRunOutputs(const sRenderOptions& iOptions, double iRate, const cFilesRead& iRead)
    : fAudio(iOptions.fOutput, iRate, 2, iOptions.fFormat, &iRead)
{
    if (!iOptions.fSnapshot.empty())
        fSnapshot.emplace(iOptions.fSnapshot, &iRead);
    if (!iOptions.fSaveState.empty())
        fState.emplace(iOptions.fSaveState, &iRead);
    // Checked again as made: a folder swapped for a link since could lead
    // two names to one place.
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

void cRunOutputs::checkDistinct()
{
    tOutputPlaces places{{fAudio.file().path(), fAudio.file().place()}};
    for (const std::optional<cFileReplacement>* file : {&fState, &fSnapshot})
        if (file->has_value())
            places.emplace_back((*file)->path(), (*file)->place());
    checkDistinctPlaces(places);
}

void cRunOutputs::putInPlace()
{
    // Each complete and closed first: a write the disk refuses leaves none
    // in place.
    fAudio.close();
    for (std::optional<cFileReplacement>* file : {&fSnapshot, &fState})
        if (file->has_value())
            (*file)->close();
    throwIfInterrupted();
    const cInterruptHold hold;
    // All checked before the first goes in place, each again as it goes.
    fAudio.file().verify();
    for (const std::optional<cFileReplacement>* file : {&fSnapshot, &fState})
        if (file->has_value())
            (*file)->verify();
    checkDistinct();
    try
    {
        if (fSnapshot)
        {
            fSnapshot->commit();
            interruptPoint("snapshot-in-place");
        }
        if (fState)
        {
            fState->commit();
            interruptPoint("state-in-place");
        }
        fAudio.commit();
        interruptPoint("audio-in-place");
    }
    catch (const xRenderError& e)
    {
        // A rename refused after others: those stay, and the user hears of them.
        const std::string written = writtenFiles();
        if (written.empty())
            throw;
        throw xRenderError(std::string(e.what()) + " (already in place: " + written + ")");
    }
}

} // namespace RenderHost

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
