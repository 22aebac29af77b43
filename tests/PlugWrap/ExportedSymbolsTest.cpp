// The built plug-in binaries, read as the dynamic loader reads them: each
// exports its format's entry points and nothing else (no Lua, no JUCE, none
// of our classes), and none needs a shared Lua a host could replace. The
// test hosts that export a Lua of their own are read too, so that a reader
// that saw nothing could not pass.
#include "TempDir.h"
#include "SingleThreaded.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

const char* const kSymbolsReadOnOneThread = "the binaries' symbol tables are read on the test's thread";

struct sDynamicTable
{
    bool fRead = false;
    /// Defined symbols other objects can bind to (global or weak, default or
    /// protected visibility).
    std::set<std::string> fExported;
    /// The shared libraries the binary asks for (DT_NEEDED).
    std::vector<std::string> fNeeded;
};

template <typename tRecord>
bool readRecord(const std::string& iBytes, uint64_t iOffset, tRecord& oRecord)
{
    if (iOffset > iBytes.size() || iBytes.size() - iOffset < sizeof(tRecord))
        return false;
    std::memcpy(&oRecord, iBytes.data() + iOffset, sizeof(tRecord));
    return true;
}

std::string stringAt(const std::string& iBytes, const Elf64_Shdr& iStrings, uint64_t iIndex)
{
    const uint64_t at = iStrings.sh_offset + iIndex;
    if (iIndex >= iStrings.sh_size || at >= iBytes.size())
        return {};
    return std::string(iBytes.c_str() + at);
}

/// The dynamic symbol table and needed libraries of a 64-bit ELF file.
sDynamicTable readDynamicTable(const std::string& iPath)
{
    sDynamicTable table;
    const std::string bytes = PevrelTest::readFileBytes(iPath);
    Elf64_Ehdr header{};
    if (!readRecord(bytes, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr))
        return table;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i)
        if (!readRecord(bytes, header.e_shoff + i * sizeof(Elf64_Shdr), sections[i]))
            return table;
    for (const Elf64_Shdr& section : sections)
    {
        if (section.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& strings = sections[section.sh_link];
        if (section.sh_type == SHT_DYNSYM)
        {
            table.fRead = true;
            for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym))
            {
                Elf64_Sym symbol{};
                if (!readRecord(bytes, section.sh_offset + at, symbol))
                    break;
                const int binding = ELF64_ST_BIND(symbol.st_info);
                const int visibility = ELF64_ST_VISIBILITY(symbol.st_other);
                if (symbol.st_shndx != SHN_UNDEF && binding != STB_LOCAL &&
                    (visibility == STV_DEFAULT || visibility == STV_PROTECTED))
                    table.fExported.insert(stringAt(bytes, strings, symbol.st_name));
            }
        }
        else if (section.sh_type == SHT_DYNAMIC)
        {
            for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size; at += sizeof(Elf64_Dyn))
            {
                Elf64_Dyn entry{};
                if (!readRecord(bytes, section.sh_offset + at, entry) || entry.d_tag == DT_NULL)
                    break;
                if (entry.d_tag == DT_NEEDED)
                    table.fNeeded.push_back(stringAt(bytes, strings, entry.d_un.d_val));
            }
        }
    }
    return table;
}

struct sBinaryCase
{
    const char* fName;
    const char* fPath;
    std::set<std::string> fEntryPoints;
};

std::vector<sBinaryCase> pluginBinaries()
{
    std::vector<sBinaryCase> cases;
    // The seven ACF entry points, the headless editor the renderer's
    // --snapshot draws, the renderer's host services, and JUCE's factory
    // (looked up by the tests).
    cases.push_back({"AAX stand-in", PEVREL_AAX_LIBRARY,
                     {"ACFRegisterPlugin", "ACFRegisterComponent", "ACFGetClassFactory", "ACFCanUnloadNow",
                      "ACFStartup", "ACFShutdown", "ACFGetSDKVersion", "PevrelOpenHeadlessEditor",
                      "PevrelDrawHeadlessEditor", "PevrelCloseHeadlessEditor", "PevrelRunIdle", "PevrelStateLoaded",
                      "PevrelSetHostEventSink", "_Z18createPluginFilterv"}});
#if defined(PEVREL_LV2_BINARY)
    cases.push_back({"LV2", PEVREL_LV2_BINARY, {"lv2_descriptor", "lv2ui_descriptor"}});
#endif
#if defined(PEVREL_VST3_BINARY)
    cases.push_back({"VST3", PEVREL_VST3_BINARY, {"GetPluginFactory", "ModuleEntry", "ModuleExit"}});
#endif
    return cases;
}

} // namespace

TEST(ExportedSymbolsTest, EachPluginBinaryExportsItsEntryPointsOnly)
{
    PEVREL_SINGLE_THREADED(kSymbolsReadOnOneThread);
    for (const sBinaryCase& binary : pluginBinaries())
    {
        SCOPED_TRACE(std::string(binary.fName) + ": " + binary.fPath);
        const sDynamicTable table = readDynamicTable(binary.fPath);
        ASSERT_TRUE(table.fRead);
        EXPECT_EQ(table.fExported, binary.fEntryPoints);
        for (const std::string& library : table.fNeeded)
            EXPECT_EQ(library.find("lua"), std::string::npos) << library << ": Lua is linked in, hidden";
    }
}

TEST(ExportedSymbolsTest, TheTestHostsExportTheirOwnLua)
{
    PEVREL_SINGLE_THREADED(kSymbolsReadOnOneThread);
    std::vector<std::string> hosts;
#if defined(PEVREL_FOREIGN_LUA_RENDER_TOOL)
    hosts.push_back(PEVREL_FOREIGN_LUA_RENDER_TOOL);
#endif
#if defined(PEVREL_FOREIGN_LUA_LV2_RENDER)
    hosts.push_back(PEVREL_FOREIGN_LUA_LV2_RENDER);
#endif
    if (hosts.empty())
        GTEST_SKIP() << "no test host with a Lua of its own is built here";
    for (const std::string& host : hosts)
    {
        SCOPED_TRACE(host);
        const sDynamicTable table = readDynamicTable(host);
        ASSERT_TRUE(table.fRead);
        for (const char* name : {"lua_newstate", "lua_pcall", "luaL_openlibs", "luaopen_base", "luaopen_io"})
            EXPECT_EQ(table.fExported.count(name), 1u) << name;
    }
}
