#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Scripting/Binding/LuaArena.h"
#include "Scripting/Binding/LuaExceptions.h"
#include "Scripting/Binding/LuaState.h"

using Diluculum::cLuaArena;

namespace {

struct sLiveBlock
{
    unsigned char* fBytes;
    std::size_t fSize;
    unsigned char fFill;
};

bool holds(const sLiveBlock& iBlock)
{
    for (std::size_t i = 0; i < iBlock.fSize; ++i)
        if (iBlock.fBytes[i] != iBlock.fFill)
            return false;
    return true;
}

} // namespace

// Random allocations, growths, shrinks and releases of every size class: no
// block overlaps another or loses its bytes, each is 16-byte aligned, and
// once everything is released the whole pool is one block again.
TEST(LuaArena, KeepsBlocksApartAndMergesThemBack)
{
    cLuaArena arena(256 * 1024);
    std::mt19937 random(7);
    std::vector<sLiveBlock> live;
    for (int step = 0; step < 20000; ++step)
    {
        const int action = static_cast<int>(random() % 4);
        if (action <= 1 || live.empty())
        {
            const std::size_t size = random() % 3 == 0 ? 1 + random() % 6000 : 1 + random() % 200;
            auto* bytes = static_cast<unsigned char*>(arena.allocate(size));
            if (bytes == nullptr)
                continue;
            ASSERT_EQ(reinterpret_cast<uintptr_t>(bytes) % 16, 0u);
            const auto fill = static_cast<unsigned char>(random());
            std::memset(bytes, fill, size);
            live.push_back({bytes, size, fill});
        }
        else
        {
            const std::size_t at = random() % live.size();
            ASSERT_TRUE(holds(live[at])) << "step " << step;
            if (action == 2)
            {
                arena.release(live[at].fBytes);
                live[at] = live.back();
                live.pop_back();
            }
            else
            {
                const std::size_t size = 1 + random() % 4000;
                auto* bytes = static_cast<unsigned char*>(arena.reallocate(live[at].fBytes, size));
                if (bytes == nullptr)
                    continue; // the old block stays as it was
                sLiveBlock moved = {bytes, std::min(size, live[at].fSize), live[at].fFill};
                ASSERT_TRUE(holds(moved)) << "step " << step;
                std::memset(bytes, moved.fFill, size);
                live[at] = {bytes, size, moved.fFill};
            }
        }
    }
    for (const sLiveBlock& block : live)
    {
        ASSERT_TRUE(holds(block));
        arena.release(block.fBytes);
    }
    EXPECT_EQ(arena.getUsedBytes(), 0u);
    EXPECT_LE(arena.getPeakBytes(), arena.getCapacity());
    void* whole = arena.allocate(arena.getCapacity() - 64);
    EXPECT_NE(whole, nullptr);
    arena.release(whole);
}

TEST(LuaArena, AnswersNullWhenFullAndCountsIt)
{
    cLuaArena arena(cLuaArena::kMinimumBytes);
    EXPECT_EQ(arena.allocate(cLuaArena::kMinimumBytes), nullptr);
    EXPECT_EQ(arena.allocate(std::size_t(1) << 40), nullptr);
    void* block = arena.allocate(1000);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(arena.reallocate(block, cLuaArena::kMinimumBytes * 2), nullptr);
    EXPECT_EQ(arena.getFailedCount(), 3u);
    // The lua_Alloc form: size 0 releases and answers null.
    EXPECT_EQ(cLuaArena::allocate(&arena, block, 1000, 0), nullptr);
    EXPECT_EQ(arena.getUsedBytes(), 0u);
}

// A state over an arena: a script that asks for more than the pool gets
// Lua's memory error and the state goes on working; a pool too small for the
// libraries fails as the state's opening error.
TEST(LuaArena, StatesOverAnArenaFailWithLuasMemoryError)
{
    auto arena = std::make_shared<cLuaArena>(1024 * 1024);
    Diluculum::LuaState state(arena, true);
    EXPECT_THROW(state.doString("big = string.rep('x', 2 * 1024 * 1024)"), Diluculum::LuaMemoryError);
    EXPECT_EQ(state.doString("return 1 + 1").at(0).asNumber(), 2.0);
    EXPECT_GT(arena->getUsedBytes(), 0u);

    auto tiny = std::make_shared<cLuaArena>(cLuaArena::kMinimumBytes);
    try
    {
        Diluculum::LuaState small(tiny, true);
        // Where the libraries fit, the pool still bounds the script.
        EXPECT_THROW(small.doString("t = {} for i = 1, 1e6 do t[i] = i end"), Diluculum::LuaMemoryError);
    }
    catch (const Diluculum::LuaError& error)
    {
        EXPECT_STREQ(error.what(), "Error opening Lua state.");
    }
}
