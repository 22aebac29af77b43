#pragma once
// Root containers handed from the editor side to the audio engine.
//
// The hand-over goes through the model string "AudioRootPtr", whose 8-byte
// entries are addresses of shared root pointers. That string is an ordinary
// model value: scripts and state loads can write anything into it. So an
// address is only ever followed when it belongs to a live cPublishedRoot of
// this process; every cPublishedRoot registers the address of its pointer for
// its whole life, and the engine asks findPublishedRoot instead of reading
// the address itself.
#include <cstdint>
#include <memory>
#include <vector>

namespace Model {
class iStore;
}

namespace Block {
class iBlock;
}

/// Bytes per entry of "AudioRootPtr".
constexpr int kPublishedRootEntryBytes = 8;

/// One live root slot: a shared root pointer at a fixed address.
class cPublishedRoot
{
public:
    explicit cPublishedRoot(std::shared_ptr<Block::iBlock> iRoot = nullptr);
    ~cPublishedRoot();
    cPublishedRoot(const cPublishedRoot&) = delete;
    cPublishedRoot& operator=(const cPublishedRoot&) = delete;

    /// The owner's view; only the owner changes the pointer.
    const std::shared_ptr<Block::iBlock>& get() const { return fRoot; }
    Block::iBlock* operator->() const { return fRoot.get(); }
    /// Replaces the root (readers in other threads see the old or the new one
    /// whole); the previous root is released after the registry's lock.
    void set(std::shared_ptr<Block::iBlock> iRoot);

    /// The address written to "AudioRootPtr": that of the shared pointer.
    uint64_t getAddress() const;
    /// Writes the address as the first entry of "AudioRootPtr" (created when
    /// missing); further entries stay.
    void publish(Model::iStore& ioStore) const;

private:
    std::shared_ptr<Block::iBlock> fRoot;
};

/// The root in the live slot at that address; false (oRoot untouched) when
/// no live slot has that address.
bool findPublishedRoot(uint64_t iAddress, std::shared_ptr<Block::iBlock>& oRoot);

/// The entries of "AudioRootPtr" (whole 8-byte entries only; a trailing
/// partial entry is ignored).
void readPublishedRootAddresses(Model::iStore& ioStore, int32_t iId, std::vector<uint64_t>& oAddresses);
/// Writes the entries, 8 bytes each, in the machine's byte order.
void writePublishedRootAddresses(Model::iStore& ioStore, int32_t iId, const std::vector<uint64_t>& iAddresses);
