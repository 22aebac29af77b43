// The layers are one-way. Bottom up: platform/common, platform/render,
// platform/audio, the host adaptor platform/PlugWrap, the framework, the
// tools, the plug-in binaries (plugins/). No file below platform/ includes a
// header of a folder above its own, and no library a platform folder defines
// links a library of a folder above its own, directly or through the
// libraries it links, but for the exceptions named here, which
// docs/ARCHITECTURE.md names too. The composition root (framework/Plugin)
// and the plug-in binaries are where the adaptor and the framework meet.
//
// The tree is read from PEVREL_SOURCE_DIR. A folder's include roots are its
// subfolders ("Model/…" is platform/common/Model), but the adaptor's headers
// are included as "PlugWrap/…". The links are CMake's own: the build writes
// every target with the folder that defines it and what it links
// (pevrel_write_link_graph), so a link added from any CMakeLists counts.
// Targets defined at the top of the tree (JUCE, Lua) and programs' external
// libraries belong to no layer; the tests, benchmarks and fuzzers sit above
// every layer. A new folder or library is covered without editing this test.
#include <gtest/gtest.h>

#include "TempDir.h"
#include "SingleThreaded.h"
#include "SourceTree.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kReadsFilesOnOneThread = "the sources, the link graph and the map are read on the test's thread";

namespace fs = std::filesystem;

fs::path sourceDir()
{
    return PevrelTest::sourceTree();
}

/// The layers, bottom up: each may use the ones before it only.
struct sLayer
{
    const char* fFolder;
    /// Whether its headers are included by the folder's own name
    /// ("PlugWrap/…") rather than by its subfolders' names.
    bool fIncludedByOwnName;
};

const sLayer sLayers[] = {
    {"platform/common", false}, {"platform/render", false}, {"platform/audio", false}, {"platform/PlugWrap", true},
    {"framework", false},       {"tools", false},           {"plugins", false},
};
constexpr int kLayerCount = static_cast<int>(std::size(sLayers));
/// The layer of a target defined outside every layer's folder (tests/,
/// bench/, fuzz/): above them all.
constexpr int kAboveEveryLayer = kLayerCount;
/// The layer of a target defined at the top of the tree: none.
constexpr int kNoLayer = -1;

/// Where a platform file includes a header of a layer above its own. The
/// sample layer keeps the resource catalog's entries and streams open on its
/// loader thread.
struct sIncludeException
{
    const char* fFile; ///< relative to the source tree
    const char* fHeader;
};

const sIncludeException sIncludeExceptions[] = {
    {"platform/audio/SamplePlayback/SampleManager.h", "Resources/Catalog/ScanForResources.h"},
    {"platform/audio/SamplePlayback/ZVACFormat.h", "Resources/Catalog/ResourceCatalog.h"},
    {"platform/audio/SampleStacks/KitPieceScan.cpp", "Resources/Catalog/ScanForResources.h"},
};

/// Where a platform library links a library of a layer above its own,
/// directly or through the libraries it links: for the same catalog types.
/// Any other library reaching fReaches is a new exception.
struct sLinkException
{
    const char* fLibrary;
    const char* fReaches;
    bool fDirectly;
};

const sLinkException sLinkExceptions[] = {
    {"pevrel_samples", "pevrel_resources", true},
    {"pevrel_samplestacks", "pevrel_resources", true},
    {"pevrel_samplers", "pevrel_resources", false},
    {"pevrel_hxsampler", "pevrel_resources", false},
};

bool isPlatformLayer(int iLayer)
{
    return iLayer >= 0 && iLayer < kLayerCount && std::string(sLayers[iLayer].fFolder).rfind("platform/", 0) == 0;
}

