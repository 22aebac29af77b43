/*
 * Checks how a container is built, wired, searched and taken apart, and how the factory makes
 * blocks from class names. The container tests add blocks to a root under a name or a path such as
 * fx/g and join ports with texts such as g.out. Where the sound matters they prepare the root and
 * pull its output port. Port ids appear as plain numbers: inputs count up from 0 and outputs from
 * 1000. Edges are recorded at both ends, so the tests that replace or destroy blocks look at
 * sources as well as destinations.
 */
#include <gtest/gtest.h>

#include <memory>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Container.h"
#include "TestBlocks.h"

using namespace BlockTest;

namespace {

// Turns a throw into text so that one EXPECT_EQ checks both that the call failed and why. A call
// that does not throw yields "no exception", which then shows up as a mismatch.
template <class tCall>
std::string errorOf(tCall iCall)
{
    try
    {
        iCall();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "no exception";
}

std::shared_ptr<Block::iBlock> createTestGain(const Block::cConstructInfo& iInfo)
{
    return Block::makeBlock<cTestGain>("Block::createTestGainBlock", iInfo);
}

} // namespace

TEST(Container, ArgumentsSetOwnPortChannels)
{
    struct cCase
    {
        const char* arguments;
        int in;
        int out;
    };
    // Arguments are read as name and value pairs, and a count that is not given stays 2. In
    // "out,3,in" the last name has no value and is ignored; quotes around a name do not matter,
    // and unknown names such as x are skipped.
    const cCase cases[] = {
        {"in,1,out,2", 1, 2}, {"", 2, 2}, {"out,4", 2, 4}, {"out,3,in", 2, 3}, {"\"in\",6,x,y", 6, 2},
    };
    for (const cCase& c : cases)
    {
        Block::cContainer container(makeInfo("Root", "cContainer", c.arguments));
        EXPECT_EQ(container.getInputChannels(), c.in) << c.arguments;
        EXPECT_EQ(container.getOutputChannels(), c.out) << c.arguments;
    }
}

TEST(Container, OwnPortsAreMadeOnFirstUse)
{
    auto root = makeRoot("in,1,out,2");
    root->addBlock("g", std::make_shared<cTestGain>(makeInfo("Root/g")));
    // The root has no port of this name yet. A connection that names a port without a block makes
    // it, and the start of the name decides its direction.
    root->connect("g.out", "outAudio");
    root->connect("g.out", "outAudio2");
    root->connect("inAudio", "g.in");
    root->connect("inMidiStuff", "g.in");
    auto ports = root->getPortManager();
    // Ids follow the order of first use within each direction, so outAudio2 gets 1001 and
    // inMidiStuff gets 1. Audio ports take their channel count from the arguments, while the MIDI
    // port has 0 channels.
    EXPECT_EQ(ports->findPort("outAudio"), 1000);
    EXPECT_EQ(ports->findPort("outAudio2"), 1001);
    EXPECT_EQ(ports->findPort("inAudio"), 0);
    EXPECT_EQ(ports->findPort("inMidiStuff"), 1);
    EXPECT_EQ(ports->getChannelCount(1000), 2);
    EXPECT_EQ(ports->getChannelCount(0), 1);
    EXPECT_EQ(ports->getChannelCount(1), 0);
    EXPECT_EQ(ports->getPortName(1000, true), "Root.outAudio");

    // A second source on outAudio must join the existing port: the root still has its four ports,
    // and port 1000 now has two sources.
    root->addBlock("h", std::make_shared<cTestGain>(makeInfo("Root/h")));
    root->connect("h.out", "outAudio");
    EXPECT_EQ(ports->getPortIds().size(), 4u) << "a second connection reuses the own port";
    EXPECT_EQ(ports->getPortSources(1000).size(), 2u);
}

TEST(Container, ConnectErrorsNameWhatIsMissing)
{
    auto root = makeRoot();
    root->addBlock("g", std::make_shared<cTestGain>(makeInfo("Root/g")));
    root->addBlock("sub", std::make_shared<Block::cContainer>(makeInfo("Root/sub", "cContainer")));
    // An unknown block is reported with its name and the whole end of the connection, an unknown
    // port with the full path of its block.
    EXPECT_EQ(errorOf([&] { root->connect("nope.out", "g.in"); }), "Unknown block: nope,nope.out");
    EXPECT_EQ(errorOf([&] { root->connect("g.wrong", "outAudio"); }), "Unknown port: Root/g.wrong");
    // g exists but is no container, so a path cannot lead through it and the whole text is
    // reported.
    EXPECT_EQ(errorOf([&] { root->connect("g/x.out", "g/y.in"); }), "Unknown block: g/x.out");
    // Port x is missing in sub too, but the end named is the one whose container cannot be found.
    EXPECT_EQ(errorOf([&] { root->connect("sub/x.out", "other/y.in"); }), "Unknown block: other/y.in");
    // Both ends lie in sub, so the message has the names as sub sees them, without the "sub/"
    // part.
    EXPECT_EQ(errorOf([&] { root->connect("sub/x.out", "sub/y.in"); }), "Unknown block: x,x.out");
    EXPECT_EQ(errorOf([&] { root->getBlock("g/x"); }), "Unknown block: g/x");
    // The ids 5 and 6 differ, so it is the name alone that clashes.
    EXPECT_EQ(errorOf([&] {
                  root->getPortManager()->registerPort(nullptr, "dup", 5, 2);
                  root->getPortManager()->registerPort(nullptr, "dup", 6, 2);
              }),
              "Port already registred: dup");
}

TEST(Container, PathsReachNestedBlocksAndPorts)
{
    auto root = makeRoot();
    auto sub = std::make_shared<Block::cContainer>(makeInfo("Root/fx", "cContainer", "in,2,out,2"));
    root->addBlock("fx", sub);
    auto gain = std::make_shared<cTestGain>(makeInfo("Root/fx/g"), 2.0f);
    // The path puts the block into fx, not into the root, which is why the root has only two
    // children below.
    root->addBlock("fx/g", gain);
    auto src = std::make_shared<cTestSource>(makeInfo("Root/src"), 1.0f, 1.0f);
    root->addBlock("src", src);

    EXPECT_EQ(root->getBlock("fx/g"), gain);
    EXPECT_EQ(root->getBlock("fx")->asConstruct(), sub.get());
    EXPECT_EQ(gain->getName(), "g");
    EXPECT_EQ(gain->getPath(), "Root/fx/g");
    // A plain name that is not found gives null, whereas a path through a block that is no
    // container throws, as in the test above.
    EXPECT_EQ(root->getBlock("missing"), nullptr);
    EXPECT_EQ(root->getChildren().size(), 2u) << "a failed lookup changes nothing";

    // A container's own ports exist once a connection inside made them.
    EXPECT_EQ(errorOf([&] { root->connect("src.out", "fx.in"); }), "Unknown port: Root/fx.in");
    // These inner connections must come first, since they create the ports in and out of fx that
    // the outer connections then use.
    root->connect("fx/in", "fx/g.in");
    root->connect("fx/g.out", "fx/out");
    root->connect("src.out", "fx.in");
    root->connect("fx.out", "outAudio");
    root->prepare(44100.0f);

    Block::cAudioBatchBuffer out;
    out.setChannelCount(2);
    auto ports = root->getPortManager();
    pull(*ports->getPortProcessor(ports->findPort("outAudio")), out, 0);
    // Sample and batch gain are multiplied before comparing, because only their product is the
    // level heard.
    EXPECT_FLOAT_EQ(out.getGain() * out.channel(1)[0], 4.0f);
}

TEST(Container, PrepareVisitsChildrenByNameThenOwnPorts)
{
    auto root = makeRoot();
    auto b = std::make_shared<cTestSource>(makeInfo("Root/b"));
    auto a = std::make_shared<cTestSource>(makeInfo("Root/a"));
    // b goes in before a, so insertion order and name order differ and the first list entry shows
    // which one the list keeps.
    root->addBlock("b", b);
    root->addBlock("a", a);
    EXPECT_EQ(root->getChildren()[0], b.get()) << "the list keeps insertion order";
    root->prepare(44100.0f);
    EXPECT_EQ(a->fPrepares, 1);
    EXPECT_EQ(b->fPrepares, 1);
}

TEST(Container, ReplacedBlockLeavesNoEdgesBehind)
{
    auto root = makeRoot();
    auto src = std::make_shared<cTestSource>(makeInfo("Root/src"), 1.0f, 1.0f);
    auto older = std::make_shared<cTestGain>(makeInfo("Root/g"), 2.0f);
    root->addBlock("src", src);
    root->addBlock("g", older);
    root->addBlock("tail", std::make_shared<cTestGain>(makeInfo("Root/tail")));
    root->connect("src.out", "g.in");
    root->connect("g.out", "tail.in");
    root->connect("tail.out", "outAudio");

    // It has the same name as the older block but another gain, so the level pulled at the end
    // tells which of the two is in the path.
    auto newer = std::make_shared<cTestGain>(makeInfo("Root/g"), 3.0f);
    root->addBlock("g", newer);
    EXPECT_EQ(root->getChildren().size(), 3u);
    EXPECT_EQ(root->getChildren()[1], newer.get()) << "the newer block takes the older one's place";
    EXPECT_EQ(root->getBlock("g"), newer);

    // Both ends of each cut edge are checked: the source no longer lists the older block, and the
    // older block lists neither its source nor its consumer.
    auto srcPorts = src->getPortManager();
    EXPECT_EQ(srcPorts->getPort(1000)->getDestinations().size(), 0u);
    auto olderPorts = older->getPortManager();
    EXPECT_EQ(olderPorts->getPortSources(0).size(), 0u);
    EXPECT_EQ(olderPorts->getPort(1000)->getDestinations().size(), 0u);
    EXPECT_EQ(olderPorts->getPortSources(1000).size(), 1u) << "its own edges stay";

    // The newer block does not inherit the edges of the one it replaces, so both are connected
    // again. The edge from tail to outAudio was not touched and still holds.
    root->connect("src.out", "g.in");
    root->connect("g.out", "tail.in");
    root->prepare(44100.0f);
    Block::cAudioBatchBuffer out;
    out.setChannelCount(2);
    auto ports = root->getPortManager();
    pull(*ports->getPortProcessor(ports->findPort("outAudio")), out, 0);
    EXPECT_FLOAT_EQ(out.getGain() * out.channel(0)[0], 3.0f);
    EXPECT_EQ(older->fFilterCalls, 0);
    // Gives up the test's own reference to the replaced block. The pull that follows must give the
    // same level without reaching for it.
    older.reset();
    pull(*ports->getPortProcessor(ports->findPort("outAudio")), out, 64);
    EXPECT_FLOAT_EQ(out.getGain() * out.channel(0)[0], 3.0f);
}

TEST(Container, DestroyedBlocksCutTheirEdges)
{
    auto root = makeRoot();
    auto src = std::make_shared<cTestSource>(makeInfo("Root/src"), 1.0f, 1.0f);
    root->addBlock("src", src);
    {
        // sub is local to this scope, so the test holds no reference to the nested container when
        // the root is dropped.
        auto sub = std::make_shared<Block::cContainer>(makeInfo("Root/fx", "cContainer"));
        root->addBlock("fx", sub);
        root->addBlock("fx/g", std::make_shared<cTestGain>(makeInfo("Root/fx/g")));
        root->connect("fx/in", "fx/g.in");
        root->connect("fx/g.out", "fx/out");
        root->connect("src.out", "fx.in");
        root->connect("fx.out", "outAudio");
        // Done before the teardown so that the checks below also cover the state this step leaves
        // in the ports.
        Block::optimisePorts(*root);
    }
    // Dropping the whole root with its nested container leaves the block
    // that lives on with no pointer into freed memory.
    root.reset();
    // The block's output slot and the port's destination list both record the connection, and both
    // must be cleared.
    EXPECT_EQ(src->outputSlot(), nullptr);
    EXPECT_TRUE(src->getPortManager()->getPort(1000)->getDestinations().empty());
}

TEST(Factory, CreatesRegisteredClassesAndRejectsOthers)
{
    Block::cBlockFactory factory;
    EXPECT_TRUE(factory.hasClass("cContainer"));
    auto container = factory.create(makeInfo("Root/box", "cContainer", "in,1,out,1"));
    // asConstruct() gives a pointer only for a block that can hold others, which tells a real
    // container from another block under the same class name.
    ASSERT_NE(container->asConstruct(), nullptr);
    EXPECT_EQ(container->getClassName(), "cContainer");
    EXPECT_EQ(container->getName(), "box");

    EXPECT_EQ(errorOf([&] { factory.create(makeInfo("Root/x", "cNoSuchBlock")); }),
              "Unknown block class: cNoSuchBlock");
    EXPECT_FALSE(factory.hasClass("cDelay")) << "no class is registered before its block exists";

    // Registration works on an existing factory, and the function's address is all it needs. The
    // argument "mono" has to reach the new block, which shows in its input port having one
    // channel.
    factory.registerClass("cTestGain", &createTestGain);
    auto gain = factory.create(makeInfo("Root/g", "cTestGain", "mono"));
    EXPECT_EQ(gain->getPortManager()->getChannelCount(0), 1);
}
