// Compiled into the plug-in binary beside the ACF entry points.
#include "PlugWrap/AAX/EditorSnapshot.h"

#include "PlugWrap/EntryGuard.h"
#include "PlugWrap/JUCE/Editor/HeadlessEditor.h"
#include "PlugWrap/JUCE/JuceWrapFilter.h"

#include <memory>
#include <vector>

#define PEVREL_SNAPSHOT_EXPORT __attribute__((visibility("default")))

namespace {

// Keeps the last drawing alive beside its editor, since the caller gets only a pointer into
// fPixels.
struct sHeadlessHandle
{
    std::unique_ptr<cHeadlessEditor> fEditor;
    std::vector<uint32_t> fPixels;
};

} // namespace

extern "C" {

PEVREL_SNAPSHOT_EXPORT void* PevrelOpenHeadlessEditor(void* iProcessor)
{
    return guardedEntry<void*>("PevrelOpenHeadlessEditor", nullptr, [&]() -> void* {
        // The void pointer is first cast back to the base type the factory made it from; the
        // dynamic cast then gives null for a null pointer or another processor class.
        auto* filter = dynamic_cast<JuceWrapFilter*>(static_cast<juce::AudioProcessor*>(iProcessor));
        if (filter == nullptr || filter->getPlug() == nullptr || !filter->getPlug()->hasEditor())
            return nullptr;
        auto handle = std::make_unique<sHeadlessHandle>();
        handle->fEditor = std::make_unique<cHeadlessEditor>(*filter->getPlug());
        // Returning here destroys the handle and the editor with it, as the unique_ptr still owns
        // both.
        if (!handle->fEditor->hasGUI())
            return nullptr;
        return handle.release();
    });
}

PEVREL_SNAPSHOT_EXPORT const uint32_t* PevrelDrawHeadlessEditor(void* iEditor, int32_t* oWidth, int32_t* oHeight)
{
    return guardedEntry<const uint32_t*>("PevrelDrawHeadlessEditor", nullptr, [&]() -> const uint32_t* {
        if (iEditor == nullptr || oWidth == nullptr || oHeight == nullptr)
            return nullptr;
        auto& handle = *static_cast<sHeadlessHandle*>(iEditor);
        // The size goes into locals first, so a failed or empty drawing leaves the caller's width
        // and height untouched.
        int width = 0;
        int height = 0;
        // Replaces the previous drawing's pixels, which ends the life of the pointer returned for
        // it.
        handle.fPixels = handle.fEditor->drawAll(width, height);
        if (handle.fPixels.empty())
            return nullptr;
        *oWidth = width;
        *oHeight = height;
        return handle.fPixels.data();
    });
}

PEVREL_SNAPSHOT_EXPORT void PevrelCloseHeadlessEditor(void* iEditor)
{
    guardedEntry<int>("PevrelCloseHeadlessEditor", 0, [&] {
        delete static_cast<sHeadlessHandle*>(iEditor);
        return 0;
    });
}

} // extern "C"
