/*
 * Writes small trees of kit piece, stack and sample files, loads them with loadKitPieceStacks and
 * checks which stack each note or named stroke then gets. A test writes its files first, then
 * builds the globals, loads, and only then looks stacks up; the expected results are mostly texts
 * of file name and pitch, so one comparison shows both the chosen file and its transposition.
 * Other tests cover broken files, lookups from a second thread and stacks that outlive the
 * globals. The last test replaces the globals with a host that records the calls of the load.
 */
#include "SampleStacks/KitPieceScan.h"
#include "SampleStacks/StackImpl.h"

#include "../../common/TakAudioFiles/AudioFileBuilder.h"
#include "../../framework/Resources/Globals/GlobalsFixture.h"

#include "LogUtils/KWException.h"
#include "SamplePlayback/SampleManager.h"
#include "SampleServices/KitPieceLoadHost.h"
#include "ZVACTestCodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace GlobalsTest;

namespace {

// The sample's name without its extension: files and stacks add ".wav", while FindSample takes it
// as it stands here.
constexpr const char* kSample = "abcdefghijkCL_rest";

/// A 16-bit mono WAV of a few frames, as text for the tree.
std::string wavFile()
{
    using namespace AudioFileTest;
    // Frame f holds the value f * 100, so a test can tell from a sample value which frame it got:
    // frame 1 reads as 100 / 32768.
    Writer data;
    for (int f = 0; f < 64; ++f)
        data.le16(uint32_t(f * 100));
    const Bytes bytes = riff({wavChunk("fmt ", fmtBody(1, 1, 44100, 16)), wavChunk("data", data)});
    return std::string(bytes.begin(), bytes.end());
}

/// A one-layer version 4 stack file with the pitch setting iPitch.
std::string stackFile(double iPitch)
{
    // std::to_string writes six decimals, so 1.25 becomes "1.250000"; a finer pitch would be
    // rounded here.
    return "Version 4\n\nProduct 1\n\nPitch " + std::to_string(iPitch) +
           "\nLayers\n1\t10\n\n\n1\t10\n\n\n0\n --- Layer 1 ---\n0\t\t\t\t" + kSample + ".wav\n";
}

class KitPieceScan : public cGlobalsTree
{
protected:
    // Every stack made by stackFile names this one sample, so it has to be in the tree before any
    // load.
    KitPieceScan() { writeApp(std::string("Samples/") + kSample + ".wav", wavFile()); }

    // The tests declare a kit piece through the id in the file name; the content is a placeholder.
    void kitPiece(const std::string& iFile) { writeApp("Kits/" + iFile, "x"); }
    void stack(const std::string& iFile, double iPitch = 1.0) { writeApp("Kits/" + iFile, stackFile(iPitch)); }

    /// The stack's file name and pitch, or "none".
    std::string describe(iPevrelGlobals& iGlobals, int32_t iId, int32_t iStroke)
    {
        // The pitch is printed with six significant digits, as in transposed(), so differences in
        // the last bits of a double do not fail a comparison.
        std::shared_ptr<iMultiSample> made = iGlobals.getKitPieceStack(iId, iStroke);
        if (made == nullptr)
            return "none";
        char pitch[32];
        std::snprintf(pitch, sizeof pitch, " %.6g", made->GetPitch());
        return static_cast<scAEStack&>(*made).getName() + pitch;
    }
    // The text describe() should give for a stack moved by iSemitones: the pitch is multiplied by
    // 2^(iSemitones / 12), so 1.0 at -24 prints as 0.25. Copies made for notes without a recording
    // carry kRangedSuffix; pass false for iGenerated when the note has its own file.
    static std::string transposed(const std::string& iName, double iPitch, int iSemitones, bool iGenerated = true)
    {
        char pitch[32];
        std::snprintf(pitch, sizeof pitch, " %.6g", iPitch * std::exp2(iSemitones / 12.0));
        return iName + (iGenerated ? kRangedSuffix : "") + pitch;
    }
};

} // namespace

