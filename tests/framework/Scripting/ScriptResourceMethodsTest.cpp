// The resource methods of `cpp` over the real framework globals in a
// temporary tree: reading, saving, describing, listing, scanning, removing,
// the refused addresses and every error text.
#include "../Resources/Globals/GlobalsFixture.h"
#include "ScriptingTestSupport.h"

#include "Resources/Domains/IOResourceInstance.h"
#include "Scripting/LuaWithModel/LuaWithModelMethods.h"

#include <algorithm>
#include <cctype>
#include <vector>

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

namespace {

// Puts a small app and user tree on disk, then runs scripts against the real globals over it.
// Tests choose between runAll, where the number of results matters, run for the first result, and
// scriptError for the message of a failing body.
class ScriptResourceMethods : public GlobalsTest::cGlobalsTree
{
protected:
    void SetUp() override
    {
        // Written before the globals exist, so that their first scans register
        // the flat names.
        writeApp("Scripts/abc.txt", "abc");
        // The expected counts further down rest on these files: lib.lua and top.lua are the two
        // Lua files, abc.txt is the third when text files are listed too, and nul.bin must appear
        // in neither list. A file added here changes those numbers.
        writeApp("Scripts/lib.lua", "return 1");
        writeApp("top.lua", "return 2");
        // The length is given so that the zero byte in the middle and the b after it reach the
        // file.
        writeApp("Data/nul.bin", std::string("a\0b", 3));
        writeUser("Settings/prefs.txt", "p");

        fStore = Model::createStore(100);
        // The globals are fetched here, after the files are written. No listener is passed, as
        // these tests call no owner procedure.
        fLua = createLuaWithModel(fStore, getPevrelGlobals(), nullptr, nullptr, true);
    }
    // The trace switch is not part of the fixture, so a test that turned it on must not leave it
    // on for the next one.
    void TearDown() override
    {
        fLua.reset();
        setTraceEnabled(false);
    }

    // Keeps the whole result list, so a test can tell a method that returns nothing from one that
    // returns nil.
    LuaValueList runAll(const std::string& iText) { return fLua->doString(iText, "test"); }
    // A script without results and one that returns nil both give nil here.
    LuaValue run(const std::string& iText)
    {
        LuaValueList results = runAll(iText);
        return results.empty() ? LuaValue() : results[0];
    }
    /// The error text of the body run in a protected call; empty when it
    /// succeeded.
    std::string scriptError(const std::string& iBody)
    {
        // A body that succeeds gives an empty text, which matches none of the expected messages,
        // so a missing error shows as a failed comparison. tostring makes sure that asString gets
        // a string even if the error value is something else.
        return run("local ok, message = pcall(function() " + iBody + " end)\n"
                   "if ok then return '' end\nreturn tostring(message)")
            .asString();
    }
    /// A Lua string literal of the text.
    static std::string quoted(const std::string& iText)
    {
        std::string out = "'";
        for (char c : iText)
        {
            // The backslash has to be escaped as well as the quote. Otherwise Lua would resolve an
            // escape in the text, such as \0, while reading the literal, and the method would get
            // the byte instead of the two characters.
            if (c == '\\' || c == '\'')
                out += '\\';
            out += c;
        }
        return out + "'";
    }

    ScriptingTest::cTraceCapture fTrace;
    Model::tStorePtr fStore;
    std::shared_ptr<iLuaWithModel> fLua;
};

} // namespace

TEST_F(ScriptResourceMethods, TheClassCarriesTheResourceMethods)
{
    for (const char* name : {"clearCache", "getFlatFileList", "getFullPath", "getRawResource", "getTextResource",
                             "getResourceHash", "getResourceModifiedTime", "getResourceSize", "isResourceLocked",
                             "resourceExists", "removeResource", "saveTextResource", "saveTableResource",
                             "scanDomain"})
    {
        EXPECT_TRUE(getLuaWithModelClass().hasMethod(name)) << name;
        EXPECT_EQ(LuaValue("function"), run(std::string("return type(cpp.") + name + ")")) << name;
    }
    // With the model, connection, relation-spec and debug-hook methods: 38.
    EXPECT_EQ(38u, getLuaWithModelClass().getMethodCount());
}

