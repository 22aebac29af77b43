#pragma once
// One small effect of a plug chain (a gain, a filter, a delay, ...), and the
// factory that makes plugs by name.
//
// Threads: a plug is built and given its first parameters on the thread that
// builds its chain, then used only by the audio thread: Prepare, Reset and
// SetParam land between two Process calls, never during one. The chain owns
// its plugs through shared pointers.
//
// The audio path (Process, SetParam, Reset, GetMeter) never allocates, locks
// or throws; SetParam takes any finite value (a table may widen a range) and
// ignores a non-finite one, and no finite value makes a coefficient non-finite
// or a recursion unstable.
#include <cstdint>
#include <memory>
#include <string>

class iAEPlug
{
public:
    /// True when one instance runs both channels of a stereo chain; false
    /// when the chain makes a second instance for the right channel.
    virtual bool IsStereo() = 0;
    /// Parameter indices run 0 .. count - 1.
    virtual int GetNumParams() = 0;
    /// Meter outputs readable with GetMeter.
    virtual int GetNumMeters() = 0;
    /// Index of the parameter of exactly this (case-sensitive) name, -1 if none.
    virtual int GetParamIndex(const char* iName) = 0;
    /// The parameter's natural range; an index without one leaves both untouched.
    virtual void GetParamRange(int iIndex, float& oMin, float& oMax) = 0;
    /// Display text of a value; false when the plug has none for the index.
    virtual bool GetParamText(int iIndex, float iValue, std::string& oText) = 0;
    /// False in every plug.
    virtual bool DefaultFalse() = 0;
    /// Keeps the context and derives rate-dependent values; the chain passes
    /// 64 frames. Called before the first Process and on every prepare.
    virtual void Prepare(float iSampleRate, int iBlockSize, bool iStereo) = 0;
    /// Clears audio state (lines, filter memories, smoothers), not parameters.
    virtual void Reset() {}
    /// 0 in every plug.
    virtual int64_t DefaultZero() = 0;
    /// Sets a parameter; other indices and non-finite values are ignored.
    virtual void SetParam(int iIndex, float iValue) = 0;
    /// The current value of a meter output.
    virtual float GetMeter(int iIndex) = 0;
    /// Processes iCount frames in place (16-byte aligned, a multiple of 4).
    /// ioLeft == ioRight is a mono call. ioSilent true on entry: every input
    /// sample is 0; a plug leaves it true only while its output is silent
    /// too, and sets it true only after writing zeros. iBypass: the audio
    /// passes unchanged, smoothers and meters may move on.
    virtual void Process(int iCount, bool iBypass, bool& ioSilent, float* ioLeft, float* ioRight) = 0;
    /// Does nothing in every plug.
    virtual void DefaultNoOp() = 0;
    /// Whether the plug's memories go on hearing the input while it is
    /// bypassed (a delay line written on), so that switched on it plays
    /// them at once: false in every plug but the delay.
    virtual bool HearsInputWhileBypassed() { return false; }
    virtual ~iAEPlug() = default;
};

/// The bodies most plugs share; a plug overrides what differs.
class abcAEPlug : public iAEPlug
{
public:
    bool IsStereo() override { return true; }
    int GetNumMeters() override { return 0; }
    void GetParamRange(int, float&, float&) override {}
    bool GetParamText(int, float, std::string&) override { return false; }
    bool DefaultFalse() override { return false; }
    int64_t DefaultZero() override { return 0; }
    float GetMeter(int) override { return 0.0f; }
    void DefaultNoOp() override {}
};

using tPlugPtr = std::shared_ptr<iAEPlug>;

/// Number of names the factory knows (built or not).
constexpr int kPlugNameCount = 22;
/// The factory's names, by index.
extern const char* const kPlugNames[kPlugNameCount];

/// A new, independent plug of that exact name; empty for a name outside the
/// table.
/// Safe to call from several threads: the name map is filled once.
tPlugPtr CreatePlugByName(const std::string& iName);
