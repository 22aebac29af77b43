#pragma once
// The seven entry points a host's plug-in loader calls in the AAX library,
// as this project's own stand-in: plain extern "C" functions with our own
// fixed result codes and records (no vendor SDK exists here). They describe
// the plug-in (identity, the three channel configurations, the wrapper's own
// "Master Bypass"), hand out a factory that makes processors through
// createPluginFilter as the AAX client does, and answer whether the library
// may unload from the count of live processors.
//
// Threads: the host's loader thread (usually its message thread); every
// entry point catches everything and answers a result code.
#include <cstdint>

/// Result codes of the entry points.
enum eAcfResult : int32_t
{
    kAcfOk = 0,
    /// A yes/no question answered no (ACFCanUnloadNow with live processors).
    kAcfNo = 1,
    kAcfInvalidArgument = -1,
    kAcfNoSuchComponent = -2,
    kAcfNotStarted = -3,
    kAcfFailed = -4
};

/// Version of this entry-point set, answered by ACFGetSDKVersion.
constexpr uint64_t kAcfInterfaceVersion = 0x0001000000000000ull;

/// The plug-in as the loader registers it.
struct sAcfPluginDescription
{
    const char* fName;
    const char* fManufacturer;
    const char* fVersion;
    /// Input and output channels, in the order offered: 2->2, 1->2, 1->1.
    int32_t fConfigurationCount;
    const int32_t (*fConfigurations)[2];
    /// The wrapper's own bypass parameter.
    const char* fBypassParameterName;
};

/// What ACFGetClassFactory hands out.
struct sAcfClassFactory
{
    /// A new processor (juce::AudioProcessor*) made as the AAX client makes
    /// it; null on failure.
    void* (*fCreate)();
    /// Deletes one made by fCreate.
    void (*fDestroy)(void* iProcessor);
};

extern "C" {
/// Once before anything else; iHost is opaque and may be null.
int32_t ACFStartup(void* iHost);
/// Last; refused (kAcfNo) while processors are alive.
int32_t ACFShutdown(void* iHost);
/// Writes the plug-in's description.
int32_t ACFRegisterPlugin(void* iHost, const sAcfPluginDescription** oDescription);
/// The plug-in has one component, index 0, with the same description.
int32_t ACFRegisterComponent(void* iHost, uint32_t iIndex, const sAcfPluginDescription** oDescription);
/// The processor factory (any class id: there is one class).
int32_t ACFGetClassFactory(void* iHost, const void* iClassId, const void* iInterfaceId,
                           const sAcfClassFactory** oFactory);
/// kAcfOk when no processor of this library is alive, else kAcfNo.
int32_t ACFCanUnloadNow(void* iHost);
int32_t ACFGetSDKVersion(uint64_t* oVersion);
}
