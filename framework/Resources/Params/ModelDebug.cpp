/*
 * Turns a model into text, one line per object, and saves it as a resource in place of the earlier
 * dump. The text is complete before the old dump is removed.
 */
#include "Resources/Params/ModelDebug.h"

#include "LogUtils/Trace.h"
#include "System/Alert.h"

#include <algorithm>
#include <exception>
#include <new>

namespace {

constexpr size_t kDumpReserveBytes = 2097152;
constexpr int32_t kValueChars = 127;

} // namespace

std::string makeModelDebugText(Model::iStore& ioStore, std::vector<int32_t>* oIds)
{
    const int32_t count = ioStore.getObjectCount();
    std::vector<std::string> names;
    names.reserve(size_t(std::max(count, 0)));
    for (int32_t id = 0; id < count; ++id)
        names.emplace_back(ioStore.getName(id));

    std::string text;
    text.reserve(kDumpReserveBytes);
    std::string value;
    for (const std::string& name : names)
    {
        const int32_t id = ioStore.nameToId(name.c_str());
        if (oIds != nullptr)
            oIds->push_back(id);
        Model::getValueAsText(ioStore, id, value, kValueChars);
        // Runs after the cut, so a value with two line feeds in its first 127 characters ends up
        // with 125.
        value.erase(std::remove(value.begin(), value.end(), '\n'), value.end());
        text += name;
        text += ',';
        text += value;
        text += '\n';
    }
    return text;
}

void modelDebug(Model::iStore& ioStore, bool iForce, std::vector<int32_t>* oIds, iParamResources& ioResources)
{
    // Leaves before the removal, so an earlier dump stays and oIds gets nothing.
    if (ioStore.getObjectCount() == 0 && !iForce)
        return;
    // Outside the try blocks: an exception while building the text reaches the caller, unlike one
    // from the write.
    const std::string text = makeModelDebugText(ioStore, oIds);

    try
    {
        ioResources.removeResource(kModelDumpDomain, kModelDumpName, false);
    }
    catch (...)
    {
        // Usually there was no earlier dump to remove.
    }

    try
    {
        ioResources.saveTextResource(kModelDumpDomain, kModelDumpName, false, text, false);
    }
    catch (const std::bad_alloc& e)
    {
        // Must stand before the std::exception handler, which would also catch bad_alloc and pass
        // false to getFatalErrorText.
        showAlert(getFatalErrorText(true) + "modelDebug() exception: " + e.what());
    }
    catch (const std::exception& e)
    {
        showAlert(getFatalErrorText(false) + "modelDebug() exception: " + e.what());
    }
    catch (...)
    {
        showAlert(getFatalErrorText(false) + "modelDebug()unknown exception");
    }
}
