#include "Model/ModelVector.h"

#include <algorithm>

namespace Model {

void readModelIntVector(iStore& ioStore, int32_t iId, std::vector<int32_t>& oValues)
{
    // Another thread may change the value between the size and the copy: ask
    // again until two answers agree, then copy no more than the room we have.
    int32_t size = ioStore.getStringSize(iId);
    for (;;)
    {
        oValues.resize(static_cast<size_t>(size / 4));
        const int32_t again = ioStore.getStringSize(iId);
        if (again == size)
            break;
        size = again;
    }
    if (oValues.empty())
        return;
    const int32_t room = static_cast<int32_t>(oValues.size() * sizeof(int32_t));
    const int32_t copied = ioStore.copyString(iId, oValues.data(), room);
    // A value that shrank in between leaves fewer whole integers.
    oValues.resize(static_cast<size_t>(copied / 4));
}

void writeModelVector(iStore& ioStore, int32_t iId, const std::vector<int32_t>& iAdd, bool iUnion)
{
    if (iAdd.empty())
        return;
    std::vector<int32_t> values;
    readModelIntVector(ioStore, iId, values);
    values.reserve(values.size() + iAdd.size());
    for (const int32_t value : iAdd)
        if (!iUnion || std::find(values.begin(), values.end(), value) == values.end())
            values.push_back(value);
    ioStore.setString(iId, reinterpret_cast<const char*>(values.data()),
                     static_cast<int32_t>(values.size() * sizeof(int32_t)));
}

} // namespace Model