TEST(KitPieceFileNames, IdAndStrokeByForm)
{
    struct sNameCase
    {
        const char* name;
        int32_t id; // -1: the name has no valid id
        const char* stroke;
    };
    // An id is six digits, either at the start or after a twelve-character prefix such as
    // "ab--cdefghij"; five digits, or four after the prefix, are refused. The stroke is the text
    // between the first underscore and the next underscore or dot. It is read independently of the
    // id: "00123x_036.stackv3" has no valid id but still gives "036".
    const sNameCase cases[] = {
        {"001234_036_close.stackv3", 1234, "036"},
        {"ab--cdefghij001234_snr.kpinfo", 1234, "snr"},
        {"990101_000.stackv3", 990101, "000"},
        {"001234_3", 1234, "3"},
        {"001234", 1234, ""},
        {"01234", -1, ""},
        {"ab--cdefghij0012", -1, ""},
        {"00123x_036.stackv3", -1, "036"},
        {"", -1, ""},
    };
    for (const sNameCase& item : cases)
    {
        SCOPED_TRACE(item.name);
        TraceDetail::cSilentTraceConsole silent;
        // The silent console lives only for this round of the loop, so it is unset again at the
        // end of the round.
        TraceDetail::setTraceConsole(&silent);
        if (item.id >= 0)
            EXPECT_EQ(parseStackFileId(item.name), item.id);
        else
        {
            try
            {
                parseStackFileId(item.name);
                // ADD_FAILURE records a failure without throwing, so the catch below sees only the
                // parser's own exception.
                ADD_FAILURE() << "no error";
            }
            catch (const xKWException& iError)
            {
                EXPECT_EQ(std::string(iError.what()), std::string("Invalid id in stack file name: ") + item.name);
            }
        }
        EXPECT_EQ(parseStackFileStroke(item.name), item.stroke);
        TraceDetail::setTraceConsole(nullptr);
    }
}

TEST_F(KitPieceScan, NothingIsFoundBeforeTheLoad)
{
    // build() alone loads no kit pieces. Until the load, lookups answer null or -1 instead of
    // throwing, so callers have to be ready for both.
    std::shared_ptr<cPevrelGlobals> globals = build();
    EXPECT_EQ(globals->getSampleManager(), nullptr);
    EXPECT_EQ(globals->getKitPieceStack(100, 36), nullptr);
    EXPECT_EQ(globals->strokeTypeNameToId("036"), -1);
    EXPECT_EQ(globals->getKitPieceStacks(), nullptr);
}

