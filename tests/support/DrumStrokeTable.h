#pragma once
// A stroke-type table for the drum note-mapping filter, built in code, in the
// layout of the product's tables: a header row naming the columns (in an
// order of our own, so the reader must look them up), a description row the
// reader skips, then one row per stroke type. Stroke type n plays master note
// n, sits in kit-piece slot n mod 18 and chokes with note (n + 64) mod 128.
#include <string>

namespace PevrelTest {

struct sDrumStrokeTable
{
    static int master(int iStroke) { return iStroke; }
    static int slot(int iStroke) { return iStroke % 18; }
    static int choke(int iStroke) { return (iStroke + 64) % 128; }

    /// The table's name of a kit-piece slot 0..17.
    static const char* slotName(int iSlot)
    {
        static const char* const kNames[18] = {"KPS_Kick",  "KPS_Snare", "KPS_Hihat", "KPS_Xtra", "KPS_Tom1",
                                               "KPS_Tom2",  "KPS_Tom3",  "KPS_Tom4",  "KPS_Cym1", "KPS_Cym2",
                                               "KPS_Cym3",  "KPS_Ride",  "KPS_Flex2", "KPS_Flex3", "KPS_Cym4",
                                               "KPS_Cym5",  "KPS_Cym6",  "KPS_Ride2"};
        return kNames[iSlot % 18];
    }

    /// The table text with iCount stroke types (CR LF line ends).
    static std::string csv(int iCount)
    {
        std::string text = "Name,ChokeNoteNr,\"KitPieceSlot\",Comment,MasterMapNoteNr\r\n";
        text += "\"what it is, in words\",choke,slot,,master\r\n";
        for (int n = 0; n < iCount; ++n)
            text += "\"Stroke, " + std::to_string(n) + "\"," + std::to_string(choke(n)) + "," + slotName(slot(n)) +
                    ",\"say \"\"hi\"\"\"," + std::to_string(master(n)) + "\r\n";
        return text;
    }
};

} // namespace PevrelTest
