#pragma once
// The project's source tree, for tests that read its fixtures or run its
// scripts.
#include <filesystem>

namespace PevrelTest {

/// PEVREL_SOURCE_DIR where it is set (ctest sets it for every test), else
/// the tree the test program was built from: a program run by hand, from
/// any folder, finds the same files as under ctest.
std::filesystem::path sourceTree();

} // namespace PevrelTest
