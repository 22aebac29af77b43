#pragma once
// A store with named float objects, a model sync bound to it and one hooked
// spec object, plus a writer of spec texts from readable tokens.
#include "LogUtils/Trace.h"
#include "Model/Store.h"
#include "Scripting/Relations/ModelSync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

namespace RelationTest {

/// One operand word as the spec writer formats it.
inline std::string hexWord(uint32_t iWord)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", iWord);
    return text;
}

/// A number in signed 16.16 fixed point.
inline std::string fixedPoint(double iValue)
{
    return hexWord(static_cast<uint32_t>(static_cast<int64_t>(std::floor(iValue * 65536.0))));
}

class cSyncFixture : public ::testing::Test
{
protected:
    static constexpr const char* kNames[] = {"A", "B", "Z", "T", "L", "R", "One", "Gain", "Chaos", "Smooth",
                                             "Decay", "Reset"};

    void SetUp() override
    {
        TraceDetail::setTraceConsole(&fSilent);
        fStore = Model::createStore(600);
        for (const char* name : kNames)
            fStore->create(name, Model::kTypeFloat);
        fStore->setFloat(id("One"), 1.0f);
        fSpec = fStore->create("Spec", Model::kTypeString);
        fSync = std::make_unique<cModelSync>();
        fSync->bindStore(fStore);
    }
    void TearDown() override
    {
        fSync->release();
        fSync.reset();
        TraceDetail::setTraceConsole(nullptr);
    }

    int32_t id(const std::string& iName) { return fStore->nameToId(iName.c_str()); }
    float value(const std::string& iName) { return fStore->getFloat(id(iName)); }
    void set(const std::string& iName, float iValue) { fStore->setFloat(id(iName), iValue); }

    /// Spec text from tokens: the first token of each relation is its kind
    /// (starting with a letter followed by a blank-separated operand list);
    /// an object name becomes its id, "#x" the number x, "$w" the raw word
    /// w (hex) as written. Every token is followed by one blank.
    std::string spec(const std::string& iTokens)
    {
        std::istringstream in(iTokens);
        std::string token;
        std::string text;
        bool first = true;
        while (in >> token)
        {
            if (token == "|")
            {
                first = true;
                continue;
            }
            if (first)
                text += token;
            else if (token[0] == '#')
                text += fixedPoint(std::stod(token.substr(1)));
            else if (token[0] == '$')
                text += token.substr(1);
            else
                text += hexWord(static_cast<uint32_t>(id(token)));
            text += ' ';
            first = false;
        }
        return text;
    }

    void setSpecText(const std::string& iText) { fStore->setString(fSpec, iText.c_str(), -1); }
    void hook() { fSync->hookRelationSpecParam(fSpec); }
    /// Sets the text and hooks the spec (parsing it at once).
    void hookSpec(const std::string& iText)
    {
        setSpecText(iText);
        hook();
    }
    /// Deliveries waiting on the sync's handle, delivered now.
    int32_t deliverOnce() { return fStore->sendNotifications(fSync->getObserverHandle()); }
    const cRelationSpecHandler& handler(int32_t iSlot = 0) { return fSync->getRelationSpec(iSlot); }

    TraceDetail::cSilentTraceConsole fSilent;
    Model::tStorePtr fStore;
    int32_t fSpec = -1;
    std::unique_ptr<cModelSync> fSync;
};

} // namespace RelationTest
