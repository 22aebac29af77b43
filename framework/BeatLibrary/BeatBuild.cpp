/*
 * Turns a list of MIDI files into beat records and swaps them into an existing database. For a
 * file, buildBeatDB parses the path, reads and analyses the data, fills a record, translates its
 * notes if the domain asks for it, and adds it unless digest and name were seen before.
 * refreshBeatDB runs that build into a scratch database, saves it, and then replaces the matching
 * records of the editor's database. The order of these steps decides what an error leaves behind.
 */
#include "BeatLibrary/BeatBuild.h"

#include "BeatLibrary/BeatAnalysis.h"
#include "BeatLibrary/KeyMaps.h"
#include "LogUtils/Trace.h"
#include "Resources/Utils/Digest.h"
#include "StringUtils/TextTable.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <set>

namespace {

// Strips blanks but not tabs. A text of blanks alone returns early, so the second search is sure
// to find a character.
std::string trimmed(const std::string& iText)
{
    const size_t first = iText.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return iText.substr(first, iText.find_last_not_of(' ') - first + 1);
}

// Copies characters into the text that part points at and redirects part at a marker. "Rock
// 1_V_Fast_C_Verse_F_" gives group "Rock 1", variant "Fast", category "Verse" and the fill flag.
// An underscore that starts no known marker is copied like other text.
void scanBaseName(const std::string& iBase, sBeatNames& ioNames)
{
    std::string* part = &ioNames.fGroup;
    size_t i = 0;
    while (i < iBase.size())
    {
        if (iBase[i] == '_' && i + 2 < iBase.size() && iBase[i + 2] == '_')
        {
            const char marker = iBase[i + 1];
            if (marker == 'V' || marker == 'C')
            {
                part = marker == 'V' ? &ioNames.fVariant : &ioNames.fCategory;
                // A repeated marker starts its text afresh, so the last one wins.
                part->clear();
                i += 3;
                continue;
            }
            // These markers set a flag and leave part alone, so text after them continues the
            // current one: "Rock_F_ Slow" gives the group "Rock Slow".
            if (marker == 'G' || marker == 'F')
            {
                (marker == 'G' ? ioNames.fIsMainVariant : ioNames.fIsFill) = true;
                i += 3;
                continue;
            }
        }
        *part += iBase[i++];
    }
    ioNames.fGroup = trimmed(ioNames.fGroup);
    ioNames.fVariant = trimmed(ioNames.fVariant);
    ioNames.fCategory = trimmed(ioNames.fCategory);
}

cBeatDBRecord recordOf(const sBeatNames& iNames, const cMidiFile& iFile, const cBeatAnalysis& analysis)
{
    cBeatDBRecord record;
    record.fFileName = iNames.fFileName;
    record.fGroup = iNames.fGroup;
    record.fVariant = iNames.fVariant;
    record.fIsMainVariant = iNames.fIsMainVariant;
    record.fLibrary = iNames.fLibrary;
    record.fProductId = iNames.fProductId;
    record.fCategory = iNames.fCategory;
    record.fTimeSign = timeSignText(iFile);
    record.fTempo = tempoOf(iFile);
    record.fIsFill = iNames.fIsFill;
    record.fIsBeat = !iNames.fIsFill;
    record.fSwing = analysis.fSwing;
    record.fComplexity = analysis.fComplexity;
    record.fIntensity = analysis.fIntensity;
    record.fHHType = analysis.fHiHatType;
    record.fSNType = analysis.fSnareType;
    // The pattern is taken from the ride row when the analysis chose the ride, so that code and
    // type describe the same instrument.
    record.fHHVel = gridPatternCode(analysis.fGrid[analysis.fHiHatType == kHiHatRide ? 1 : 3]);
    record.fSNVel = gridPatternCode(analysis.fGrid[4]);
    record.fKKVel = gridPatternCode(analysis.fGrid[5]);
    record.fMidi = iFile;
    return record;
}

} // namespace

sBeatNames beatNamesFromPath(const std::string& iPath, bool iFlat)
{
    sBeatNames names;
    // In a flat list a slash belongs to the name, so both searches are skipped and the whole path
    // becomes the file name.
    const size_t firstSlash = iFlat ? std::string::npos : iPath.find('/');
    const size_t lastSlash = iFlat ? std::string::npos : iPath.rfind('/');
    names.fFileName = lastSlash == std::string::npos ? iPath : iPath.substr(lastSlash + 1);
    if (firstSlash != std::string::npos)
    {
        // "HXMP01_Funk" gives product "HXMP01" and library "Funk"; without an underscore both take
        // the whole folder name. A folder with ".mid" in its name, but not "HXMP", sets neither.
        const std::string top = iPath.substr(0, firstSlash);
        const size_t underscore = top.find('_');
        if (top.find("HXMP") != std::string::npos)
        {
            names.fProductId = underscore == std::string::npos ? top : top.substr(0, underscore);
            names.fLibrary = underscore == std::string::npos ? top : top.substr(underscore + 1);
        }
        else if (top.find(".mid") == std::string::npos)
            names.fLibrary = top;
    }
    const size_t extension = names.fFileName.find(".mid");
    scanBaseName(extension == std::string::npos ? names.fFileName : names.fFileName.substr(0, extension), names);
    return names;
}

