#include "RenderHost/ProductRoot.h"

#include "RenderHost/AudioFiles.h"
#include "RenderHost/Messages.h"
#include "RenderHost/RenderOptions.h"
#include "TakFiles/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace RenderHost {

namespace fs = std::filesystem;

namespace {

/// A folder of the product's own files holds the boot script or the
/// parameter table the plug-in boots from: one with neither is some other
/// folder (a parent, a home folder, "/"), refused before anything walks it.
/// One that holds either as a FIFO, a device or a socket is refused by that
/// file's name: the plug-in refuses to read it, and would not boot. (A
/// folder of the name the plug-in passes over, as a missing file.)
void checkProductFiles(const fs::path& iProduct, const std::string& iNamed)
{
    for (const char* name : {kAudioBootFile, kParamTableFile})
    {
        struct stat status{};
        const bool special = ::stat((iProduct / name).c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
                             !S_ISDIR(status.st_mode);
        if (special)
            throw xRenderError("product folder \"" + iNamed + "\" holds " + name + " as " +
                               TakFiles::notRegularKind(status.st_mode) +
                               ", not a regular file: the plug-in refuses to read it");
    }
    std::error_code error;
    const bool boots = fs::is_regular_file(iProduct / kAudioBootFile, error);
    const bool tabled = fs::is_regular_file(iProduct / kParamTableFile, error);
    if (!boots && !tabled)
        throw xRenderError("product folder \"" + iNamed + "\" holds neither " + kAudioBootFile + " nor " +
                           kParamTableFile + ", so it is no product; --product names the folder that holds the "
                           "product's files");
    // The plug-in boots it all the same, with an empty audio path.
    if (!boots)
        printWarning("product folder \"" + iNamed + "\" holds no " + kAudioBootFile +
                     ": the plug-in boots it without its audio script");
}

} // namespace

cProductRoot::cProductRoot(const std::string& iProduct, const std::string& iManufacturer, const std::string& iName)
{
    std::error_code error;
    const fs::path product = fs::absolute(iProduct, error);
    const fs::file_status status = fs::status(product, error);
    if (status.type() == fs::file_type::not_found)
        throw xRenderError("product folder \"" + iProduct + "\" does not exist");
    if (error)
        throw xRenderError("cannot read the product folder \"" + iProduct + "\": " + error.message());
    if (status.type() != fs::file_type::directory)
        throw xRenderError("product folder \"" + iProduct + "\" is " +
                           (status.type() == fs::file_type::regular ? "a file" : "no folder") +
                           "; --product names the folder that holds the product's files");
    checkProductFiles(product, iProduct);
    const char* temporary = std::getenv("TMPDIR");
    const bool fromEnvironment = temporary != nullptr && *temporary != '\0';
    const std::string folder = fromEnvironment ? temporary : "/tmp";
    std::string pattern = folder + "/pevrel-render-XXXXXX";
    // Made, registered and filled in one step: an interrupt's own clean-up
    // finds the whole tree or none of it.
    const cInterruptHold hold;
    if (::mkdtemp(pattern.data()) == nullptr)
        throw xRenderError("cannot make a temporary folder in \"" + folder + "\"" +
                           (fromEnvironment ? " (TMPDIR)" : "") + ": " + std::strerror(errno));
    fRoot = pattern;
    interruptPoint("making-tree");
    fCleanup.set(fRoot, true);
    const fs::path installed = fs::path(fRoot) / "data" / iManufacturer / iName;
    fs::create_directories(installed, error);
    if (!error)
        fs::create_directory_symlink(product, installed / "App", error);
    if (error)
    {
        // Taken before the removal, which reports through the same code.
        const std::string reason = error.message();
        fs::remove_all(fRoot, error);
        throw xRenderError("cannot prepare the product folder: " + reason);
    }
    if (const char* previous = std::getenv("PEVREL_ROOT"))
    {
        fHadRoot = true;
        fPreviousRoot = previous;
    }
    ::setenv("PEVREL_ROOT", (fRoot + "/").c_str(), 1);
}

cProductRoot::~cProductRoot()
{
    if (fHadRoot)
        ::setenv("PEVREL_ROOT", fPreviousRoot.c_str(), 1);
    else
        ::unsetenv("PEVREL_ROOT");
    if (fKeep)
    {
        fCleanup.release();
        return;
    }
    interruptPoint("removing-tree");
    // remove_all removes the link to the product, never what it points at.
    std::error_code error;
    fs::remove_all(fRoot, error);
}

cConsoleCapture::cConsoleCapture(const std::string& iFile, bool iEcho) : fFile(iFile), fEcho(iEcho)
{
    std::fflush(stdout);
    fSaved.reset(::dup(STDOUT_FILENO));
    const TakFiles::Descriptor capture(::open(iFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fSaved.get() < 0 || capture.get() < 0)
    {
        fOut = stdout;
        return;
    }
    ::dup2(capture.get(), STDOUT_FILENO);
    TakFiles::Descriptor out(::dup(fSaved.get()));
    fOut = ::fdopen(out.get(), "w");
    if (fOut != nullptr)
        out.release(); // the stream closes it
    else
        fOut = stderr;
}

cConsoleCapture::~cConsoleCapture()
{
    echo();
    if (fOut != stdout && fOut != stderr)
        std::fclose(fOut);
    if (fSaved.get() >= 0)
    {
        std::fflush(stdout);
        ::dup2(fSaved.get(), STDOUT_FILENO);
    }
}

std::string cConsoleCapture::text() const
{
    std::fflush(stdout);
    try
    {
        const std::vector<uint8_t> bytes = readWholeFile(fFile);
        return std::string(bytes.begin(), bytes.end());
    }
    catch (const xRenderError&)
    {
        return {};
    }
}

void cConsoleCapture::echo()
{
    if (!fEcho)
        return;
    const std::string captured = text();
    if (captured.size() > fEchoed)
    {
        const std::string lines = printable(std::string_view(captured).substr(fEchoed), true);
        std::fwrite(lines.data(), 1, lines.size(), stderr);
        fEchoed = captured.size();
    }
}

} // namespace RenderHost
