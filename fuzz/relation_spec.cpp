// Relation specs are model strings that scripts and restored host state can
// set. Whatever their bytes, parsing and evaluating them must end in a result
// or in one of the parser's own failures, never in a crash or another error.
#include "LogUtils/Trace.h"
#include "Model/Store.h"
#include "Scripting/Binding/LuaExceptions.h"
#include "Scripting/Relations/ModelSync.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

struct sWorld
{
    TraceDetail::cSilentTraceConsole fSilent;
    Model::tStorePtr fStore;
    std::unique_ptr<cModelSync> fSync;
    int32_t fSpec = -1;
    int32_t fFirst = -1;
    int32_t fLast = -1;

    sWorld()
    {
        TraceDetail::setTraceConsole(&fSilent);
        fStore = Model::createStore(64);
        // Objects 2 .. 13 (the store makes 0 and 1 itself), some with metadata.
        const char* names[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"};
        for (const char* name : names)
        {
            const int32_t id = fStore->create(name, Model::kTypeFloat);
            if (fFirst == -1)
                fFirst = id;
            fLast = id;
        }
        fStore->setString(fStore->create("A.meta", Model::kTypeString), "{ 0, 0, 20, 80, 50 }", -1);
        fStore->setString(fStore->create("B.meta", Model::kTypeString), "{ 0, 28, 0, 1, 0.5, \"x,1\ny,2\" }", -1);
        fSpec = fStore->create("Spec", Model::kTypeString);
        fSync = std::make_unique<cModelSync>();
        fSync->bindStore(fStore);
        fSync->hookRelationSpecParam(fSpec);
    }
};

bool startsWith(const std::string& iText, const char* iPrefix)
{
    return iText.compare(0, std::strlen(iPrefix), iPrefix) == 0;
}

// Runs one call; anything but the parser's and the loop's own failures traps.
template <class tCall>
void expectOnlyOwnFailures(tCall&& iCall)
{
    try
    {
        iCall();
    }
    catch (const Diluculum::LuaError& error)
    {
        const std::string message = error.what();
        if (!startsWith(message, "Expected space at ") &&
            !startsWith(message, "relationSpecUpdated() no such model object "))
            __builtin_trap();
    }
    catch (const std::runtime_error& error)
    {
        if (std::strcmp(error.what(), "cModelSync : relationSpec too long") != 0)
            __builtin_trap();
    }
    catch (const char* text)
    {
        if (std::strcmp(text, "relationSpecUpdated()  fCount >= kMaxRelationsPerSpec") != 0 &&
            std::strcmp(text, "cModelSync::doSync() stuck in loop?") != 0)
            __builtin_trap();
    }
    catch (const std::string& text)
    {
        if (!startsWith(text, "No such operand relationSpecUpdated, spec="))
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static sWorld world;
    Model::iStore& store = *world.fStore;
    const int32_t length = size > 20000 ? 20000 : static_cast<int32_t>(size);

    store.setString(world.fSpec, reinterpret_cast<const char*>(data), length);
    expectOnlyOwnFailures([&] { world.fSync->doSync(0.0f, false); });
    if (world.fSync->getRelationSpec(0).getCount() > kMaxRelationsPerSpec)
        __builtin_trap();

    // Move every source and step the noise a few times.
    for (int round = 0; round < 4; ++round)
    {
        for (int32_t id = world.fFirst; id <= world.fLast; ++id)
            store.setFloat(id, static_cast<float>((id * 7 + round * 3) % 11) * 0.1f - 0.2f);
        expectOnlyOwnFailures([&] { world.fSync->doSync(round == 3 ? 0.0f : 689.0625f, true); });
    }
    return 0;
}
