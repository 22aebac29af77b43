/*
 * Turns a script's search settings from model rows into a database query and writes the outcome
 * back as Lua table text. The query's constructor takes a snapshot of the rows; the database then
 * filters with matches, which stores the score of each hit, and sorts with ranksBefore, which
 * reads those scores. findBeats leaves its result in the database, and beatVariantList takes its
 * exclusion marks from there, so a variation list reflects whichever search ran last.
 */
#include "BeatLibrary/BeatFinder.h"

#include "BlockSystem/ParamBinding.h"
#include "LogUtils/Trace.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

namespace {

float numberRow(Model::iStore& ioModel, const std::string& iName, float iDefault)
{
    return ioModel.getFloat(Block::findOrCreateKey(ioModel, iName, iDefault, false));
}

std::string textRow(Model::iStore& ioModel, const std::string& iName)
{
    std::string text;
    ioModel.getString(Block::findOrCreateStringKey(ioModel, iName, ""), text);
    return text;
}

void writeTextRow(Model::iStore& ioModel, const std::string& iName, const std::string& iText)
{
    const int32_t id = Block::findOrCreateStringKey(ioModel, iName, "");
    ioModel.setString(id, iText.data(), static_cast<int32_t>(iText.size()));
}

/// Truncated toward zero, saturated; NaN gives 0.
int32_t wholeNumber(float iValue)
{
    // NaN has to leave first: clamp would hand it through, and casting it to an integer is
    // undefined.
    if (std::isnan(iValue))
        return 0;
    // The limits are compared as doubles because a float cannot hold 2147483647; it would round up
    // to 2147483648 and overflow the cast. So 1e10 gives 2147483647 and -3.7 gives -3.
    return static_cast<int32_t>(std::clamp(std::trunc(static_cast<double>(iValue)), -2147483648.0, 2147483647.0));
}

// Only A to Z change, whatever the locale, so the bytes of UTF-8 characters pass through intact
// and accented letters stay case-sensitive.
std::string lowerAscii(std::string iText)
{
    for (char& c : iText)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return iText;
}

int bitCount(int32_t iValue)
{
    // The unsigned cast counts a negative pattern by its 32 stored bits: -1 counts 32.
    return static_cast<int>(std::bitset<32>(static_cast<uint32_t>(iValue)).count());
}

/// The grid term of one instrument: wanted pattern w, record pattern p.
float patternScore(int32_t iWanted, int32_t iRecord, float iWeight)
{
    // An empty record pattern scores only against an empty wish. Leaving here also keeps the
    // divisor below at 1 or more.
    if (iRecord == 0)
        return iWanted == 0 ? iWeight : 0.0f;
    const float a = static_cast<float>(bitCount(iRecord));
    const float b = static_cast<float>(bitCount(iWanted));
    const float c = static_cast<float>(bitCount(iRecord ^ iWanted));
    // Differing bits are measured against the fuller pattern. With weight 12, wanted 1011 and
    // record 0011 differ in one bit of three, giving 8. Patterns without a common bit go negative:
    // 1100 against 0011 gives 12 * (1 - 4 / 2) = -12.
    return iWeight * (1.0f - c / std::max(a, b));
}

/// "{ \"a\", \"b\" ... }" with the values escaped, then ",\n".
std::string entry(const std::vector<std::string>& iValues)
{
    std::string text = "{ ";
    for (size_t i = 0; i < iValues.size(); ++i)
    {
        if (i > 0)
            text += ", ";
        // Numbers are quoted like names, so the scripts read each value as a string.
        text += '"' + luaEscaped(iValues[i]) + '"';
    }
    return text + " },\n";
}

} // namespace

int32_t swingFromText(const std::string& iText)
{
    if (iText == "Any")
        return 0;
    if (iText == "Straight")
        return 1;
    if (iText == "Swing")
        return 2;
    // score rewards only 1 and 2, so an unknown text ranks beats just as "Any" does.
    return -1;
}

std::string luaEscaped(const std::string& iText)
{
    std::string out;
    out.reserve(iText.size());
    for (const char c : iText)
    {
        // Where char is signed, bytes from 0x80 up would be negative, pass the test for control
        // characters and break UTF-8 names.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (byte < 0x20 || byte == 0x7F)
        {
            // Three digits always, so a digit after it cannot join the escape.
            char escape[8];
            // Lua reads the digits as decimal: a line feed, byte 10, becomes \010.
            std::snprintf(escape, sizeof escape, "\\%03u", static_cast<unsigned>(byte));
            out += escape;
        }
        else
            out += c;
    }
    return out;
}

