// "Params.csv" text through the parameter table into a small store: any
// bytes must give objects or a clean exception (a full store), never a crash,
// and the model dump of the result must be writable.
#include "LogUtils/Trace.h"
#include "Model/Store.h"
#include "Resources/Params/ModelDebug.h"
#include "Resources/Params/ParamTable.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace {

class cDiscardingResources : public iParamResources
{
public:
    bool resourceExists(const std::string&, const std::string&, bool) override { return false; }
    std::string& getTextResource(const std::string&, const std::string&, bool, std::string& oText) override
    {
        return oText;
    }
    void removeResource(const std::string&, const std::string&, bool) override {}
    void saveTextResource(const std::string&, const std::string&, bool, const std::string& iText, bool) override
    {
        fBytes += iText.size();
    }
    size_t fBytes = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TraceDetail::cSilentTraceConsole silent;
    TraceDetail::setTraceConsole(&silent);
    if (size > 65536)
        return 0;

    // Exactly the input bytes, no terminator: an over-read is caught by ASan.
    const std::vector<char> exact(data, data + size);
    Model::tStorePtr store = Model::createStore(64);
    try
    {
        fillModelFromParamTable(*store, std::string_view(exact.data(), exact.size()));
    }
    catch (const std::runtime_error&)
    {
        // The store is full: the fill stops there.
    }
    if (store->getObjectCount() > store->getMaxObjects())
        __builtin_trap();
    if (store->nameToId("") >= 0)
        __builtin_trap(); // rows without a name make no object

    cDiscardingResources resources;
    std::vector<int32_t> ids;
    modelDebug(*store, true, &ids, resources);
    if (int32_t(ids.size()) != store->getObjectCount())
        __builtin_trap();
    return 0;
}
