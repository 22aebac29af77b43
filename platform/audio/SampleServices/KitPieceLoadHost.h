#pragma once
// What the kit-piece load (SampleStacks/KitPieceScan.h) needs of the resource
// service: the domain scans, run by the service with the load's own scan
// actions, the text of the pitch-correction files, and the once-only
// publication of what it made. The framework globals implement it, so the
// sample layer hands its actions over and never drives the resource scanner
// itself.
//
// Threads: the load calls these on its own thread (an editor script); the
// scans and the load run under the service's flat-name lock.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SampleServices/SampleServices.h"

class iScanForResourcesAction;

/// One action of a scan and the extensions it takes ("stackv3"; several
/// separated by ";"; null for every file).
struct sScanAction
{
    iScanForResourcesAction* fAction = nullptr;
    const char* fExtensions = nullptr;
};

class iKitPieceLoadHost
{
public:
    virtual ~iKitPieceLoadHost() = default;

    virtual bool resourceExists(const std::string& iDomain, const std::string& iPath, bool iFlat) = 0;
    /// Replaces oText with the resource's bytes; throws when it is missing.
    virtual std::string& getTextResource(const std::string& iDomain, const std::string& iPath, bool iFlat,
                                         std::string& oText) = 0;
    /// Registers every file of the domain as a flat name, and every file whose
    /// extension is in iExtensions also goes to iAction. Never rescans a
    /// cached domain.
    virtual void scanDomainWith(const std::string& iDomain, iScanForResourcesAction& iAction,
                                const char* iExtensions) = 0;
    /// One scan of the domain that registers nothing: each action in turn, in
    /// the order given, sees every file whose extension it takes.
    virtual void scanDomainFiles(const std::string& iDomain, const std::vector<sScanAction>& iActions) = 0;
    /// Runs iLoad under the flat-name lock, only on the first call per service
    /// (later calls return false at once, also after a load that threw), and
    /// publishes the set it returns. Exceptions of iLoad pass.
    virtual bool runKitPieceLoad(const std::function<std::shared_ptr<const sKitPieceStackSet>()>& iLoad) = 0;
};
