/*
 * Turns text into absolute canonical paths kept in a shared record, with the UTF-8 form and the
 * offsets of name and extension worked out once. The constructor takes arbitrary text through
 * canonicalise; getChildNamed extends a finished record directly when the name cannot disturb the
 * canonical form. Both end in locateParts, whose offsets the name, extension and parent getters
 * cut by. Access to the text passes through record(), which turns an empty path into an Exception.
 * The Exception constructor, which composes the message text, lives here too.
 */
#include "TakFiles/Path.h"

#include "TakFiles/Detail.h"
#include "TakFiles/Exception.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace TakFiles {

// The offsets count UTF-16 units of fText and must not be used on fUtf8, where a character can
// take a different number of units. For "/a/b.txt" the parent ends and the name starts at 3, and
// the extension starts at 4, on its dot.
struct Path::Record
{
    std::u16string fText;
    std::string fUtf8;
    size_t fParentEnd = 0;
    size_t fNameStart = 0;
    size_t fExtensionStart = 0;
};

namespace {

// The exception gets an empty path because no canonical one exists yet; the input is already in
// the message.
[[noreturn]] void throwInterpreting(const std::u16string& iInput, int iError)
{
    throw Exception("Error interpreting path : " + Detail::narrowForMessage(iInput),
                    static_cast<uint32_t>(iError), Path());
}

bool startsWith(std::u16string_view iText, std::u16string_view iPrefix)
{
    return iText.substr(0, iPrefix.size()) == iPrefix;
}

// Long-path prefixes carry no meaning here; they are accepted and dropped so
// texts stored by older versions still resolve.
std::u16string stripLongPathPrefix(const std::u16string& iText)
{
    // The UNC forms go first, since they also begin with the shorter prefixes tested below:
    // "//?/UNC/srv/x" has to become "/srv/x", not "UNC/srv/x".
    for (std::u16string_view unc : {u"\\\\?\\UNC\\", u"//?/UNC/"})
        if (startsWith(iText, unc))
            return u"/" + iText.substr(unc.size());
    for (std::u16string_view local : {u"\\\\?\\", u"//?/"})
        if (startsWith(iText, local))
            return iText.substr(local.size());
    return iText;
}

std::u16string currentFolder(const std::u16string& iInput)
{
    std::vector<char> buffer(PATH_MAX);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr)
    {
        if (errno != ERANGE)
            throwInterpreting(iInput, errno);
        buffer.resize(buffer.size() * 2);
    }
    return Detail::utf8ToUtf16(buffer.data());
}

// Lexical canonical form: absolute, no ".", ".." or empty components, a
// trailing "/" exactly when the input named a folder by its form. Applying
// it to its own result changes nothing.
std::u16string canonicalise(const std::u16string& iInput)
{
    std::u16string work = stripLongPathPrefix(iInput);
    if (work.empty())
        throwInterpreting(iInput, ENOENT);
    // The system calls take C strings, so an embedded NUL would silently cut the path to a shorter
    // one.
    if (work.find(u'\0') != std::u16string::npos)
        throwInterpreting(iInput, EINVAL);

    if (work[0] != u'/')
        work = currentFolder(iInput) + u"/" + work;

    // These are views into work, which must stay unchanged until out is built.
    std::vector<std::u16string_view> parts;
    bool folder = false;
    std::u16string_view rest(work);
    while (!rest.empty())
    {
        const size_t slash = rest.find(u'/');
        const std::u16string_view part = rest.substr(0, slash);
        rest = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash + 1);
        const bool last = slash == std::u16string_view::npos;
        if (part.empty() || part == u".")
            folder = true;
        else if (part == u"..")
        {
            // Purely lexical: links are not consulted, and ".." at the root stays at the root.
            // "/a/b/../c" gives "/a/c", and "/a/b/.." gives "/a/".
            if (!parts.empty())
                parts.pop_back();
            folder = true;
        }
        else
        {
            parts.push_back(part);
            folder = false;
        }
        if (last)
            break;
        // The loop ends once rest is empty, so the empty part behind a final "/" is never visited
        // and has to be noted here.
        if (rest.empty())
            folder = true; // the text ended in "/"
    }

    std::u16string out;
    for (const auto& part : parts)
    {
        out += u'/';
        out += part;
    }
    if (out.empty() || folder)
        out += u'/';
    return out;
}

} // namespace

// Expects canonical, non-empty text. Scanning backwards from the name's end, the first dot met is
// the last one of the name, so "b.tar.gz" splits before ".gz". Without a dot the extension starts
// at the name's end, which is the final "/" for a folder.
void Path::locateParts(Record& ioRecord)
{
    const std::u16string& t = ioRecord.fText;
    const size_t d = t.size();
    if (d == 1)
    {
        // The root: no parent, an empty name.
        ioRecord.fParentEnd = ioRecord.fNameStart = ioRecord.fExtensionStart = 0;
        return;
    }
    const size_t nameEnd = t.back() == u'/' ? d - 1 : d;
    size_t extension = nameEnd;
    size_t i = nameEnd;
    while (i > 0 && t[i - 1] != u'/')
    {
        --i;
        if (t[i] == u'.' && extension == nameEnd)
            extension = i;
    }
    ioRecord.fParentEnd = ioRecord.fNameStart = i;
    ioRecord.fExtensionStart = extension;
}

