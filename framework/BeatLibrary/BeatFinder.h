#pragma once
// The beat finder: the editor's scripts describe the beats they want in
// model rows (prefix + "Wanted_..." and the "kWeight..." tuning), findBeats
// runs that query over the editor's beat database and writes the matching
// groups back as script table text; beatVariantList writes the variations of
// one beat's group, marking those the last search left out.
//
// Message thread (the editor's script functions). The rows are the model's
// own lock-free objects; missing rows are created with their defaults. Names
// from files reach the written texts escaped the Lua way, so the scripts
// that evaluate them read them back exactly.
#include "BeatLibrary/BeatDatabase.h"
#include "Model/Store.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

/// "Any" 0, "Straight" 1, "Swing" 2 (exact); -1 for any other text.
int32_t swingFromText(const std::string& iText);

/// The text as a Lua string literal's body: backslash and double quote get a
/// backslash, control characters (and DEL) become \ddd; other bytes stay.
std::string luaEscaped(const std::string& iText);

/// One instrument of the grid filter and score.
struct sBeatQueryInstrument
{
    bool fPresent = true;
    int32_t fKind = 0;
    int32_t fPattern = 0;
    /// 0: takes part; 2: left out.
    int32_t fMode = 2;
};

/// The finder's query, read from the model rows under a prefix.
class cDBQueryBeats final : public iDBQuery
{
public:
    /// Reads (creating missing ones with their defaults) every row.
    cDBQueryBeats(Model::iStore& ioModel, const std::string& iPrefix);

    bool matches(const cBeatDBRecord& iRecord) override;
    /// Higher score first, then Group, then Variant (byte-wise); otherwise
    /// equivalent (the database keeps their order).
    bool ranksBefore(const cBeatDBRecord& iA, const cBeatDBRecord& iB) override;
    /// The six terms summed in 32-bit floats: straight, tempo, swing,
    /// intensity, complexity, grid.
    float score(const cBeatDBRecord& iRecord) const;
    /// On (the default): matches keeps each match's score for the sort
    /// instead of scoring both records of every comparison. Same order.
    void setScoreCache(bool iOn) { fCacheScores = iOn; }

    float fWeightTempo = 0.5f;
    float fWeightStraight = 0.5f;
    float fWeightSwing = 0.5f;
    float fWeightIntensity = 0.5f;
    float fWeightComplexity = 0.5f;
    float fWeightHH = 8.0f;
    float fWeightSN = 12.0f;
    float fWeightKK = 12.0f;
    /// Read, not used.
    float fManyResults = 25.0f;
    float fTooFewResults = 8.0f;
    float fHostTempo = 120.0f;
    float fTempoWindow = 15.0f;
    float fUpperTempo = 135.0f;
    float fLowerTempo = 105.0f;
    /// Read, not used.
    float fMaxFromSameGroup = 3.0f;
    std::string fLibrary;
    std::string fCategory;
    std::string fTimeSign;
    bool fBeats = false;
    bool fFills = false;
    bool fGrid = false;
    sBeatQueryInstrument fHiHat;
    sBeatQueryInstrument fSnare;
    sBeatQueryInstrument fKick;
    bool fComplexityOn = false;
    float fComplexityAmount = 0.5f;
    bool fIntensityOn = false;
    float fIntensityAmount = 0.5f;
    int32_t fFeel = -1;
    bool fTempoOn = true;
    std::vector<std::string> fWords;

private:
    bool matchesWords(const cBeatDBRecord& iRecord) const;
    bool matchesLibrary(const cBeatDBRecord& iRecord) const;
    bool matchesGridKinds(const cBeatDBRecord& iRecord) const;
    float gridScore(const cBeatDBRecord& iRecord) const;
    float cachedScore(const cBeatDBRecord& iRecord) const;

    bool fCacheScores = true;
    std::unordered_map<const cBeatDBRecord*, float> fScores;
};

/// Runs the query of the rows under iPrefix on the database and writes
/// iPrefix + "List_Entries" (one entry per matching group: Group, listed id,
/// Category, whole tempo) and iPrefix + "List_EntryCount" (all matches).
void findBeats(cBeatDB& ioDB, Model::iStore& ioModel, const std::string& iPrefix);

/// Writes iPrefix + "ListVariants_Entries": the members of beat iId's group
/// sorted by shown name (Variant, or "- Main Variation -"), with index, name,
/// whole tempo and the group, and "isExcluded" for members outside the last
/// result. An id outside the database lists nothing.
void beatVariantList(const cBeatDB& iDB, Model::iStore& ioModel, const std::string& iPrefix, int32_t iId);
