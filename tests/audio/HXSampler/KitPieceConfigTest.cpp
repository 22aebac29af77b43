/*
 * Checks how a tab-separated configuration text becomes output ports, kit-piece slots and per-note
 * key lists. Each test joins a port, a slot and a key-map section with --- rows, and cParsed runs
 * the text through cKWTable into parseKitPieceConfiguration, which fills the store, globals and
 * channel names that the test reads back. The shared section constants fix more than content:
 * their order gives the channel and slot numbers, and their row count gives the row numbers in the
 * expected error messages. A change to one of them has to be carried into the expectations of
 * several tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "HXSampler/KitPieceConfig.h"
#include "LogUtils/KWException.h"
#include "Model/Store.h"
#include "StringUtils/KWTable.h"

namespace {

using namespace Block;

// Stroke ids as the framework would give them: "snr" is unknown.
int32_t strokeId(const std::string& iName)
{
    if (iName == "snr")
        return -1;
    int value = 0;
    // Takes the characters as digits in base 7 and keeps three decimal digits: A is 65, and 042
    // gives (48 * 7 + 52) * 7 + 50 = 2766, hence 766. The unsigned cast keeps bytes above 127 from
    // turning negative, so among short names only snr has -1.
    for (char c : iName)
        value = value * 7 + (unsigned char)c;
    return value % 1000;
}

// A channel gets its number where its name first appears: L 0, R 1, RoomL 2, RoomR 3. Mix names L
// and R again and must reuse 0 and 1. The five rows put the first separator in row 6.
const char* const kPorts = "OutPortName\tChannels\n"
                           "Main\t2\tL\tR\n"
                           "Room\t2\tRoomL\tRoomR\n"
                           "Empty\t0\n"
                           "Mix\t2\tL\tR\n";
// Rows 6 and 7 of the joined text. After three fixed columns come channel columns in _L and _R
// pairs, so a slot row can name one mono-mix channel and four more.
const char* const kSlotHeader = "---\n"
                                "KPSlotName\tVoiceStealingGroup\tMonoMix\tDirect_L\tDirect_R\tOH_L\tOH_R\n";

// Holds the parser's outputs, fresh for each text, so ids, slots or names of one parse can't turn
// up in another. An exception from the parser passes through parse to the test.
struct cParsed
{
    std::shared_ptr<Model::iStore> fStore = Model::createStore(2000);
    scAEGlobals fGlobals;
    std::vector<std::string> fNames;

    void parse(const std::string& iText)
    {
        cKWTable table;
        table.parseText(iText);
        parseKitPieceConfiguration(table, *fStore, strokeId, fGlobals, fNames);
    }
};

// The row after the second --- is a title and isn't read as a note. With the three slots of kSlots
// it is row 12, so the first key-map row is 13.
std::string configuration(const std::string& iSlots, const std::string& iKeyMap)
{
    return std::string(kPorts) + kSlotHeader + iSlots + "---\nNote\tSlot\tStroke\tGroup\tChoke\tGain\tCC\n" + iKeyMap;
}

// Row order gives the slot numbers: Kick 0, Snare 1, Hat 2. Kick names its mono mix and then one
// channel per header column; Snare and Hat stop after the group and so show the default routing.
const std::string kSlots = "Kick\tDrums\tL\tL\tR\tRoomL\tRoomR\n"
                           "Snare\tDrums\n"
                           "Hat\tCymbals\n";

TEST(KitPieceConfig, PortsShareChannelNamesAndAZeroChannelPortIsKept)
{
    cParsed parsed;
    parsed.parse(configuration(kSlots, "36\tKick\tA\n"));
    const scAEGlobals& g = parsed.fGlobals;
    EXPECT_EQ(g.fChannelIndex, (std::map<std::string, int>{{"L", 0}, {"R", 1}, {"RoomL", 2}, {"RoomR", 3}}));
    // Fatal, because the lines below index the ports and would read past the end of a shorter
    // vector.
    ASSERT_EQ(g.fOutputPorts.size(), 4u);
    EXPECT_EQ(g.fOutputPorts[0].fChannels, (std::vector<int>{0, 1}));
    EXPECT_EQ(g.fOutputPorts[1].fChannels, (std::vector<int>{2, 3}));
    EXPECT_EQ(g.fOutputPorts[2].fName, "Empty");
    EXPECT_EQ(g.fOutputPorts[2].fChannelCount, 0);
    EXPECT_TRUE(g.fOutputPorts[2].fChannels.empty());
    EXPECT_EQ(g.fOutputPorts[3].fChannels, (std::vector<int>{0, 1}));
}

// Tom joins as a fourth row that names two of its five channels, which puts written and default
// cells into one map.
TEST(KitPieceConfig, SlotsRouteTheirChannelsAndShareGroups)
{
    cParsed parsed;
    parsed.parse(configuration(kSlots + "Tom\tDrums\tR\tRoomR\n", "36\tKick\tA\n"));
    const scAEGlobals& g = parsed.fGlobals;
    EXPECT_EQ(parsed.fNames, (std::vector<std::string>{"Direct", "OH"}));
    EXPECT_EQ(g.fGroupNames, (std::vector<std::string>{"Drums", "Cymbals"}));
    ASSERT_EQ(g.fSlots.size(), 4u);
    // Cell 0 of fMap is the mono mix and cell c is header channel c. Tom writes R and RoomR, so
    // cells 0 and 1 hold 1 and 3; cells 2 and 3 fall back to their own index, and from 4 on the
    // cells are -1, since the outputs are 0 to 3.
    struct sSlotCase
    {
        const char* fName;
        int fGroup;
        std::array<int, kKPSlotChannels> fMap;
    };
    const int n = -1;
    const sSlotCase cases[] = {
        {"Kick", 0, {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"Snare", 0, {0, 1, 2, 3, n, n, n, n, n, n, n, n, n, n, n, n, n}},
        {"Hat", 1, {0, 1, 2, 3, n, n, n, n, n, n, n, n, n, n, n, n, n}},
        {"Tom", 0, {1, 3, 2, 3, n, n, n, n, n, n, n, n, n, n, n, n, n}},
    };
    // Kick's unwritten cells 5..16 fall back to identity below the four outputs only.
    std::array<int, kKPSlotChannels> kick = cases[0].fMap;
    // The table lists Kick's cells as a plain run of numbers. Those from 5 on are replaced here,
    // and as c starts at 5 each of them becomes -1.
    for (int c = 5; c < kKPSlotChannels; ++c)
        kick[c] = c < 4 ? c : -1;
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(cases[i].fName);
        EXPECT_EQ(g.fSlots[i]->fIndex, i);
        EXPECT_EQ(g.fSlots[i]->fName, cases[i].fName);
        EXPECT_EQ(g.fSlots[i]->fVoiceStealingGroup, cases[i].fGroup);
        EXPECT_EQ(g.fSlots[i]->fChannelMap, i == 0 ? kick : cases[i].fMap);
    }
}

// A one-character header is taken whole, so A and A form a pair named A. Longer ones lose their
// last two characters: Direct_L gives Direct, while AB and XY both shrink to nothing and so match.
// A final _L without its _R still yields a name.
TEST(KitPieceConfig, HeaderNamesOfOneAndTwoCharactersAndALoneFinalLeft)
{
    struct sHeaderCase
    {
        const char* fHeader;
        std::vector<std::string> fNames;
    };
    const sHeaderCase cases[] = {
        {"A\tA", {"A"}},
        // Two-character headers take no suffix test and their base name is empty.
        {"AB\tXY", {""}},
        {"Direct_L\tDirect_R\tOH_L", {"Direct", "OH"}},
    };
    for (const sHeaderCase& c : cases)
    {
        SCOPED_TRACE(c.fHeader);
        cParsed parsed;
        // Also covers SampleSetName, the other accepted name of the first column, and a title row
        // of a single word.
        std::string text = std::string(kPorts) + "---\nSampleSetName\tVoiceStealingGroup\tMonoMix\t" + c.fHeader +
                           "\nKick\tDrums\n---\nTitle\n36\tKick\tA\n";
        parsed.parse(text);
        EXPECT_EQ(parsed.fNames, c.fNames);
    }
}

// A note above 999 carries its channel in the thousands, so 1036 is channel 1, note 36.
// Parentheses set fLinkedToPrevious, and < before the choke letter sets fChokeFollowsLevel. A dash
// or an empty cell names no group, choke or gain. Comment rows and the comment block add no entry.
TEST(KitPieceConfig, KeyMapRowsDecodeNotesStrokesGroupsAndGains)
{
    cParsed parsed;
    parsed.parse(configuration(kSlots,
                               "; comment\n"
                               "36\tKick\tA\tK\t<C\tKickGain\tCC4 \n"
                               "1036\tSnare\tsnr\tb\t-\t-\tCC21 INV\n"
                               "(36)\tKick\tB\t\t\t\tCC100 INV GAMMA 0.5\n"
                               "128\tHat\t042\tZ\tZ\n"
                               "0\tHat\t042\n"
                               "1\tHat\t042\n"
                               "2001\tHat\t042\t\t\t\tCC7 GAMMA 2\n"
                               "/* block\n"
                               "*/\n"
                               "38\tSnare\tB\n"));
    const scAEGlobals& g = parsed.fGlobals;
    // The gain column holds a parameter name and the entry keeps the store's id for it, so the
    // expected id is looked up after the parse.
    int32_t gainId = parsed.fStore->nameToId("KickGain");
    ASSERT_GE(gainId, 0);
    EXPECT_EQ(parsed.fStore->getFloat(gainId), 0.0f);

    // fNote and fIndex say where the entry must be. A note's list keeps file order and mixes
    // channels: note 36 has Kick A at 0, the Snare of channel 1 at 1 and the linked Kick B at 2.
    struct sEntryCase
    {
        int fNote, fIndex, fChannel, fSlot;
        const char* fStroke;
        int fGroup, fChoke, fGain;
        bool fLinked, fFollows;
        int fCC;
        bool fInvert;
        float fGamma;
        int fStrokeIndex, fVoiceGroup;
    };
    // Letter groups are stored as character codes, which stay below 256. The Hat rows name no
    // group and get 256 + 128 * (17 * slot + channel) + note: slot 2 gives 4608 for note 0 and
    // 4609 for note 1 on channel 0, and 4865 for note 1 on channel 2. Without a controller the
    // number is -1 and gamma is 1.
    const sEntryCase cases[] = {
        {36, 0, 0, 0, "A", 'K', 'C', gainId, false, true, 4, false, 1.0f, 0, 0},
        {36, 2, 0, 0, "B", 0, 0, -1, true, false, 100, true, 0.5f, 1, 0},
        {36, 1, 1, 1, "snr", 'b', 0, -1, false, false, 21, true, 1.0f, 1, 0},
        {0, 0, 0, 2, "042", 256 + 128 * 17 * 2 + 0, 1, -1, false, false, -1, false, 1.0f, 0, 1},
        {1, 0, 0, 2, "042", 256 + 128 * 17 * 2 + 1, 0, -1, false, false, -1, false, 1.0f, 0, 1},
        {1, 1, 2, 2, "042", 256 + 128 * (17 * 2 + 2) + 1, 0, -1, false, false, 7, false, 2.0f, 0, 1},
        {38, 0, 0, 1, "B", 0, 0, -1, false, false, -1, false, 1.0f, 0, 0},
    };
    for (const sEntryCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.fNote) + "/" + std::to_string(c.fIndex));
        const cAEKPKeyMapEntry& e = g.fKeyMap[c.fNote][c.fIndex];
        EXPECT_EQ(e.fChannel, c.fChannel);
        EXPECT_EQ(e.fSlot, c.fSlot);
        EXPECT_STREQ(e.fStrokeType, c.fStroke);
        EXPECT_EQ(e.fGroup, c.fGroup);
        EXPECT_EQ(e.fChokeGroup, c.fChoke);
        EXPECT_EQ(e.fGainParamId, c.fGain);
        EXPECT_EQ(e.fLinkedToPrevious, c.fLinked);
        EXPECT_EQ(e.fChokeFollowsLevel, c.fFollows);
        EXPECT_EQ(e.fCCNumber, c.fCC);
        EXPECT_EQ(e.fCCInvert, c.fInvert);
        EXPECT_EQ(e.fCCGamma, c.fGamma);
        EXPECT_EQ(e.fStrokeIndex, c.fStrokeIndex);
        EXPECT_EQ(e.fVoiceStealingGroup, c.fVoiceGroup);
    }
    // Lists end at the first negative stroke index.
    EXPECT_EQ(g.fKeyMap[36][3].fStrokeIndex, -1);
    EXPECT_EQ(g.fKeyMap[1][2].fStrokeIndex, -1);
    EXPECT_EQ(g.fKeyMap[37][0].fStrokeIndex, -1);
    // Note 128 (channel 0) is kept as read but enters no list.
    EXPECT_EQ(g.fKeyMapRows.count(128), 1u);
    // Stroke lists in byte-wise order with the framework's ids.
    EXPECT_EQ(g.fSlots[0]->fStrokeKeys, (std::vector<int>{strokeId("A"), strokeId("B")}));
    // B sorts before snr because upper-case letters have lower byte values, so fStrokeIndex is 0
    // for B and 1 for snr. The unknown id -1 keeps its place and is counted; leaving it out would
    // shift the strokes behind it.
    EXPECT_EQ(g.fSlots[1]->fStrokeKeys, (std::vector<int>{strokeId("B"), -1}));
    EXPECT_EQ(g.fSlots[1]->fStrokeCount, 2);
    EXPECT_EQ(g.fSlots[2]->fStrokeKeys, (std::vector<int>{strokeId("042")}));
}