TEST_F(KitPieceScan, NotesNamedStrokesAndRangedCopies)
{
    kitPiece("000100_info.kpinfo");
    stack("000100_036_a.stackv3");
    stack("000100_040_a.stackdata");
    stack("000100_snr_a.stackv3", 1.25);
    kitPiece("ab--cdefghij000200_x.kpinfo");
    stack("ab--cdefghij000200_050_z.stackv3");
    // A stack of a kit piece that no "kpinfo" declares is not read.
    stack("000300_036_a.stackv3");
    std::shared_ptr<cPevrelGlobals> globals = build();
    loadKitPieceStacks(*globals, {"app"});

    ASSERT_NE(globals->getSampleManager(), nullptr);
    // Digits stand for their own note number, even for "000", which no file here uses. The named
    // stroke gets an id of its own, 127, and an unknown name gives -1.
    EXPECT_EQ(globals->strokeTypeNameToId("000"), 0);
    EXPECT_EQ(globals->strokeTypeNameToId("036"), 36);
    EXPECT_EQ(globals->strokeTypeNameToId("snr"), 127);
    EXPECT_EQ(globals->strokeTypeNameToId("zzz"), -1);
    EXPECT_EQ(describe(*globals, 100, 127), "000100_snr_a.stackv3 1.25");

    struct sNoteCase
    {
        int32_t id, note;
        std::string expected;
    };
    const std::string n36 = "000100_036_a.stackv3";
    const std::string n40 = "000100_040_a.stackdata";
    const std::string n50 = "ab--cdefghij000200_050_z.stackv3";
    // Copies fill the notes from 12 up to 45 semitones above the highest recording: 40 + 45 = 85
    // for kit piece 100 and 50 + 45 = 95 for 200. Between two recordings the lower one serves
    // while (note - low) / (high - low) is below 0.34. From 36 to 40, note 37 gives 0.25 and is
    // raised from 36, while 38 gives 0.5 and is lowered from 40.
    const sNoteCase cases[] = {
        {100, 11, "none"},
        {100, 12, transposed(n36, 1.0, -24)},
        {100, 35, transposed(n36, 1.0, -1)},
        {100, 36, transposed(n36, 1.0, 0, false)},
        {100, 37, transposed(n36, 1.0, 1)},
        {100, 38, transposed(n40, 1.0, -2)},
        {100, 39, transposed(n40, 1.0, -1)},
        {100, 40, transposed(n40, 1.0, 0, false)},
        {100, 85, transposed(n40, 1.0, 45)},
        {100, 86, "none"},
        {200, 12, transposed(n50, 1.0, -38)},
        {200, 50, transposed(n50, 1.0, 0, false)},
        {200, 95, transposed(n50, 1.0, 45)},
        {200, 96, "none"},
        {300, 36, "none"},
    };
    for (const sNoteCase& item : cases)
    {
        SCOPED_TRACE(testing::Message() << item.id << " " << item.note);
        EXPECT_EQ(describe(*globals, item.id, item.note), item.expected);
    }
    // Every stack found its sample through the real manager.
    std::shared_ptr<iMultiSample> played = globals->getKitPieceStack(100, 37);
    ASSERT_NE(played, nullptr);
    EXPECT_NE(played->GetLayer(0)->GetAlternative(0)[0], nullptr);
    // Note 37 is a generated copy, yet it holds the very supplier the manager returns: copies
    // share the sample and differ in pitch.
    EXPECT_EQ(played->GetLayer(0)->GetAlternative(0)[0], globals->getSampleManager()->FindSample(kSample));
}

TEST_F(KitPieceScan, RangedCopiesNearTheThresholdAndAboveTheTop)
{
    kitPiece("000100_info.kpinfo");
    stack("000100_036_a.stackv3");
    stack("000100_086_a.stackv3");
    kitPiece("000101_info.kpinfo");
    stack("000101_122_a.stackv3");
    std::shared_ptr<cPevrelGlobals> globals = build();
    loadKitPieceStacks(*globals, {"app"});

    // (j - 36) / 50 in single precision: 16 steps are 0.32, 17 steps round
    // up to 0.3400000036, which is not below 0.34.
    EXPECT_EQ(describe(*globals, 100, 52), transposed("000100_036_a.stackv3", 1.0, 16));
    // Note 53 is the first to come from the upper recording, 86 - 53 = 33 semitones down.
    EXPECT_EQ(describe(*globals, 100, 53), transposed("000100_086_a.stackv3", 1.0, -33));
    // Upward copies also stop at note 120: 86 + 45 would reach 131, but 121 already has nothing.
    EXPECT_EQ(describe(*globals, 100, 120), transposed("000100_086_a.stackv3", 1.0, 34));
    EXPECT_EQ(describe(*globals, 100, 121), "none");
    // A recorded note above 120 keeps its own stack.
    EXPECT_EQ(describe(*globals, 101, 122), transposed("000101_122_a.stackv3", 1.0, 0, false));
    // The limit of 120 holds only for copies going up. Note 121 is filled here because it lies
    // below the recorded 122, and 123 stays empty.
    EXPECT_EQ(describe(*globals, 101, 121), transposed("000101_122_a.stackv3", 1.0, -1));
    EXPECT_EQ(describe(*globals, 101, 123), "none");
}

