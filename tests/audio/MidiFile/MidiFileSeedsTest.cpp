// The seeds of the MIDI file fuzz target are the reader's hand-made fixtures,
// as bytes (first byte 0) and as hex text (first byte 1).
#include "SeedCorpus.h"
#include "SmfReadFixtures.h"

#include <gtest/gtest.h>

#include <map>

using namespace SmfTest;

namespace {

std::map<std::string, std::string> seeds()
{
    std::map<std::string, std::string> out;
    int index = 0;
    for (const auto& cases : {wellFormedCases(), malformedCases(), hostileDataByteCases()})
        for (const sReadCase& c : cases)
        {
            char name[32];
            std::snprintf(name, sizeof(name), "fixture_%02d", index++);
            out[std::string(name) + ".bin"] = std::string(1, '\0') + std::string(c.fBytes.begin(), c.fBytes.end());
            out[std::string(name) + ".hex"] = "\x01" + toHex(c.fBytes);
        }
    return out;
}

} // namespace

TEST(MidiFileSeeds, SeedsAreTheReaderFixturesAndCurrent)
{
    for (const auto& [name, bytes] : seeds())
    {
        SCOPED_TRACE(name);
        PevrelTest::checkSeed("midi_file", name, bytes);
    }
}
