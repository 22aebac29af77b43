#pragma once
// What the plug-in tells a host tool besides its trace log, as events the
// tool reads instead of trace texts it would have to match: rows its
// parameter table skipped and defaults it refused, values a block held to
// its range, state values it refused, an editor side it capped, alerts it
// had no display for, output samples it silenced, a product that built no
// audio graph, a part of a product its scan refused, an image of a product
// it could not decode. The trace lines stay, for the log. A tool installs one sink
// through the library's exported entry point (PlugWrap/AAX/HostServices.h)
// and hears every event as it happens, in order; without a sink an event
// only costs the lock.
//
// Threads: any thread but an audio thread reports (an event's text is
// made on the heap); the sink is called under one lock, one event at a
// time, so a sink may be plain.
#include <cstdint>
#include <string>

/// The kinds of event; the numbers cross the library's boundary and stay.
enum class eHostEvent : int32_t
{
    /// A parameter table row skipped or a default refused; the text is the
    /// traced line ("Params.csv: row N ...").
    TableRow = 1,
    /// A value a block held to its range or a range it refused; the traced
    /// line ("Block parameter ...").
    BlockParameter = 2,
    /// A state value refused and set to its default: "NAME = \"TEXT\"
    /// (<why>), set to its default".
    StateValueRefused = 3,
    /// An editor side capped: "KEY N is more than a screen shows: ...".
    EditorSideCapped = 4,
    /// An alert shown to no one (no display): its text.
    Alert = 5,
    /// Output samples replaced by silence over an engine's life: the count.
    SilencedOutput = 6,
    /// An engine prepared with nothing feeding its output: the text says so.
    NoAudioGraph = 7,
    /// A part of a product its scan refused (a link leading too far): the
    /// traced line ("Refusing link ...", "Refusing domain ...").
    ScanRefused = 8,
    /// An image of the product (a bitmap or a font's strip) that gave no
    /// pixels: "\"NAME\" was refused: <cause>", NAME the product's own name
    /// for the file; traced with "Image " before it.
    ImageRefused = 9,
};

/// A tool's sink: iKind an eHostEvent, iText the event's UTF-8 text (never
/// null), iCount its count (0 where it has none).
using tHostEventSink = void (*)(void* iContext, int32_t iKind, const char* iText, uint64_t iCount);

/// Installs the process's sink (null removes it).
void setHostEventSink(tHostEventSink iSink, void* iContext);
/// Hands one event to the sink, if any.
void reportHostEvent(eHostEvent iKind, const std::string& iText, uint64_t iCount = 0);
/// Traces iHead and the formatted text as one line for the log, and reports
/// the formatted text as an event of iKind.
void traceHostEvent(eHostEvent iKind, const char* iHead, const char* iFormat, ...)
    __attribute__((format(printf, 3, 4)));
