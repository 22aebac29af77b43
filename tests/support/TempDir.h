#pragma once
// A fresh temporary folder per fixture, removed with everything in it.
#include <filesystem>
#include <string>

namespace PevrelTest {

/// The whole file as bytes; empty when it cannot be read.
std::string readFileBytes(const std::filesystem::path& iPath);

class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return fPath; }
    /// Path of a file below the folder, as UTF-8 text.
    std::string file(const std::string& relative) const { return (fPath / relative).string(); }
    /// Writes bytes to a file below the folder, creating parent folders.
    void write(const std::string& relative, const std::string& bytes) const;

private:
    std::filesystem::path fPath;
};

} // namespace PevrelTest
