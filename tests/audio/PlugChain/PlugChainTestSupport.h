#pragma once
// A model with the instance's two observer handles and a table builder for
// plug-chain tests: rows are joined with tabs under a header line; a float's
// bits, for outputs held byte for byte.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "Model/Store.h"
#include "PlugChain/PlugChainFile.h"

namespace PlugChainTest {

/// One 64-frame plug buffer, aligned as plugs need it.
struct alignas(16) sBlock
{
    float fSamples[64];
    void fill(float iValue)
    {
        for (float& s : fSamples)
            s = iValue;
    }
};

/// The float's bits: equal only for the same float, NaNs and signed zeros
/// included.
inline uint32_t bitsOf(float iValue)
{
    uint32_t bits;
    std::memcpy(&bits, &iValue, sizeof bits);
    return bits;
}

/// "plug\tparam\tvalue..." header, then one line per row, cells tab-joined.
inline std::string table(std::initializer_list<std::initializer_list<const char*>> iRows)
{
    std::string text = "plug\tparam\tvalue\tmin\tmax\tscale\tcurve\n";
    for (const auto& row : iRows)
    {
        bool first = true;
        for (const char* cell : row)
        {
            if (!first)
                text += '\t';
            text += cell;
            first = false;
        }
        text += '\n';
    }
    return text;
}

struct sModel
{
    sModel() : fStore(Model::createStore(2000)), fHandle(fStore->createObserverHandle(nullptr, false)) {}

    std::shared_ptr<scAEPlugChain> parse(const std::string& iText, bool iStereo = true,
                                         const std::string& iPrefix = "P.", bool iInSet = false,
                                         bool iInState = false)
    {
        return ParsePlugChainFile("proc", iText, iStereo, iPrefix, fStore, fHandle, iInSet, iInState);
    }
    void set(const std::string& iKey, float iValue)
    {
        int32_t id = fStore->nameToId(iKey.c_str());
        if (id == -1)
            id = fStore->create(iKey.c_str(), Model::kTypeFloat);
        fStore->setFloat(id, iValue);
    }
    float get(const std::string& iKey) { return fStore->getFloat(fStore->nameToId(iKey.c_str())); }
    bool has(const std::string& iKey) { return fStore->nameToId(iKey.c_str()) != -1; }
    int deliver() { return fStore->sendNotifications(fHandle); }

    Model::tStorePtr fStore;
    Model::tObserverHandlePtr fHandle;
};

} // namespace PlugChainTest
