#pragma once
// A ring of float objects in the model through which the audio side hands
// values to the editor's scripts without a lock or a message. Beside the
// slots H + "_1" .. H + "_N" the model holds the position H (index of the slot
// written last), H + ".AudioToGui", H + ".SizeMax", H + ".Size" and, when
// asked for, the id table H + "Conf" (little-endian 32-bit ids of ".SizeMax",
// ".Size", H, then the slots 1 .. N) from which a reader finds every object.
// The layout is shared with the scripts: names and order stay as they are.
//
// Threads: init runs on the thread that builds the owner (it creates keys and
// allocates); push runs on the audio thread and only reads and writes three
// floats of the store (no allocation, no lock). The slot is written before the
// position, the only ordering a reader can rely on.
// Ownership: a plain member of its owner; it shares the store. The model
// objects outlive it, so an owner made again under the same name joins them
// with their values.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Model/Store.h"

namespace Block {

class cAudioVizHistory
{
public:
    cAudioVizHistory() = default;
    ~cAudioVizHistory() = default;
    cAudioVizHistory(const cAudioVizHistory&) = delete;
    cAudioVizHistory& operator=(const cAudioVizHistory&) = delete;

    /// Builds or joins the ring named iName with iSize slots: missing objects
    /// are created (slots with iInitialValue), existing ones keep their
    /// values. With iWriteConf the id table is (re)written. A size below 1
    /// makes a ring without slots that push leaves alone. Throws what the
    /// store throws when it is full.
    void init(const std::shared_ptr<Model::iStore>& iStore, const std::string& iName, int32_t iSize,
              float iInitialValue, bool iWriteConf);
    /// Writes the slot after the position, then moves the position there. A
    /// position that another party set outside 0 .. N-1 is brought in by its
    /// non-negative remainder (a non-finite one counts as 0). Audio thread.
    void push(float iValue);
    /// Writes iName + "Conf": the N + 3 ids as raw little-endian bytes.
    void writeConf(const std::string& iName);

    /// The slot count given to init; -1 before.
    int32_t getSize() const { return fSize; }
    int32_t getPositionId() const { return fPositionId; }
    int32_t getSizeId() const { return fSizeId; }
    int32_t getSizeMaxId() const { return fSizeMaxId; }
    const std::vector<int32_t>& getSlotIds() const { return fSlotIds; }

private:
    int32_t fSize = -1;
    int32_t fSizeMaxId = -1;
    int32_t fSizeId = -1;
    int32_t fPositionId = -1;
    std::vector<int32_t> fSlotIds;
    std::shared_ptr<Model::iStore> fStore;
};

} // namespace Block