float tempoOf(const cMidiFile& iFile)
{
    const int32_t micros = iFile.fTempo > 0 ? iFile.fTempo : 500000;
    // The file holds microseconds per quarter note: 600000 gives 100 bpm.
    return 60000000.0f / static_cast<float>(micros);
}

std::string timeSignText(const cMidiFile& iFile)
{
    // The denominator is stored as a power of two, and the largest finite double prints as 309
    // digits. That fits along with the numerator and the slash.
    char text[400];
    std::snprintf(text, sizeof text, "%d/%.0f", iFile.fTimeSigNumerator, std::ldexp(1.0, iFile.fTimeSigDenominator));
    return text;
}

void buildBeatDB(const Model::tStorePtr& iModel, Diluculum::LuaState& ioScript, const std::string& iStrokeTypes,
                 cBeatDB& ioDB, iBeatResources& ioResources, const std::string& iDomain, bool iFlat)
{
    std::vector<std::string> paths;
    ioResources.getFlatFileList(iDomain, "mid", iFlat, true, paths);
    if (isTraceEnabled())
        tracePrintf("buildBeatDB: Found %d midi files in %s domain", static_cast<int>(paths.size()), iDomain.c_str());

    // Both live for the whole loop: seen recognises repeats across folders, and the caches are
    // handed to loadKeyMap for file after file.
    std::set<std::string> seen;
    sKeyMapCaches caches;
    // Stays null for an empty table text, and loadKeyMap then receives a null pointer.
    std::unique_ptr<cTextTable> strokeTypes;
    if (!iStrokeTypes.empty())
        strokeTypes = std::make_unique<cTextTable>(
            iStrokeTypes.c_str(), static_cast<int>(std::min<size_t>(iStrokeTypes.size(), std::numeric_limits<int>::max())),
            ',', '"', '\r', '\n');
    const bool translate = iDomain == "extmidi";

    const float total = static_cast<float>(paths.size());
    for (size_t count = 0; count < paths.size(); ++count)
    {
        const std::string& path = paths[count];
        if (count % 100 == 0 && isTraceEnabled())
            tracePrintf("Midi scan %.02f%% complete.",
                        static_cast<double>(static_cast<float>(count + 1) / total * 100.0f));
        const sBeatNames names = beatNamesFromPath(path, iFlat);
        const cMidiFile file(ioResources, iDomain, path, iFlat);
        // 16 steps match the 16 that gridPatternCode packs, and 2 per on-beat makes the even steps
        // on-beats and the odd ones off-beats.
        const cBeatAnalysis analysis = analyzeMidiBeat(file, 16, 2);
        if (!analysis.fValid)
            continue;
        cBeatDBRecord record = recordOf(names, file, analysis);
        if (translate)
            loadKeyMap(strokeTypes.get(), path, record.fMidi, caches, ioScript, iModel, ioResources);
        // Taken from the file as read, not from record.fMidi, which loadKeyMap may have changed.
        // The digest therefore doesn't depend on the key map.
        record.fMidiMD5 = md5Hex(midiHexText(file));
        // insert reports false in second when the key was already there, so the first file in list
        // order is the one kept.
        if (seen.insert(record.fMidiMD5 + record.fFileName).second)
            ioDB.addRecord(record);
        else if (isTraceEnabled())
            tracePrintf("Found duplicate midi file %s", path.c_str());
    }
    if (isTraceEnabled())
        tracePrintf("Midi scan 100%% complete.");
}

void refreshBeatDB(cBeatDB& ioEditorDB, const Model::tStorePtr& iModel, Diluculum::LuaState& ioScript,
                   const std::string& iStrokeTypes, iBeatResources& ioResources, const std::string& iCsvName,
                   const std::string& iDomain)
{
    if (isTraceEnabled())
        tracePrintf("Refreshing midi db");
    cBeatDB scratch(false);
    buildBeatDB(iModel, ioScript, iStrokeTypes, scratch, ioResources, iDomain, false);
    // Written before the editor's database changes, so a failed write leaves
    // the database as it was.
    scratch.save(ioResources, "user", iCsvName, false);
    // Runs from the end because a removal moves later records down by one; the indexes still to be
    // visited keep their meaning.
    for (int32_t i = ioEditorDB.count() - 1; i >= 0; --i)
    {
        const cBeatDBRecord& record = ioEditorDB.record(i);
        if (record.fProductId.empty() && record.fLibrary != "Recording")
            ioEditorDB.removeRecord(i);
    }
    // removeRecord leaves the group index with old positions. It has to be rebuilt before the loop
    // below, since addRecord appends to the lists it finds there.
    ioEditorDB.rebuildGroupIndex();
    for (int32_t i = 0; i < scratch.count(); ++i)
        ioEditorDB.addRecord(scratch.record(i));
}
