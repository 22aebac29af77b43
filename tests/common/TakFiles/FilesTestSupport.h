#pragma once
// Shared by the file library's tests: a stand-in for the system calls that
// makes files look busy and counts the pauses instead of sleeping through
// them, and small helpers for paths, contents and the library's exception.
#include "TakFiles/FileSystemCalls.h"
#include "TakFiles/TakFiles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace PevrelTest {

class cFakeFileSystemCalls : public TakFiles::iFileSystemCalls
{
public:
    cFakeFileSystemCalls() { TakFiles::setFileSystemCalls(this); }
    ~cFakeFileSystemCalls() override { TakFiles::setFileSystemCalls(nullptr); }

    /// The next n calls of the named kind fail with the error.
    struct sFailure
    {
        int fTimes = 0;
        int fError = 0;
        bool take(int& oError)
        {
            if (fTimes == 0)
                return false;
            if (fTimes > 0)
                --fTimes;
            oError = fError;
            return true;
        }
    };
    sFailure fRename, fMakeFolder, fRemove, fCopy;
    int fPauses = 0;
    int fRenameCalls = 0;

    int renameEntry(const char* iFrom, const char* iTo) override
    {
        ++fRenameCalls;
        int error;
        return fRename.take(error) ? error : real().renameEntry(iFrom, iTo);
    }
    int makeFolder(const char* iPath) override
    {
        int error;
        return fMakeFolder.take(error) ? error : real().makeFolder(iPath);
    }
    int removeFolder(const char* iPath) override
    {
        int error;
        return fRemove.take(error) ? error : real().removeFolder(iPath);
    }
    int removeFile(const char* iPath) override
    {
        int error;
        return fRemove.take(error) ? error : real().removeFile(iPath);
    }
    int copyFileExclusive(const char* iFrom, const char* iTo) override
    {
        int error;
        return fCopy.take(error) ? error : real().copyFileExclusive(iFrom, iTo);
    }
    void pause(int) override { ++fPauses; }

private:
    static TakFiles::iFileSystemCalls& real() { return TakFiles::realFileSystemCalls(); }
};

inline TakFiles::Path pathOf(const TempDir& iDir, const std::string& iRelative)
{
    return TakFiles::Path::fromUtf8(iDir.file(iRelative));
}

inline std::string contentOf(const TakFiles::Path& iPath)
{
    std::ifstream in(iPath.getUtf8Path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// The TakFiles::Exception that iCall throws (a test failure when none).
template <typename F>
TakFiles::Exception catchFilesException(F&& iCall)
{
    try
    {
        iCall();
    }
    catch (const TakFiles::Exception& e)
    {
        return e;
    }
    ADD_FAILURE() << "no TakFiles::Exception";
    return TakFiles::Exception("", 0, TakFiles::Path());
}

} // namespace PevrelTest
