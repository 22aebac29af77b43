// The GUI owner: the window it builds at init, the proxies it hands out and
// which of them closes the window, a failing "closeApp" at the owner's end,
// and an instance booting a fixture product with the owner registered.
#include "GUI/GGUI.h"
#include "GUI/GUIResourceCreators.h"
#include "Instance/Broadcast.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "../Instance/InstanceFixture.h"
#include "GUIWindowFixture.h"

namespace GUIWindowTest {
namespace {

class OwnerFixture : public WindowFixture
{
protected:
    // init builds the window, so a test writes its GUIBoot.lua before calling this.
    cGGUI& makeOwner()
    {
        fOwner = std::make_unique<cGGUI>();
        fOwner->init(fModel, fFirst, fSecond, nullptr, nullptr);
        return *fOwner;
    }
    void TearDown() override
    {
        // Members are destroyed only after TearDown, so without this reset the owner would still
        // be alive while the base fixture takes its things down.
        fOwner.reset();
        WindowFixture::TearDown();
    }
    std::unique_ptr<cGGUI> fOwner;
};

TEST_F(OwnerFixture, BeforeInitTheOwnerHasNothingToShow)
{
    cGGUI owner;
    EXPECT_EQ(owner.flush(), 0);
    EXPECT_NO_THROW(owner.idle());
    EXPECT_EQ(owner.openWindow(nullptr, nullptr, nullptr), nullptr);
}

TEST_F(OwnerFixture, OnlyTheNewestProxyClosesTheWindow)
{
    writeApp("GUIBoot.lua", "closed = 0\nfunction closeWindow() closed = closed + 1 end\n");
    cGGUI& owner = makeOwner();
    // openWindow returns a plain pointer that the caller owns. Destroying the proxy is what closes
    // the window.
    std::unique_ptr<PlugWrap::iGUI> older(owner.openWindow(nullptr, nullptr, nullptr));
    ASSERT_NE(older, nullptr);
    EXPECT_FLOAT_EQ(number("GuiWindowIsOpen"), 1.0f);
    std::unique_ptr<PlugWrap::iGUI> newer(owner.openWindow(nullptr, nullptr, nullptr));
    EXPECT_EQ(owner.getCurrentProxy(), newer.get());

    // By now newer is the current proxy, so the end of older must neither clear the open flag nor
    // run closeWindow.
    older.reset();
    EXPECT_FLOAT_EQ(number("GuiWindowIsOpen"), 1.0f);
    EXPECT_EQ(owner.getCurrentProxy(), newer.get());
    newer.reset();
    EXPECT_FLOAT_EQ(number("GuiWindowIsOpen"), 0.0f);
    EXPECT_EQ(owner.getCurrentProxy(), nullptr);
    // Two proxies were opened and destroyed, yet the script's closeWindow ran once.
    EXPECT_EQ(owner.getWindow()->getScriptConnection()->doString("return closed", "").at(0).asNumber(), 1.0);
}

TEST_F(OwnerFixture, AProxyForwardsToTheWindow)
{
    writeApp("GUIBoot.lua", "");
    cGGUI& owner = makeOwner();
    std::unique_ptr<PlugWrap::iGUI> proxy(owner.openWindow(nullptr, nullptr, nullptr));
    proxy->textEditorChanged(u"typed", false);
    EXPECT_EQ(text("TextEditorText"), "typed");
    proxy->setSize(20, 10);
    // With retina off the back buffer is as wide as the 20 passed to setSize.
    owner.getWindow()->setRetina(false, false);
    EXPECT_EQ(owner.getWindow()->getBackBufferWidth(), 20);
}

TEST_F(OwnerFixture, AProxyOutlivingItsOwnerKeepsTheWindowUntilItGoes)
{
    // closeApp leaves its mark in the model because the window, and the script with it, is gone
    // when the test looks.
    fModel->setFloat(fModel->create("AppClosed", Model::kTypeFloat), 0);
    writeApp("GUIBoot.lua", "function closeApp() cpp:set('AppClosed', 1) end");
    makeOwner();
    std::unique_ptr<PlugWrap::iGUI> proxy(fOwner->openWindow(nullptr, nullptr, nullptr));
    fOwner.reset();
    EXPECT_FLOAT_EQ(number("AppClosed"), 0.0f);
    // The owner is gone, but the proxy still holds the window, so this call has something to
    // reach.
    proxy->mouseMove(1, 1);
    proxy.reset();
    EXPECT_FLOAT_EQ(number("AppClosed"), 1.0f);
}

TEST_F(OwnerFixture, AFailingCloseAppIsContainedAtTheOwnersEnd)
{
    writeApp("GUIBoot.lua", "function closeApp() error('cannot close') end");
    makeOwner();
    // The script error comes up while the window is being destroyed. An exception leaving a
    // destructor would end the process, so it has to turn into a presenter text.
    EXPECT_NO_THROW(fOwner.reset());
    ASSERT_EQ(fPresenter->fTexts.size(), 1u);
    EXPECT_NE(fPresenter->fTexts[0].find("cLuaGGUIWindow ~cLuaGGUIWindow() caught exception: "), std::string::npos);
    EXPECT_NE(fPresenter->fTexts[0].find("cannot close"), std::string::npos);
}

TEST(ScriptedGUIInstall, RegistersTheOwnerAndBroadcastsThroughTheRuntimeFolder)
{
    PevrelTest::TempDir runtime;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    const std::string keep = saved != nullptr ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    // A transport is opened only while an instance exists. With this listener already there,
    // installing the GUI opens the socket at once.
    cPevrelBroadcastCallback listener;
    installScriptedGUI();
    // The temporary owner lives until the end of this statement, long enough for the cast.
    EXPECT_NE(dynamic_cast<cGGUI*>(createGGUI().get()), nullptr);
    const std::string socket = runtime.file("pevrel-broadcast/" + std::to_string(::getpid()) + ".sock");
    EXPECT_TRUE(std::filesystem::exists(socket));
    broadcastMessage("to everyone");
    std::string text;
    // Waits five seconds at most, 500 rounds of 10 ms. The successful pop both fills text and ends
    // the loop.
    for (int i = 0; i < 500 && !popBroadcastText(text); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(text, "to everyone");
    // The transport and the owner factory are process-wide and would otherwise carry over into
    // later tests.
    setBroadcastTransport(nullptr);
    setGuiOwnerFactory(nullptr);
    if (saved != nullptr)
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

class InstanceWithGui : public InstanceTest::InstanceFixture
{
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        installGUIResourceCreators();
        // The factory must be set before boot(), since the instance takes its GUI owner from it.
        setGuiOwnerFactory([] { return std::make_unique<cGGUI>(); });
    }
};

TEST_F(InstanceWithGui, AnInstanceBootsTheProductHeadlessAndItsGuiBootRuns)
{
    // The script creates the object itself, so a boot script that did not run leaves no 1 to read.
    writeApp("GUIBoot.lua", "cpp:create('GuiBootRan', 0)\ncpp:set('GuiBootRan', 1)\n");
    cPevrelInstance& instance = boot();
    auto* owner = dynamic_cast<cGGUI*>(instance.getGuiOwner());
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(owner->getWindow(), nullptr);
    EXPECT_TRUE(owner->getWindow()->hasBooted());
    EXPECT_FLOAT_EQ(number("GuiBootRan"), 1.0f);
    EXPECT_NE(owner->getWindow()->getNextAudioRoot(), nullptr);
    EXPECT_EQ(owner->getWindow()->getInstance(), &instance);
    EXPECT_TRUE(fPresenter->fTexts.empty());
}

} // namespace
} // namespace GUIWindowTest