// 300 is 2 * 128 + 44, so a note cut to seven bits would land in the list of note 44, and -3 would
// index before the first list. Both rows must parse without an error and stay in fKeyMapRows,
// while list 44 holds just its own B.
TEST(KitPieceConfig, NotesOutsideTheKeyboardNeverEnterAnotherNotesList)
{
    cParsed parsed;
    parsed.parse(configuration(kSlots, "300\tKick\tA\n-3\tKick\tA\n44\tKick\tB\n"));
    const scAEGlobals& g = parsed.fGlobals;
    EXPECT_EQ(g.fKeyMap[44][0].fStrokeType, std::string("B"));
    EXPECT_EQ(g.fKeyMap[44][1].fStrokeIndex, -1);
    EXPECT_EQ(g.fKeyMapRows.count(300), 1u);
    EXPECT_EQ(g.fKeyMapRows.count(-3), 1u);
}

// The first 24 rows have stroke A and the last six B, so a B in the list would mean that a late
// row replaced an early one. The surplus raises no error. A full list has no closing negative
// stroke index, so a reader must also stop at kKPKeyMapEntries.
TEST(KitPieceConfig, ANoteKeepsItsFirstTwentyFourRows)
{
    std::string keyMap;
    for (int i = 0; i < 30; ++i)
        keyMap += std::string("40\tKick\t") + (i < 24 ? "A" : "B") + "\n";
    cParsed parsed;
    parsed.parse(configuration(kSlots, keyMap));
    for (int i = 0; i < kKPKeyMapEntries; ++i)
        EXPECT_STREQ(parsed.fGlobals.fKeyMap[40][i].fStrokeType, "A") << i;
}

