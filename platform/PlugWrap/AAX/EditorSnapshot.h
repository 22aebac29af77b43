#pragma once
// Exported beside the ACF entry points: the editor drawn without a window,
// for tools that picture the plug-in on a machine without a display (the
// renderer's --snapshot). A tool carries its own JUCE, so it never touches
// the library's classes: it passes the processor the library's factory
// made and gets plain pixels back.
//
// Threads: the thread that made the processor (the tool's message thread).
// Ownership: the handle belongs to the caller until
// PevrelCloseHeadlessEditor, which must come before the processor is
// destroyed. Every entry point catches everything.
#include <cstdint>

extern "C" {
/// Opens the GUI of iProcessor (made by ACFGetClassFactory's factory) as an
/// editor would, so its blocks publish meters from now on; null when the
/// processor has no GUI or the opening failed.
void* PevrelOpenHeadlessEditor(void* iProcessor);
/// Draws the whole GUI at normal density. Returns its pixels, 0xAARRGGBB,
/// row by row, *oWidth x *oHeight words, owned by the handle and valid until
/// the next draw or the close; null on failure.
const uint32_t* PevrelDrawHeadlessEditor(void* iEditor, int32_t* oWidth, int32_t* oHeight);
/// Closes the GUI and frees the handle; null is ignored.
void PevrelCloseHeadlessEditor(void* iEditor);
}

/// The entry points' names, for dlsym.
constexpr const char* kPevrelOpenHeadlessEditor = "PevrelOpenHeadlessEditor";
constexpr const char* kPevrelDrawHeadlessEditor = "PevrelDrawHeadlessEditor";
constexpr const char* kPevrelCloseHeadlessEditor = "PevrelCloseHeadlessEditor";