TEST_F(KitPieceScan, TheLaterFileWinsAndStackdataComesLast)
{
    kitPiece("000100_info.kpinfo");
    // Copies reach 45 semitones up: these pitches stay below 16 there.
    stack("000100_036_b.stackdata", 1.1);
    // Each file has its own pitch, so the result names the winner. The steepest copy multiplies by
    // 2^(45/12), about 13.45, which takes 1.15 to about 15.5.
    stack("000100_036_a.stackv3", 1.05);
    stack("000100_036_c.stackv3", 1.15);
    // Named strokes are not spread over the notes, so these two pitches may be higher: 1.25 would
    // reach about 16.8 if it were copied 45 semitones up.
    stack("000100_snr_a.stackv3", 1.25);
    stack("000100_snr_b.stackv3", 1.5);
    std::shared_ptr<cPevrelGlobals> globals = build();
    loadKitPieceStacks(*globals, {"app"});
    // By name alone "c" would come last and win; "b" wins because "stackdata" files are handled
    // after all "stackv3" files.
    EXPECT_EQ(describe(*globals, 100, 36), "000100_036_b.stackdata 1.1");
    // A named stroke keeps the first file.
    EXPECT_EQ(describe(*globals, 100, 127), "000100_snr_a.stackv3 1.25");
}

TEST_F(KitPieceScan, CorrectionsTuneNoteStacksOnly)
{
    kitPiece("000100_info.kpinfo");
    stack("000100_036_a.stackv3");
    stack("000100_040_a.stackv3");
    stack("000100_snr_a.stackv3");
    // The file name carries the id without leading zeros. The header, the row for note 200, the
    // row with "x" and the row without cents change nothing and do not stop the load.
    writeApp("100_mods.txt", "note,cents\r\n36,100\r\n40,0\r\n200,50\r\n127,1200\r\nx,5\r\n37,\r\n");
    std::shared_ptr<cPevrelGlobals> globals = build();
    loadKitPieceStacks(*globals, {"app"});
    // 100 cents are one semitone, so the recorded note goes from 1.0 to about 1.0595.
    EXPECT_EQ(describe(*globals, 100, 36), transposed("000100_036_a.stackv3", 1.0, 1, false));
    // The copy starts from the uncorrected pitch of note 36: one semitone up from 1.0. Had the
    // correction carried over, it would be two semitones, about 1.1225.
    EXPECT_EQ(describe(*globals, 100, 37), transposed("000100_036_a.stackv3", 1.0, 1));
    EXPECT_EQ(describe(*globals, 100, 40), transposed("000100_040_a.stackv3", 1.0, 0, false));
    // Note 127 has no stack; its row leaves the named stroke of id 127 alone.
    EXPECT_EQ(describe(*globals, 100, 127), "000100_snr_a.stackv3 1");
}

TEST_F(KitPieceScan, ASecondLoadDoesNothing)
{
    kitPiece("000100_info.kpinfo");
    stack("000100_036_a.stackv3");
    // Kit piece 555 is in the "user" domain only, so it would show up if the second load read
    // anything.
    writeUser("Kits/000555_info.kpinfo");
    writeUser("Kits/000555_036_a.stackv3", stackFile(1.0));
    std::shared_ptr<cPevrelGlobals> globals = build();
    loadKitPieceStacks(*globals, {"app"});
    // The address is compared, not the content: a second load must not even replace the set with
    // an equal one.
    const sKitPieceStackSet* first = globals->getKitPieceStacks();
    loadKitPieceStacks(*globals, {"user"});
    EXPECT_EQ(globals->getKitPieceStacks(), first);
    EXPECT_EQ(globals->getKitPieceStack(555, 36), nullptr);
}