// fName labels the case in a failure report. fMessage is the complete exception text, including
// the row and column, both counted from 1, where the error has a position.
struct sErrorCase
{
    const char* fName;
    std::string fText;
    std::string fMessage;
};

TEST(KitPieceConfig, EveryFormatErrorHasItsMessage)
{
    const std::string ports = kPorts;
    const std::string header = kSlotHeader;
    const std::string title = "---\nTitle\n";
    // Puts the rows behind valid ports, slots and a title, so that the key map alone can cause the
    // error. Five port rows, separator, header, three slots, separator and title make 12, hence
    // the row 13 in most of these messages.
    auto keyMap = [&](const std::string& iRows) { return ports + header + kSlots + title + iRows; };
    const std::string noteMessage = "Invalid keymap file format (invalid / missing midi-note column)";
    // A ninth name stands in column 20, after 3 fixed and 16 paired columns. In the third pair
    // case the header names channels 1 to 4, so the next cell is channel 5. CC1234 is above 127
    // too, yet its message is about the blank, which is therefore tested before the range. A gamma
    // of 1e300 fits a double but not a float.
    const sErrorCase cases[] = {
        {"empty table", "",
         "Invalid HXSampler file format, non empty line with empty first item before first entry (row 1, column 1)"},
        {"empty first cell", "\n\tx\n",
         "Invalid HXSampler file format, non empty line with empty first item before first entry (row 2, column 1)"},
        {"port header", "Ports\n", "Invalid HXSampler file format (expected OutPortName)"},
        {"channel count", "OutPortName\nMain\tx\n",
         "Missing specification of number of Channels in HXSampler Port spec (row 2, column 2)"},
        {"negative count", "OutPortName\nMain\t-1\n",
         "Invalid HXSampler file format (negative number of Channels in HXSampler Port spec) (row 2, column 2)"},
        {"channel name", "OutPortName\nMain\t2\tL\n",
         "Missing specification of ChannelName in HXSampler Port spec (row 2, column 4)"},
        {"no separator", ports, "Missing start of KPSlot configuration section (expexted ---)"},
        {"separator last", ports + "---\n", "Missing start of KPSlot configuration section (expexted ---)"},
        {"separator then empty rows", ports + "---\n\n;x\n\n",
         "Missing start of KPSlot configuration section (expexted ---)"},
        {"slot header 1", ports + "---\nSlot\n", "Invalid HXSampler file format (expected SampleSetName or KPSlotName)"},
        {"slot header 2", ports + "---\nKPSlotName\tGroup\n", "Invalid HXSampler file format (expected VoiceStealingGroup)"},
        {"slot header 3", ports + "---\nKPSlotName\tVoiceStealingGroup\tMono\n",
         "Invalid HXSampler file format (expected MonoMix)"},
        {"missing header cell", ports + "---\nKPSlotName\tVoiceStealingGroup\n", "- (row 7, column 3)"},
        {"suffix", ports + "---\nKPSlotName\tVoiceStealingGroup\tMonoMix\tDirect_R\n",
         "Invalid HXSampler file format (expected column naming ending with _R or _L)"},
        {"matching", ports + "---\nKPSlotName\tVoiceStealingGroup\tMonoMix\tDirect_L\tOH_R\n",
         "Invalid HXSampler file format (expected matching columns)"},
        {"ninth name",
         ports + "---\nKPSlotName\tVoiceStealingGroup\tMonoMix\ta\ta\tb\tb\tc\tc\td\td\te\te\tf\tf\tg\tg\th\th\ti\n",
         "Invalid HXSampler file format (more than 8 channel columns) (row 7, column 20)"},
        {"group column", ports + header + "Kick\n", "Missing column for voice stealing group (row 8, column 2)"},
        {"mono needs a name",
         ports + "---\nKPSlotName\tVoiceStealingGroup\tMonoMix\nKick\tDrums\tL\n---\nT\n",
         "Could not map Channel:0 (ChannelRef:L), missing ChannelName in header! (KPSlot Configuration)"},
        {"third pair", ports + header + "Kick\tDrums\tL\tL\tR\tL\tR\tL\n",
         "Could not map Channel:5 (ChannelRef:L), missing ChannelName in header! (KPSlot Configuration)"},
        {"unknown channel", ports + header + "Kick\tDrums\tL\tSide\n",
         "Missing Channel:1 ChannelRef:Side in KPSlot Configuration"},
        {"empty channel cell", ports + header + "Kick\tDrums\t\tL\n---\nT\n", "-not used- (row 8, column 3)"},
        {"no keymap separator", ports + header + kSlots, "Missing start of keymap section (expexted ---)"},
        {"keymap separator last", ports + header + kSlots + "---\n", "Missing start of keymap section (expexted ---)"},
        {"note missing", keyMap("\tKick\tA\n"), noteMessage + " (row 13, column 1)"},
        {"note text", keyMap("3x\tKick\tA\n"), noteMessage + " (row 13, column 1)"},
        {"empty parentheses", keyMap("()\tKick\tA\n"), noteMessage + " (row 13, column 1)"},
        {"slot missing", keyMap("36\n"),
         "Invalid keymap file format (invalid / missing kit-piece slot column) (row 13, column 2)"},
        {"stroke missing", keyMap("36\tKick\n"),
         "Invalid keymap file format (invalid / missing stroke type column) (row 13, column 3)"},
        {"unknown slot", keyMap("36\tTom\tA\n"), "Invalid keymap file format (unknown kit-piece) (row 13, column 2)"},
        {"stroke too long", keyMap("36\tKick\tABCD\n"),
         "Invalid keymap file format (stroke type too long) (row 13, column 3)"},
        {"group two letters", keyMap("36\tKick\tA\tAB\n"), "Invalid keymap file format (invalid group) (row 13, column 4)"},
        {"group digit", keyMap("36\tKick\tA\t1\n"), "Invalid keymap file format (invalid group) (row 13, column 4)"},
        {"choke alone", keyMap("36\tKick\tA\t-\t<\n"), "Invalid keymap file format (invalid group) (row 13, column 5)"},
        {"comment rows count", keyMap("; one\n// two\n36\tKick\tA\t-\t#\n"),
         "Invalid keymap file format (invalid group) (row 15, column 5)"},
        {"cc prefix", keyMap("36\tKick\tA\t\t\t\tXC4 \n"), "Invalid keymap file format (CCGain must start with CC)"},
        {"cc alone", keyMap("36\tKick\tA\t\t\t\tCC\n"), "Invalid keymap file format (CCGain must start with CC)"},
        {"cc no blank", keyMap("36\tKick\tA\t\t\t\tCC4\n"), "Invalid keymap file format (CCGain: expected space 1)"},
        {"cc four digits", keyMap("36\tKick\tA\t\t\t\tCC1234 \n"),
         "Invalid keymap file format (CCGain: expected space 1)"},
        {"cc number", keyMap("36\tKick\tA\t\t\t\tCCx \n"), "Invalid keymap file format (CCGain: invalid CC number)"},
        {"cc range", keyMap("36\tKick\tA\t\t\t\tCC128 \n"), "Invalid keymap file format (CCGain: invalid CC number)"},
        {"cc negative", keyMap("36\tKick\tA\t\t\t\tCC-1 \n"), "Invalid keymap file format (CCGain: invalid CC number)"},
        {"inv then gamma", keyMap("36\tKick\tA\t\t\t\tCC4 INVGAMMA 2\n"),
         "Invalid keymap file format (CCGain: expected space 2)"},
        {"lower gamma", keyMap("36\tKick\tA\t\t\t\tCC4 gamma 2\n"),
         "Invalid keymap file format (CCGain: expected \"GAMMA \")"},
        {"gamma text", keyMap("36\tKick\tA\t\t\t\tCC4 GAMMA x\n"),
         "Invalid keymap file format (CCGain: invalid CC number)"},
        {"gamma infinite", keyMap("36\tKick\tA\t\t\t\tCC4 GAMMA inf\n"),
         "Invalid keymap file format (CCGain: invalid CC number)"},
        {"gamma overflow", keyMap("36\tKick\tA\t\t\t\tCC4 GAMMA 1e300\n"),
         "Invalid keymap file format (CCGain: invalid CC number)"},
    };
    for (const sErrorCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        cParsed parsed;
        // Only the format exception is caught. Another type leaves the loop, so GoogleTest fails
        // the test and the later cases don't run; a wrong message or a missing exception is
        // recorded and the loop goes on.
        try
        {
            parsed.parse(c.fText);
            ADD_FAILURE() << "no exception";
        }
        catch (const xKWFormatException& error)
        {
            EXPECT_EQ(std::string(error.what()), c.fMessage);
        }
    }
}

