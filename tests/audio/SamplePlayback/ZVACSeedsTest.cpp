// The seed inputs of the ZVAC reader's fuzz target: hand fixtures and test
// encoder files of both forms, table before and after the payload, with and
// without a ".pre" prefix. Run with PEVREL_REGENERATE_SEEDS=1 to rewrite them
// after a format change; otherwise this checks that the committed seeds open
// and are current.
#include "SamplePlayback/ZVACFormat.h"

#include "ZVACTestSupport.h"
#include "SourceTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace SampleTest;

namespace {

/// The fuzz input of a ".zvac" file alone (byte 0 even).
std::string alone(const std::string& iZvac)
{
    return std::string(1, '\0') + iZvac;
}

/// The fuzz input of a ".pre" and a ".zvac" file (byte 0 odd, length LE).
std::string withPrefix(const std::string& iPre, const std::string& iZvac)
{
    std::string input = {char(1), char(iPre.size() & 0xFF), char(iPre.size() >> 8)};
    return input + iPre + iZvac;
}

std::map<std::string, std::string> seeds()
{
    std::map<std::string, std::string> seeds;
    seeds["hand_form1_mono"] = alone(handForm1Mono());
    seeds["hand_form2_stereo"] = alone(handForm2Stereo());
    std::vector<float> left(4 * 2048 - 300), right(left.size());
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = 0.5f * std::sin(float(i) * 0.02f);
        right[i] = 0.5f * std::sin(float(i) * 0.021f);
    }
    struct sSeedCase
    {
        const char* fName;
        int32_t fForm;
        bool fTableFirst;
        std::vector<std::pair<int32_t, int32_t>> fKinds;
        int32_t fPrefix;
    };
    const sSeedCase cases[] = {
        {"enc_form1_table_first", 1, true, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}, 0},
        {"enc_form1_table_after", 1, false, {{8, 9}, {9, 0}, {7, 4}, {1, 1}}, 0},
        {"enc_form2_table_first", 2, true, {{3, 6}, {5, 2}, {0, 0}, {9, 9}}, 0},
        {"enc_form2_table_after_chosen", 2, false, {}, 0},
        {"enc_form2_prefix", 2, true, {{1, 4}, {7, 8}, {2, 0}, {6, 3}}, 2000},
    };
    for (const sSeedCase& c : cases)
    {
        PevrelTest::sZVACEncodeOptions options;
        options.fForm = c.fForm;
        options.fTableFirst = c.fTableFirst;
        options.fKinds = c.fKinds;
        options.fPrefixBytes = c.fPrefix;
        const PevrelTest::sZVACEncoded encoded = PevrelTest::encodeZVAC(left, right, options);
        seeds[c.fName] = encoded.fPre.empty() ? alone(encoded.fZvac) : withPrefix(encoded.fPre, encoded.fZvac);
    }
    return seeds;
}

std::filesystem::path corpusFolder()
{
    return PevrelTest::sourceTree() / "fuzz" / "corpus" / "zvac_reader";
}

} // namespace

TEST(ZVACSeeds, SeedFilesOpenAndAreCurrent)
{
    const bool regenerate = std::getenv("PEVREL_REGENERATE_SEEDS") != nullptr;
    const std::filesystem::path folder = corpusFolder();
    for (const auto& [name, bytes] : seeds())
    {
        SCOPED_TRACE(name);
        const bool prefixed = (bytes[0] & 1) != 0;
        const size_t preLength = prefixed ? size_t(uint8_t(bytes[1])) | size_t(uint8_t(bytes[2])) << 8 : 0;
        const size_t mainAt = prefixed ? 3 + preLength : 1;
        EXPECT_NO_THROW(cAEZVACStreamData(streamOf(bytes.substr(mainAt)),
                                          prefixed ? streamOf(bytes.substr(3, preLength)) : nullptr));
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
