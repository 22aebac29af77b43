#pragma once
// Finds every file of a resource domain, in its folders and inside the packs
// it holds, and reports each to the callers' actions. A domain is walked once
// into a sorted result that one process-wide cache keeps; later scans of the
// domain only dispatch from it until a forced scan or clearScanCache.
#include "Resources/Catalog/ResourceCatalog.h"

#include <memory>
#include <string>

class iIOResourceInstance;

class iScanForResourcesAction
{
public:
    virtual ~iScanForResourcesAction() = default;
    /// iFolder: "" at the top of the domain, else the folder names each
    /// followed by "/" (a pack counts as a folder named by its file name).
    /// iName: the file's name; "" for a sub-catalog. Both UTF-8.
    virtual void OnResourceFound(const std::string& iFolder, const std::string& iName,
                                 const cResourceEntryRef& iEntry) = 0;
};

class iScanForResources
{
public:
    virtual ~iScanForResources() = default;
    /// Adds one filter per extension of the ";"-separated list (without the
    /// dots, matched ignoring the case of A to Z); an empty item, an empty
    /// list or null match every entry. The action is not owned and must
    /// outlive the scans.
    virtual void addAction(iScanForResourcesAction& iAction, const char* iExtensions) = 0;
    /// Builds or reuses the domain's result and calls the actions on this
    /// thread, filter by filter, each over the result in key order. Folders
    /// named ".svn" and "IGNORE" (and "installData" with iSkipInstallData)
    /// are skipped unopened with everything inside; catalogs ten levels down
    /// are not walked. A walk lists at most TakFiles::kMostProductEntries files and
    /// folders, however far the domain's links lead, counted as they are
    /// listed, and lists nothing more once they are spent: the domain's own
    /// folders (and links into them) first, or else nothing, traced as
    /// "Refusing domain D: more than 100000 files and folders to scan"; then
    /// each link that leaves them, in key order, whole or not at all
    /// ("Refusing link F: more than 100000 files and folders to scan", F its
    /// folder). A link to a folder that holds the domain's folder ("/",
    /// "..") is refused unlisted: "Refusing link F: it leads to a folder
    /// that holds the domain's folder". The first five refused links are
    /// named; the rest are counted by reason ("Refusing N more links: more
    /// than 100000 files and folders to scan", "Refusing N more links that
    /// lead to a folder that holds the domain's folder"). Packs are read
    /// within 250,000 catalogs and entries, and a pack past them is refused
    /// whole ("Refusing pack P: more than 250000 catalogs and entries to
    /// scan"), giving what it read back to the packs after it, up to twice
    /// that read in all: then no pack is opened any more. The first five
    /// refused packs are named, the rest counted ("Refusing N more packs:
    /// ..."). With verbose tracing, a walk ends with "Listed N files and
    /// folders".
    virtual void scan(iIOResourceInstance& iResources, const char* iDomain, bool iSkipInstallData, bool iForceRescan,
                      bool iDoNotCache) = 0;
};

std::shared_ptr<iScanForResources> createScanForResources();

/// Forgets every cached result; the next scan of each domain walks it again.
void clearScanCache();

/// The root catalog of a domain: its folder, or the pack file it names.
/// Empty when nothing exists there; xKWException "Could not open catalog
/// (<domain>)" when something does but does not open.
std::shared_ptr<iKWResourceCatalog> openResourceCatalog(iIOResourceInstance& iResources, const char* iDomain);
