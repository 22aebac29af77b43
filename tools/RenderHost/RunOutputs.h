#pragma once
// A render's outputs: the audio, and the editor's picture (--snapshot) and
// the state (--save-state) it asks for. Checked before the long run against
// every file the run reads and against each other, made under temporary
// names with the run's start, written once the audio has run, and put in
// place together at the end, so a run that fails or is interrupted leaves
// none of them (and an existing output untouched).
//
// Threads: the tool's main thread.
#include "PlugWrap/HostStandIn/AaxHostStandIn.h"
#include "RenderHost/AudioFiles.h"
#include "RenderHost/EditorSnapshot.h"
#include "RenderHost/FilesRead.h"
#include "RenderHost/PluginLibrary.h"
#include "RenderHost/RenderOptions.h"

#include <optional>

namespace RenderHost {

/// Refuses outputs the run cannot write, before it runs: throws xRenderError
/// as checkWritable and iRead.checkNotRead do, or "cannot write \"B\": the
/// run writes \"A\" there already" for two outputs that name one file.
void checkOutputs(const sRenderOptions& iOptions, const cFilesRead& iRead);

class cRunOutputs
{
public:
    /// Makes the outputs iOptions names under their temporary names, the
    /// audio as 2 channels at iRate; every output's folder is held from
    /// here on. Throws as cFileReplacement does, or "cannot write \"B\":
    /// the run writes \"A\" there already".
    cRunOutputs(const sRenderOptions& iOptions, double iRate, const cFilesRead& iRead);
    cRunOutputs(const cRunOutputs&) = delete;
    cRunOutputs& operator=(const cRunOutputs&) = delete;

    cWavFileWriter& audio() { return fAudio; }
    /// Writes the picture ioSnapshot holds (drawn now when it was not taken
    /// during the run) and the processor's state, where the run asks for
    /// them. Throws xRenderError "the product failed to draw its editor:"
    /// with its alerts, or "cannot write \"F\": <reason>".
    void writeOthers(PlugWrap::cAaxHostStandIn& ioHost, cPluginLibrary& ioLibrary, cEditorSnapshot* ioSnapshot);
    /// Puts the outputs in place as one step, once each is complete and
    /// closed: an interrupt waits for all of them, and its message names
    /// them all. A rename refused after others throws "cannot write \"F\":
    /// <reason> (already in place: \"A\")".
    void putInPlace();

private:
    /// The places of the files as they were made: none may be another's.
    void checkDistinct();

    cWavFileWriter fAudio;
    std::optional<cFileReplacement> fSnapshot;
    std::optional<cFileReplacement> fState;
};

} // namespace RenderHost
