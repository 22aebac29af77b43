// The host adaptor sits below the framework and the tools: none of its files
// includes a header of theirs, and none of its libraries links one of their
// libraries. The plug-in binaries (plugins/) and the composition root
// (framework/Plugin) are where the layers meet. The tree is read from
// PEVREL_SOURCE_DIR; the upper layers' include roots are their folders'
// subfolders and their libraries the targets their CMakeLists define, so a
// new framework folder or library is covered without editing this test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path sourceDir()
{
    const char* source = std::getenv("PEVREL_SOURCE_DIR");
    return fs::path(source != nullptr ? source : ".");
}

std::string readFile(const fs::path& iPath)
{
    std::ifstream in(iPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The files below iFolder whose name ends in one of iEndings.
std::vector<fs::path> filesBelow(const fs::path& iFolder, const std::vector<std::string>& iEndings)
{
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(iFolder))
    {
        const std::string name = entry.path().filename().string();
        for (const std::string& ending : iEndings)
            if (entry.is_regular_file() && name.size() >= ending.size()
                && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
                files.push_back(entry.path());
    }
    return files;
}

/// The layers above the adaptor.
const char* const kUpperLayers[] = {"framework", "tools"};

TEST(Layering, NoHostAdaptorFileIncludesAHeaderOfTheFrameworkOrTheTools)
{
    std::set<std::string> upperRoots;
    for (const char* layer : kUpperLayers)
        for (const fs::directory_entry& entry : fs::directory_iterator(sourceDir() / layer))
            if (entry.is_directory())
                upperRoots.insert(entry.path().filename().string());
    ASSERT_TRUE(upperRoots.count("GUI") == 1 && upperRoots.count("RenderHost") == 1) << "not the source tree";

    const std::regex include("^\\s*#\\s*include\\s*\"([^/\"]+)/[^\"]*\"");
    const std::vector<fs::path> files = filesBelow(sourceDir() / "platform" / "PlugWrap", {".h", ".cpp"});
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files)
    {
        SCOPED_TRACE(file.string());
        std::ifstream in(file);
        std::string line;
        std::smatch match;
        while (std::getline(in, line))
        {
            if (!std::regex_search(line, match, include))
                continue;
            EXPECT_EQ(upperRoots.count(match[1].str()), 0u) << line;
        }
    }
}

TEST(Layering, NoHostAdaptorLibraryLinksALibraryOfTheFrameworkOrTheTools)
{
    const std::regex definition("(?:pevrel_add_library|add_library|add_executable)\\(\\s*([\\w-]+)");
    std::set<std::string> upperTargets;
    for (const char* layer : kUpperLayers)
        for (const fs::path& file : filesBelow(sourceDir() / layer, {"CMakeLists.txt"}))
        {
            const std::string text = readFile(file);
            for (std::sregex_iterator it(text.begin(), text.end(), definition), end; it != end; ++it)
                upperTargets.insert((*it)[1].str());
        }
    ASSERT_EQ(upperTargets.count("pevrel_gui"), 1u) << "not the source tree";
    ASSERT_EQ(upperTargets.count("pevrel_plugin_composition"), 1u);

    const std::regex comment("#[^\n]*");
    const std::regex word("[\\w-]+");
    for (const fs::path& file : filesBelow(sourceDir() / "platform" / "PlugWrap", {"CMakeLists.txt"}))
    {
        SCOPED_TRACE(file.string());
        const std::string text = std::regex_replace(readFile(file), comment, "");
        for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it)
            EXPECT_EQ(upperTargets.count(it->str()), 0u) << it->str();
    }
}

} // namespace