TEST_F(KitPieceScan, AFailingFileIsLeftOutAndTheFirstErrorComesLast)
{
    // Files fail at different stages: a declaration and a stack with invalid ids, a stack of a
    // version that is refused, and a broken WAV. The "kpinfo" scan runs before the stack scan, so
    // the error of this file is the first and the one thrown at the end.
    kitPiece("abc.kpinfo");
    kitPiece("000100_info.kpinfo");
    stack("000100_036_a.stackv3");
    stack("000100_040_a.stackv3");
    writeApp("Kits/000100_050_bad.stackv3", "Version 9\n");
    writeApp("Kits/xyz_050_bad.stackdata", stackFile(1.0));
    writeApp("Samples/zzzzzzzzzzzCL_bad.wav", "RIFF, but no WAV");
    std::shared_ptr<cPevrelGlobals> globals = build();
    try
    {
        loadKitPieceStacks(*globals, {"app"});
        ADD_FAILURE() << "no error";
    }
    catch (const xKWException& iError)
    {
        EXPECT_STREQ(iError.what(), "Invalid id in stack file name: abc.kpinfo");
    }
    // The exception comes after the results are published, so the manager and the good stacks are
    // usable although the load threw.
    ASSERT_NE(globals->getSampleManager(), nullptr);
    EXPECT_NE(globals->getSampleManager()->FindSample(kSample), nullptr);
    EXPECT_EQ(describe(*globals, 100, 36), transposed("000100_036_a.stackv3", 1.0, 0, false));
    EXPECT_EQ(describe(*globals, 100, 40), transposed("000100_040_a.stackv3", 1.0, 0, false));
    // The bad note and the copies it would have made are missing; the notes
    // that the good ones cover are there.
    EXPECT_EQ(describe(*globals, 100, 50), "none");
    // The gap is still divided as if note 50 had loaded: (43 - 40) / 10 = 0.3 is below 0.34 and
    // comes from 40, while 44 gives 0.4 and belonged to the bad file.
    EXPECT_EQ(describe(*globals, 100, 43), transposed("000100_040_a.stackv3", 1.0, 3));
    EXPECT_EQ(describe(*globals, 100, 44), "none");
    EXPECT_EQ(describe(*globals, 100, 12), transposed("000100_036_a.stackv3", 1.0, -24));
    // Later calls do nothing, and raise nothing.
    EXPECT_NO_THROW(loadKitPieceStacks(*globals, {"app"}));
}

TEST_F(KitPieceScan, LookupsDuringTheLoadSeeNothingOrEverything)
{
    kitPiece("000100_info.kpinfo");
    // Notes 20, 23 and so on to 107 make 30 stacks, which gives the reader time to look while the
    // load is under way. Note 23 is one of them, so it is a recording and its pitch is exactly
    // 1.0.
    for (int note = 20; note < 110; note += 3)
    {
        char name[32];
        std::snprintf(name, sizeof name, "000100_%03d_a.stackv3", note);
        stack(name);
    }
    std::shared_ptr<cPevrelGlobals> globals = build();
    std::atomic<bool> done{false};
    std::atomic<int> inconsistent{0};
    std::atomic<int> looks{0};
    std::thread reader([&] {
        while (!done.load())
        {
            // The stack has to be looked up first. If it is there, publication has already
            // happened and the next two lookups must succeed; in the opposite order a load
            // finishing in between would look like an inconsistency.
            std::shared_ptr<iMultiSample> found = globals->getKitPieceStack(100, 23);
            const int32_t id = globals->strokeTypeNameToId("023");
            const bool manager = globals->getSampleManager() != nullptr;
            // Published at once: once the stack is there, so is the rest.
            if (found != nullptr && (id != 23 || !manager))
                ++inconsistent;
            if (found != nullptr && found->GetPitch() != 1.0)
                ++inconsistent;
            ++looks;
        }
    });
    loadKitPieceStacks(*globals, {"app"});
    // The load may finish before the reader thread gets going, so it is kept running until it has
    // looked at least ten times.
    while (looks.load() < 10)
        std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(inconsistent.load(), 0);
    EXPECT_NE(globals->getKitPieceStack(100, 23), nullptr);
}

