/*
 * Reads files back whole and gives a test its own folder, which lives as long as the object that
 * made it.
 */
#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace PevrelTest {

std::string readFileBytes(const std::filesystem::path& iPath)
{
    std::ifstream in(iPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TempDir::TempDir()
{
    // mkdtemp overwrites the six X in place, so the text must be writable and names the new folder
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "pevrel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    fPath = pattern;
}

TempDir::~TempDir()
{
    // With an error code a failed removal does not throw out of the destructor, which would end
    // the program.
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
}

void TempDir::write(const std::string& relative, const std::string& bytes) const
{
    auto target = fPath / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + target.string());
}

} // namespace PevrelTest
