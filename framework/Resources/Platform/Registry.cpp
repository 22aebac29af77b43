/*
 * Keeps named texts in one file with two sections, one per view. Nothing is cached: a read parses
 * the whole file and looks the name up, and a write parses it, changes one entry and formats
 * everything anew. Escaping on the way out and unescaping on the way in keep each entry on one
 * line with a single separating equals sign. Writers hold a lock from before the parse until after
 * the commit, while readers take none.
 */
#include "Resources/Platform/Registry.h"

#include "StringUtils/JuceStrings.h"
#include "TakFiles/Descriptor.h"
#include "TakFiles/TakFiles.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace {

using tSection = std::map<std::string, std::string>;

struct sContent
{
    tSection fNative;
    tSection f32Bit;
    tSection& section(bool i32BitView) { return i32BitView ? f32Bit : fNative; }
};

// The percent sign itself must be escaped, or a text that already holds %3d would come back as an
// equals sign; it is written as %253d and reads back as %3d.
std::string escape(const std::string& iText)
{
    std::string out;
    for (const char c : iText)
    {
        switch (c)
        {
            case '%': out += "%25"; break;
            case '=': out += "%3d"; break;
            case '\r': out += "%0d"; break;
            case '\n': out += "%0a"; break;
            default: out += c; break;
        }
    }
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string unescape(const std::string& iText)
{
    std::string out;
    for (size_t i = 0; i < iText.size(); ++i)
    {
        // A percent sign without two hex digits after it stays as it is, so a hand-written 100%
        // survives. For %3d the result is 3 * 16 + 13 = 61, the equals sign.
        if (iText[i] == '%' && i + 2 < iText.size() && hexValue(iText[i + 1]) >= 0 && hexValue(iText[i + 2]) >= 0)
        {
            out += static_cast<char>(hexValue(iText[i + 1]) * 16 + hexValue(iText[i + 2]));
            i += 2;
        }
        else
            out += iText[i];
    }
    return out;
}

// A file that cannot be opened reads as two empty sections. Lines before the first section header
// and lines without an equals sign are dropped, and of a repeated name the last value wins.
sContent readContent(const std::string& iFilePath)
{
    sContent content;
    std::ifstream in(iFilePath, std::ios::binary);
    if (!in)
        return content;
    tSection* current = nullptr;
    std::string line;
    while (std::getline(in, line))
    {
        // Accepts CRLF line ends; a value's own CR is stored as %0d, so it is not lost here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == cFileRegistry::kNativeSection)
            current = &content.fNative;
        else if (line == cFileRegistry::k32BitSection)
            current = &content.f32Bit;
        else if (current != nullptr)
        {
            // The first equals sign is the separator, since those inside names are escaped.
            const size_t equals = line.find('=');
            if (equals != std::string::npos)
                (*current)[unescape(line.substr(0, equals))] = unescape(line.substr(equals + 1));
        }
    }
    return content;
}

// Writes just the fixed heading and the two sections, names in map order, so other lines added by
// hand do not outlast the next write.
std::string formatContent(const sContent& iContent)
{
    std::ostringstream out;
    out << "# Pevrel settings; values are replaced as a whole file.\n";
    out << cFileRegistry::kNativeSection << '\n';
    for (const auto& [name, value] : iContent.fNative)
        out << escape(name) << '=' << escape(value) << '\n';
    out << cFileRegistry::k32BitSection << '\n';
    for (const auto& [name, value] : iContent.f32Bit)
        out << escape(name) << '=' << escape(value) << '\n';
    return out.str();
}

/// Holds an exclusive flock on a file for its lifetime.
class cFileLock
{
public:
    explicit cFileLock(const std::string& iPath)
        : fDescriptor(::open(iPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        // A failed lock drops the descriptor, so isHeld covers a failed open and a failed flock
        // alike.
        if (fDescriptor.get() >= 0 && ::flock(fDescriptor.get(), LOCK_EX) != 0)
            fDescriptor.reset();
    }
    bool isHeld() const { return fDescriptor.get() >= 0; }

private:
    // Closing drops the flock.
    TakFiles::Descriptor fDescriptor;
};

} // namespace

cFileRegistry::cFileRegistry(std::string iFilePath) : fFilePath(std::move(iFilePath)) {}

std::optional<std::u16string> cFileRegistry::readValue(const std::string& iName, bool i32BitView)
{
    sContent content = readContent(fFilePath);
    const tSection& section = content.section(i32BitView);
    const auto found = section.find(iName);
    if (found == section.end())
        return std::nullopt;
    return utf8ToWString(found->second.c_str());
}

bool cFileRegistry::writeValue(const std::string& iName, bool i32BitView, const std::u16string& iText)
{
    try
    {
        const std::filesystem::path file(fFilePath);
        std::error_code error;
        std::filesystem::create_directories(file.parent_path(), error);
        if (error)
            return false;
        // The lock sits on a file of its own because the commit replaces the settings file, and a
        // flock on the old one would not hold back a writer opening the new one.
        const cFileLock lock(fFilePath + ".lock");
        if (!lock.isHeld())
            return false;

        // Read only once the lock is held; otherwise a value stored by another writer in between
        // would be overwritten with the older content.
        sContent content = readContent(fFilePath);
        content.section(i32BitView)[iName] = wideToUtf8String(iText.c_str());
        const std::string text = formatContent(content);

        TakFiles::ExchangingFile out(TakFiles::Path::fromUtf8(fFilePath));
        out.write(TakFiles::UInt64HiLo(), static_cast<uint32_t>(text.size()), text.data());
        out.commit();
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}
