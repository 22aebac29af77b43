/*
 * Looks up the source tree's path afresh at each call.
 */
#include "SourceTree.h"

#include <cstdlib>

namespace PevrelTest {

std::filesystem::path sourceTree()
{
    const char* source = std::getenv("PEVREL_SOURCE_DIR");
    // A variable set but empty counts as unset.
    return source != nullptr && *source != '\0' ? std::filesystem::path(source)
                                                : std::filesystem::path(PEVREL_TEST_SOURCE_TREE);
}

} // namespace PevrelTest