// The blank after the number is required even when nothing follows it. INV and GAMMA are optional,
// and without them the entry isn't inverted and has gamma 1. The numbers 0 and 127 are the ends of
// the valid range.
TEST(KitPieceConfig, ControllerGainsThatAreValid)
{
    struct sGainCase
    {
        const char* fText;
        int fNumber;
        bool fInvert;
        float fGamma;
    };
    const sGainCase cases[] = {
        {"CC4 ", 4, false, 1.0f},        {"CC4 INV", 4, true, 1.0f},       {"CC4 INV ", 4, true, 1.0f},
        {"CC4 INV GAMMA 0.5", 4, true, 0.5f}, {"CC127 GAMMA 3", 127, false, 3.0f}, {"CC0 ", 0, false, 1.0f},
    };
    for (const sGainCase& c : cases)
    {
        SCOPED_TRACE(c.fText);
        cParsed parsed;
        // Four tabs after the stroke leave group, choke and gain empty and put the text in the
        // seventh column.
        parsed.parse(configuration(kSlots, std::string("36\tKick\tA\t\t\t\t") + c.fText + "\n"));
        const cAEKPKeyMapEntry& e = parsed.fGlobals.fKeyMap[36][0];
        EXPECT_EQ(e.fCCNumber, c.fNumber);
        EXPECT_EQ(e.fCCInvert, c.fInvert);
        EXPECT_EQ(e.fCCGamma, c.fGamma);
    }
}

} // namespace
