#include "Model/ModelVector.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Model;

namespace {

struct cCountChanges : iObserver
{
    int fCalls = 0;
    void objectChanged(int32_t, int32_t) override { ++fCalls; }
};

} // namespace

TEST(ModelVector, MemberSetsReadAndWriteAsLittleEndianIntegers)
{
    tStorePtr store = createStore(16);
    const int32_t set = store->create("Set_HostExposed", kTypeString);
    std::vector<int32_t> members;
    readModelIntVector(*store, set, members);
    EXPECT_TRUE(members.empty()); // "" is one byte: no whole integer

    cCountChanges changes;
    tObserverHandlePtr direct = store->createObserverHandle(&changes, true);
    store->addListener(direct, set, 0, nullptr, true);

    writeModelVector(*store, set, {5, 7, 5}, true); // union counts what it appended
    readModelIntVector(*store, set, members);
    EXPECT_EQ(members, (std::vector<int32_t>{5, 7}));
    EXPECT_EQ(store->getStringSize(set), 8);
    unsigned char bytes[8];
    store->copyString(set, bytes, 8);
    EXPECT_EQ(bytes[0], 5);
    EXPECT_EQ(bytes[4], 7);
    EXPECT_EQ(changes.fCalls, 1);

    writeModelVector(*store, set, {7}, true); // already a member: bytes unchanged
    EXPECT_EQ(changes.fCalls, 1);
    writeModelVector(*store, set, {}, false);
    EXPECT_EQ(changes.fCalls, 1);

    writeModelVector(*store, set, {7, -1}, false); // plain append keeps duplicates
    readModelIntVector(*store, set, members);
    EXPECT_EQ(members, (std::vector<int32_t>{5, 7, 7, -1}));
    EXPECT_EQ(changes.fCalls, 2);

    // A value whose length is no multiple of 4 gives its whole integers.
    const char odd[6] = {1, 0, 0, 0, 9, 9};
    store->setString(set, odd, 6);
    readModelIntVector(*store, set, members);
    EXPECT_EQ(members, (std::vector<int32_t>{1}));
    // A float object reads as an empty set.
    const int32_t f = store->create("F", kTypeFloat);
    readModelIntVector(*store, f, members);
    EXPECT_TRUE(members.empty());
}
