// The script functions over the window's beat library: reload it from the
// "MidiDb.csv" files, search it, look beats up by id, file name, group and
// variant, product or digest, list its libraries, categories and time
// signatures, mark favourites, add and remove beats, rescan the user's own
// beats, write it out, and hand a beat's MIDI to a player's rows or to the
// script as hex text.
//
// Threads: the message thread, inside a script call; only it touches the
// database, which has no lock. The rows written here (player rows, finder and
// variant lists) are the model's own lock-free objects.
//
// Ids come from scripts and are checked: a function that must read or write
// a record fails with a std::runtime_error naming the function (the window's
// proc reports it) and touches nothing; the look-ups that answer "none" for
// an unknown id keep doing so. NaN and numbers beyond 32 bits are ids outside
// the database. Every function reads all its arguments before it changes
// anything, and domains and paths from scripts pass the script-address check.
#include "BeatLibrary/BeatBuild.h"
#include "BeatLibrary/BeatFinder.h"
#include "BeatLibrary/BeatResources.h"
#include "GUI/GUIScriptFunctions.h"
#include "GUI/LuaGGUIWindow.h"
#include "LogUtils/Trace.h"
#include "MidiFile/MidiStreams.h"
#include "PevrelMIDIUtils/MidiDataForms.h"
#include "Resources/Domains/IOResourceInstance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