// ---- cDBQueryBeats ------------------------------------------------------------

cDBQueryBeats::cDBQueryBeats(Model::iStore& ioModel, const std::string& iPrefix)
{
    const auto number = [&](const char* iName, float iDefault) { return numberRow(ioModel, iPrefix + iName, iDefault); };
    const auto text = [&](const char* iName) { return textRow(ioModel, iPrefix + iName); };
    fWeightTempo = number("kWeightTempo", 0.5f);
    fWeightStraight = number("kWeightStraight", 0.5f);
    fWeightSwing = number("kWeightSwing", 0.5f);
    fWeightIntensity = number("kWeightIntensity", 0.5f);
    fWeightComplexity = number("kWeightComplexity", 0.5f);
    fWeightHH = number("kWeightHH", 8.0f);
    fWeightSN = number("kWeightSN", 12.0f);
    fWeightKK = number("kWeightKK", 12.0f);
    fManyResults = number("kManyResults", 25.0f);
    fTooFewResults = number("kTooFewResults", 8.0f);
    // Read without the prefix, so searches under different prefixes share one host tempo.
    fHostTempo = numberRow(ioModel, "HostTempo", 120.0f);
    fTempoWindow = number("Wanted_NearHostTempo", 15.0f);
    fUpperTempo = fHostTempo + fTempoWindow;
    fLowerTempo = fHostTempo - fTempoWindow;
    fMaxFromSameGroup = number("kMaxFromSameGroupWithManyResults", 3.0f);
    fLibrary = text("Wanted_Library");
    // Only the text "All" lifts the category or time signature test. A newly created row is empty
    // and matches just the records whose own field is empty.
    fCategory = text("Wanted_Category");
    fTimeSign = text("Wanted_TimeSign");
    fBeats = number("Wanted_Beats", 0.0f) != 0.0f;
    fFills = number("Wanted_Fills", 0.0f) != 0.0f;
    fGrid = number("Wanted_GridEnable", 0.0f) != 0.0f;
    fHiHat.fKind = hiHatTypeFromText(text("Wanted_GridHHType"));
    fHiHat.fPattern = wholeNumber(number("Wanted_GridHHVel", 0.0f));
    fHiHat.fMode = number("Wanted_GridHHEnable", 0.0f) != 0.0f ? 0 : 2;
    fSnare.fKind = snareTypeFromText(text("Wanted_GridSNType"));
    fSnare.fPattern = wholeNumber(number("Wanted_GridSNVel", 0.0f));
    fSnare.fMode = number("Wanted_GridSNEnable", 0.0f) != 0.0f ? 0 : 2;
    fKick.fPattern = wholeNumber(number("Wanted_GridKKVel", 0.0f));
    fKick.fMode = number("Wanted_GridKKEnable", 0.0f) != 0.0f ? 0 : 2;
    fComplexityOn = number("Wanted_ComplexityEnable", 0.0f) != 0.0f;
    fComplexityAmount = number("Wanted_ComplexityAmount", 0.5f);
    fIntensityOn = number("Wanted_IntensityEnable", 0.0f) != 0.0f;
    fIntensityAmount = number("Wanted_IntensityAmount", 0.5f);
    fFeel = swingFromText(text("Wanted_Swing"));
    // A window of 0 turns off both the tempo filter and the tempo term. With the filter still on,
    // the exclusive bounds would coincide and reject every beat.
    fTempoOn = fTempoWindow != 0.0f;
    const std::string words = lowerAscii(text("Wanted_Text"));
    if (!words.empty())
        for (size_t start = 0;;)
        {
            const size_t space = words.find(' ', start);
            // For the last word space is npos, and substr cuts the oversized count to the rest of
            // the text. Doubled or trailing spaces yield empty words, which are found in any name
            // and so constrain nothing.
            fWords.push_back(words.substr(start, space - start));
            if (space == std::string::npos)
                break;
            start = space + 1;
        }
    // Without a wanted pattern there is no kind constraint.
    if (fHiHat.fPattern == 0)
        fHiHat.fKind = kHiHatNoData;
    if (fSnare.fPattern == 0)
        fSnare.fKind = kSnareNoData;
}

