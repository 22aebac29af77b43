#pragma once
// What a WAV or AIFF file's header declares, read by the tool itself so that
// it can say what is wrong with a file in its own words. The platform's
// readers name a kind of fault ("invalid block align", "End of file error",
// "missing data chunk") and hold the sample rate as a 32-bit integer, so a
// WAV rate of 2^31 reaches the tool as a negative number and an AIFF rate
// that is not a number, infinite, below 1 Hz or beyond 2^32 as -1, 0 or a
// failure. This walk goes over the chunks as the readers do and keeps each
// value as the file declares it; it names the faults a user can act on and
// leaves all others to the reader's message.
//
// Threads: the tool's main thread.
#include <string>

namespace RenderHost {

class cInputFile;

struct sDeclaredFormat
{
    /// An AIFF ("FORM") file, else a WAV ("RIFF").
    bool fAiff = false;
    /// The format chunk ("fmt " or "COMM") was read.
    bool fFound = false;
    int fChannels = 0;
    /// As declared: a WAV's unsigned 32-bit integer, an AIFF's 80-bit float
    /// exactly (fractions, infinities and not-a-number kept).
    long double fSampleRate = 0.0L;
    /// An AIFF's bits per sample, and whether its compression type says
    /// float ("fl32").
    int fAiffBits = 0;
    bool fAiffFloat = false;
    /// An AIFF-C compression type none of the readers takes; empty otherwise.
    std::string fUnknownCompression;
    /// A fault of the file's layout, as the tool says it ("it ends after 10
    /// bytes, inside its RIFF header", "its \"LIST\" chunk has the odd size
    /// 3 but no pad byte after it, ..."); empty when the walk met none.
    std::string fLayoutFault;
};

/// The header of iFile as declared, for a file that starts like a WAV
/// ("RIFF") or an AIFF ("FORM"); nothing found for any other. Never throws
/// for what the file holds.
sDeclaredFormat readDeclaredFormat(const cInputFile& iFile);

/// What is wrong with a file the reader refused, in the tool's words, from
/// what it declares ("its header declares 0 channels", "its header declares
/// a sample rate of 1.60694e+60 Hz"); iReaderMessage when the declaration
/// names nothing.
std::string refusalReason(const sDeclaredFormat& iDeclared, const std::string& iReaderMessage);

/// A sample rate as messages name it: "a sample rate of 48000 Hz", "... of
/// 0.5 Hz", "... of 1.60694e+60 Hz", "a sample rate that is not a number",
/// "an infinite sample rate".
std::string describeRate(long double iRate);

} // namespace RenderHost
