#pragma once
// Fixtures of the beat library's tests: resources held in memory (with a
// failure to arm and a log of the calls), drum MIDI files built in code and
// written by our own writer, and records with every field set.
#include "BeatLibrary/BeatDatabase.h"
#include "LogUtils/Trace.h"
#include "../../support/TraceLines.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace BeatTest {

/// Resources in memory: domain -> path -> bytes. getFlatFileList lists the
/// paths with the extension in insertion order (the bare name with iFlat).
class cMemoryResources final : public iBeatResources
{
public:
    void put(const std::string& iDomain, const std::string& iPath, const std::string& iBytes)
    {
        auto& files = fFiles[iDomain];
        for (auto& file : files)
            if (file.first == iPath)
            {
                file.second = iBytes;
                return;
            }
        files.emplace_back(iPath, iBytes);
    }
    const std::string* find(const std::string& iDomain, const std::string& iPath)
    {
        for (auto& file : fFiles[iDomain])
            if (file.first == iPath || (baseName(file.first) == iPath))
                return &file.second;
        return nullptr;
    }
    static std::string baseName(const std::string& iPath)
    {
        const size_t slash = iPath.rfind('/');
        return slash == std::string::npos ? iPath : iPath.substr(slash + 1);
    }

    void getRawResource(const std::string& iDomain, const std::string& iPath, bool,
                        std::vector<char>& oBytes) override
    {
        fCalls.push_back("raw " + iDomain + " " + iPath);
        if (iPath == fFailingPath)
            throw std::runtime_error("cannot read " + iPath);
        const std::string* bytes = find(iDomain, iPath);
        if (bytes == nullptr)
            throw std::runtime_error("missing " + iPath);
        oBytes.assign(bytes->begin(), bytes->end());
    }
    void getFlatFileList(const std::string& iDomain, const std::string& iExtension, bool iFlat, bool iForceRescan,
                         std::vector<std::string>& oNames) override
    {
        fCalls.push_back("list " + iDomain + " " + iExtension + (iFlat ? " flat" : "") +
                         (iForceRescan ? " rescan" : ""));
        for (const auto& file : fFiles[iDomain])
        {
            const std::string& path = file.first;
            if (path.size() > iExtension.size() + 1 &&
                path.compare(path.size() - iExtension.size() - 1, std::string::npos, "." + iExtension) == 0)
                oNames.push_back(iFlat ? baseName(path) : path);
        }
    }
    std::string getTextResource(const std::string& iDomain, const std::string& iPath, bool) override
    {
        fCalls.push_back("text " + iDomain + " " + iPath);
        const std::string* bytes = find(iDomain, iPath);
        if (bytes == nullptr)
            throw std::runtime_error("missing " + iPath);
        return *bytes;
    }
    void saveTextResource(const std::string& iDomain, const std::string& iPath, bool, const std::string& iText,
                          bool iAppend) override
    {
        fCalls.push_back("save " + iDomain + " " + iPath + (iAppend ? " append" : ""));
        if (iPath == fFailingPath)
            throw std::runtime_error("cannot write " + iPath);
        const std::string* old = find(iDomain, iPath);
        put(iDomain, iPath, (iAppend && old != nullptr ? *old : std::string()) + iText);
    }
    bool resourceExists(const std::string& iDomain, const std::string& iPath, bool iFlat) override
    {
        fCalls.push_back("exists " + iDomain + " " + iPath + (iFlat ? " flat" : ""));
        return find(iDomain, iPath) != nullptr;
    }

    std::map<std::string, std::vector<std::pair<std::string, std::string>>> fFiles;
    std::vector<std::string> fCalls;
    /// Reading or writing this path throws.
    std::string fFailingPath;
};

/// One hit: absolute tick at the file's division, note, velocity.
struct sHit
{
    int32_t fTick;
    int fNote;
    int fVelocity = 100;
};

/// A one-track file of note-ons (channel 10) at the given absolute ticks,
/// each followed 10 ticks later by its note-off, in time order.
inline cMidiFile drumFile(const std::vector<sHit>& iHits, int32_t iDivision = 1920)
{
    std::vector<PlugWrap::cMidiEvent> absolute;
    for (const sHit& hit : iHits)
    {
        absolute.push_back({hit.fTick, 0x99, static_cast<uint8_t>(hit.fNote), static_cast<uint8_t>(hit.fVelocity)});
        absolute.push_back({hit.fTick + 10, 0x89, static_cast<uint8_t>(hit.fNote), 64});
    }
    std::stable_sort(absolute.begin(), absolute.end(),
                     [](const auto& iA, const auto& iB) { return iA.fTime < iB.fTime; });
    cMidiFile file;
    file.fDivision = iDivision;
    file.fTracks.emplace_back();
    int32_t previous = 0;
    for (PlugWrap::cMidiEvent event : absolute)
    {
        const int32_t time = event.fTime;
        event.fTime = time - previous;
        previous = time;
        file.fTracks.back().fEvents.push_back(event);
    }
    return file;
}

/// The file's bytes as our writer makes them.
inline std::string smfBytes(const cMidiFile& iFile)
{
    std::vector<uint8_t> bytes;
    cMidiParserWriteStreamMem sink(bytes);
    writeMidiFile(iFile, &sink);
    return std::string(bytes.begin(), bytes.end());
}

/// A record with every column set to something of its own.
inline cBeatDBRecord fullRecord(const std::string& iGroup = "Funk 1", const std::string& iVariant = "Open")
{
    cBeatDBRecord record;
    record.fFileName = iGroup + "_V_" + iVariant + ".mid";
    record.fGroup = iGroup;
    record.fVariant = iVariant;
    record.fIsMainVariant = true;
    record.fLibrary = "Songs";
    record.fProductId = "HXMP007";
    record.fCategory = "Rock";
    record.fTimeSign = "6/8";
    record.fTempo = 97.5f;
    record.fIsBeat = true;
    record.fIsFill = false;
    record.fSwing = 0.625f;
    record.fComplexity = 0.25f;
    record.fIntensity = 0.75f;
    record.fHHType = 2;
    record.fSNType = 1;
    record.fHHVel = 9586980;
    record.fSNVel = -7;
    record.fKKVel = 8521760;
    record.fMidi = drumFile({{0, 36}, {960, 38}});
    record.fMidiMD5 = "0123456789abcdef0123456789abcdef";
    return record;
}

/// The record as the file keeps it (IsFavorite is not kept).
inline std::string kept(const cBeatDBRecord& iRecord)
{
    return beatCsvLine(iRecord);
}

} // namespace BeatTest
