#pragma once
// What the kit-piece voice tests share: an aligned 64-frame buffer as the
// engine hands them out.
#include "HXSampler/VoiceTone.h"

namespace PevrelTest {

/// One 16-byte aligned batch of a channel or lane, zeroed.
struct alignas(16) sKitBatch
{
    float fData[Block::kKPBatchFrames] = {};
};

} // namespace PevrelTest
