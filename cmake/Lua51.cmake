# Lua 5.1, compiled into our binaries from Debian's source package
# (scripts/install-deps.sh unpacks it with Debian's patches applied).
#
# Why not Debian's libraries: the shared liblua5.1 resolves its own calls
# (luaL_openlibs -> luaopen_base ...) through the global symbol scope, so a
# host that exports a Lua of its own (Ardour exports Lua 5.3) takes them over
# and the plug-in crashes at boot; the static liblua5.1.a is not
# position-independent, so no plug-in binary can hold it. Here every object
# is position-independent and every symbol hidden: a binary that links this
# library calls its own Lua, and no host can see it.
#
# Debian's behaviour is kept: its luaconf.h (module paths, extern "C" for
# C++), the same LUA_USE_LINUX build and the library's C objects, nothing
# else. The sanitizer and fuzz builds instrument it like the project's own
# code (pevrel_apply_flags): scripts handed to it are untrusted input, a
# script-driven memory fault in the interpreter is one of ours to find, and
# ThreadSanitizer sees the interpreter's own reads and writes of a state
# handed between threads. The undefined-behaviour checks stay off for it:
# Lua 5.1 relies on out-of-range number-to-int casts and memcpy of no bytes
# from a null pointer, which those checks stop on and which are its own.

set(PEVREL_LUA51_SOURCE_DIR "/usr/local/src/pevrel/lua5.1" CACHE PATH
  "Debian's lua5.1 source package, unpacked and patched (scripts/install-deps.sh)")
set(_lua_src ${PEVREL_LUA51_SOURCE_DIR}/src)
if(NOT EXISTS ${_lua_src}/lapi.c OR NOT EXISTS ${PEVREL_LUA51_SOURCE_DIR}/.pevrel-unpacked)
  message(FATAL_ERROR "Lua 5.1's source is not in ${PEVREL_LUA51_SOURCE_DIR}: run scripts/install-deps.sh "
    "(or point PEVREL_LUA51_SOURCE_DIR at Debian's unpacked lua5.1 source package)")
endif()

# The library's objects: the makefile's CORE_O and LIB_O, without the
# interpreter and compiler programs.
set(_lua_names lapi lcode ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser lstate lstring
  ltable ltm lundump lvm lzio lauxlib lbaselib ldblib liolib lmathlib loslib ltablib lstrlib loadlib linit)
list(TRANSFORM _lua_names PREPEND ${_lua_src}/)
list(TRANSFORM _lua_names APPEND .c OUTPUT_VARIABLE _lua_sources)

# The public headers, as Debian installs them (lua.hpp from etc/), beside the
# header Debian's build generates for luaconf.h's module paths.
set(_lua_include ${CMAKE_BINARY_DIR}/lua5.1/include)
foreach(header lua.h luaconf.h lualib.h lauxlib.h)
  configure_file(${_lua_src}/${header} ${_lua_include}/${header} COPYONLY)
endforeach()
configure_file(${PEVREL_LUA51_SOURCE_DIR}/etc/lua.hpp ${_lua_include}/lua.hpp COPYONLY)
set(_lua_multiarch ${CMAKE_LIBRARY_ARCHITECTURE})
if(NOT _lua_multiarch)
  execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH
    OUTPUT_VARIABLE _lua_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
file(CONFIGURE OUTPUT ${_lua_include}/lua5.1-deb-multiarch.h CONTENT
  "#ifndef _LUA_DEB_MULTIARCH_\n#define _LUA_DEB_MULTIARCH_\n#define DEB_HOST_MULTIARCH \"${_lua_multiarch}\"\n#endif\n")

add_library(pevrel_lua51 STATIC ${_lua_sources})
target_include_directories(pevrel_lua51 SYSTEM PUBLIC ${_lua_include})
target_include_directories(pevrel_lua51 PRIVATE ${_lua_src})
target_compile_definitions(pevrel_lua51 PRIVATE LUA_USE_LINUX)
target_link_libraries(pevrel_lua51 PUBLIC m ${CMAKE_DL_LIBS})
set_target_properties(pevrel_lua51 PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  C_VISIBILITY_PRESET hidden)
pevrel_apply_flags(pevrel_lua51)
if(PEVREL_SANITIZE STREQUAL "address" OR (PEVREL_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
  target_compile_options(pevrel_lua51 PRIVATE -fno-sanitize=undefined)
endif()
# Not our code to warn about.
target_compile_options(pevrel_lua51 PRIVATE -w)