// Each word may be found in either name, so "rock fill" matches group "Rock" with variant "Fill
// 2". The wanted words are already lower case.
bool cDBQueryBeats::matchesWords(const cBeatDBRecord& iRecord) const
{
    if (fWords.empty())
        return true;
    const std::string group = lowerAscii(iRecord.fGroup);
    const std::string variant = lowerAscii(iRecord.fVariant);
    return std::all_of(fWords.begin(), fWords.end(), [&](const std::string& iWord) {
        return group.find(iWord) != std::string::npos || variant.find(iWord) != std::string::npos;
    });
}

// One fitting alternative is enough. A plain library name counts only for records without a
// product id, so a pack's beat is not found by its fLibrary text; "Recording" reaches the user's
// recordings this way, while "User" leaves them out.
bool cDBQueryBeats::matchesLibrary(const cBeatDBRecord& iRecord) const
{
    const std::string& w = fLibrary;
    return w == "All" || (w.rfind("HXMP", 0) == 0 && w == iRecord.fProductId) ||
           (iRecord.fProductId.empty() && iRecord.fLibrary == w) || (w == "Favorites" && iRecord.fIsFavorite) ||
           (w == "User" && iRecord.fProductId.empty() && iRecord.fLibrary != "Recording") ||
           (w == "VYR" && !iRecord.fProductId.empty());
}

// A kind can reject a record only while its instrument takes part, a kind is wanted and the record
// has a pattern for that instrument. A record with pattern 0 passes whatever its kind.
bool cDBQueryBeats::matchesGridKinds(const cBeatDBRecord& iRecord) const
{
    if (fHiHat.fMode == 0 && fHiHat.fKind != kHiHatNoData && fHiHat.fKind != iRecord.fHHType && iRecord.fHHVel != 0)
        return false;
    if (fSnare.fMode == 0 && fSnare.fKind != kSnareNoData && fSnare.fKind != iRecord.fSNType && iRecord.fSNVel != 0)
        return false;
    return true;
}

// Every condition must hold. With beats and fills both off, which is what missing rows give,
// nothing matches.
bool cDBQueryBeats::matches(const cBeatDBRecord& iRecord)
{
    const bool match = matchesWords(iRecord) && matchesLibrary(iRecord) &&
                       (fCategory == "All" || fCategory == iRecord.fCategory) &&
                       (fTimeSign == "All" || fTimeSign == iRecord.fTimeSign) &&
                       ((fBeats && iRecord.fIsBeat) || (fFills && iRecord.fIsFill)) &&
                       (!fTempoOn || (iRecord.fTempo > fLowerTempo && iRecord.fTempo < fUpperTempo)) &&
                       (!fGrid || matchesGridKinds(iRecord));
    // The record's address is the key, so the records must not move between filtering and sorting.
    if (match && fCacheScores)
        fScores[&iRecord] = score(iRecord);
    return match;
}

// With the default weights and all three instruments on, identical patterns earn 32, while the
// other terms together reach at most 2, so the grid dominates the ranking.
float cDBQueryBeats::gridScore(const cBeatDBRecord& iRecord) const
{
    if (!fGrid)
        return 0.0f;
    float sum = 0.0f;
    if (fSnare.fMode == 0)
        sum += patternScore(fSnare.fPattern, iRecord.fSNVel, fWeightSN);
    if (fHiHat.fMode == 0)
        sum += patternScore(fHiHat.fPattern, iRecord.fHHVel, fWeightHH);
    if (fKick.fMode == 0)
        sum += patternScore(fKick.fPattern, iRecord.fKKVel, fWeightKK);
    return sum;
}

float cDBQueryBeats::score(const cBeatDBRecord& iRecord) const
{
    // Within 2 BPM of the host the full weight is earned, and the floor of 2 also prevents a
    // division by zero. Beyond it the term falls with distance: host 120 and record 130 give 0.5 *
    // 2 / 10 = 0.1.
    const float tempo =
        fTempoOn ? fWeightTempo * 2.0f / std::max(std::fabs(fHostTempo - iRecord.fTempo), 2.0f) : 0.0f;
    const float straight = fFeel == 1 && iRecord.fSwing <= 0.55f ? fWeightStraight : 0.0f;
    const float swing = fFeel == 2 && iRecord.fSwing > 0.55f ? fWeightSwing : 0.0f;
    // The same falloff with a floor of 0.05: a difference of 0.1 earns half the weight.
    const float intensity =
        fIntensityOn
            ? fWeightIntensity * 0.05f / std::max(std::fabs(fIntensityAmount - iRecord.fIntensity), 0.05f)
            : 0.0f;
    const float complexity =
        fComplexityOn
            ? fWeightComplexity * 0.05f / std::max(std::fabs(fComplexityAmount - iRecord.fComplexity), 0.05f)
            : 0.0f;
    // Float addition depends on its order. Regrouping these sums can change the last bit, and with
    // it ties and the order of the list.
    float sum = straight;
    sum += tempo;
    sum += swing;
    sum += intensity;
    sum += complexity;
    sum += gridScore(iRecord);
    return sum;
}

