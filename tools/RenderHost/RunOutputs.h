#pragma once
// A render's outputs: the audio, and the editor's picture (--snapshot) and
// the state (--save-state) it asks for (OutputFile.h). Made with the run's
// start, before the plug-in's console is captured, and checked against
// every file the run reads and against each other; the audio is written as
// it runs, the others once it has run, and all are put in place together at
// the end: a run that fails or is interrupted leaves no replaced file (an
// existing one untouched). What goes straight into a pipe or a device
// (the audio as it is made, the others at the end) cannot be taken back.
//
// Threads: the tool's main thread.
#include "PlugWrap/HostStandIn/AaxHostStandIn.h"
#include "RenderHost/AudioFiles.h"
#include "RenderHost/EditorSnapshot.h"
#include "RenderHost/FilesRead.h"
#include "RenderHost/OutputFile.h"
#include "RenderHost/PluginLibrary.h"
#include "RenderHost/RenderOptions.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace RenderHost {

class cRunOutputs
{
public:
    /// Makes the outputs iOptions names, the audio as iFrames frames of 2
    /// channels at iRate: replacements under their temporary names, whose
    /// folders are held from here on, and straight outputs opened. Throws
    /// as cOutputFile does, or "cannot write \"B\": the run writes \"A\"
    /// there already" for two outputs that name one file.
    cRunOutputs(const sRenderOptions& iOptions, double iRate, int64_t iFrames, const cFilesRead& iRead);
    cRunOutputs(const cRunOutputs&) = delete;
    cRunOutputs& operator=(const cRunOutputs&) = delete;

    cWavFileWriter& audio() { return *fAudio; }
    /// Writes the picture ioSnapshot holds (drawn now when it was not taken
    /// during the run) and the processor's state, where the run asks for
    /// them. Throws xRenderError "the product failed to draw its editor:"
    /// with its alerts, or "cannot write \"F\": <reason>".
    void writeOthers(PlugWrap::cAaxHostStandIn& ioHost, cPluginLibrary& ioLibrary, cEditorSnapshot* ioSnapshot);
    /// Puts the outputs in place, once each is complete and closed and
    /// every replacement checked: the straight ones first (a pipe's reader
    /// may take its time), then the replacements as one step, which an
    /// interrupt waits for and whose message names them all. A write or a
    /// rename refused after others throws "cannot write \"F\": <reason>
    /// (already in place: \"A\")".
    void putInPlace();

private:
    /// An output and the moment after it is in place
    /// (InterruptCleanup.h's interruptPoint).
    struct sOutput
    {
        cOutputFile* fFile;
        const char* fPoint;
    };
    /// The places of the files as they were made: none may be another's.
    void checkDistinct();
    /// The outputs in the order they go in place: the snapshot and the
    /// state where the run asks for them, then the audio.
    std::vector<sOutput> outputs();

    /// Made once the names are known to lead to distinct places.
    std::optional<cWavFileWriter> fAudio;
    std::optional<cOutputFile> fSnapshot;
    std::optional<cOutputFile> fState;
};

} // namespace RenderHost
