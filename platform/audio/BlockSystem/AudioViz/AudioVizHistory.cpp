/*
 * Keeps a ring of values in the model store, one key per slot plus a position key. init creates
 * the keys and must run before push, which moves the position one slot on and overwrites the value
 * there. The position lives in the store alone; the object holds just the key ids and the size.
 */
#include "BlockSystem/AudioViz/AudioVizHistory.h"

#include <cmath>
#include <cstdio>

#include "BlockSystem/ParamBinding.h"

namespace Block {

void cAudioVizHistory::init(const std::shared_ptr<Model::iStore>& iStore, const std::string& iName, int32_t iSize,
                            float iInitialValue, bool iWriteConf)
{
    fStore = iStore;
    fSize = iSize;
    fSlotIds.clear();
    Model::iStore& store = *fStore;
    fPositionId = findOrCreateKey(store, iName, 0.0f, true);
    fSizeMaxId = findOrCreateKey(store, iName + ".SizeMax", static_cast<float>(iSize), false);
    fSizeId = findOrCreateKey(store, iName + ".Size", static_cast<float>(iSize), false);
    // A negative size must not reach the cast, where it would turn into a huge reservation.
    fSlotIds.reserve(iSize > 0 ? static_cast<std::size_t>(iSize) : 0u);
    char suffix[16];
    for (int32_t i = 1; i <= iSize; ++i)
    {
        std::snprintf(suffix, sizeof(suffix), "_%d", static_cast<int>(i));
        fSlotIds.push_back(findOrCreateKey(store, iName + suffix, iInitialValue, false));
    }
    if (iWriteConf)
        writeConf(iName);
}

void cAudioVizHistory::writeConf(const std::string& iName)
{
    const int32_t confId = findOrCreateStringKey(*fStore, iName + "Conf", "");
    std::vector<int32_t> ids;
    ids.reserve(fSlotIds.size() + 3);
    ids.push_back(fSizeMaxId);
    ids.push_back(fSizeId);
    ids.push_back(fPositionId);
    ids.insert(ids.end(), fSlotIds.begin(), fSlotIds.end());
    std::vector<unsigned char> bytes(ids.size() * 4);
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
        // Least significant byte first, whatever the platform's byte order: id 258 becomes 2, 1,
        // 0, 0.
        const auto v = static_cast<uint32_t>(ids[i]);
        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + static_cast<std::size_t>(b)] = static_cast<unsigned char>(v >> (8 * b));
    }
    fStore->setString(confId, reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size()));
}

void cAudioVizHistory::push(float iValue)
{
    if (fSize < 1 || !fStore)
        return;
    // The position is model data any script may have written: reduce it in
    // double precision before it becomes an index.
    const double stored = std::trunc(static_cast<double>(fStore->getFloat(fPositionId)));
    // With 4 slots, a stored 3 leads to slot 0; -1 becomes 3 and leads there too; NaN or infinity
    // counts as 0 and leads to slot 1.
    double position = std::isfinite(stored) ? std::fmod(stored, static_cast<double>(fSize)) : 0.0;
    if (position < 0.0)
        position += fSize;
    const int32_t next = (static_cast<int32_t>(position) + 1) % fSize;
    // The value goes in before the position moves, so the position is not set to a slot that still
    // awaits its value.
    fStore->setFloat(fSlotIds[static_cast<std::size_t>(next)], iValue);
    fStore->setFloat(fPositionId, static_cast<float>(next));
}

} // namespace Block
