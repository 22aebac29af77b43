// The seed packs of the pack reader's fuzz target come from the test-side
// builder. Run with PEVREL_REGENERATE_SEEDS=1 to rewrite them after a format
// change; otherwise this checks that the committed seeds are still current.
#include "PackBuilder.h"
#include "Resources/Pack/PloxCatalog.h"
#include "SeedCorpus.h"

#include <gtest/gtest.h>

#include <map>

using PevrelTest::cPackBuilder;

namespace {

std::map<std::string, std::string> seedPacks()
{
    std::map<std::string, std::string> seeds;

    std::string smallest;
    cPackBuilder::appendU32(smallest, PloxFormat::kMagic);
    smallest.push_back('\0');
    cPackBuilder::appendU32(smallest, 1);
    seeds["empty.plox"] = smallest;

    cPackBuilder stages;
    stages.fTableStages = "C";
    for (const std::string s : {"", "C", "c", "x", "Cx", "xC"})
        stages.addFile("s_" + s, "data through " + s, s);
    seeds["stages.plox"] = stages.build();

    cPackBuilder inner;
    inner.fTableStages = "x";
    inner.addFile("deep.txt", "deep", "c");
    cPackBuilder outer;
    outer.addFile("top.txt", "top", "C");
    outer.addPack("inner.plox", inner);
    seeds["nested.plox"] = outer.build();

    cPackBuilder names;
    names.addFile("\xF0\x9F\x98\x80", "emoji");
    names.addFile("Empty", "");
    names.addFile("empty", "", "C");
    seeds["names.plox"] = names.build();

    cPackBuilder corrupt;
    corrupt.addFile("c", "checked at the end", "c");
    std::vector<uint64_t> offsets;
    std::string bytes = corrupt.build(&offsets);
    bytes[offsets[0] + 4] ^= 1;
    seeds["corrupt.plox"] = bytes;

    // Nested packs that share their areas, for the scan of a pack file.
    seeds["fan_out.plox"] = PevrelTest::fanOutPack(4, 3);
    seeds["shared_table.plox"] = PevrelTest::sharedTablePack(6, 5);
    return seeds;
}

} // namespace

TEST(PackSeedsTest, SeedPacksOpenAndAreCurrent)
{
    for (const auto& [name, bytes] : seedPacks())
    {
        SCOPED_TRACE(name);
        cPloxMemoryInputStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        cPloxCatalog catalog(stream);
        EXPECT_EQ(catalog.getCount() == 0, name == "empty.plox");
        PevrelTest::checkSeed("pack_reader", name, bytes);
    }
}
