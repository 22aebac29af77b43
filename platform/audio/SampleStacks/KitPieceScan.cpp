#include "SampleStacks/KitPieceScan.h"

#include "SampleStacks/Stack.h"

#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "Resources/Catalog/ScanForResources.h"
#include "SamplePlayback/SampleManager.h"
#include "SampleServices/KitPieceLoadHost.h"
#include "StringUtils/StringUtils.h"
#include "StringUtils/TextTable.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <set>

namespace {

/// Where the id and the stroke field start in a name of either form.
size_t idPosition(const std::string& iName)
{
    return iName.size() >= 4 && iName[2] == '-' && iName[3] == '-' ? 12 : 0;
}

constexpr size_t kIdLength = 6;
constexpr size_t kStrokeOffset = 7;
constexpr size_t kStrokeLength = 3;

} // namespace

int32_t parseStackFileId(const std::string& iName)
{
    const size_t at = idPosition(iName);
    int id = 0;
    // A short name has no id to read: it fails like an id that is no number.
    if (iName.size() < at + kIdLength || !textToInt(iName.substr(at, kIdLength), id))
        PEVREL_THROW(xKWException("Invalid id in stack file name: " + iName));
    return id;
}

std::string parseStackFileStroke(const std::string& iName)
{
    const size_t at = idPosition(iName) + kStrokeOffset;
    return at < iName.size() ? iName.substr(at, kStrokeLength) : std::string();
}

namespace {

std::string noteName(int32_t iNote)
{
    char text[16];
    std::snprintf(text, sizeof text, "%03d", iNote);
    return text;
}

/// The first error of a load; every error is traced where it is caught.
class cLoadErrors
{
public:
    void caught(const std::string& iWhere)
    {
        std::string what = "unknown exception";
        try
        {
            throw;
        }
        catch (const std::exception& iError)
        {
            what = iError.what();
        }
        catch (...)
        {
        }
        tracePrintf("loadKitPieceStacks: %s skipped: %s", iWhere.c_str(), what.c_str());
        if (fFirst == nullptr)
            fFirst = std::current_exception();
    }
    /// Runs iWork; an exception is traced and kept, and the load goes on.
    template <typename tWork>
    void guard(const std::string& iWhere, tWork&& iWork)
    {
        try
        {
            iWork();
        }
        catch (...)
        {
            caught(iWhere);
        }
    }
    void rethrowFirst() const
    {
        if (fFirst != nullptr)
            std::rethrow_exception(fFirst);
    }

private:
    std::exception_ptr fFirst;
};

/// Another scan action whose failures on one file are traced and kept, so
/// that the scan goes on with the next file.
class cGuardedAction final : public iScanForResourcesAction
{
public:
    cGuardedAction(iScanForResourcesAction& iAction, cLoadErrors& ioErrors) : fAction(iAction), fErrors(ioErrors) {}
    void OnResourceFound(const std::string& iFolder, const std::string& iName,
                         const cResourceEntryRef& iEntry) override
    {
        fErrors.guard(iFolder + iName, [&] { fAction.OnResourceFound(iFolder, iName, iEntry); });
    }

private:
    iScanForResourcesAction& fAction;
    cLoadErrors& fErrors;
};

/// Collects the ids that "kpinfo" files declare.
class cKPInfoScanner final : public iScanForResourcesAction
{
public:
    explicit cKPInfoScanner(std::set<int32_t>& ioIds) : fIds(ioIds) {}
    void OnResourceFound(const std::string&, const std::string& iName, const cResourceEntryRef&) override
    {
        fIds.insert(parseStackFileId(iName));
    }

private:
    std::set<int32_t>& fIds;
};

/// One stack file as read: its name, stroke field and text.
struct sStackRecord
{
    std::string fName;
    std::string fStroke;
    std::string fText;
};

/// Reads the stack files of the declared kit pieces. Named strokes become
/// stacks at once; notes are kept (a later file of the same note replaces an
/// earlier one) until generateRanged makes them and their copies.
class cAEStackScanner final : public iScanForResourcesAction
{
public:
    cAEStackScanner(sKitPieceStackSet& ioSet, cLoadErrors& ioErrors) : fSet(ioSet), fErrors(ioErrors) {}

    void OnResourceFound(const std::string&, const std::string& iName, const cResourceEntryRef& iEntry) override
    {
        if (iName.empty())
            return;
        const int32_t id = parseStackFileId(iName);
        const std::string stroke = parseStackFileStroke(iName);
        int note = 0;
        const bool isNote = textToInt(stroke, note);
        if (fSet.fKitPieceIds.count(id) == 0)
            return;
        if (isTraceEnabled())
            tracePrintf("Loading stack: %s", iName.c_str());
        std::shared_ptr<iKWResourceInputStream> stream = iEntry.openInputStream();
        sStackRecord record{iName, stroke, readStreamToString(*stream)};
        stream.reset();
        if (isNote)
        {
            fNotes[id][note] = std::move(record);
            return;
        }
        insert(record, id, 0);
    }