TEST_F(ScriptResourceMethods, ReadingReturnsTheBytesOrTheText)
{
    // The raw read keeps the NUL the service appends; the text does not.
    EXPECT_EQ(LuaValue(std::string("abc\0", 4)), run("return cpp:getRawResource('app', 'Scripts/abc.txt', false)"));
    // The third argument says how the name is meant: false for a path inside the domain, true for
    // a flat file name without its folder.
    EXPECT_EQ(LuaValue("abc"), run("return cpp:getTextResource('app', 'Scripts/abc.txt', false)"));
    // The fourth argument may be left out; given as false or true, it leaves the text the same
    // here.
    EXPECT_EQ(LuaValue("abc"), run("return cpp:getTextResource('app', 'Scripts/abc.txt', false, false)"));
    EXPECT_EQ(LuaValue("abc"), run("return cpp:getTextResource('app', 'abc.txt', true, true)"));
    // Three bytes in the file plus the appended zero make four.
    EXPECT_EQ(LuaValue(std::string("a\0b\0", 4)), run("return cpp:getRawResource('app', 'nul.bin', true)"));
    // Just the appended zero is dropped. The zero byte inside the file belongs to the text and
    // stays, which leaves three bytes.
    EXPECT_EQ(LuaValue(std::string("a\0b", 3)), run("return cpp:getTextResource('app', 'Data/nul.bin', false)"));
    EXPECT_EQ(LuaValue("p"), run("return getTextResource('user', 'prefs.txt', true)"));
    // INCLUDE runs the file and passes on what it returns, so the answer is the number 2 from
    // "return 2" and not the text.
    EXPECT_EQ(LuaValue(2.0), run("return INCLUDE('top.lua')"));
}

