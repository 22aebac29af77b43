// pevrel_zvac_encode: writes a ZVAC file (and optionally its ".pre" prefix)
// from a WAV file with the test encoder. For making fixtures by hand; never
// shipped.
//
//   pevrel_zvac_encode <in.wav> <out.zvac> [--form 1|2] [--table-after]
//                      [--kinds A,B] [--bound <error>] [--pre <bytes>]
#include "ZVACTestCodec.h"

#include "TakAudioFiles/TakAudioFiles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Turns a WAV file into an encoded file in one pass through main: the options fill one
// sZVACEncodeOptions, the whole input is read into memory and split into left and right float
// channels, and encodeZVAC gets both with the options. The bytes it returns go out through
// writeFile. Exit status 2 means a refused command line, 1 an input that is refused or throws or a
// failed write, and 0 success.
int usage()
{
    std::fprintf(stderr, "usage: pevrel_zvac_encode <in.wav> <out.zvac> [--form 1|2] [--table-after] "
                         "[--kinds A,B] [--bound <error>] [--pre <bytes>]\n");
    return 2;
}

bool writeFile(const std::string& iPath, const std::string& iBytes)
{
    std::ofstream out(iPath, std::ios::binary);
    out.write(iBytes.data(), std::streamsize(iBytes.size()));
    // A failed open leaves the stream in a failed state in which the write does nothing, so this
    // one test covers both steps.
    return bool(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    PevrelTest::sZVACEncodeOptions options;
    for (int i = 3; i < argc; ++i)
    {
        const std::string option = argv[i];
        // An option that needs a value but stands last matches no branch and ends in usage(), so
        // argv[++i] stays below argc.
        const bool hasValue = i + 1 < argc;
        if (option == "--table-after")
            options.fTableFirst = false;
        else if (option == "--form" && hasValue)
            options.fForm = std::atoi(argv[++i]);
        else if (option == "--bound" && hasValue)
            options.fErrorBound = std::strtof(argv[++i], nullptr);
        else if (option == "--pre" && hasValue)
            options.fPrefixBytes = std::atoi(argv[++i]);
        else if (option == "--kinds" && hasValue)
        {
            int a = 0, b = 0;
            // Both numbers must convert and lie in 0 to 9: "3,4" adds the pair (3, 4), while "3"
            // converts only one and is refused. Repeated --kinds options append their pairs in the
            // order given.
            if (std::sscanf(argv[++i], "%d,%d", &a, &b) != 2 || a < 0 || a > 9 || b < 0 || b > 9)
                return usage();
            options.fKinds.emplace_back(a, b);
        }
        else
            return usage();
    }
    // Tested after the loop because atoi gives 0 for text that is no number, which is refused here
    // too.
    if (options.fForm != 1 && options.fForm != 2)
        return usage();

    std::ifstream in(argv[1], std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives an empty vector here, not an error.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try
    {
        TakAudioFiles::MemoryByteReader source(bytes.data(), bytes.size());
        TakAudioFiles::WAVReader reader(source);
        const int32_t channels = int32_t(reader.getNumChannels());
        const int32_t frames = int32_t(reader.getNumFrames());
        if (channels < 1 || channels > 2)
        {
            std::fprintf(stderr, "only mono and stereo files\n");
            return 1;
        }
        std::vector<float> interleaved(size_t(frames) * size_t(channels));
        reader.readFloatFrames(0, frames, interleaved.data());
        std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
        for (int32_t f = 0; f < frames; ++f)
        {
            left[size_t(f)] = interleaved[size_t(f * channels)];
            // In stereo, frame 3 takes samples 6 and 7; in mono, channels - 1 is 0, so right
            // repeats left.
            right[size_t(f)] = interleaved[size_t(f * channels + channels - 1)];
        }
        options.fChannels = channels;
        options.fSampleRate = float(reader.getSampleRate());
        const PevrelTest::sZVACEncoded encoded = PevrelTest::encodeZVAC(left, right, options);
        const std::string out = argv[2];
        if (!writeFile(out, encoded.fZvac))
            return 1;
        if (!encoded.fPre.empty())
        {
            // "out.zvac" gives "out.pre". For a name without a dot rfind returns npos, and substr
            // then keeps the whole name.
            const std::string base = out.substr(0, out.rfind('.'));
            if (!writeFile(base + ".pre", encoded.fPre))
                return 1;
        }
        std::printf("%d frames, %zu blocks, %zu bytes, largest error %g\n", frames, encoded.fBlockKinds.size(),
                    encoded.fZvac.size(), double(encoded.fMaxError));
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
