// The seed packs of the pack reader's fuzz target come from the test-side
// builder. Run with PEVREL_REGENERATE_SEEDS=1 to rewrite them after a format
// change; otherwise this checks that the committed seeds are still current.
#include "PackBuilder.h"
#include "Resources/Pack/PloxCatalog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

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

std::filesystem::path corpusFolder()
{
    const char* source = std::getenv("PEVREL_SOURCE_DIR");
    return std::filesystem::path(source != nullptr ? source : ".") / "fuzz" / "corpus" / "pack_reader";
}

} // namespace

TEST(PackSeedsTest, SeedPacksOpenAndAreCurrent)
{
    const bool regenerate = std::getenv("PEVREL_REGENERATE_SEEDS") != nullptr;
    const std::filesystem::path folder = corpusFolder();
    for (const auto& [name, bytes] : seedPacks())
    {
        SCOPED_TRACE(name);
        cPloxMemoryInputStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        cPloxCatalog catalog(stream);
        EXPECT_EQ(catalog.getCount() == 0, name == "empty.plox");

        const std::filesystem::path file = folder / name;
        if (regenerate)
        {
            std::filesystem::create_directories(folder);
            std::ofstream(file, std::ios::binary) << bytes;
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in.good()) << "missing seed " << file << "; run with PEVREL_REGENERATE_SEEDS=1";
        std::stringstream stored;
        stored << in.rdbuf();
        EXPECT_EQ(stored.str(), bytes) << "stale seed " << file << "; run with PEVREL_REGENERATE_SEEDS=1";
    }
}