namespace {

// When a script passes this exact text as the variant, setBeatIsFavorite marks the whole group
// instead of one variant.
constexpr const char* kMainVariationLabel = "- Main Variation -";

/// The id argument as the database sees it: the number truncated toward
/// zero when that is a record's index, nothing otherwise (NaN included).
std::optional<int32_t> beatId(const cBeatDB& iDB, const LuaValueList& iArgs, size_t iPosition)
{
    const double number = scriptArgument(iArgs, iPosition).asNumber();
    // The range is tested on the double, before the cast, because casting a number that does not
    // fit an int32 is undefined. With 10 records, 9.9 gives id 9, -0.5 gives 0 and 10.0 gives
    // nothing. The test is written as a negated "inside" so that NaN, which fails both
    // comparisons, is refused as well.
    if (!(number > -1.0 && number < static_cast<double>(iDB.count())))
        return std::nullopt;
    return static_cast<int32_t>(number);
}

/// The id argument as text for messages: its whole part, or "nan".
std::string idText(const LuaValueList& iArgs, size_t iPosition)
{
    const double number = scriptArgument(iArgs, iPosition).asNumber();
    if (std::isnan(number))
        return "nan";
    char text[64];
    // Fifteen significant digits print every 32-bit id in full, while huge numbers switch to
    // exponent form and still fit the buffer: 12.7 reads "12" and 1e300 reads "1e+300".
    std::snprintf(text, sizeof text, "%.15g", std::trunc(number));
    return text;
}

/// The id of a function that needs a record; fails for any other.
int32_t requireBeatId(const cBeatDB& iDB, const char* iFunction, const LuaValueList& iArgs, size_t iPosition)
{
    // Shares beatId's rule with the tolerant look-ups, but turns "nothing" into an error such as
    // "removeBeatFromDB: no beat with id 12". Callers use it before they touch a record, so a
    // refused id leaves the database as it was.
    const std::optional<int32_t> id = beatId(iDB, iArgs, iPosition);
    if (!id)
        PEVREL_THROW(std::runtime_error(std::string(iFunction) + ": no beat with id " + idText(iArgs, iPosition)));
    return *id;
}

/// A script number as a 32-bit float: saturated, NaN kept.
float toFloat(double iNumber)
{
    // The largest finite float. Converting a double beyond it is undefined, so the number is
    // clamped first: 1e300 and infinity both become about 3.4e38. NaN skips the clamp and stays
    // NaN.
    constexpr double kMax = 3.4028234663852886e38;
    return static_cast<float>(std::isnan(iNumber) ? iNumber : std::clamp(iNumber, -kMax, kMax));
}

/// The text up to its first NUL, as C code would see it.
std::string cText(const std::string& iText)
{
    // Building from c_str() stops at the first NUL, so "4D\0xx" becomes "4D". addBeatToDB and
    // getPresetMidiBeatId both cut their text this way before hashing it; if only one did, equal
    // beats could get different digests.
    return std::string(iText.c_str());
}

bool isUserBeat(const cBeatDBRecord& iRecord)
{
    // The missing product id is the only thing tested here; the library name or the domain a
    // record was loaded from plays no part.
    return iRecord.fProductId.empty();
}

/// { {name1}, {name2}, ... } in the given order.
LuaValue listOfOneElementLists(const std::vector<std::string>& iNames)
{
    // Lua lists count from 1, hence k + 1 and the inner key 1. The names Funk and Rock become {
    // [1] = { [1] = "Funk" }, [2] = { [1] = "Rock" } }; no names give an empty table.
    LuaValueMap list;
    for (size_t k = 0; k < iNames.size(); ++k)
        list[LuaValue(static_cast<double>(k + 1))] = LuaValue(LuaValueMap{{LuaValue(1.0), LuaValue(iNames[k])}});
    return LuaValue(std::move(list));
}

/// Each non-empty value of the text field among the records iTake accepts,
/// once, in byte order.
std::set<std::string> distinctTexts(
    const cBeatDB& iDB, std::string cBeatDBRecord::*iField,
    const std::function<bool(const cBeatDBRecord&)>& iTake = [](const cBeatDBRecord&) { return true; })
{
    // The set does both the sorting and the removal of duplicates. The empty text is taken out
    // once at the end, which does nothing if no record had it.
    std::set<std::string> texts;
    for (int32_t id = 0; id < iDB.count(); ++id)
        if (iTake(iDB.record(id)))
            texts.insert(iDB.record(id).*iField);
    texts.erase(std::string());
    return texts;
}

/// ASCII letters folded to lower case, other bytes unchanged.
std::string asciiLower(const std::string& iText)
{
    // Works byte by byte and without a locale, so the bytes of UTF-8 letters outside ASCII pass
    // through unchanged. The result serves as a sort key and is not shown to the script.
    std::string lower = iText;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

cPevrelBeatResources globalResources(std::shared_ptr<iPevrelGlobals>& oHold)
{
    // The resources object is made from the globals, so the caller has to keep them alive while
    // using it. That is why they are handed out through oHold, and why callers declare that
    // pointer before the resources: locals are destroyed in reverse order, so the globals are
    // released last.
    oHold = getPevrelGlobals();
    return cPevrelBeatResources(*oHold);
}

// ---- Reading and searching ---------------------------------------------------------

void parseBeatCsvs(cLuaGGUIWindow& ioWindow, const LuaValueList&, LuaValueList&)
{
    std::shared_ptr<iPevrelGlobals> globals;
    cPevrelBeatResources resources = globalResources(globals);
    // Nothing is cleared first and load makes no duplicate test, so calling this on a database
    // that already holds these files adds their beats a second time.
    ioWindow.getBeatDB().load(resources, "app");
    ioWindow.getBeatDB().load(resources, "user");
}

void doBeatsDBQuery(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList&)
{
    // The prefix names the model rows that hold the query and receive the lists. The script gets
    // no return value and reads the outcome from the model.
    const std::string& prefix = scriptArgument(iArgs, 1).asString();
    findBeats(ioWindow.getBeatDB(), *ioWindow.getModel(), prefix);
}

void getBeatMainVariant(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList& oResults)
{
    const std::optional<int32_t> id = beatId(ioWindow.getBeatDB(), iArgs, 1);
    // An id outside the database is answered with -1, the same value mainVariantOf uses for an
    // index out of range, so the script has one case to test.
    oResults.emplace_back(id ? ioWindow.getBeatDB().mainVariantOf(*id) : -1);
}

void getBeatVariants(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList&)
{
    // Both arguments are read before the list is written, so one of the wrong type fails with the
    // rows under the prefix still unchanged.
    const std::string& prefix = scriptArgument(iArgs, 1).asString();
    const std::optional<int32_t> id = beatId(ioWindow.getBeatDB(), iArgs, 2);
    // An id outside the database lists nothing.
    beatVariantList(ioWindow.getBeatDB(), *ioWindow.getModel(), prefix, id.value_or(-1));
}

void getBeatFileName(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList& oResults)
{
    const std::optional<int32_t> id = beatId(ioWindow.getBeatDB(), iArgs, 1);
    if (!id)
    {
        // An unknown id is only traced and answered with an empty text, unlike getBeatFromDB,
        // which fails. A script must therefore test for the empty name itself.
        tracePrintf("Requested file name of non existing beat id=%s", idText(iArgs, 1).c_str());
        oResults.emplace_back(std::string());
        return;
    }
    oResults.emplace_back(ioWindow.getBeatDB().record(*id).fFileName);
}

void getBeatFromDB(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList& oResults)
{
    const cBeatDB& db = ioWindow.getBeatDB();
    // The id is checked before the table is begun, so the script gets either the complete table or
    // an error. File name, MIDI data and digest are not among the fields; getBeatFileName and
    // loadDbMidiToHex give the first two.
    const cBeatDBRecord& record = db.record(requireBeatId(db, "getBeatFromDB", iArgs, 1));
    LuaValueMap fields;
    const auto put = [&fields](const char* iKey, LuaValue iValue) { fields[LuaValue(iKey)] = std::move(iValue); };
    put("Group", record.fGroup);
    put("Variant", record.fVariant);
    put("Library", record.fLibrary);
    put("ProductId", record.fProductId);
    put("Category", record.fCategory);
    put("TimeSign", record.fTimeSign);
    put("Tempo", record.fTempo);
    put("Swing", record.fSwing);
    put("Complexity", record.fComplexity);
    put("Intensity", record.fIntensity);
    put("IsBeat", record.fIsBeat);
    put("IsFill", record.fIsFill);
    put("IsFavorite", record.fIsFavorite);
    // The two types leave as texts, the form addBeatToDB reads back, so scripts do not depend on
    // the numeric values of the enumerations.
    put("HH_Type", hiHatTypeText(record.fHHType));
    put("SN_Type", snareTypeText(record.fSNType));
    put("HH_Vel", static_cast<uint32_t>(record.fHHVel));
    put("SN_Vel", static_cast<uint32_t>(record.fSNVel));
    put("KK_Vel", static_cast<uint32_t>(record.fKKVel));
    oResults.emplace_back(std::move(fields));
}

void getBeatIdFromFileName(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList& oResults)
{
    const std::string& name = scriptArgument(iArgs, 1).asString();
    const cBeatDB& db = ioWindow.getBeatDB();
    // The search runs from the end, so among records with the same file name the highest id wins:
    // with matches at 3 and 8 the answer is 8. The comparison is exact, including case, and no
    // match gives nil rather than -1.
    for (int32_t id = db.count() - 1; id >= 0; --id)
        if (db.record(id).fFileName == name)
        {
            oResults.emplace_back(id);
            return;
        }
    oResults.emplace_back(Diluculum::Nil);
}

void getBeatIdFromGroupAndVariant(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList& oResults)
{
    const std::string& group = scriptArgument(iArgs, 1).asString();
    const std::string& variant = scriptArgument(iArgs, 2).asString();
    const cBeatDB& db = ioWindow.getBeatDB();
    int32_t found = -1;
    // Here the lowest id wins, the opposite of the file name search: with matches at 3 and 8 the
    // loop stops at 3. No match leaves -1.
    for (int32_t id = 0; id < db.count() && found < 0; ++id)
        if (db.record(id).fGroup == group && db.record(id).fVariant == variant)
            found = id;
    oResults.emplace_back(found);
}

void getMidiProductInfo(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList& oResults)
{
    const std::string& product = scriptArgument(iArgs, 1).asString();
    const cBeatDB& db = ioWindow.getBeatDB();
    int32_t total = 0;
    // Counts exact matches over the whole database. An unknown product gives 0 rather than an
    // error, and an empty product text counts the beats that isUserBeat accepts.
    for (int32_t id = 0; id < db.count(); ++id)
        total += db.record(id).fProductId == product ? 1 : 0;
    oResults.emplace_back(LuaValueMap{{LuaValue("totBeats"), LuaValue(total)}});
}

void getPresetMidiBeatId(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList& oResults)
{
    const std::string& name = scriptArgument(iArgs, 1).asString();
    Model::iStore& model = *ioWindow.getModel();
    const int32_t object = model.nameToId(name.c_str());
    // A missing object, or one without text, stores no beat.
    if (object < 0 || model.getType(object) != Model::kTypeString)
    {
        oResults.emplace_back(-1);
        return;
    }
    std::string value;
    // The digest is taken over the stored hex text, not over the decoded MIDI, just as addBeatToDB
    // does. The text must therefore match character for character: the same bytes written with
    // other letter case or spacing give another digest and are not found.
    const std::string digest = md5Hex(cText(model.getString(object, value)));
    const cBeatDB& db = ioWindow.getBeatDB();
    int32_t found = -1;
    // Several records may carry the same digest, since nothing here keeps it unique; the lowest id
    // is returned, or -1 if there is none.
    for (int32_t id = 0; id < db.count() && found < 0; ++id)
        if (db.record(id).fMidiMD5 == digest)
            found = id;
    oResults.emplace_back(found);
}

// ---- Lists ------------------------------------------------------------------------

void getBeatLibraries(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList& oResults)
{
    const LuaValue& mode = scriptArgument(iArgs, 1);
    // Only the exact text "user" selects the user's beats; nil and every other text select the
    // beats with a product id. A library name used by both kinds of record appears in both lists.
    const bool user = !mode.isNil() && mode.asString() == "user";
    const std::set<std::string> names =
        distinctTexts(ioWindow.getBeatDB(), &cBeatDBRecord::fLibrary,
                      [user](const cBeatDBRecord& iRecord) { return isUserBeat(iRecord) == user; });
    oResults.emplace_back(listOfOneElementLists({names.begin(), names.end()}));
}

void getBeatsDBCategories(cLuaGGUIWindow& ioWindow, const LuaValueList&, LuaValueList& oResults)
{
    // Each name is paired with its folded form, which decides the order, while the original
    // spelling is what the script receives. Rock, blues and rock come out as blues, Rock, rock; in
    // plain byte order blues would stand after Rock.
    std::vector<std::pair<std::string, std::string>> folded;
    for (const std::string& name : distinctTexts(ioWindow.getBeatDB(), &cBeatDBRecord::fCategory))
        folded.emplace_back(asciiLower(name), name);
    // Stable: names equal but for case keep their byte order.
    std::stable_sort(folded.begin(), folded.end(),
                     [](const auto& iA, const auto& iB) { return iA.first < iB.first; });
    std::vector<std::string> ordered;
    for (auto& pair : folded)
        ordered.push_back(std::move(pair.second));
    oResults.emplace_back(listOfOneElementLists(ordered));
}

void getBeatsDBTimeSigns(cLuaGGUIWindow& ioWindow, const LuaValueList&, LuaValueList& oResults)
{
    // The order is that of the text, not of the musical value: "12/8" comes before "3/4", and that
    // before "4/4".
    const std::set<std::string> names = distinctTexts(ioWindow.getBeatDB(), &cBeatDBRecord::fTimeSign);
    oResults.emplace_back(listOfOneElementLists({names.begin(), names.end()}));
}

// ---- Editing ----------------------------------------------------------------------

void addBeatToDB(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList& oResults)
{
    // An empty text, or one that starts with a NUL, ends the call before the other arguments are
    // read: no beat, no result and no complaint about their types.
    const std::string hex = cText(scriptArgument(iArgs, 1).asString());
    if (hex.empty())
        return;
    // The record is filled as a local and joins the database only in the last step, so an argument
    // of the wrong type halfway through the list leaves no partial beat behind.
    cBeatDBRecord record;
    record.fFileName = scriptArgument(iArgs, 2).asString();
    record.fGroup = scriptArgument(iArgs, 3).asString();
    record.fVariant = scriptArgument(iArgs, 4).asString();
    record.fLibrary = scriptArgument(iArgs, 5).asString();
    record.fProductId = scriptArgument(iArgs, 6).asString();
    record.fCategory = scriptArgument(iArgs, 7).asString();
    record.fTimeSign = scriptArgument(iArgs, 8).asString();
    record.fTempo = toFloat(scriptArgument(iArgs, 9).asNumber());
    record.fIsBeat = scriptArgument(iArgs, 10).asBoolean();
    record.fIsFill = scriptArgument(iArgs, 11).asBoolean();
    record.fSwing = toFloat(scriptArgument(iArgs, 12).asNumber());
    record.fComplexity = toFloat(scriptArgument(iArgs, 13).asNumber());
    record.fIntensity = toFloat(scriptArgument(iArgs, 14).asNumber());
    record.fHHType = hiHatTypeFromText(scriptArgument(iArgs, 15).asString());
    record.fSNType = snareTypeFromText(scriptArgument(iArgs, 16).asString());
    record.fHHVel = scriptArgument(iArgs, 17).asInteger();
    record.fSNVel = scriptArgument(iArgs, 18).asInteger();
    record.fKKVel = scriptArgument(iArgs, 19).asInteger();
    record.fIsFavorite = scriptArgument(iArgs, 20).asBoolean();
    // The reader works on the buffer of hex, so hex must stay alive and unchanged until
    // readMidiFile has finished.
    cMidiParserReadTextMem source(hex.c_str());
    // A beat that cannot play would sit in the library under its name and
    // digest; it is left out like an empty text.
    if (readMidiFile(record.fMidi, source) != kMidiReadOk)
    {
        tracePrintf("addBeatToDB: the MIDI text of %s is no MIDI file, no beat added", record.fFileName.c_str());
        return;
    }
    // Hashing the text as it was passed lets getPresetMidiBeatId find this beat again from a
    // preset that stores the same text.
    record.fMidiMD5 = md5Hex(hex);
    oResults.emplace_back(ioWindow.getBeatDB().addRecord(record));
}

void removeBeatFromDB(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList&)
{
    cBeatDB& db = ioWindow.getBeatDB();
    // requireBeatId runs before removeRecord is entered, so an unknown id fails with both the
    // records and the group index untouched.
    db.removeRecord(requireBeatId(db, "removeBeatFromDB", iArgs, 1));
    // The index was built over the records as they stood before the removal, so it has to be
    // rebuilt before a main variant is looked up again.
    db.rebuildGroupIndex();
}

void removeBeatsWithLibraryFromDB(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList&)
{
    const std::string& library = scriptArgument(iArgs, 1).asString();
    cBeatDB& db = ioWindow.getBeatDB();
    // Going downwards keeps the ids still to be visited below the removed one. Going upwards, a
    // record that moved into the freed place would be skipped. The group index is rebuilt once
    // after the loop, not for each removal.
    for (int32_t id = db.count() - 1; id >= 0; --id)
        if (db.record(id).fLibrary == library)
            db.removeRecord(id);
    db.rebuildGroupIndex();
}

void setBeatIsFavorite(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList&)
{
    cBeatDB& db = ioWindow.getBeatDB();
    // The type of the second argument chooses between two call forms: (id, favorite) for one
    // record, or (group, variant, favorite) for each record that matches.
    if (scriptArgument(iArgs, 2).type() == Diluculum::kLuaBoolean)
    {
        const std::optional<int32_t> id = beatId(db, iArgs, 1);
        const bool favorite = scriptArgument(iArgs, 2).asBoolean();
        // The flag is read before the id is judged, and an unknown id is then ignored without an
        // error.
        if (id)
            db.record(*id).fIsFavorite = favorite;
        return;
    }
    const std::string& group = scriptArgument(iArgs, 1).asString();
    const std::string& variant = scriptArgument(iArgs, 2).asString();
    const bool favorite = scriptArgument(iArgs, 3).asBoolean();
    const bool wholeGroup = variant == kMainVariationLabel;
    for (int32_t id = 0; id < db.count(); ++id)
    {
        cBeatDBRecord& record = db.record(id);
        // The group must match in both cases. In a group with variants A and B, the main variation
        // label marks both, while "B" marks only records whose variant is exactly "B". No match
        // changes nothing.
        if (record.fGroup == group && (wholeGroup || record.fVariant == variant))
            record.fIsFavorite = favorite;
    }
}

// ---- Files and players ------------------------------------------------------------

void dumpMidiDbtoFile(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList&)
{
    const std::string& domain = scriptArgument(iArgs, 1).asString();
    const std::string& path = scriptArgument(iArgs, 2).asString();
    // The address is checked before the globals are fetched or anything is written, so a refused
    // domain or path leaves no file behind.
    checkScriptAddress(domain, path);
    std::shared_ptr<iPevrelGlobals> globals;
    cPevrelBeatResources resources = globalResources(globals);
    ioWindow.getBeatDB().save(resources, domain, path, false);
}

void refreshBeatsCsv(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList&)
{
    const std::string& csvName = scriptArgument(iArgs, 1).asString();
    const std::string& domain = scriptArgument(iArgs, 2).asString();
    const std::string& strokeTypes = scriptArgument(iArgs, 3).asString();
    // The CSV name is checked as a path in the domain "user", whatever domain the script names for
    // the beats; that domain gets its own check on the next line.
    checkScriptAddress("user", csvName);
    checkScriptAddress(domain, "");
    const std::shared_ptr<iLuaWithModel>& connection = ioWindow.getScriptConnection();
    // A window without a connection and a connection without a Lua state both end as null here and
    // fail below, because refreshBeatDB takes the state by reference. The shared pointer also
    // keeps the state alive during the refresh.
    std::shared_ptr<Diluculum::LuaState> script = connection ? connection->getLuaState() : nullptr;
    if (script == nullptr)
        PEVREL_THROW(std::runtime_error("refreshBeatsCsv: the window has no script state"));
    std::shared_ptr<iPevrelGlobals> globals;
    cPevrelBeatResources resources = globalResources(globals);
    refreshBeatDB(ioWindow.getBeatDB(), ioWindow.getModel(), *script, strokeTypes, resources, csvName, domain);
}

void loadDbMidiToHex(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList& oResults)
{
    // A call without an id returns nothing instead of failing on the missing argument. An unknown
    // id gives no value either, so the script sees nil in both cases.
    if (iArgs.size() < 2)
        return;
    const std::optional<int32_t> id = beatId(ioWindow.getBeatDB(), iArgs, 1);
    if (id)
        oResults.emplace_back(midiHexText(ioWindow.getBeatDB().record(*id).fMidi));
}

void setDbMidiFile(cLuaGGUIWindow& ioWindow, const LuaValueList& iArgs, LuaValueList& oResults)
{
    const std::optional<int32_t> id = beatId(ioWindow.getBeatDB(), iArgs, 1);
    const std::string& player = scriptArgument(iArgs, 2).asString();
    // The slot is optional: with no value at position 3 it is 1. It is read before the id is
    // judged, so a slot of the wrong type fails even when the beat does not exist.
    const int slot = iArgs.size() > 3 ? scriptArgument(iArgs, 3).asInteger() : 1;
    // An unknown id leaves the player's rows as they are and returns no values, so a script can
    // tell the failure by a nil time signature.
    if (!id)
        return;
    const cMidiFile& midi = ioWindow.getBeatDB().record(*id).fMidi;
    cMidiPlayerData data;
    // The beat's MIDI is first turned into player data in a local and then written to the rows of
    // the player and slot. The stored beat itself is only read, so one beat can be given to
    // several players.
    toSequencerData(midi, data);
    MidiPlayerDataToModel(data, *ioWindow.getModel(), player, slot);
    oResults.emplace_back(timeSignText(midi));
    oResults.emplace_back(tempoOf(midi));
}

} // namespace

void registerBeatFunctions(cLuaGGUIWindow& ioWindow)
{
    using tBeatFunction = void (*)(cLuaGGUIWindow&, const LuaValueList&, LuaValueList&);
    // A new script function needs only the common signature and a row here; the name in the row is
    // what scripts call, independent of the C++ name.
    static const std::pair<const char*, tBeatFunction> kFunctions[] = {
        {"parseBeatCsvs", parseBeatCsvs},
        {"doBeatsDBQuery", doBeatsDBQuery},
        {"getBeatMainVariant", getBeatMainVariant},
        {"getBeatVariants", getBeatVariants},
        {"getBeatFileName", getBeatFileName},
        {"getBeatFromDB", getBeatFromDB},
        {"getBeatIdFromFileName", getBeatIdFromFileName},
        {"getBeatIdFromGroupAndVariant", getBeatIdFromGroupAndVariant},
        {"getMidiProductInfo", getMidiProductInfo},
        {"getPresetMidiBeatId", getPresetMidiBeatId},
        {"getBeatLibraries", getBeatLibraries},
        {"getBeatsDBCategories", getBeatsDBCategories},
        {"getBeatsDBTimeSigns", getBeatsDBTimeSigns},
        {"addBeatToDB", addBeatToDB},
        {"removeBeatFromDB", removeBeatFromDB},
        {"removeBeatsWithLibraryFromDB", removeBeatsWithLibraryFromDB},
        {"setBeatIsFavorite", setBeatIsFavorite},
        {"dumpMidiDbtoFile", dumpMidiDbtoFile},
        {"refreshBeatsCsv", refreshBeatsCsv},
        {"loadDbMidiToHex", loadDbMidiToHex},
        {"setDbMidiFile", setDbMidiFile},
    };
    cLuaGGUIWindow* window = &ioWindow;
    // The window is captured as a plain pointer, so the registered functions must not run after it
    // is gone. The function pointer is copied under its own name because C++17 does not let a
    // lambda capture a structured binding directly.
    for (const auto& [name, function] : kFunctions)
        ioWindow.addScriptFunction(name, [window, function = function](const LuaValueList& iArgs,
                                                                        LuaValueList& oResults) {
            function(*window, iArgs, oResults);
        });
    // This one is a member of the window rather than a free function with the table's signature,
    // so it is bound separately.
    ioWindow.bindMemberFunction("exportMidiDbToMidiFiles", &cLuaGGUIWindow::exportMidiDbToMidiFiles);
}
