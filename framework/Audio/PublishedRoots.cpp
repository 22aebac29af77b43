/*
 * Keeps a process-wide map from the address of a slot's shared pointer to its live cPublishedRoot,
 * so a number read from the store is looked up instead of dereferenced. Construction, destruction,
 * set and findPublishedRoot meet at one mutex, while the owner's get reads without it. publish
 * puts the slot's address into the store through the read and write helpers, which convert between
 * raw string bytes and 64-bit entries.
 */
#include "Audio/PublishedRoots.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "BlockSystem/BlockInterfaces.h"
#include "Model/Store.h"

namespace {

struct sRegistry
{
    std::mutex fLock;
    std::unordered_map<uint64_t, const cPublishedRoot*> fSlots;
};

sRegistry& registry()
{
    // Built on first use, so a slot with static storage can register during start-up. Because the
    // slot's constructor calls this, the registry is complete before the slot is and is destroyed
    // after it.
    static sRegistry instance;
    return instance;
}

uint64_t addressOf(const std::shared_ptr<Block::iBlock>* iPointer)
{
    return static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(iPointer));
}

} // namespace

cPublishedRoot::cPublishedRoot(std::shared_ptr<Block::iBlock> iRoot) : fRoot(std::move(iRoot))
{
    sRegistry& reg = registry();
    std::lock_guard<std::mutex> hold(reg.fLock);
    reg.fSlots[addressOf(&fRoot)] = this;
}

cPublishedRoot::~cPublishedRoot()
{
    sRegistry& reg = registry();
    // Declared outside the locked scope so that the root is released after the unlock: a block
    // whose destructor destroys another cPublishedRoot would otherwise lock the same non-recursive
    // mutex twice.
    std::shared_ptr<Block::iBlock> last;
    {
        std::lock_guard<std::mutex> hold(reg.fLock);
        reg.fSlots.erase(addressOf(&fRoot));
        last.swap(fRoot);
    }
}

void cPublishedRoot::set(std::shared_ptr<Block::iBlock> iRoot)
{
    sRegistry& reg = registry();
    {
        std::lock_guard<std::mutex> hold(reg.fLock);
        fRoot.swap(iRoot);
    }
    // iRoot now holds the previous root; it may be the last reference.
}

uint64_t cPublishedRoot::getAddress() const
{
    return addressOf(&fRoot);
}

void cPublishedRoot::publish(Model::iStore& ioStore) const
{
    int32_t id = ioStore.nameToId("AudioRootPtr");
    if (id < 0)
        id = ioStore.create("AudioRootPtr", Model::kTypeString);
    std::vector<uint64_t> addresses;
    readPublishedRootAddresses(ioStore, id, addresses);
    // Stored entries A, B become own address, B; a string shorter than one entry reads as empty
    // and gets a single entry.
    if (addresses.empty())
        addresses.push_back(getAddress());
    else
        addresses[0] = getAddress();
    writePublishedRootAddresses(ioStore, id, addresses);
}

bool findPublishedRoot(uint64_t iAddress, std::shared_ptr<Block::iBlock>& oRoot)
{
    sRegistry& reg = registry();
    std::lock_guard<std::mutex> hold(reg.fLock);
    auto found = reg.fSlots.find(iAddress);
    if (found == reg.fSlots.end())
        return false;
    // The copy is made under the lock, so the slot can't be destroyed or changed before the
    // reference is counted. A live slot holding a null root still returns true.
    oRoot = found->second->get();
    return true;
}

void readPublishedRootAddresses(Model::iStore& ioStore, int32_t iId, std::vector<uint64_t>& oAddresses)
{
    oAddresses.clear();
    const int32_t size = ioStore.getStringSize(iId);
    if (size < kPublishedRootEntryBytes)
        return;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    const int32_t copied = ioStore.copyString(iId, bytes.data(), size);
    // 20 copied bytes give two entries; the last 4 are dropped.
    const int32_t count = copied / kPublishedRootEntryBytes;
    oAddresses.resize(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        std::memcpy(&oAddresses[static_cast<std::size_t>(i)], bytes.data() + i * kPublishedRootEntryBytes,
                    kPublishedRootEntryBytes);
}

void writePublishedRootAddresses(Model::iStore& ioStore, int32_t iId, const std::vector<uint64_t>& iAddresses)
{
    std::vector<char> bytes(iAddresses.size() * kPublishedRootEntryBytes);
    for (std::size_t i = 0; i < iAddresses.size(); ++i)
        std::memcpy(bytes.data() + i * kPublishedRootEntryBytes, &iAddresses[i], kPublishedRootEntryBytes);
    // data() of an empty vector may be null, so an empty list takes its own path.
    if (bytes.empty())
    {
        ioStore.setString(iId, "", -1);
        return;
    }
    ioStore.setString(iId, bytes.data(), static_cast<int32_t>(bytes.size()));
}
