#pragma once
// A test-side writer of sample pointer rows: owns float channels, registers
// each as a live sample buffer and writes their begin/end pairs into a model
// string the way the editor's wave-data swap does. Header-only; users link
// pevrel_samplers and the model.
#include <cstdint>
#include <string>
#include <vector>

#include "Model/Store.h"
#include "Samplers/LiveSampleBuffers.h"

namespace PevrelTest {

class cSampleRowWriter
{
public:
    cSampleRowWriter() = default;
    explicit cSampleRowWriter(std::vector<std::vector<float>> iChannels) { setChannels(std::move(iChannels)); }

    /// Replaces the channels (the old ones leave the registry and go).
    void setChannels(std::vector<std::vector<float>> iChannels)
    {
        fLive.clear();
        fChannels = std::move(iChannels);
        for (const std::vector<float>& channel : fChannels)
            fLive.emplace_back(channel.data(), static_cast<int64_t>(channel.size()));
    }
    const std::vector<float>& channel(int iChannel) const { return fChannels[static_cast<std::size_t>(iChannel)]; }

    /// The row's words: begin and end of each channel.
    std::vector<uint64_t> words() const
    {
        std::vector<uint64_t> row;
        for (const std::vector<float>& channel : fChannels)
        {
            row.push_back(address(channel.data()));
            row.push_back(address(channel.data() + channel.size()));
        }
        return row;
    }
    static uint64_t address(const float* iPointer)
    {
        return static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(iPointer));
    }

    /// Writes any words as the row's bytes (forged rows included).
    static void writeWords(Model::iStore& ioStore, int32_t iId, const std::vector<uint64_t>& iWords)
    {
        ioStore.setString(iId, reinterpret_cast<const char*>(iWords.data()),
                          static_cast<int32_t>(iWords.size() * sizeof(uint64_t)));
    }
    void write(Model::iStore& ioStore, int32_t iId) const { writeWords(ioStore, iId, words()); }
    /// Writes the row into the named string, created when missing.
    void write(Model::iStore& ioStore, const std::string& iName) const
    {
        int32_t id = ioStore.nameToId(iName.c_str());
        if (id == -1)
            id = ioStore.create(iName.c_str(), Model::kTypeString);
        write(ioStore, id);
    }

private:
    std::vector<std::vector<float>> fChannels;
    std::vector<Block::cLiveSampleBuffer> fLive;
};

} // namespace PevrelTest
