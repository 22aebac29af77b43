#pragma once
// The input records of a block with a number of inputs known only from its
// arguments. abcBlock's destructor visits every registered slot once more
// after the derived block's members are gone, so the records must outlive
// it: blocks take this table as a base listed before abcBlock (bases are
// destroyed after the classes derived from them, in reverse order).
#include <cstddef>
#include <vector>

#include "BlockSystem/BlockInterfaces.h"

namespace Block {

class cInputSlotTable
{
protected:
    /// Sizes the table once, before any slot is registered: the port manager
    /// keeps the slot addresses.
    void makeInputSlots(std::size_t iCount)
    {
        fInputRecords.resize(iCount);
        fInputSlots.resize(iCount);
        for (std::size_t i = 0; i < iCount; ++i)
            fInputSlots[i] = &fInputRecords[i];
    }

    std::vector<cPortConnection> fInputRecords;
    std::vector<cPortConnection*> fInputSlots;
};

} // namespace Block