TEST_F(ScriptResourceMethods, EveryFailureHasItsText)
{
    struct sCase
    {
        const char* fCall;
        const char* fError;
    };
    // Arguments are checked before the address, and the address before the resource is looked up.
    // An explicit nil counts as an argument, so a fourth nil is refused where leaving it out is
    // fine. saveTableResource wants source text and refuses a Lua table. A parent-folder step is
    // refused for flat names too, and a path such as a/../../b.txt is caught although it starts
    // inside the domain.
    const sCase cases[] = {
        {"cpp:getRawResource('app')", "getRawResource: getRawResource() Bad parameters!"},
        {"cpp:getRawResource('app', 'x', 1)", "getRawResource: getRawResource() Bad parameters!"},
        {"cpp:getRawResource('app', 'x', true, true, true)", "getRawResource: getRawResource() Bad parameters!"},
        {"cpp:getRawResource('app', 'missing.txt', false)",
         "getRawResource: getRawResource() no such resource: app missing.txt"},
        {"cpp:getTextResource('app', 'x', true, 1)", "getTextResource: getTextResource() Bad parameters!"},
        {"cpp:getTextResource('app', 'x', true, nil)", "getTextResource: getTextResource() Bad parameters!"},
        {"cpp:getTextResource(1, 'x', true)", "getTextResource: getTextResource() Bad parameters!"},
        {"cpp:getTextResource('user', 'Settings/none.txt', false)",
         "getTextResource: getTextResource() no such resource: user Settings/none.txt"},
        {"cpp:getFullPath('app', 'x')", "getFullPath: getFullPath() Bad parameters!"},
        {"cpp:getFullPath('app', 'x', true, 'y')", "getFullPath: getFullPath() Bad parameters!"},
        {"cpp:getResourceHash('app', 'x')", "getResourceHash: getResourceHash() Bad parameters!"},
        {"cpp:getResourceHash('app', 'x', true, true)", "getResourceHash: getResourceHash() Bad parameters!"},
        {"cpp:getResourceModifiedTime(1, 'x', true)",
         "getResourceModifiedTime: getResourceModifiedTime() Bad parameters!"},
        {"cpp:getResourceSize('app', 2, true)", "getResourceSize: getResourceSize() Bad parameters!"},
        {"cpp:isResourceLocked('app', 'x')", "isResourceLocked: isResourceLocked() Bad parameters!"},
        {"cpp:resourceExists('app', 'x', 1)", "resourceExists: resourceExists() Bad parameters!"},
        {"cpp:removeResource('app', 'x')", "removeResource: removeResource() Bad parameters!"},
        {"cpp:removeResource('app', 'x', true, true)", "removeResource: removeResource() Bad parameters!"},
        {"cpp:saveTextResource('app', 'x', true, true)", "saveTextResource: Bad parameters!"},
        {"cpp:saveTextResource('app', 'x', true)", "saveTextResource: Bad parameters!"},
        {"cpp:saveTableResource('app', 'x', true, {})", "saveTableResource: Bad parameters!"},
        {"cpp:saveTableResource('app', 'x', 0, '{}')", "saveTableResource: Bad parameters!"},
        {"cpp:getFlatFileList('app')", "getFlatFileList: getFlatFileList() Bad parameters!"},
        {"cpp:getFlatFileList('app', 'lua', 1)", "getFlatFileList: getFlatFileList() Bad parameters!"},
        {"cpp:getFlatFileList('app', 'lua', true, true, true, true)",
         "getFlatFileList: getFlatFileList() Bad parameters!"},
        {"cpp:scanDomain()", "scanDomain: scanDomain() Bad parameters!"},
        {"cpp:scanDomain(1)", "scanDomain: scanDomain() Bad parameters!"},
        {"cpp:scanDomain('app', 'yes')", "scanDomain: scanDomain() Bad parameters!"},
        {"cpp:scanDomain('app', true, true, true)", "scanDomain: scanDomain() Bad parameters!"},
        // Addresses outside the resource folders never reach the service.
        {"cpp:getTextResource('raw', '/etc/hostname', false)",
         "getTextResource: Invalid resource name (raw domain): raw:/etc/hostname"},
        {"cpp:getRawResource('app', '../Secret.txt', false)",
         "getRawResource: Invalid resource name (parent folder): app:../Secret.txt"},
        {"cpp:getRawResource('user', 'a/../../b.txt', true)",
         "getRawResource: Invalid resource name (parent folder): user:a/../../b.txt"},
        {"cpp:getTextResource('user', '/etc/hostname', false)",
         "getTextResource: Invalid resource name (absolute name): user:/etc/hostname"},
        {"cpp:getFullPath('raw', '/tmp', false)", "getFullPath: Invalid resource name (raw domain): raw:/tmp"},
        {"cpp:getTextResource('', 'etc/hostname', false)",
         "getTextResource: Invalid resource name (no domain): :etc/hostname"},
        {"cpp:scanDomain('')", "scanDomain: Invalid resource name (no domain): :"},
        {"cpp:resourceExists('raw', '/etc/hostname', false)",
         "resourceExists: Invalid resource name (raw domain): raw:/etc/hostname"},
        {"cpp:isResourceLocked('app', '..', false)",
         "isResourceLocked: Invalid resource name (parent folder): app:.."},
        {"cpp:getResourceSize('raw', '/etc/hostname', false)",
         "getResourceSize: Invalid resource name (raw domain): raw:/etc/hostname"},
        {"cpp:getResourceHash('app', '/x', false)", "getResourceHash: Invalid resource name (absolute name): app:/x"},
        {"cpp:getResourceModifiedTime('app', 'x/../../y', false)",
         "getResourceModifiedTime: Invalid resource name (parent folder): app:x/../../y"},
        {"cpp:scanDomain('raw')", "scanDomain: Invalid resource name (raw domain): raw:"},
        {"cpp:getFlatFileList('raw', '')", "getFlatFileList: Invalid resource name (raw domain): raw:"},
        {"cpp:getFlatFileList('../app', '')", "getFlatFileList: Invalid resource name (sub-folder): ../app:"},
    };
    fTrace.clear();
    for (const sCase& item : cases)
    {
        // "method: message" stands for the script error of that method.
        const std::string error = item.fError;
        // The first separator is the one after the method name; messages such as "(raw domain):
        // raw:" contain another, which must stay in the text.
        const size_t colon = error.find(": ");
        // For "getFullPath: getFullPath() Bad parameters!" this builds "Error found when calling
        // 'getFullPath': getFullPath() Bad parameters!". The second part starts at the colon, so
        // the separator is carried over.
        EXPECT_EQ("Error found when calling '" + error.substr(0, colon) + "'" + error.substr(colon),
                  scriptError(item.fCall))
            << item.fCall;
    }

    // Each failure wrote the script call stack and followed the throw
    // convention.
    size_t dumps = 0;
    size_t throws = 0;
    for (const std::string& line : fTrace.lines())
    {
        // Both phrases are counted separately, because a failure has to produce each of them
        // exactly once.
        dumps += line.find("Lua Callstack") != std::string::npos ? 1 : 0;
        throws += line.find(" thrown at ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(std::size(cases), dumps);
    EXPECT_EQ(std::size(cases), throws);
    // The failures are raised from inside C++ methods, so this makes sure that none left a value
    // on the Lua stack.
    EXPECT_EQ(0, lua_gettop(fLua->getLuaState()->getState()));
}

TEST_F(ScriptResourceMethods, RefusedAddressesOfSavingAndRemovingComeBackAsText)
{
    // The file lies directly in the temporary root, outside the app and user folders, so every
    // attempt below aims at something real that could be changed or removed.
    const std::string outside = fRoot + "outside.txt";
    fDir.write("outside.txt", "keep");
    // The rows hold strings, not character pointers, because they are put together at run time
    // from the temporary path and have to own their text.
    struct sCase
    {
        std::string fCall;
        std::string fText;
    };
    // For the empty domain the leading slash is cut off. What remains is a relative name, and the
    // refusal is about the missing domain alone.
    const sCase cases[] = {
        {"cpp:removeResource('raw', " + quoted(outside) + ", false)",
         "Invalid resource name (raw domain): raw:" + outside},
        {"cpp:removeResource('', " + quoted(outside.substr(1)) + ", false)",
         "Invalid resource name (no domain): :" + outside.substr(1)},
        {"cpp:removeResource('user', '../../outside.txt', false)",
         "Invalid resource name (parent folder): user:../../outside.txt"},
        {"cpp:saveTextResource('raw', " + quoted(outside) + ", false, 'x')",
         "Invalid resource name (raw domain): raw:" + outside},
        {"cpp:saveTextResource('user', " + quoted(outside) + ", false, 'x')",
         "Invalid resource name (absolute name): user:" + outside},
        {"cpp:saveTableResource('raw', " + quoted(outside) + ", false, '{}')",
         "Invalid resource name (raw domain): raw:" + outside},
        {"cpp:saveTableResource('user', '../x/../../outside.txt', false, '{}')",
         "Invalid resource name (parent folder): user:../x/../../outside.txt"},
    };
    for (const sCase& item : cases)
    {
        // These methods return the refusal as their single result and raise nothing, unlike the
        // reading methods, whose refusals are script errors. The call therefore needs no
        // protection, but it does need the return.
        const LuaValueList results = runAll("return " + item.fCall);
        ASSERT_EQ(1u, results.size()) << item.fCall;
        EXPECT_EQ(LuaValue(item.fText), results[0]) << item.fCall;
    }
    // The texts alone would not prove that nothing happened, so the file must still hold its first
    // contents.
    EXPECT_EQ("keep", PevrelTest::readFileBytes(outside));
}

TEST_F(ScriptResourceMethods, DescribingAnsweredForPresentAndMissingResources)
{
    // The whole list is compared, so success must give exactly one value and no message after it.
    // The size is that of the file, 3, without the zero that raw reading appends.
    EXPECT_EQ((LuaValueList{LuaValue(3)}), runAll("return cpp:getResourceSize('app', 'Scripts/abc.txt', false)"));
    // MD5 of "abc".
    EXPECT_EQ((LuaValueList{LuaValue("900150983cd24fb0d6963f7d28e17f72")}),
              runAll("return cpp:getResourceHash('app', 'Scripts/abc.txt', false)"));
    // The real time depends on when the test runs, so only its form is checked, and the list is
    // kept for the comparison with the flat name below.
    const LuaValueList time = runAll("return cpp:getResourceModifiedTime('app', 'Scripts/abc.txt', false)");
    ASSERT_EQ(1u, time.size());
    // "%Y-%m-%d - %H-%M-%S": digits where the pattern has 9.
    const std::string& stamp = time[0].asString();
    const std::string pattern = "9999-99-99 - 99-99-99";
    // Fatal on failure, because the loop uses one index for both strings.
    ASSERT_EQ(pattern.size(), stamp.size()) << stamp;
    // A 9 in the pattern accepts any digit, and every other character must match itself. The cast
    // is needed because isdigit is undefined for negative char values.
    for (size_t index = 0; index < pattern.size(); ++index)
        EXPECT_TRUE(pattern[index] == '9' ? std::isdigit(static_cast<unsigned char>(stamp[index])) != 0
                                          : stamp[index] == pattern[index])
            << stamp;

    // The flat name answers the same as the path it stands for.
    EXPECT_EQ(LuaValue(true), run("return cpp:resourceExists('app', 'abc.txt', true)"));
    EXPECT_EQ((LuaValueList{LuaValue(3)}), runAll("return cpp:getResourceSize('app', 'abc.txt', true)"));
    EXPECT_EQ(time, runAll("return cpp:getResourceModifiedTime('app', 'abc.txt', true)"));
    EXPECT_EQ(LuaValue("900150983cd24fb0d6963f7d28e17f72"), run("return cpp:getResourceHash('app', 'abc.txt', true)"));

    // Missing: an empty answer and the message, nothing raised.
    EXPECT_EQ((LuaValueList{LuaValue(0), LuaValue("getResourceSize() no such resource: app nope.txt")}),
              runAll("return cpp:getResourceSize('app', 'nope.txt', true)"));
    // The first value keeps its type when the resource is missing, 0 for a size and an empty
    // string for a hash or a time, so a script that reads just one result still gets a usable
    // value. The message comes second.
    EXPECT_EQ((LuaValueList{LuaValue(""), LuaValue("getResourceHash() no such resource: app nope.txt")}),
              runAll("return cpp:getResourceHash('app', 'nope.txt', false)"));
    // The message joins domain and name with a space, so a name with a space in it reads as "user
    // a b".
    EXPECT_EQ((LuaValueList{LuaValue(""), LuaValue("getResourceModifiedTime() no such resource: user a b")}),
              runAll("return cpp:getResourceModifiedTime('user', 'a b', false)"));
    // As a path, abc.txt would have to lie directly in the app folder. It is in Scripts, so it is
    // found by its flat name only.
    EXPECT_EQ(LuaValue(false), run("return cpp:resourceExists('app', 'abc.txt', false)"));
    EXPECT_EQ(LuaValue(false), run("return resourceExists('user', 'nope.txt', true)"));
}

TEST_F(ScriptResourceMethods, LockedResourcesAreSeenAsLocked)
{
    EXPECT_EQ(LuaValue(false), run("return cpp:isResourceLocked('user', 'Settings/prefs.txt', false)"));
    // The lock lasts as long as the returned object, so the pointer has to be kept in a variable
    // while the scripts ask.
    std::shared_ptr<cResourceLock> lock = getPevrelGlobals()->lockResource("user", "Settings/prefs.txt", false);
    ASSERT_NE(nullptr, lock);
    EXPECT_EQ(LuaValue(true), run("return cpp:isResourceLocked('user', 'Settings/prefs.txt', false)"));
    // The flat name leads to the same file and must therefore report the same lock.
    EXPECT_EQ(LuaValue(true), run("return isResourceLocked('user', 'prefs.txt', true)"));
    // Giving up the pointer releases the lock, and the next question must be answered with false
    // again.
    lock.reset();
    EXPECT_EQ(LuaValue(false), run("return cpp:isResourceLocked('user', 'Settings/prefs.txt', false)"));
}

TEST_F(ScriptResourceMethods, SavingReplacesAndRemovingDeletes)
{
    // Success returns no value at all, so a script can treat any result of a save as the error
    // text.
    EXPECT_TRUE(runAll("return cpp:saveTextResource('user', 'Settings/new.txt', false, 'one')").empty());
    EXPECT_TRUE(runAll("return cpp:saveTextResource('user', 'Settings/new.txt', false, 'two')").empty());
    // The second save replaces the file as a whole; appending would have given "onetwo".
    EXPECT_EQ("two", PevrelTest::readFileBytes(user() + "Settings/new.txt"));
    EXPECT_EQ(LuaValue("two"), run("return cpp:getTextResource('user', 'Settings/new.txt', false)"));

    EXPECT_TRUE(runAll("return removeResource('user', 'Settings/new.txt', false)").empty());
    // Checked on disk as well as through the service, because the service could forget the name
    // while the file stays.
    EXPECT_FALSE(GlobalsTest::fileExists(user() + "Settings/new.txt"));
    EXPECT_EQ(LuaValue(false), run("return cpp:resourceExists('user', 'Settings/new.txt', false)"));

    // The service's failures come back as text and raise nothing: a folder
    // where a file stands, a resource that is not there.
    const LuaValueList blocked = runAll("return cpp:saveTextResource('user', 'Settings/prefs.txt/x.txt', false, 'x')");
    // Exactly one result, the message. It is checked only for the path, since its other words come
    // from the service.
    ASSERT_EQ(1u, blocked.size());
    EXPECT_NE(std::string::npos, blocked[0].asString().find("Settings/prefs.txt")) << blocked[0].asString();
    // prefs.txt is a file, so it can't serve as the folder for x.txt, and the failed save must not
    // damage it.
    EXPECT_EQ("p", PevrelTest::readFileBytes(user() + "Settings/prefs.txt"));

    // An empty name stands for the domain folder itself. Removing it would take the whole user
    // folder along, so it must be refused with a message.
    const LuaValueList domainFolder = runAll("return cpp:removeResource('user', '', false)");
    ASSERT_EQ(1u, domainFolder.size());
    EXPECT_NE(std::string::npos, domainFolder[0].asString().find("refusing to remove a domain folder"))
        << domainFolder[0].asString();
    EXPECT_TRUE(GlobalsTest::fileExists(user() + "Settings/prefs.txt"));
}

TEST_F(ScriptResourceMethods, SavedTablesAreSourceTextThatLoadsBack)
{
    // The doubled backslash puts the two characters \0 into the table's source text, and quoted
    // doubles it once more for the script. The method thus receives the text as written here; the
    // zero byte comes into being only when the saved file is loaded.
    const std::string table = "{ a = 1, b = { 2, 3, 'x\\0y' }, [4] = true }";
    EXPECT_TRUE(runAll("return cpp:saveTableResource('user', 'Settings/t.lua', false, " + quoted(table) + ")")
                    .empty());
    const std::string stored = PevrelTest::readFileBytes(user() + "Settings/t.lua");
    // The method stores the source text unchanged and puts "return " in front, which turns the
    // file into a chunk that yields the table.
    EXPECT_EQ("return " + table, stored);

    // Loaded and called, the stored chunk gives back an equal table.
    LuaValueMap inner{{LuaValue(1), LuaValue(2)}, {LuaValue(2), LuaValue(3)},
                      {LuaValue(3), LuaValue(std::string("x\0y", 3))}};
    // The entries of b written without keys get the keys 1 to 3, while [4] sets a number key in
    // the outer table. The zero byte must be back inside the string.
    const LuaValue expected(LuaValueMap{{LuaValue("a"), LuaValue(1)}, {LuaValue("b"), LuaValue(inner)},
                                        {LuaValue(4), LuaValue(true)}});
    EXPECT_EQ(expected, run("return eval(cpp:getTextResource('user', 'Settings/t.lua', false))"));
    // eval gives the table straight away, whereas loadstring gives a function that still has to be
    // called.
    EXPECT_EQ(expected, run("return loadstring(cpp:getTextResource('user', 'Settings/t.lua', false))()"));

    // The script's own serialize turns a table into text first.
    run("serialize = function(t) return '{' .. table.concat(t, ',') .. '}' end");
    // The global function accepts a table, which cpp:saveTableResource refuses. It calls the
    // serialize defined just above, which turns { 5, 6 } into "{5,6}", and hands that text on.
    EXPECT_TRUE(runAll("return saveTableResource('user', 'Settings/list.lua', false, { 5, 6 })").empty());
    EXPECT_EQ("return {5,6}", PevrelTest::readFileBytes(user() + "Settings/list.lua"));
}

TEST_F(ScriptResourceMethods, ATableTextThatDoesNotCompileSavesNothing)
{
    // A valid table is saved first, so that the failing save has something it could destroy.
    run("cpp:saveTableResource('user', 'Settings/t.lua', false, '{ 1 }')");
    // The text ends after the equals sign. It has to be compiled before the file is opened for
    // writing, or the good table would be lost.
    const LuaValueList results = runAll("return cpp:saveTableResource('user', 'Settings/t.lua', false, '{ a = ')");
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(0u, results[0].asString().find("[string \"Diluculum Lua chunk\"]:1:")) << results[0].asString();
    EXPECT_EQ("return { 1 }", PevrelTest::readFileBytes(user() + "Settings/t.lua"));
}

TEST_F(ScriptResourceMethods, PrecompiledChunksInResourcesAreRefused)
{
    // A crafted file in the user's folder must not reach the interpreter's
    // unchecked loader through our loaders.
    run("cpp:saveTextResource('user', 'Settings/evil.lua', false, string.dump(function() return 1 end))");
    // A precompiled Lua chunk starts with the escape byte 0x1B. Finding it in the file shows that
    // the binary text was saved as it was, so the refusals below come from the loaders and not
    // from the save.
    ASSERT_EQ('\x1b', PevrelTest::readFileBytes(user() + "Settings/evil.lua").at(0));
    const std::string evalError =
        scriptError("eval(cpp:getTextResource('user', 'Settings/evil.lua', false), 'evil.lua')");
    EXPECT_NE(std::string::npos, evalError.find("refusing to load a precompiled chunk")) << evalError;
    // marshal.decode has a check and a message of its own, so it is tried separately from eval.
    const std::string decodeError = scriptError("marshal.decode(cpp:getTextResource('user', 'Settings/evil.lua', false))");
    EXPECT_NE(std::string::npos, decodeError.find("precompiled chunks are refused")) << decodeError;
}

TEST_F(ScriptResourceMethods, FlatFileListsComeThroughTheGlobal)
{
    // The expected lists are taken straight from the globals, so the script methods are compared
    // with the service and not with a fixed order of names.
    std::vector<std::string> flat;
    getPevrelGlobals()->getFlatFileList("app", "lua", true, false, false, flat);
    // The two are lib.lua and top.lua.
    ASSERT_EQ(2u, flat.size());
    std::vector<std::string> withFolders;
    getPevrelGlobals()->getFlatFileList("app", "lua;txt", false, false, false, withFolders);
    // Extensions are separated by a semicolon, so abc.txt joins the two Lua files, while nul.bin
    // stays out.
    ASSERT_EQ(3u, withFolders.size());

    // The method leaves its list in a global, so the names are fetched by a second script. They
    // are read by index from 1 upwards, which keeps their order, and a gap in the numbering would
    // make at() throw.
    const auto listed = [&](const std::string& iCall) {
        run(iCall);
        std::vector<std::string> names;
        const LuaValue list = run("return _getFlatFileListReturn");
        for (size_t index = 1; index <= list.asTable().size(); ++index)
            names.push_back(list.asTable().at(LuaValue(static_cast<double>(index))).asString());
        return names;
    };
    // With the three flags left out, the result must equal the direct call with true, false and
    // false.
    EXPECT_EQ(flat, listed("cpp:getFlatFileList('app', 'lua')"));
    EXPECT_EQ(withFolders, listed("cpp:getFlatFileList('app', 'lua;txt', false, false, false)"));
    // No match must replace the former list with an empty table; the type check after it rules out
    // nil.
    EXPECT_TRUE(listed("cpp:getFlatFileList('app', 'png')").empty());
    EXPECT_EQ(LuaValue("table"), run("return type(_getFlatFileListReturn)"));

    // A new file shows once the cached scan is discarded.
    writeApp("Later/late.lua", "return 3");
    // The fourth argument asks for a new scan. Without it the list could still come from the
    // cache, which was filled before late.lua was written.
    const std::vector<std::string> rescanned = listed("cpp:getFlatFileList('app', 'lua', true, true)");
    // The third name next to lib.lua and top.lua is late.lua, without its folder, since flat names
    // were asked for.
    EXPECT_EQ(3u, rescanned.size());
    EXPECT_NE(rescanned.end(), std::find(rescanned.begin(), rescanned.end(), "late.lua"));

    // The prelude's wrapper hands the table over and clears the global.
    EXPECT_EQ(LuaValue(3), run("return #getFlatFileList('app', 'lua')"));
    // After the wrapper the global must be nil, so a script can't pick up an old list by mistake.
    EXPECT_TRUE(run("return _getFlatFileListReturn").isNil());
}

TEST_F(ScriptResourceMethods, ScanningRegistersNewFlatNames)
{
    // Written after the globals were built, so its flat name is not registered yet, and the first
    // question is answered with false although the file exists.
    writeUser("Presets/fresh.txt", "fresh");
    EXPECT_EQ(LuaValue(false), run("return cpp:resourceExists('user', 'fresh.txt', true)"));
    // A successful scan returns nothing; its effect shows in the next two lines, where the same
    // flat name is found and read.
    EXPECT_TRUE(runAll("return cpp:scanDomain('user', true)").empty());
    EXPECT_EQ(LuaValue(true), run("return cpp:resourceExists('user', 'fresh.txt', true)"));
    EXPECT_EQ(LuaValue("fresh"), run("return cpp:getTextResource('user', 'fresh.txt', true)"));
}

TEST_F(ScriptResourceMethods, FullPathsAreFilePaths)
{
    EXPECT_EQ(LuaValue(user() + "Settings/prefs.txt"), run("return cpp:getFullPath('user', 'Settings/prefs.txt', false)"));
    // A flat name is resolved to the folder the file lies in, so Scripts appears in the answer
    // although the script didn't name it.
    EXPECT_EQ(LuaValue(app() + "Scripts/abc.txt"), run("return cpp:getFullPath('app', 'abc.txt', true, false)"));
    // A path needs no existing file: the answer is where the file would be, with no error.
    EXPECT_EQ(LuaValue(user() + "Settings/none.txt"), run("return cpp:getFullPath('user', 'Settings/none.txt', false)"));
}

TEST_F(ScriptResourceMethods, ClearCacheBuildsNewGlobalsOnTheNextUse)
{
    // The old globals are kept alive by this pointer. If they were released, the new object could
    // get the same address, and the comparison below would prove nothing.
    const std::shared_ptr<iPevrelGlobals> before = getPevrelGlobals();
    // Arguments are ignored, whatever their number or type, and nothing is returned.
    EXPECT_TRUE(runAll("return cpp:clearCache(1, 'any', {})").empty());
    EXPECT_TRUE(runAll("return cpp:clearCache()").empty());
    // The globals are replaced by a new object, so pointers fetched before clearCache no longer
    // lead to the ones in use.
    EXPECT_NE(before, getPevrelGlobals());
    // The next method works on the new globals.
    EXPECT_EQ(LuaValue("abc"), run("return cpp:getTextResource('app', 'abc.txt', true)"));
    // The Lua object was created with the old globals, so both reading and saving are tried to
    // show that its methods go on working after the change.
    EXPECT_TRUE(runAll("return cpp:saveTextResource('user', 'Settings/after.txt', false, 'after')").empty());
    EXPECT_EQ("after", PevrelTest::readFileBytes(user() + "Settings/after.txt"));
}

TEST_F(ScriptResourceMethods, TraceLinesNameTheAddress)
{
    setTraceEnabled(true);
    struct sCase
    {
        const char* fCall;
        const char* fLine;
    };
    // A line names the domain and the name separated by a comma. resourceExists also adds its
    // answer, so it is tried with a present and a missing file. gone.txt was never written, which
    // shows that the line doesn't depend on the removal succeeding.
    const sCase cases[] = {
        {"cpp:getFullPath('app', 'abc.txt', true)", "lua getFullPath(app,abc.txt)"},
        {"cpp:getRawResource('app', 'abc.txt', true)", "lua getRawResource(app,abc.txt)"},
        {"cpp:getTextResource('app', 'abc.txt', true)", "lua getTextResource(app,abc.txt)"},
        {"cpp:getResourceHash('app', 'abc.txt', true)", "lua getResourceHash(app,abc.txt)"},
        {"cpp:getResourceModifiedTime('app', 'abc.txt', true)", "lua getResourceModifiedTime(app,abc.txt)"},
        {"cpp:getResourceSize('app', 'abc.txt', true)", "lua getResourceSize(app,abc.txt)"},
        {"cpp:isResourceLocked('app', 'abc.txt', true)", "lua isResourceLocked(app,abc.txt)"},
        {"cpp:resourceExists('app', 'abc.txt', true)", "lua resourceExists(app,abc.txt): true"},
        {"cpp:resourceExists('app', 'no.txt', true)", "lua resourceExists(app,no.txt): false"},
        {"cpp:removeResource('user', 'gone.txt', false)", "lua removeResource(user,gone.txt)"},
        {"cpp:saveTextResource('user', 'a.txt', false, 'a')", "lua saveTextResource(user,a.txt)"},
        {"cpp:saveTableResource('user', 'b.lua', false, '{}')", "lua saveTableResource(user,b.lua)"},
    };
    for (const sCase& item : cases)
    {
        // Cleared before each call, so that a line left by an earlier row can't satisfy this one.
        fTrace.clear();
        run(item.fCall);
        EXPECT_NE(-1, ScriptingTest::findLine(fTrace, item.fLine)) << item.fCall;
    }
    fTrace.clear();
    run("cpp:resourceExists('app', 'abc.txt', true)");
    // The position of the method's own line is kept to compare it with the service's line.
    const int before = ScriptingTest::findLine(fTrace, "lua resourceExists(app,abc.txt)");
    // The method's line must come before the first RESOURCETRACE line, so that a reader of the
    // trace sees which script call led to the access. If no RESOURCETRACE line is found, the
    // search gives -1 and the comparison fails as well.
    EXPECT_LT(before, ScriptingTest::findLine(fTrace, "RESOURCETRACE"));
}
