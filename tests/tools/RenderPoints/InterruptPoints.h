#pragma once
// The interrupt tests' build of pevrel-render (tests/CMakeLists.txt,
// pevrel_test_render_interrupts): at the named moments of a run
// (RenderHost::interruptPoint) it sends itself a signal as a user would, or
// runs a shell command that changes the files under the run, as the
// environment asks. The tool users run holds none of this.
//
// Threads: the tool's main thread, before the run and at its points.
namespace RenderHost {

/// Arms the points from the environment: PEVREL_RENDER_INTERRUPT_AT
/// (comma-separated names, a signal each time a name is listed),
/// PEVREL_RENDER_INTERRUPT_SIGNAL (the signal's number, SIGINT unless set),
/// PEVREL_RENDER_INTERRUPT_GRACE_MS (the waiting thread's grace) and
/// PEVREL_RENDER_COMMAND_AT with PEVREL_RENDER_COMMAND (one shell command,
/// run the first time that point is reached).
void armInterruptPointsFromEnvironment();

} // namespace RenderHost
