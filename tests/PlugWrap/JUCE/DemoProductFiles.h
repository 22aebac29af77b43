#pragma once
// The demo product's files as the repository holds them (PEVREL_DEMO_PRODUCT),
// for the fixtures that boot it in their own temporary tree.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace PlugWrapTest {

/// Each regular file of the product folder: its path relative to the folder
/// and its bytes.
inline std::vector<std::pair<std::string, std::string>> demoProductFiles()
{
    std::vector<std::pair<std::string, std::string>> files;
    const std::filesystem::path product(PEVREL_DEMO_PRODUCT);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(product))
    {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files.emplace_back(entry.path().lexically_relative(product).string(),
                           std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    return files;
}

} // namespace PlugWrapTest
