#pragma once
// Decoded resources shared through the resource cache: the base of every
// decoded object, the shared cache entry, and a scope holder for drawing code.
#include <memory>
#include <string>

/// Base of decoded objects (bitmaps, image fonts, sample data). Holders cast
/// to the concrete type they asked for.
class iUserResourceBase
{
public:
    virtual ~iUserResourceBase() = default;
};

/// One entry of the resource cache, shared by every instance of the process.
class iSharedUserResource
{
public:
    /// The decoded object, decoded now when it is not loaded (or always, with
    /// iForceReload). The object stays valid for its holder even when the
    /// entry is unloaded later.
    virtual std::shared_ptr<iUserResourceBase> get(bool iForceReload) = 0;
    /// Drops the entry's object; holders keep theirs.
    virtual void unload() = 0;
    virtual const std::string& key() const = 0;
    virtual ~iSharedUserResource() = default;
};

/// Holds a cache entry and its decoded object of type T for a scope. The
/// object is null when the entry decoded to something other than T.
template <typename T>
class cUseCachedResourceInScope
{
public:
    cUseCachedResourceInScope(std::shared_ptr<iSharedUserResource> iEntry, bool iForceReload)
        : fEntry(std::move(iEntry))
    {
        if (fEntry)
            fObject = std::dynamic_pointer_cast<T>(fEntry->get(iForceReload));
    }
    cUseCachedResourceInScope(const cUseCachedResourceInScope&) = delete;
    cUseCachedResourceInScope& operator=(const cUseCachedResourceInScope&) = delete;

    T* get() const { return fObject.get(); }
    T* operator->() const { return fObject.get(); }
    T& operator*() const { return *fObject; }
    explicit operator bool() const { return fObject != nullptr; }
    const std::shared_ptr<T>& shared() const { return fObject; }

private:
    std::shared_ptr<iSharedUserResource> fEntry;
    std::shared_ptr<T> fObject;
};
