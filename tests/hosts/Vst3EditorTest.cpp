// The editor a host gets from the built VST3: the SDK-only test host makes
// the controller's view, attaches it to a window of its own size on a
// virtual display and captures that window once the drawing settles; the
// picture must be what pevrel-render --snapshot draws without a display for
// the same product after the same silent input, so the idle meters agree.
#include "RealHostFixture.h"

#include "PngFile.h"
#include "RenderHost/AudioFiles.h"
#include "RenderHost/DemoInput.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

#if !defined(PEVREL_VST3_PROBE)
#define PEVREL_VST3_PROBE ""
#endif

using namespace HostsTest;

namespace {

/// A binary PPM's pixels as 0xffRRGGBB; empty when the file is not one.
PevrelTest::sPngImage readPpm(const std::string& iPath)
{
    PevrelTest::sPngImage image;
    const std::string bytes = PevrelTest::readFileBytes(iPath);
    std::istringstream header(bytes);
    std::string magic;
    int maximum = 0;
    header >> magic >> image.width >> image.height >> maximum;
    if (magic != "P6" || maximum != 255 || image.width <= 0 || image.height <= 0)
        return {};
    const std::size_t start = static_cast<std::size_t>(header.tellg()) + 1;
    const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    if (bytes.size() != start + 3 * count)
        return {};
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto byte = [&](std::size_t k) {
            return static_cast<uint32_t>(static_cast<unsigned char>(bytes[start + 3 * i + k]));
        };
        image.pixels.push_back(0xff000000u | byte(0) << 16 | byte(1) << 8 | byte(2));
    }
    return image;
}

/// The largest difference of one colour channel between two pixels.
int channelDifference(uint32_t iA, uint32_t iB)
{
    int largest = 0;
    for (int shift : {0, 8, 16})
        largest = std::max(largest, std::abs(static_cast<int>((iA >> shift) & 0xffu) -
                                             static_cast<int>((iB >> shift) & 0xffu)));
    return largest;
}

class Vst3EditorTest : public RealHostFixture
{
};

} // namespace

TEST_F(Vst3EditorTest, TheEditorOfTheBuiltVst3ShowsWhatTheSnapshotDraws)
{
    if (std::string(PEVREL_VST3_PROBE).empty())
        GTEST_SKIP() << "the VST3 test host is not built here";
    if (const std::string why = whyMissing({{"xvfb-run", "xvfb"}}); !why.empty())
        GTEST_SKIP() << why;

    RenderHost::sAudio silence = RenderHost::makeDemoLoop(48000.0, 1);
    for (auto& channel : silence.fChannels)
        channel.assign(4800, 0.0f);
    RenderHost::writeWavFile(fDir.file("in.wav"), silence, RenderHost::eOutputFormat::Float32);
    const sHostRun snapshot = runHost({PEVREL_RENDER_TOOL, "--quiet", "--tail", "0", "--snapshot",
                                       fDir.file("snapshot.png"), fDir.file("in.wav"), fDir.file("out.wav")},
                                      60);
    ASSERT_EQ(snapshot.fExit, 0) << snapshot.describe();
    PevrelTest::sPngImage drawn;
    std::string error;
    ASSERT_TRUE(PevrelTest::readPng(fDir.file("snapshot.png"), drawn, error)) << error;

    const std::string module = vst3Bundle() + "/Contents/x86_64-linux/QM70Tintora.so";
    const sHostRun shown = runHost({"xvfb-run", "-a", "-s", "-screen 0 1024x768x24", PEVREL_VST3_PROBE, module,
                                    fDir.file("view.ppm")},
                                   90);
    ASSERT_EQ(shown.fExit, 0) << shown.describe();
    const PevrelTest::sPngImage view = readPpm(fDir.file("view.ppm"));
    ASSERT_EQ(view.width, drawn.width) << shown.describe();
    ASSERT_EQ(view.height, drawn.height);

    // Something was drawn: a blank window would match a blank snapshot.
    EXPECT_GT(std::set<uint32_t>(view.pixels.begin(), view.pixels.end()).size(), 16u);
    // The same build's software renderer draws both pictures and the
    // virtual display's 24-bit visual shows its pixels as they are, so they
    // agree exactly here; a channel may still move by a few levels where a
    // display rounds colours, a misplaced or missing control moves far more
    // (a tenth of a second of the demo input instead of silence moves the
    // meters: some 7,900 pixels, by up to 212 levels).
    std::size_t differing = 0;
    int largest = 0;
    for (std::size_t i = 0; i < view.pixels.size(); ++i)
    {
        const int difference = channelDifference(view.pixels[i], drawn.pixels[i]);
        largest = std::max(largest, difference);
        differing += difference > 8 ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u) << "largest channel difference " << largest;
}
