// The file vault: one file per target, "userid=<hex>" and "token=<hex>"
// lines, in a folder only its user may enter.
#include "Scripting/Credentials/CredentialVault.h"

#include "LogUtils/Trace.h"
#include "Resources/Domains/IOResourceInstance.h"
#include "StringUtils/StringUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// Larger files are no credential files of ours.
constexpr off_t kMaxFileBytes = 65536;

// write may accept only part of the bytes, so each pass continues at done. An interrupted call is
// repeated; a result of 0 counts as failure, because repeating it might never end.
bool writeAll(int iFile, const std::string& iBytes)
{
    size_t done = 0;
    while (done < iBytes.size())
    {
        const ssize_t written = ::write(iFile, iBytes.data() + done, iBytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

class cFileCredentialVault final : public iCredentialVault
{
public:
    explicit cFileCredentialVault(std::string iFolder) : fFolder(std::move(iFolder))
    {
        // pathOf appends the file name directly and makeFolders finds the last folder by its
        // slash, so both need the ending "/". An empty folder stays empty, or it would turn into
        // the root; checkFolder answers ENOENT for it.
        if (!fFolder.empty() && fFolder.back() != '/')
            fFolder += '/';
    }

    // oRecord counts only when the result is 0: parse writes into it while it reads, so EILSEQ may
    // leave it partly filled.
    int load(const std::string& iTarget, CredentialRecord& oRecord) override
    {
        if (const int code = checkFolder(false))
            return code;
        // O_NOFOLLOW makes the open fail when the entry's own name is a symbolic link.
        const int file = ::open(pathOf(iTarget).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (file < 0)
            return errno;
        struct stat status{};
        std::string text;
        int code = 0;
        // The checks use the open descriptor, so they apply to the very file that is read, even if
        // the name is replaced meanwhile. The size limit also bounds the buffer below.
        if (::fstat(file, &status) != 0)
            code = errno;
        else if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_size > kMaxFileBytes)
            code = EACCES;
        else
        {
            text.resize(static_cast<size_t>(status.st_size));
            size_t done = 0;
            while (done < text.size())
            {
                const ssize_t count = ::read(file, text.data() + done, text.size() - done);
                if (count < 0 && errno == EINTR)
                    continue;
                // An early end of file or a read error ends the loop; the text is cut to what
                // arrived and parse decides whether that is a whole entry.
                if (count <= 0)
                    break;
                done += static_cast<size_t>(count);
            }
            text.resize(done);
        }
        ::close(file);
        if (code != 0)
            return code;
        return parse(text, oRecord) ? 0 : EILSEQ;
    }

    int save(const std::string& iTarget, const CredentialRecord& iRecord) override
    {
        if (const int code = checkFolder(true))
            return code;
        // The temporary lies in the same folder because rename replaces atomically only within one
        // file system.
        std::string temporary = fFolder + ".credential-XXXXXX";
        const int file = ::mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
        if (file < 0)
            return errno;
        // Hexadecimal keeps newlines and NULs of either value out of the line format that parse
        // splits.
        const std::string text =
            "userid=" + bytesToHex(iRecord.fUserId) + "\ntoken=" + bytesToHex(iRecord.fToken) + "\n";
        int code = 0;
        // fsync comes before the rename, so the entry's name is not given to contents still
        // waiting to be written. EIO stands in when a short write left errno at 0.
        if (::fchmod(file, S_IRUSR | S_IWUSR) != 0 || !writeAll(file, text) || ::fsync(file) != 0)
            code = errno != 0 ? errno : EIO;
        // The descriptor is closed whatever happened before, and an earlier code wins over one
        // from close.
        if (::close(file) != 0 && code == 0)
            code = errno;
        if (code == 0 && ::rename(temporary.c_str(), pathOf(iTarget).c_str()) != 0)
            code = errno;
        // Up to the rename the old entry is untouched, so dropping the temporary is the whole
        // rollback.
        if (code != 0)
        {
            ::unlink(temporary.c_str());
            return code;
        }
        tracePrintf("Credentials of %s kept in a file of the user's own, not in a keyring: %s", iTarget.c_str(),
                    pathOf(iTarget).c_str());
        return 0;
    }

    int remove(const std::string& iTarget) override
    {
        // Nothing is created for a removal: a missing folder gives ENOENT, the same answer as a
        // missing entry.
        if (const int code = checkFolder(false))
            return code;
        return ::unlink(pathOf(iTarget).c_str()) == 0 ? 0 : errno;
    }

    const char* getKind() const override { return "file"; }

private:
    std::string pathOf(const std::string& iTarget) const { return fFolder + escapeLockName(iTarget) + ".credential"; }

    /// 0 when the folder is ours and closed to others (made so when asked).
    int checkFolder(bool iCreate)
    {
        if (fFolder.empty())
            return ENOENT;
        struct stat status{};
        if (::lstat(fFolder.c_str(), &status) != 0)
        {
            if (errno != ENOENT || !iCreate)
                return errno;
            if (const int code = makeFolders())
                return code;
            if (::lstat(fFolder.c_str(), &status) != 0)
                return errno;
        }
        if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
            return EACCES;
        // A folder that is ours but too open is narrowed, not refused: 0755 & 077 is 055, so it
        // becomes 0700. This happens on load and remove too.
        if ((status.st_mode & 077) != 0 && ::chmod(fFolder.c_str(), S_IRWXU) != 0)
            return errno;
        return 0;
    }

    int makeFolders()
    {
        // Creates the folders from the top down. For "/a/b/" the slashes at 2 and 4 give "/a" with
        // 0755 and "/a/b" with 0700, the latter being last because 4 + 1 is the length. The search
        // starts at 1 to skip the root; folders that exist already are accepted.
        for (size_t slash = fFolder.find('/', 1); slash != std::string::npos; slash = fFolder.find('/', slash + 1))
        {
            const std::string part = fFolder.substr(0, slash);
            const bool last = slash + 1 == fFolder.size();
            if (::mkdir(part.c_str(), last ? S_IRWXU : 0755) != 0 && errno != EEXIST)
                return errno;
        }
        return 0;
    }

    // The two lines may come in either order, other lines are skipped, and of a repeated line the
    // last one decides. Both values must decode, or the entry is refused.
    static bool parse(const std::string& iText, CredentialRecord& oRecord)
    {
        bool user = false;
        bool token = false;
        size_t start = 0;
        while (start < iText.size())
        {
            size_t end = iText.find('\n', start);
            if (end == std::string::npos)
                end = iText.size();
            const std::string line = iText.substr(start, end - start);
            if (line.rfind("userid=", 0) == 0)
                user = hexToBytes(line.substr(7), oRecord.fUserId);
            else if (line.rfind("token=", 0) == 0)
                token = hexToBytes(line.substr(6), oRecord.fToken);
            start = end + 1;
        }
        return user && token;
    }

    std::string fFolder;
};

} // namespace

std::shared_ptr<iCredentialVault> makeFileCredentialVault(const std::string& iFolder)
{
    return std::make_shared<cFileCredentialVault>(iFolder);
}