/// Include root ("Model", "PlugWrap", "GUI", …) → its layer.
std::map<std::string, int> includeRoots()
{
    std::map<std::string, int> roots;
    for (int layer = 0; layer < kLayerCount; ++layer)
    {
        const fs::path folder = sourceDir() / sLayers[layer].fFolder;
        std::vector<std::string> names;
        if (sLayers[layer].fIncludedByOwnName)
            names.push_back(folder.filename().string());
        else
            for (const fs::directory_entry& entry : fs::directory_iterator(folder))
                if (entry.is_directory())
                    names.push_back(entry.path().filename().string());
        for (const std::string& name : names)
        {
            const auto [at, added] = roots.emplace(name, layer);
            EXPECT_TRUE(added) << "include root " << name << " is in " << sLayers[at->second].fFolder << " and in "
                               << sLayers[layer].fFolder;
        }
    }
    return roots;
}

/// The layer whose folder holds iFolder (relative to the source tree).
int layerOfFolder(const std::string& iFolder)
{
    if (iFolder == ".")
        return kNoLayer;
    for (int layer = 0; layer < kLayerCount; ++layer)
    {
        const std::string folder = sLayers[layer].fFolder;
        if (iFolder == folder || iFolder.rfind(folder + "/", 0) == 0)
            return layer;
    }
    return kAboveEveryLayer;
}

struct sTarget
{
    int fLayer = kNoLayer;
    std::set<std::string> fLinks; ///< targets of the project only
};

/// The build's link graph (pevrel_write_link_graph): target → its layer and
/// the project's targets it links directly.
std::map<std::string, sTarget> linkGraph()
{
    std::map<std::string, sTarget> graph;
    std::map<std::string, std::string> links;
    std::ifstream in(PEVREL_LINK_GRAPH);
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string name, folder, linked;
        std::getline(fields, name, '\t');
        std::getline(fields, folder, '\t');
        std::getline(fields, linked);
        graph[name].fLayer = layerOfFolder(folder);
        links[name] = linked;
    }
    // Generator expressions ($<LINK_ONLY:pevrel_x>) hold the names as words;
    // words that name no target of the project are external libraries.
    const std::regex word("[\\w:.+-]+");
    for (auto& [name, target] : graph)
        for (std::sregex_iterator it(links[name].begin(), links[name].end(), word), end; it != end; ++it)
            if (graph.count(it->str()) != 0 && it->str() != name)
                target.fLinks.insert(it->str());
    return graph;
}

/// Every target iName links, directly or through others.
std::set<std::string> reachedFrom(const std::map<std::string, sTarget>& iGraph, const std::string& iName)
{
    std::set<std::string> reached;
    std::vector<std::string> pending = {iName};
    while (!pending.empty())
    {
        const std::string next = pending.back();
        pending.pop_back();
        for (const std::string& linked : iGraph.at(next).fLinks)
            if (reached.insert(linked).second)
                pending.push_back(linked);
    }
    return reached;
}

TEST(Layering, NoPlatformFileIncludesAHeaderOfALayerAboveItsOwnButTheNamedExceptions)
{
    PEVREL_SINGLE_THREADED(kReadsFilesOnOneThread);
    const std::map<std::string, int> roots = includeRoots();
    ASSERT_TRUE(roots.count("Model") == 1 && roots.count("PlugWrap") == 1 && roots.count("GUI") == 1 &&
                roots.count("RenderHost") == 1)
        << "not the source tree";

    const std::regex include("^\\s*#\\s*include\\s*\"(([^/\"]+)/[^\"]*)\"");
    std::set<std::string> excepted;
    int files = 0;
    for (int layer = 0; layer < kLayerCount; ++layer)
    {
        if (!isPlatformLayer(layer))
            continue;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(sourceDir() / sLayers[layer].fFolder))
        {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp" && extension != ".c"))
                continue;
            ++files;
            const std::string file = fs::relative(entry.path(), sourceDir()).generic_string();
            SCOPED_TRACE(file);
            std::ifstream in(entry.path());
            std::string line;
            std::smatch match;
            while (std::getline(in, line))
            {
                if (!std::regex_search(line, match, include))
                    continue;
                const auto root = roots.find(match[2].str());
                if (root == roots.end() || root->second <= layer)
                    continue;
                bool named = false;
                for (const sIncludeException& exception : sIncludeExceptions)
                    if (file == exception.fFile && match[1].str() == exception.fHeader)
                        named = true;
                if (named)
                    excepted.insert(file + " " + match[1].str());
                else
                    ADD_FAILURE() << "includes a header of " << sLayers[root->second].fFolder << ": " << line;
            }
        }
    }
    EXPECT_GT(files, 300);
    // An exception that no longer holds comes off this list and the map.
    for (const sIncludeException& exception : sIncludeExceptions)
        EXPECT_EQ(excepted.count(std::string(exception.fFile) + " " + exception.fHeader), 1u)
            << exception.fFile << " no longer includes " << exception.fHeader;
}

