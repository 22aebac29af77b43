#pragma once
// An absolute, canonical file-system path. Text is held as UTF-16
// (std::u16string) like every wide text of the framework; the system calls get
// the UTF-8 form, which the path keeps beside it.
#include "TakFiles/UInt64HiLo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace TakFiles {

/// What getInfo reports. Times are 100-ns units since 1601-01-01 UTC.
struct FileInfo
{
    bool fIsDirectory = false;
    UInt64HiLo fCreationTime;
    UInt64HiLo fLastWriteTime;
    UInt64HiLo fLastAccessTime;
    bool fReadOnly = false;
    bool fHidden = false;
    uint32_t fAttributes = 0;
    UInt64HiLo fSize;
};

/// Attribute bits as FileInfo::fAttributes and CreateOptions::fAttributes use them.
constexpr uint32_t kAttributeReadOnly = 0x01;
constexpr uint32_t kAttributeHidden = 0x02;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeNormal = 0x80;

/// Attributes of a file that ExchangingFile creates.
struct CreateOptions
{
    bool fReadOnly = false;
    bool fHidden = false; // hidden means a leading dot here; the flag cannot rename
    uint32_t fAttributes = kAttributeNormal;
};

/// Filter of a listing; the defaults list everything.
struct ListOptions
{
    bool fDirectoriesOnly = false;
    bool fFilesOnly = false;
    bool fSkipHidden = false;      // hidden: the name starts with "."
    std::u16string fExtension;     // compared ignoring case; empty: no filter
};

/// Entries that the listings of one walk may still read together: each
/// entry a listing reads takes one ("." and ".." aside). A listing that
/// finds another entry when none is left stops there, and the budget is
/// spent: nothing listed after costs more than the budget itself.
struct ListBudget
{
    size_t fLeft = 0;
    bool fSpent = false;
};

class Path
{
public:
    /// The empty path: can be copied, assigned, compared and destroyed only.
    Path() = default;
    /// Canonicalises: absolute against the working directory, ".", ".." and
    /// doubled separators folded, a folder's trailing "/" kept, long-path
    /// prefixes stripped. Throws Exception "Error interpreting path : <input>".
    explicit Path(const std::u16string& iText);
    explicit Path(const char16_t* iText) : Path(std::u16string(iText)) {}
    static Path fromUtf8(std::string_view iUtf8);

    bool isEmpty() const { return !fRecord; }

    /// The canonical text (never carries a long-path prefix).
    const std::u16string& getNativePath() const;
    /// The same text as UTF-8: what the system calls take.
    const std::string& getUtf8Path() const;

    std::u16string getName() const;      // last component, no trailing "/"
    std::u16string getBaseName() const;  // name up to the extension's "."
    std::u16string getExtension() const; // after the last "." of the name, or empty
    Path getParent() const;              // the root has none: throws
    std::u16string getFolderPrefix() const; // text with a final "/"
    /// An absolute name ("/...") stands alone; otherwise it is appended to
    /// this path as a folder.
    Path getChild(const std::u16string& iName) const;
    /// The entry iName of this folder, a name as its listing gives it (a
    /// folder's with its final "/"): always inside the folder, whatever the
    /// name spells ("\\?\x" is a plain name here, no long-path prefix).
    Path getChildNamed(const std::u16string& iName) const;
    static char16_t separator() { return u'/'; }

    size_t getParentEnd() const;
    size_t getNameStart() const;
    size_t getExtensionStart() const;

    friend bool operator==(const Path& a, const Path& b);
    friend bool operator!=(const Path& a, const Path& b) { return !(a == b); }

    // Queries.
    bool exists() const;
    bool isDirectory() const;
    bool isFile() const;
    /// Throws "Error obtaining file or directory info".
    FileInfo getInfo() const;

    // Mutating operations; each throws Exception with its own message.
    /// Never overwrites: an existing target fails at once ("Error copying directory").
    /// Only a regular file copies; a FIFO or a device fails at once with ESPIPE
    /// and what it is ("Is a FIFO, not a regular file").
    void copyTo(const Path& iTarget) const;
    /// Replaces an existing target ("Error renaming or moving file or directory").
    void moveTo(const Path& iTarget) const;
    /// One level; an existing folder is success ("Error creating directory").
    void createFolder() const;
    /// Removes a file or an empty folder; false when that did not happen.
    bool tryRemove() const;
    /// As tryRemove, throwing "Error deleting file or directory".
    void remove() const;
    /// A new empty file beside (or, for a folder, inside) this path, named
    /// from the base name ("Error creating temporary file").
    Path createTempFile() const;
    /// Appends the folder's entries; folders end in "/" ("Error listing file directory").
    void list(std::vector<Path>& oPaths, const ListOptions& iOptions = {}) const;
    /// As list, reading the folder within ioBudget: false, with oPaths as
    /// they were and the budget spent, when the folder holds more entries
    /// than are left (a spent budget lists nothing).
    bool listWithin(std::vector<Path>& oPaths, ListBudget& ioBudget) const;
    /// The enumeration behind list, with a "*"/"?" pattern for the names
    /// (matched ignoring case).
    static void listMatching(std::vector<Path>& oPaths, const std::u16string& iPattern,
                             const ListOptions& iOptions);

private:
    struct Record;
    /// Where the name, the parent and the extension of a canonical text start.
    static void locateParts(Record& ioRecord);
    std::shared_ptr<const Record> fRecord;
    const Record& record() const;
};

/// Files are readable by their owner's group already; nothing is ever widened,
/// so this always succeeds.
bool grantUsersAccess(const std::u16string& iPath, bool iFullAccess);

/// 100-ns units since 1601 to seconds since 1970, rounded, 0 before 1970.
int64_t fileTimeToUnixSeconds(UInt64HiLo iTime);

} // namespace TakFiles
