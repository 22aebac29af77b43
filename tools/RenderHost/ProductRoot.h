#pragma once
// The throw-away folder tree a render boots the product in: a temporary
// PEVREL_ROOT whose installed-data folder holds the product folder (linked,
// never copied) under the plug-in's manufacturer and name, so the framework
// finds it as domain "app" and writes its log and caches only inside the
// tree. The plug-in's console (standard output) is captured into a file of
// the tree while the tool runs; the tool's own output goes to a copy of the
// original standard output.
//
// Threads: the tool's main thread; the capture covers every thread.
#include "RenderHost/InterruptCleanup.h"
#include "TakFiles/Descriptor.h"

#include <cstdio>
#include <string>

namespace RenderHost {

/// The files that mark a product folder.
constexpr const char* kAudioBootFile = "AudioBoot.lua";
constexpr const char* kParamTableFile = "Params.csv";

class cProductRoot
{
public:
    /// Makes the tree for product folder iProduct (which must exist and hold
    /// AudioBoot.lua or Params.csv) of iManufacturer's plug-in iName, and
    /// points PEVREL_ROOT at it. Throws xRenderError "product folder \"P\"
    /// does not exist", "... is a file; ...", "... holds AudioBoot.lua as a
    /// FIFO, not a regular file: the plug-in refuses to read it" (the same
    /// for Params.csv, and for a device or a socket), "... holds neither
    /// AudioBoot.lua nor Params.csv, so it is no product; ..." or "cannot
    /// make a temporary folder in \"T\" (TMPDIR): <reason>". Warns "product
    /// folder \"P\" holds no AudioBoot.lua: the plug-in boots it without its
    /// audio script".
    cProductRoot(const std::string& iProduct, const std::string& iManufacturer, const std::string& iName);
    /// Removes the tree (the link, not the product), unless kept, and
    /// restores PEVREL_ROOT.
    ~cProductRoot();
    cProductRoot(const cProductRoot&) = delete;
    cProductRoot& operator=(const cProductRoot&) = delete;

    const std::string& path() const { return fRoot; }
    /// Leaves the tree (log, captured console) in place for a look after,
    /// also when the tool is interrupted.
    void keep()
    {
        fKeep = true;
        fCleanup.release();
    }

private:
    std::string fRoot;
    std::string fPreviousRoot;
    bool fHadRoot = false;
    bool fKeep = false;
    /// The tree goes on an interrupt too, unless kept.
    cRemovedOnInterrupt fCleanup;
};

class cConsoleCapture
{
public:
    /// From now on standard output goes to iFile; with iEcho the captured
    /// lines are copied to stderr when read.
    explicit cConsoleCapture(const std::string& iFile, bool iEcho);
    /// Restores standard output.
    ~cConsoleCapture();
    cConsoleCapture(const cConsoleCapture&) = delete;
    cConsoleCapture& operator=(const cConsoleCapture&) = delete;

    /// The tool's own standard output.
    std::FILE* out() const { return fOut; }
    /// Everything captured so far.
    std::string text() const;
    /// Copies what was captured since the last call to stderr (with iEcho).
    void echo();

private:
    std::string fFile;
    /// The original standard output.
    TakFiles::Descriptor fSaved;
    std::FILE* fOut = nullptr;
    bool fEcho = false;
    std::size_t fEchoed = 0;
};

} // namespace RenderHost