namespace {

/// A name a folder's listing gives (a folder's with its "/"): appended to
/// a canonical folder text, it leaves the text canonical.
bool isPlainName(std::u16string_view iName)
{
    const std::u16string_view name = !iName.empty() && iName.back() == u'/' ? iName.substr(0, iName.size() - 1) : iName;
    return !name.empty() && name != u"." && name != u".." && name.find(u'/') == std::u16string_view::npos &&
           name.find(u'\0') == std::u16string_view::npos;
}

} // namespace

// The record is filled completely before fRecord takes it as const, so copies of a path can share
// it. Text that has no UTF-8 form is refused with EILSEQ.
Path::Path(const std::u16string& iText)
{
    auto record = std::make_shared<Record>();
    record->fText = canonicalise(iText);
    if (!Detail::utf16ToUtf8(record->fText, record->fUtf8))
        throwInterpreting(iText, EILSEQ);
    locateParts(*record);
    fRecord = std::move(record);
}

Path Path::fromUtf8(std::string_view iUtf8)
{
    return Path(Detail::utf8ToUtf16(iUtf8));
}

const Path::Record& Path::record() const
{
    if (!fRecord)
        throw Exception("Error interpreting path : ", EINVAL, Path());
    return *fRecord;
}

// The returned references live as long as some Path still shares the record.
const std::u16string& Path::getNativePath() const { return record().fText; }
const std::string& Path::getUtf8Path() const { return record().fUtf8; }
size_t Path::getParentEnd() const { return record().fParentEnd; }
size_t Path::getNameStart() const { return record().fNameStart; }
size_t Path::getExtensionStart() const { return record().fExtensionStart; }

namespace {
std::u16string trimSeparators(std::u16string iText)
{
    while (!iText.empty() && (iText.back() == u'/' || iText.back() == u'\\'))
        iText.pop_back();
    return iText;
}
} // namespace

std::u16string Path::getName() const
{
    const Record& r = record();
    return trimSeparators(r.fText.substr(r.fNameStart));
}

std::u16string Path::getBaseName() const
{
    const Record& r = record();
    return r.fText.substr(r.fNameStart, r.fExtensionStart - r.fNameStart);
}

std::u16string Path::getExtension() const
{
    const Record& r = record();
    // Without an extension the offset points at the folder's "/" or past the end, so the dot has
    // to be checked.
    if (r.fExtensionStart < r.fText.size() && r.fText[r.fExtensionStart] == u'.')
        return trimSeparators(r.fText.substr(r.fExtensionStart + 1));
    return {};
}

// The parent keeps its "/": "/a/b" gives "/a/". For the root the cut is empty, which canonicalise
// rejects with ENOENT.
Path Path::getParent() const
{
    const Record& r = record();
    return Path(r.fText.substr(0, r.fParentEnd));
}

std::u16string Path::getFolderPrefix() const
{
    std::u16string text = record().fText;
    if (text.back() != u'/')
        text += u'/';
    return text;
}

Path Path::getChild(const std::u16string& iName) const
{
    // These names go to the constructor, which drops a long-path prefix; getChildNamed would take
    // "\\?\x" as a plain name.
    if (startsWith(iName, u"/") || startsWith(iName, u"\\\\?\\"))
        return Path(iName);
    return getChildNamed(iName);
}

Path Path::getChildNamed(const std::u16string& iName) const
{
    // A listing names thousands of children: a plain name needs no second
    // canonical form of the folder's text, nor its conversion.
    std::string utf8Name;
    if (isPlainName(iName) && Detail::utf16ToUtf8(iName, utf8Name))
    {
        const Record& folder = record();
        auto child = std::make_shared<Record>();
        const bool slash = folder.fText.back() == u'/';
        child->fText.reserve(folder.fText.size() + 1 + iName.size());
        child->fText.append(folder.fText).append(slash ? u"" : u"/").append(iName);
        child->fUtf8.reserve(folder.fUtf8.size() + 1 + utf8Name.size());
        child->fUtf8.append(folder.fUtf8).append(slash ? "" : "/").append(utf8Name);
        locateParts(*child);
        Path path;
        path.fRecord = std::move(child);
        return path;
    }
    // Other names are resolved against the folder: "../x" under "/a" gives "/x". A name that
    // failed the conversion above throws here.
    return Path(getFolderPrefix() + iName);
}

// Compares canonical texts, not files on disk: "/a" and "/a/" differ, as do two links to one file.
// Two empty paths are equal.
bool operator==(const Path& a, const Path& b)
{
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() == b.isEmpty();
    return a.fRecord->fText == b.fRecord->fText;
}

Exception::Exception(std::string iMessage, uint32_t iErrorCode, Path iPath, const char* iCodeText)
    : fMessage(std::move(iMessage)), fErrorCode(iErrorCode), fPath(std::move(iPath))
{
    fWhat = fMessage;
    if (!fPath.isEmpty())
        fWhat += " : " + Detail::narrowForMessage(fPath.getNativePath());
    if (fErrorCode != 0)
    {
        char buffer[256];
        // This strerror_r returns the text, which need not be in buffer, so only the returned
        // pointer is used.
        const char* text = iCodeText != nullptr ? iCodeText
                                                : ::strerror_r(static_cast<int>(fErrorCode), buffer, sizeof buffer);
        if (text != nullptr && *text != '\0')
            fWhat += std::string(" : ") + text;
        fWhat += " [" + std::to_string(fErrorCode) + "]";
    }
}

} // namespace TakFiles
