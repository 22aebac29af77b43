// throw, eval, INCLUDE/require, resource wrappers, owner procedures, switches.
#include "PreludeFixture.h"

namespace PevrelTest {
namespace {

TEST_F(PreludeTest, ThrowAppendsTheCallStackOnlyInDebugBuilds)
{
    // The fixture starts as a release build: the caller gets the bare message and the stack goes
    // to the trace log.
    EXPECT_EQ(fails("local function inner() throw('broken') end inner()"), "broken");
    EXPECT_EQ(run("return #fake.traces"), "1");
    EXPECT_EQ(run("return fake.traces[1]:sub(1, 16)"), "stack traceback:");
    EXPECT_EQ(run("return fake.traces[1]:find('inner') ~= nil"), "true");

    run("fake.objects.RELEASE_BUILD.value = 0");
    const std::string message = fails("local function inner() throw('broken') end inner()");
    // rfind with position 0 is a test for the start of the text; the stack lines after it are free
    // to vary.
    EXPECT_EQ(message.rfind("broken\n\nstack traceback:", 0), 0u) << message;
    EXPECT_NE(message.find("inner"), std::string::npos);
    // The stack is compared with the newest trace, since the earlier throws in this test have left
    // entries of their own.
    EXPECT_EQ(run("local ok, message = pcall(throw, 'x') "
                  "return message == 'x\\n\\n' .. fake.traces[#fake.traces]"),
              "true")
        << "the same stack text goes to the trace log";

    // A model without the switch behaves like a release build.
    run("fake.objects.RELEASE_BUILD = nil");
    EXPECT_EQ(fails("throw('plain')"), "plain");
    // A number is accepted as the message and arrives as text.
    EXPECT_EQ(fails("throw(42)"), "42");
}

TEST_F(PreludeTest, EvalRunsTextAndNamesItInErrors)
{
    EXPECT_EQ(run("return eval('return 1 + 2, 5')"), "3");
    // A text without a return gives nil, and x is set as a global, so the expression goes on to
    // yield 4.
    EXPECT_EQ(run("return eval('x = 4') == nil and x"), "4");
    // The message is a line break, the name, a space and Lua's own error. The name also serves as
    // chunk name, which is why it appears twice.
    EXPECT_EQ(fails("eval('return +', 'Named.lua')"),
              "\nNamed.lua [string \"Named.lua\"]:1: unexpected symbol near '+'");
    EXPECT_EQ(fails("eval('return +')"),
              "\nreturn + [string \"return +\"]:1: unexpected symbol near '+'");
    // Level 0 keeps Lua from adding a position, so just the given name and the bare message
    // remain.
    EXPECT_EQ(fails("eval('error(\"bad\", 0)', 'Run.lua')"), "\nRun.lua bad");
    EXPECT_EQ(fails("eval('error(\"bad\", 0)')"), "\nerror(\"bad\", 0) bad");
    EXPECT_EQ(fails("eval({})").rfind("\neval str NOT A STRING buttable ", 0), 0u);
    EXPECT_EQ(fails("eval(nil)").rfind("\neval str NOT A STRING butnil ", 0), 0u);

    // A long text is shown by its first 500 characters only.
    const std::string longMessage = fails("eval(string.rep(' ', 600) .. '+')");
    // Of 600 spaces and a plus sign the first 500 spaces are shown, so the plus sign is already
    // cut off here.
    EXPECT_EQ(longMessage.find("\n" + std::string(500, ' ') + " [string"), 0u);

    // Precompiled chunks are refused before the interpreter sees them.
    EXPECT_EQ(fails("eval(string.dump(function() return 1 end), 'Dumped')"),
              "\nDumped refusing to load a precompiled chunk");
    // Byte 27, the escape character, opens every precompiled Lua chunk. The start of the text is
    // enough for the refusal, even though this is no complete chunk.
    EXPECT_EQ(fails("eval('\\27Lua')"), "\n\x1bLua refusing to load a precompiled chunk");
}

TEST_F(PreludeTest, IncludeRunsAnAppFileOnce)
{
    run("fake.files['Helpers.lua'] = 'helperRuns = (helperRuns or 0) + 1 return { answer = 42 }' "
        "fake.files['Quiet.lua'] = 'quietRuns = (quietRuns or 0) + 1'");
    EXPECT_EQ(run("return INCLUDE('Helpers.lua')"), "{answer=42}");
    // Both calls must return the very same table, since Lua compares tables by identity, and the
    // counter shows that the file did not run again.
    EXPECT_EQ(run("return INCLUDE('Helpers.lua', true) == INCLUDE('Helpers.lua') and helperRuns"), "1");
    // The result is kept in a global named after the file with _inited added, and that global
    // decides whether the file runs.
    EXPECT_EQ(run("return show(_G['Helpers.lua_inited'])"), "{answer=42}");
    EXPECT_EQ(run("return INCLUDE('Quiet.lua')"), "nil") << "what the file returned";
    // Quiet.lua returns nothing, and nil could not mark it as done. So true is stored instead: the
    // first call gives nil, later ones give true.
    EXPECT_EQ(run("return tostring(INCLUDE('Quiet.lua')) .. quietRuns"), "true1");
    EXPECT_EQ(run("return table.concat(fake.log, ';')"),
              "getTextResource(app,Helpers.lua,true,true);getFullPath(app,Helpers.lua,true);"
              "getTextResource(app,Quiet.lua,true,true);getFullPath(app,Quiet.lua,true)")
        << "always domain app, always flat";

    run("fake.files['Broken.lua'] = 'local x = 1\\nerror(\"oops\")'");
    // The full path is the chunk name, so the error points to the file, here to its second line.
    EXPECT_EQ(fails("INCLUDE('Broken.lua')"), "\n/res/app/Broken.lua [string \"/res/app/Broken.lua\"]:2: oops");
    // The mark may be set only after a run without error; set earlier, a broken file would count
    // as loaded.
    EXPECT_EQ(run("return _G['Broken.lua_inited']"), "nil") << "a failed file is tried again next time";
    EXPECT_EQ(fails("INCLUDE('Missing.lua')"), "getTextResource() no such resource: app Missing.lua");

    run("fake.files['Binary.lua'] = string.dump(function() return 1 end)");
    EXPECT_EQ(fails("INCLUDE('Binary.lua')"), "\n/res/app/Binary.lua refusing to load a precompiled chunk");
}

TEST_F(PreludeTest, RequireLoadsModulesByTheirLastNamePart)
{
    run("fake.files['Strings.lua'] = 'loads = (loads or 0) + 1 return { trim = true }'");
    // The parts before the last dot are dropped, so this reads Strings.lua. Modules named
    // a.Strings and b.Strings would share that one file.
    EXPECT_EQ(run("return require('lib.util.Strings')"), "{trim=true}");
    EXPECT_EQ(run("return require('lib.util.Strings') == package.loaded['lib.util.Strings'] and loads"), "1");
    EXPECT_EQ(run("return fake.reads"), "1") << "the cached module is returned without reading";
    // Strings is a new key for package.loaded, but it leads to the same Strings.lua, whose earlier
    // result is returned.
    EXPECT_EQ(run("return require('Strings') == require('lib.util.Strings')"), "true")
        << "the same file under another module name is not run again";
    // Standard libraries are already in package.loaded, so no string.lua is looked for.
    EXPECT_EQ(run("return require('string') == string"), "true");
    EXPECT_EQ(fails("require('pkg.Absent')"), "getTextResource() no such resource: app Absent.lua");
}

struct WrapperCase
{
    const char* name;
    // The full text is given for each function because the wording is not uniform and cannot be
    // built from the name.
    const char* message;
};

TEST_F(PreludeTest, ResourceWrappersRefuseAnEmptyDomain)
{
    const WrapperCase cases[] = {
        {"getRawResource", "getRawResource() no domain!"},
        {"getTextResource", "getTextResource() no domain!"},
        {"saveTextResource", "saveTextResource() no domain!"},
        {"saveTableResource", "saveTableResource() no domain!"},
        {"removeResource", "removeResource() no domain!"},
        {"resourceExists", "resourceExists() no domain!"},
        {"isResourceLocked", "isResourceLocked() no domain!"},
        {"getResourceSize", "getResourceSize() no domain!"},
        {"getResourceModifiedTime", "getResourceModifiedTime() domain!"},
        {"getResourceHash", "getResourceHash() no domain!"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(fails(std::string(c.name) + "('', 'x', true)"), c.message) << c.name;
        // getTextResource is skipped here because the fake serves it from fake.files and raises an
        // error for a file it does not have.
        if (std::string(c.name) != "getTextResource")
        {
            EXPECT_EQ(run(std::string("return ") + c.name + "('user', 'x', false, 'data')"),
                      std::string(c.name) + "_result");
        }
    }
    // The first log entry is already the accepted call, so the refused one before it did not reach
    // cpp.
    EXPECT_EQ(run("return fake.log[1] .. ';' .. fake.log[#fake.log]"),
              "getRawResource(user,x,false,data);getResourceHash(user,x,false,data)");
}

TEST_F(PreludeTest, TablesAndFileListsGoThroughTheirHelpers)
{
    // serialize is looked up at each save: a.txt is saved before it exists, b.txt after. It is
    // applied to tables only, so the text for c.txt passes as it is.
    run("saveTableResource('user', 'a.txt', true, { 1 }) "
        "serialize = function(t) return '{ ' .. #t .. ' }' end "
        "saveTableResource('user', 'b.txt', true, { 1, 2 }) "
        "saveTableResource('user', 'c.txt', true, 'text')");
    EXPECT_EQ(run("return fake.log[2] .. ';' .. fake.log[3]"),
              "saveTableResource(user,b.txt,true,{ 2 });saveTableResource(user,c.txt,true,text)");
    EXPECT_EQ(run("return fake.log[1]:find('table: ', 1, true) ~= nil"), "true")
        << "without serialize the table is passed on unchanged";

    EXPECT_EQ(run("return getFlatFileList('app', 'lua')"), "{1=one.lua,2=two.lua}");
    // The global that carries the list back has to be cleared again, or an old list could be taken
    // for a new one.
    EXPECT_EQ(run("return _getFlatFileListReturn"), "nil");
    EXPECT_EQ(run("return scanDomain('app', true)"), "nil") << "results dropped";
    EXPECT_EQ(run("return fake.log[5]"), "scanDomain(app,true)");
}

TEST_F(PreludeTest, OwnerProceduresAndSwitches)
{
    // Any field of cppProc becomes a call of proc with the field name put first. table.concat
    // makes both return values visible.
    EXPECT_EQ(run("return table.concat({ cppProc.setTempo(120, 'x') }, ',')"), "ret_setTempo,2");
    // The function is made on access and not stored in cppProc.
    EXPECT_EQ(run("return rawget(cppProc, 'setTempo')"), "nil");
    EXPECT_EQ(run("return proc('reboot')"), "ret_reboot");
    EXPECT_EQ(run("return getWrapperType()"), "ret_getWrapperType");
    // The three lua switches share luaDebugHookEnable and differ in the number passed first, 1 to
    // 3; traceEnable has a method of its own.
    run("traceEnable(true) luaTraceEnable(true) luaCallstackEnable(false) luaProfileEnable(true)");
    run("breakpoint('here', 1)");
    EXPECT_EQ(run("return table.concat(fake.log, ';')"),
              "proc(setTempo,120,x);proc(reboot);proc(getWrapperType);traceEnable(true);"
              "luaDebugHookEnable(1,true);luaDebugHookEnable(2,false);luaDebugHookEnable(3,true);"
              "debug(here,1)");
    EXPECT_EQ(fails("textEditDialog('t', 'title', print)"), "textEditDialog() not available");
}

TEST_F(PreludeTest, AlertAndTraceJoinTheirArguments)
{
    // Arguments are joined up to the first nil, so 'ignored' is lost. A nil in first place is
    // still shown, as the text nil.
    run("alert('a', 1, true) alert('b', nil, 'ignored') alert(nil) alert({}, 'x')");
    EXPECT_EQ(run("return fake.alerts[1] .. '|' .. fake.alerts[2] .. '|' .. fake.alerts[3]"),
              "a: 1: true|b|nil");
    // A table is shown by its address, which differs from run to run, so a pattern is matched.
    EXPECT_EQ(run("return fake.alerts[4]:match('^table: .*: x$') ~= nil"), "true");
    run("trace('t', 2)");
    EXPECT_EQ(run("return fake.traces[1]"), "t: 2");
}

} // namespace
} // namespace PevrelTest
