#pragma once
// What the parameter table and the model dump need of the resource service:
// four operations of the framework globals, behind an interface so that the
// table can be built and tested without a globals object and its scans.
#include <string>

class iParamResources
{
public:
    virtual ~iParamResources() = default;

    virtual bool resourceExists(const std::string& iDomain, const std::string& iPath, bool iFlat) = 0;
    /// Replaces oText with the resource's bytes; throws when it is missing.
    virtual std::string& getTextResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                         std::string& oText) = 0;
    virtual void removeResource(const std::string& iDomain, const std::string& iPath, bool iFlat) = 0;
    virtual void saveTextResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                  const std::string& iText, bool iAppend) = 0;
};

/// Where the table and the dump live.
inline constexpr const char* kParamTableDomain = "app";
inline constexpr const char* kParamTableName = "Params.csv";
inline constexpr const char* kModelDumpDomain = "user";
inline constexpr const char* kModelDumpName = "Settings/model_debug.txt";