float cDBQueryBeats::cachedScore(const cBeatDBRecord& iRecord) const
{
    // Records without a stored score, as when the cache is off, are scored on the spot.
    const auto found = fScores.find(&iRecord);
    const float value = found != fScores.end() ? found->second : score(iRecord);
    // Weights from the model may make a score NaN; it ranks last, so the
    // order stays a strict weak order.
    return std::isnan(value) ? -std::numeric_limits<float>::infinity() : value;
}

bool cDBQueryBeats::ranksBefore(const cBeatDBRecord& iA, const cBeatDBRecord& iB)
{
    // Also keeps a record compared with itself out of the duplicate trace below.
    if (&iA == &iB)
        return false;
    const float a = cachedScore(iA);
    const float b = cachedScore(iB);
    // The comparison is exact on purpose of order: a tolerance would make equivalence
    // non-transitive and break the sort's precondition.
    if (a != b)
        return a > b;
    if (iA.fGroup != iB.fGroup)
        return iA.fGroup < iB.fGroup;
    if (iA.fVariant != iB.fVariant)
        return iA.fVariant < iB.fVariant;
    if (isTraceEnabled() && iA.fMidiMD5 == iB.fMidiMD5 && iA.fFileName == iB.fFileName)
        tracePrintf("Duplicate beat: %s %s", iA.fGroup.c_str(), iA.fVariant.c_str());
    return false;
}

// ---- Lists ----------------------------------------------------------------------

void findBeats(cBeatDB& ioDB, Model::iStore& ioModel, const std::string& iPrefix)
{
    cDBQueryBeats query(ioModel, iPrefix);
    ioDB.runQuery(query);

    std::string text = "{\n";
    std::set<std::string> listed;
    for (const int32_t index : ioDB.resultIndices())
    {
        const cBeatDBRecord& record = ioDB.record(index);
        // Results come best first, so the first record seen of a group is its best match and the
        // later ones are skipped.
        if (!listed.insert(record.fGroup).second)
            continue;
        // With the grid on, the entry names the very record that matched best; otherwise it names
        // the group's main variation, which depends on the result runQuery has just stored.
        const int32_t id = query.fGrid ? index : ioDB.mainVariantOf(index);
        text += entry({record.fGroup, std::to_string(id), record.fCategory, std::to_string(wholeNumber(record.fTempo))});
    }
    text += "}";
    writeTextRow(ioModel, iPrefix + "List_Entries", text);
    const int32_t countId = Block::findOrCreateKey(ioModel, iPrefix + "List_EntryCount", 0.0f, false);
    // Counts records, not entries: ten matches in three groups give three entries and a count of
    // 10.
    ioModel.setFloat(countId, static_cast<float>(ioDB.resultIndices().size()));
}

void beatVariantList(const cBeatDB& iDB, Model::iStore& ioModel, const std::string& iPrefix, int32_t iId)
{
    std::vector<std::pair<int32_t, bool>> members;
    // An id out of range leaves the list empty, so record(iId) in the loop below, which would
    // throw for it, is not reached.
    iDB.variantsOf(iId, members);
    const auto shownName = [&](int32_t iIndex) {
        const std::string& variant = iDB.record(iIndex).fVariant;
        return variant.empty() ? std::string("- Main Variation -") : variant;
    };
    // Names compare byte by byte, so the leading "-" puts the main variation ahead of names that
    // begin with a letter or digit. Equal names keep the order variantsOf gave.
    std::stable_sort(members.begin(), members.end(),
                     [&](const auto& iA, const auto& iB) { return shownName(iA.first) < shownName(iB.first); });
    std::string text = "{\n";
    for (const auto& [index, inResult] : members)
    {
        const cBeatDBRecord& member = iDB.record(index);
        std::vector<std::string> values{std::to_string(index), shownName(index),
                                        std::to_string(wholeNumber(member.fTempo)), iDB.record(iId).fGroup};
        // The mark is an extra fifth value; members inside the last result have four.
        if (!inResult)
            values.emplace_back("isExcluded");
        text += entry(values);
    }
    text += "}";
    writeTextRow(ioModel, iPrefix + "ListVariants_Entries", text);
}