TEST_F(KitPieceScan, AStackOutlivesTheGlobalsWithItsManager)
{
    kitPiece("000100_info.kpinfo");
    stack("000100_036_a.stackv3");
    std::shared_ptr<iMultiSample> kept;
    {
        std::shared_ptr<cPevrelGlobals> globals = build();
        loadKitPieceStacks(*globals, {"app"});
        kept = globals->getKitPieceStack(100, 36);
        // Drops the global reference; the local one goes at the end of this block, so afterwards
        // only kept holds on to anything.
        resetPevrelGlobals();
    }
    ASSERT_NE(kept, nullptr);
    // The globals are gone; the stack's sources (and the running loader)
    // are still there until the stack goes.
    kept->AddUsers(1, nullptr);
    kept->RequestRange(1, 0, -1, nullptr);
    int32_t head = 0;
    int32_t full = 0;
    int32_t total = 0;
    // There is no wait between request and count: this short WAV has to count as fully loaded at
    // once, unlike the compressed sample in the next test.
    kept->CountLoaded(head, full, total, nullptr, false);
    EXPECT_EQ(total, 1);
    EXPECT_EQ(full, 1);
    float left[4];
    float right[4];
    // The read starts at frame 1 because frame 0 is silent and would look the same as missing
    // data.
    EXPECT_EQ(kept->GetLayer(0)->GetAlternative(0)[0]->ReadStereo(1, 4, left, right), 4);
    EXPECT_EQ(left[0], 100.0f / 32768.0f);
    kept->AddUsers(-1, nullptr);
    kept.reset();
}

TEST_F(KitPieceScan, ACompressedNoiseLoopsSeamlesslyOnceTheLoaderHasIt)
{
    // Kit piece 990101 holds the noise stacks, one per type, the type as note.
    std::vector<float> left(5000);
    std::vector<float> right(5000);
    // The channels differ in level and frequency, so swapped or doubled channels would show.
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = 0.5f * std::sin(0.01f * float(i));
        right[i] = 0.25f * std::cos(0.03f * float(i));
    }
    const PevrelTest::sZVACEncoded encoded = PevrelTest::encodeZVAC(left, right, {});
    writeApp("Noise/noiseabcdefCL_zvac1.zvac", encoded.fZvac);
    kitPiece("990101_noise.kpinfo");
    // The sample line sets the loop: playback runs to frame 2944 and goes on at 1024. Both are
    // multiples of 64 (46 and 16 sub-blocks), and they lie in different blocks of 2048 frames, so
    // the jump also changes blocks.
    writeApp("Kits/990101_000_noise.stackv3",
             "Version 1\n1\t10\n\n\n0\n --- Layer 1 ---\n0\t2944\t0\t1024\tnoiseabcdefCL_zvac1.zvac\n");
    std::shared_ptr<cPevrelGlobals> globals = build();
    loadKitPieceStacks(*globals, {"app"});

    std::shared_ptr<iMultiSample> noise = globals->getKitPieceStack(990101, 0);
    ASSERT_NE(noise, nullptr);
    iAESampleDataSupplier* loop = noise->GetLayer(0)->GetAlternative(0)[0];
    ASSERT_NE(loop, nullptr);
    noise->AddUsers(1, nullptr);
    noise->RequestRange(1, 0, -1, nullptr);
    // The loader was started by the load: the range arrives.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!loop->IsRangeLoaded(0, 2944) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_TRUE(loop->IsRangeLoaded(0, 2944));

    // Reads start at the source's aligned positions; the loop points are
    // aligned too (a compressed source reads whole 64-frame sub-blocks).
    const int32_t start = loop->AlignPosition(2900);
    // 2900 is rounded down to 45 * 64 = 2880, which leaves 64 frames before the loop end; the 200
    // frames read below therefore cross it.
    ASSERT_EQ(start, 2880);
    float readLeft[256];
    float readRight[256];
    int32_t done = 0;
    // A read may return fewer frames than asked for, so the rest is fetched from where it stopped.
    // Positions keep rising past 2944; the supplier itself maps them back into the loop.
    while (done < 200)
        done += loop->ReadStereo(start + done, 200 - done, readLeft + done, readRight + done);
    for (int32_t i = 0; i < 200; ++i)
    {
        SCOPED_TRACE(start + i);
        const int32_t frame = start + i;
        // Frame 2943 is the last before the jump, 2944 maps to 1024, and the last frame read,
        // 3079, maps to 1159.
        const size_t source = size_t(frame < 2944 ? frame : 1024 + (frame - 2944));
        // The codec is lossy and the comparison is with the signal before encoding, hence the
        // tolerance.
        EXPECT_NEAR(readLeft[i], left[source], 2e-4);
        EXPECT_NEAR(readRight[i], right[source], 2e-4);
    }
    noise->AddUsers(-1, nullptr);
}