    /// Makes every recorded note's stack and fills the notes below, between
    /// and above them with transposed copies of the nearest recorded one.
    void generateRanged()
    {
        for (const auto& [id, notes] : fNotes)
        {
            const int32_t lowest = notes.begin()->first;
            const int32_t highest = notes.rbegin()->first;
            for (int32_t note = kRangedLowestNote; note < lowest; ++note)
                addRanged(id, lowest, note);
            for (auto below = notes.begin(), above = std::next(below); above != notes.end(); ++below, ++above)
            {
                const int32_t b = below->first;
                const int32_t a = above->first;
                for (int32_t j = b; j < a; ++j)
                {
                    const float f = float(j - b) * (1.0f / float(a - b));
                    addRanged(id, double(f) < 0.34 ? b : a, j);
                }
            }
            // Every recorded note keeps its own stack, also above the range
            // that copies reach.
            addRanged(id, highest, highest);
            for (int32_t note = highest + 1; note <= highest + kRangedNotesAbove && note <= kRangedHighestNote; ++note)
                addRanged(id, highest, note);
        }
    }

private:
    void addRanged(int32_t iId, int32_t iSource, int32_t iTarget)
    {
        // A recorded file that failed once fails for every copy: skip them.
        if (fFailedNotes.count({iId, iSource}) != 0)
            return;
        sStackRecord copy = fNotes[iId][iSource];
        if (iTarget != iSource)
        {
            copy.fStroke = noteName(iTarget);
            copy.fName += kRangedSuffix;
        }
        try
        {
            insert(copy, iId, iTarget - iSource);
        }
        catch (...)
        {
            fErrors.caught(copy.fName);
            fFailedNotes.insert({iId, iSource});
        }
    }

    void insert(const sStackRecord& iRecord, int32_t iId, int32_t iOffset)
    {
        auto stroke = fSet.fStrokeTypes.find(iRecord.fStroke);
        if (stroke == fSet.fStrokeTypes.end())
            stroke = fSet.fStrokeTypes.emplace(iRecord.fStroke, int32_t(fSet.fStrokeTypes.size())).first;
        std::shared_ptr<iMultiSample>& slot = fSet.fStacks[iId][stroke->second];
        if (slot != nullptr)
        {
            if (isTraceEnabled())
                tracePrintf("Skipping already inserted multisample %d", iId);
            return;
        }
        std::shared_ptr<iMultiSample> stack =
            CreateStack(iRecord.fName, iRecord.fText, 1, 16.0f, iOffset, fSet.fSampleManager);
        slot = std::move(stack);
    }

    sKitPieceStackSet& fSet;
    cLoadErrors& fErrors;
    std::map<int32_t, std::map<int32_t, sStackRecord>> fNotes;
    std::set<std::pair<int32_t, int32_t>> fFailedNotes;
};

void enterNoteNames(sKitPieceStackSet& ioSet)
{
    if (ioSet.fStrokeTypes.count("000") != 0)
        return;
    for (int32_t note = 0; note <= 126; ++note)
        ioSet.fStrokeTypes.emplace(noteName(note), note);
}

/// The pitch corrections of "%d_mods.txt": a header row, then note and cents.
void applyCorrections(iKitPieceLoadHost& ioHost, sKitPieceStackSet& ioSet, int32_t iId)
{
    const std::string name = intToText(iId) + "_mods.txt";
    if (!ioHost.resourceExists("app", name, true))
        return;
    std::string text;
    ioHost.getTextResource("app", name, true, text);
    const cTextTable table(text.c_str(), int(text.size()), ',', '"', '\r', '\n');
    for (int row = 1; row < table.getRowCount(); ++row)
    {
        const std::string centsCell = table.cell(row, 1);
        const std::string noteCell = table.cell(row, 0);
        double cents = 0.0;
        int note = 0;
        if (centsCell.empty() || !textToDouble(centsCell, cents) || cents == 0.0 || !std::isfinite(cents))
            continue;
        if (noteCell.empty() || !textToInt(noteCell, note) || note < 0 || note > 127)
            continue;
        // By the note's stroke name: the id of note 127 may be a named stroke's.
        const auto stroke = ioSet.fStrokeTypes.find(noteName(note));
        if (stroke == ioSet.fStrokeTypes.end())
            continue;
        const auto piece = ioSet.fStacks.find(iId);
        if (piece == ioSet.fStacks.end())
            continue;
        const auto stack = piece->second.find(stroke->second);
        if (stack == piece->second.end())
            continue;
        stack->second->SetPitch(stack->second->GetPitch() * std::pow(2.0, cents * (1.0 / 1200.0)));
    }
}

std::shared_ptr<const sKitPieceStackSet> runLoad(iKitPieceLoadHost& ioHost, const std::vector<std::string>& iDomains,
                                                 cLoadErrors& ioErrors)
{
    auto set = std::make_shared<sKitPieceStackSet>();
    set->fSampleManager = CreateSampleManager();
    for (const std::string& domain : iDomains)
    {
        ioErrors.guard("domain " + domain, [&] {
            cKPInfoScanner kitPieces(set->fKitPieceIds);
            cGuardedAction guardedKitPieces(kitPieces, ioErrors);
            ioHost.scanDomainWith(domain, guardedKitPieces, "kpinfo");
            if (set->fKitPieceIds.empty())
                return;
            cGuardedAction samples(set->fSampleManager->GetScanAction(), ioErrors);
            enterNoteNames(*set);
            cAEStackScanner stacks(*set, ioErrors);
            cGuardedAction guardedStacks(stacks, ioErrors);
            ioHost.scanDomainFiles(domain,
                                   {{&samples, nullptr}, {&guardedStacks, "stackv3"}, {&guardedStacks, "stackdata"}});
            stacks.generateRanged();
        });
    }
    for (int32_t id : set->fKitPieceIds)
        ioErrors.guard(intToText(id) + "_mods.txt", [&] { applyCorrections(ioHost, *set, id); });
    if (!set->fKitPieceIds.empty())
        set->fSampleManager->Start();
    return set;
}

} // namespace

void loadKitPieceStacks(iKitPieceLoadHost& ioHost, const std::vector<std::string>& iDomains)
{
    cLoadErrors errors;
    ioHost.runKitPieceLoad([&] { return runLoad(ioHost, iDomains, errors); });
    errors.rethrowFirst();
}