TEST(Layering, NoPlatformLibraryLinksALibraryOfALayerAboveItsOwnEvenThroughOthersButTheNamedExceptions)
{
    PEVREL_SINGLE_THREADED(kReadsFilesOnOneThread);
    const std::map<std::string, sTarget> graph = linkGraph();
    ASSERT_TRUE(graph.count("pevrel_model") == 1 && graph.count("pevrel_plugwrap") == 1 &&
                graph.count("pevrel_gui") == 1 && graph.count("pevrel_renderhost") == 1)
        << "not the build's link graph: " << PEVREL_LINK_GRAPH;
    ASSERT_EQ(graph.at("pevrel_plugwrap").fLayer, 3);
    ASSERT_EQ(graph.at("pevrel_gui").fLayer, 4);

    int libraries = 0;
    for (const auto& [name, target] : graph)
    {
        if (!isPlatformLayer(target.fLayer))
            continue;
        ++libraries;
        SCOPED_TRACE(name + " (" + sLayers[target.fLayer].fFolder + ")");
        const std::set<std::string> reached = reachedFrom(graph, name);
        std::set<std::string> allowed;
        for (const sLinkException& exception : sLinkExceptions)
            if (name == exception.fLibrary)
                allowed.insert(exception.fReaches);
        for (const std::string& linked : reached)
        {
            const int layer = graph.at(linked).fLayer;
            if (layer > target.fLayer && allowed.count(linked) == 0)
                ADD_FAILURE() << "links " << linked << " of "
                              << (layer < kLayerCount ? sLayers[layer].fFolder : "a folder above every layer")
                              << (target.fLinks.count(linked) != 0 ? "" : ", through the libraries it links");
        }
    }
    EXPECT_GT(libraries, 25);
    // An exception that no longer holds comes off this list and the map.
    for (const sLinkException& exception : sLinkExceptions)
    {
        SCOPED_TRACE(exception.fLibrary);
        ASSERT_EQ(graph.count(exception.fLibrary), 1u);
        const std::set<std::string>& links =
            exception.fDirectly ? graph.at(exception.fLibrary).fLinks : reachedFrom(graph, exception.fLibrary);
        EXPECT_EQ(links.count(exception.fReaches), 1u)
            << exception.fLibrary << " no longer links " << exception.fReaches << (exception.fDirectly ? "" : " at all");
    }
}

TEST(Layering, TheArchitectureMapNamesEveryExceptionOfTheseTests)
{
    PEVREL_SINGLE_THREADED(kReadsFilesOnOneThread);
    const std::string map = PevrelTest::readFileBytes(sourceDir() / "docs" / "ARCHITECTURE.md");
    ASSERT_NE(map.find("The layers are one-way"), std::string::npos) << "not the architecture map";
    for (const sIncludeException& exception : sIncludeExceptions)
    {
        const std::string file = "`" + fs::path(exception.fFile).filename().string() + "`";
        EXPECT_NE(map.find(file), std::string::npos) << file;
    }
    for (const sLinkException& exception : sLinkExceptions)
        for (const std::string target : {exception.fLibrary, exception.fReaches})
            EXPECT_NE(map.find("`" + target + "`"), std::string::npos) << target;
}

} // namespace