namespace {

/// A host that writes down what the load asks of it. Its "user" domain
/// declares kit piece 100; it has no stack files and no corrections.
class cRecordingLoadHost final : public iKitPieceLoadHost
{
public:
    // Answering false for everything keeps the load from asking for the text of a corrections
    // file.
    bool resourceExists(const std::string& iDomain, const std::string& iPath, bool iFlat) override
    {
        fCalls.push_back("exists " + iDomain + " " + iPath + (iFlat ? " flat" : ""));
        return false;
    }
    std::string& getTextResource(const std::string& iDomain, const std::string& iPath, bool,
                                 std::string& oText) override
    {
        fCalls.push_back("text " + iDomain + " " + iPath);
        return oText;
    }
    void scanDomainWith(const std::string& iDomain, iScanForResourcesAction& iAction,
                        const char* iExtensions) override
    {
        fCalls.push_back("registering scan " + iDomain + " " + iExtensions);
        // The entry reference is empty: the file name alone has to be enough to declare a kit
        // piece.
        if (iDomain == "user")
            iAction.OnResourceFound("Kits/", "000100_x.kpinfo", cResourceEntryRef());
    }
    void scanDomainFiles(const std::string& iDomain, const std::vector<sScanAction>& iActions) override
    {
        // A null extension list is written down as "*". The actions are recorded but not run, so
        // the load finds no stacks or samples.
        std::string call = "file scan " + iDomain;
        for (const sScanAction& action : iActions)
            call += std::string(" ") + (action.fExtensions != nullptr ? action.fExtensions : "*");
        fCalls.push_back(call);
    }
    bool runKitPieceLoad(const std::function<std::shared_ptr<const sKitPieceStackSet>()>& iLoad) override
    {
        // Runs the load at once on the calling thread and keeps its result, so the test can
        // inspect the set without any globals.
        fCalls.push_back("run");
        fSet = iLoad();
        return true;
    }

    std::vector<std::string> fCalls;
    std::shared_ptr<const sKitPieceStackSet> fSet;
};

} // namespace

TEST(KitPieceLoadHost, TheLoadReachesTheResourcesOnlyThroughItsHost)
{
    cRecordingLoadHost host;
    loadKitPieceStacks(host, {"app", "user"});

    // No kit piece in "app": its stack files are not looked for.
    EXPECT_EQ(host.fCalls, (std::vector<std::string>{"run", "registering scan app kpinfo",
                                                     "registering scan user kpinfo",
                                                     "file scan user * stackv3 stackdata",
                                                     "exists app 100_mods.txt flat"}));
    ASSERT_NE(host.fSet, nullptr);
    EXPECT_EQ(host.fSet->fKitPieceIds, (std::set<int32_t>{100}));
    // Even a load that finds no sample produces a manager, and numeric strokes resolve without any
    // stack file.
    EXPECT_NE(host.fSet->fSampleManager, nullptr);
    EXPECT_EQ(findStrokeTypeId(host.fSet.get(), "126"), 126);
    EXPECT_EQ(findKitPieceStack(host.fSet.get(), 100, 36), nullptr);
}
