#pragma once
// The standard descriptors (0, 1 and 2) held open for the whole run. A
// caller may start the tool with one closed (`pevrel-render in.wav out.wav
// >&-`, or a daemon's job); the first file the run opens would take that
// number, so a line meant for the closed stream would be written into that
// file, and the console capture (ProductRoot.h), which puts its own file on
// descriptor 1, would close the run's input under it. Each closed one is
// opened on /dev/null first: its lines go nowhere, as the caller asked.
// An output named for one of them (/dev/stdout with standard output
// closed) is another matter: the audio would go nowhere while the run says
// it wrote it, so the output asks whether its descriptor was closed.
//
// Threads: the tool's main thread, first thing, before anything opens a file.

namespace RenderHost {

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (read
/// for 0, write for 1 and 2); one that is open stays as it is. Throws
/// xRenderError "cannot open /dev/null for the closed standard output:
/// <reason>" (standard input, output or error) when it cannot.
void openClosedStandardDescriptors();

/// Whether iDescriptor is one of 0, 1 and 2 that the tool found closed
/// (openClosedStandardDescriptors put /dev/null there).
bool wasClosedAtStart(int iDescriptor);

} // namespace RenderHost
