// The built LV2 bundle as LV2's own tools see it: the validator finds no
// error in its Turtle files (checked against the LV2 schemas), and lilv
// finds the plug-in, its class, its X11 editor and its maker's e-mail
// address. (The parameters as hosts show them are the Ardour and jalv tests'
// business.)
#include "RealHostFixture.h"

#include <algorithm>
#include <filesystem>

using namespace HostsTest;

namespace {

class PluginBundleTest : public RealHostFixture
{
protected:
    std::vector<std::string> turtleFiles() const
    {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(lv2Bundle()))
            if (entry.path().extension() == ".ttl")
                files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }

    /// The text lv2info prints after iLabel on its line ("" without one).
    static std::string infoField(const std::string& iInfo, const std::string& iLabel)
    {
        const std::size_t found = iInfo.find("\t" + iLabel);
        if (found == std::string::npos)
            return {};
        const std::size_t start = iInfo.find_first_not_of(" \t", found + 1 + iLabel.size());
        return iInfo.substr(start, iInfo.find('\n', start) - start);
    }
};

} // namespace

TEST_F(PluginBundleTest, TheLv2ValidatorFindsNoErrorInTheBuiltBundle)
{
    if (const std::string why = whyMissing({{"lv2_validate", "lv2-dev"}, {"sord_validate", "sordi"}}); !why.empty())
        GTEST_SKIP() << why;
    std::vector<std::string> arguments = {"lv2_validate"};
    const std::vector<std::string> files = turtleFiles();
    arguments.insert(arguments.end(), files.begin(), files.end());
    const sHostRun validated = runHost(arguments, 60);
    EXPECT_EQ(validated.fExit, 0) << validated.describe();
    EXPECT_NE((validated.fOut + validated.fErr).find("Found 0 errors"), std::string::npos) << validated.describe();
}

TEST_F(PluginBundleTest, LilvFindsThePlugInAsADynamicsEffectWithAnX11Editor)
{
    if (const std::string why = whyMissing({{"lv2info", "lilv-utils"}}); !why.empty())
        GTEST_SKIP() << why;
    const sHostRun info = runHost({"lv2info", PEVREL_LV2_URI}, 60);
    ASSERT_EQ(info.fExit, 0) << info.describe();
    // The editor is declared in the bundle's ui.ttl.
    EXPECT_TRUE(std::filesystem::exists(lv2Bundle() + "/ui.ttl"));
    EXPECT_NE(info.fOut.find("http://lv2plug.in/ns/extensions/ui#X11UI"), std::string::npos) << info.describe();
    // Hosts group and tag plug-ins by this class. Declared an lv2:Plugin
    // alone, lilv names it by the doap:Project it is declared as well,
    // whose schema's label reads "Prijekt".
    EXPECT_EQ(infoField(info.fOut, "Class:"), "Dynamics Plugin") << info.describe();
}

TEST_F(PluginBundleTest, LilvReadsTheMakersEmailAsAMailtoAddress)
{
    if (const std::string why = whyMissing({{"lv2info", "lilv-utils"}}); !why.empty())
        GTEST_SKIP() << why;
    const sHostRun info = runHost({"lv2info", PEVREL_LV2_URI}, 60);
    ASSERT_EQ(info.fExit, 0) << info.describe();
    // A bare address would be a URI relative to the bundle, which lilv shows
    // as a file path inside it.
    EXPECT_EQ(infoField(info.fOut, "Author Email:"), "mailto:plugins@vyr-audio.invalid") << info.describe();
}
