# Helpers shared by every subsystem's CMakeLists.

set(PEVREL_SANITIZE "" CACHE STRING "address (with undefined) | thread | empty")
set(CMAKE_BUILD_TYPE "${CMAKE_BUILD_TYPE}" CACHE STRING "Build type" FORCE)

set(PEVREL_WARNINGS -Wall -Wextra)

# Line tables (-g1) are what backtraces, sanitizer reports and profilers
# need; full debug info roughly doubles compile and link time of the test
# programs, which CI builds three times on two cores. A developer stepping
# through locals turns it on.
option(PEVREL_FULL_DEBUG_INFO "Full debug info (-g) instead of line tables" OFF)
set(PEVREL_DEBUG_INFO_FLAG -g1)
if(PEVREL_FULL_DEBUG_INFO)
  set(PEVREL_DEBUG_INFO_FLAG -g)
endif()

# lld links the test programs, each with most of the libraries, several times
# faster than the default linker; CI links them three times.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" PEVREL_HAS_LLD)
if(PEVREL_HAS_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Unity builds: each of our library, test and benchmark programs compiles
# its sources in batches, each batch one unit that includes them, so the
# headers they share (the standard library, JUCE, GoogleTest) are parsed once
# per batch instead of once per file: a cold build's compiling takes well
# under half the CPU time.
# A new file joins a batch by itself. A file that cannot share a unit (it
# defines a macro or a name that would clash with its neighbours', or must
# see no other file's declarations) is kept out with the source property
# SKIP_UNITY_BUILD_INCLUSION; a file with its own compile options or
# definitions stays out anyway. -DPEVREL_UNITY_BUILD=OFF compiles every file
# on its own, e.g. to check that each includes what it uses.
# -DPEVREL_UNITY_LIBRARIES=OFF does so for our libraries alone
# (pevrel_add_library): CI's plain build compiles them so (.ci/run), and a
# source that uses a name only a batch neighbour's includes declare fails
# there, while the sanitizer builds compile them in batches, so every run
# builds both ways. That costs the plain build a fifth more CPU time, and
# spares CI a second compile of the libraries on their own.
option(PEVREL_UNITY_BUILD "Compile our targets' sources in batches (unity build)" ON)
option(PEVREL_UNITY_LIBRARIES "Compile our libraries' sources in batches too" ON)
set(PEVREL_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity unit")

# Every library of ours (and what they link), without the programs.
add_custom_target(pevrel_libraries)

function(pevrel_unity target)
  if(PEVREL_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${PEVREL_UNITY_BATCH_SIZE})
    # The check of the batches' names (cmake/check-unity-batches.py) finds
    # the headers a source includes where its compiler does.
    file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/include_roots.txt
      CONTENT "$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,\n>\n")
    # GCC takes a class in a .cpp file for one a header could share with
    # other units once that file is included by the batch's unit, and warns
    # about its members of file-local types; in a .cpp file they are fine.
    # The check stays on for headers in a build without batches.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

function(pevrel_apply_flags target)
  target_compile_options(${target} PRIVATE ${PEVREL_WARNINGS} ${PEVREL_DEBUG_INFO_FLAG})
  if(PEVREL_SANITIZE AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    # -O1, the level the sanitizers are tuned for, keeps reports exact and
    # compiles instrumented code a quarter to a third faster than -O2.
    target_compile_options(${target} PRIVATE -O1)
  endif()
  if(PEVREL_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all)
  elseif(PEVREL_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Fuzz builds instrument every library, so the fuzzer sees their branches.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  elseif(PEVREL_SANITIZE STREQUAL "thread")
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

# pevrel_limit_exports(<target> <version script>)
# A plug-in binary exports only the entry points its version script names;
# every other symbol (our code, JUCE, Lua, template instances) is local, and
# -Bsymbolic binds the binary's own calls to its own entry points as well, so
# a host's symbols can never stand in for the plug-in's or the other way round.
function(pevrel_limit_exports target map)
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}" "-Wl,-Bsymbolic")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()

# pevrel_add_library(<target> DIRS <dir>... INCLUDES <root>... LIBS <lib>...)
# One static library per library folder; its sources are every .cpp below the
# given folders, its headers are reached from the include roots
# (e.g. #include "TakThreads/TakThreads.h"). FLAT_DIRS takes only the folder's
# own sources, for a library whose subfolders are libraries of their own.
function(pevrel_add_library target)
  cmake_parse_arguments(ARG "" "" "DIRS;FLAT_DIRS;LIBS;INCLUDES" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
    list(APPEND sources ${found})
  endforeach()
  foreach(dir IN LISTS ARG_FLAT_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    # Headers only (or not written yet): still a target others can link.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${ARG_INCLUDES})
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${ARG_INCLUDES})
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  pevrel_apply_flags(${target})
  if(PEVREL_UNITY_LIBRARIES)
    pevrel_unity(${target})
  endif()
  add_dependencies(pevrel_libraries ${target})
endfunction()

# ThreadSanitizer reports only what two threads do, so its build keeps the
# test files that start a second thread, directly or through the parts that
# run threads of their own (the sample loader behind the globals, HTTP
# transfers, broadcasts, launched programs, timers and JUCE's message
# machinery, child processes). A file counts with the test headers it
# includes from its own folder and tests/support, two levels deep. The
# pattern is a first guess, and its words turn up in single-threaded files
# too (a fixture header that names the globals): a test whose code never
# meets a second thread says so, PEVREL_SINGLE_THREADED("why") as the first
# statement of its body (tests/support/SingleThreaded.h). ThreadSanitizer's
# build skips it, and leaves out a file whose every test says so; the other
# builds fail such a test if it starts a thread.
set(PEVREL_THREADED_TEST_PATTERN
  "std::thread|std::jthread|std::async|pthread|Thread|fork\\(|Start\\(\\)|Globals|SampleManager|[Hh]ttp|Download|Broadcast|Launch|Timer|MessageManager|[Cc]oncurren|AsyncUpdater|callAsync|[Jj]uce|JUCE|system\\(|popen|spawn|ChildProcess")

function(_pevrel_test_text file depth out)
  file(READ "${file}" text)
  # An edit that makes a file threaded (or not) configures again.
  get_property(watched DIRECTORY PROPERTY CMAKE_CONFIGURE_DEPENDS)
  if(NOT "${file}" IN_LIST watched)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  endif()
  if(depth GREATER 0)
    get_filename_component(folder "${file}" DIRECTORY)
    string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${text}")
    math(EXPR next "${depth} - 1")
    foreach(include IN LISTS includes)
      string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" name "${include}")
      foreach(base "${folder}" "${PROJECT_SOURCE_DIR}/tests/support")
        if(EXISTS "${base}/${name}")
          cmake_path(SET header NORMALIZE "${base}/${name}")
          _pevrel_test_text("${header}" ${next} more)
          string(APPEND text "${more}")
          break()
        endif()
      endforeach()
    endforeach()
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(_pevrel_threaded_sources io_sources)
  set(kept)
  foreach(source IN LISTS ${io_sources})
    _pevrel_test_text("${source}" 2 text)
    file(STRINGS "${source}" tests REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
    file(STRINGS "${source}" marks REGEX "^[ \t]+PEVREL_SINGLE_THREADED\\(")
    list(LENGTH tests test_count)
    list(LENGTH marks mark_count)
    if(test_count GREATER 0 AND mark_count EQUAL test_count)
      continue()
    endif()
    if(text MATCHES "${PEVREL_THREADED_TEST_PATTERN}")
      list(APPEND kept "${source}")
    endif()
  endforeach()
  set(${io_sources} ${kept} PARENT_SCOPE)
endfunction()

# GoogleTest's header, which nearly every test unit starts with and which
# brings most of the standard library along, parsed once per build folder
# into one precompiled header that every test program takes. A larger one
# (gmock, <filesystem>, <random>, <thread>, ...) costs each unit more to load
# than it saves.
set(PEVREL_TEST_PCH_HEADERS <gtest/gtest.h>)

function(_pevrel_test_code_flags target)
  pevrel_apply_flags(${target})
  # The code under test keeps its release optimisation; the tests' own code
  # compiles a third faster at -O1 and runs about as fast. Under a sanitizer
  # it compiles at -O0: instrumented at -O1, the assertion macros take
  # ASan+UBSan about twice as long to compile, while the libraries under
  # test, where the time is spent and the reports come from, stay at -O1.
  if(PEVREL_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  elseif(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    target_compile_options(${target} PRIVATE -O1)
  endif()
  # Every test program gets -pthread (_REENTRANT, which glibc ignores beside
  # _GNU_SOURCE), not only those whose libraries pass it on: a precompiled
  # header is only taken by units whose predefined macros match its own.
  target_compile_options(${target} PRIVATE -pthread)
  # ccache can neither see __DATE__ in a precompiled header nor the macros
  # defined before it, so the units that use one are cached only with those
  # checks relaxed; set here, the cache works for any build of the tests, and
  # the libraries' own date stamps stay exact.
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
endfunction()

# pevrel_apply_test_flags(<target>)
# A test program: the tests' own flags and the shared precompiled header,
# made by an empty program of its own, so it is there whichever test
# programs a build has. A program whose sources use __DATE__ or __TIME__
# does without: ccache, not seeing them through the header, would keep
# yesterday's date.
function(pevrel_apply_test_flags target)
  if(NOT TARGET pevrel_test_pch)
    set(source ${CMAKE_BINARY_DIR}/pevrel_test_pch.cpp)
    file(CONFIGURE OUTPUT ${source}
      CONTENT "// Makes the test programs' precompiled header with their flags.\nint main() { return 0; }\n")
    # A program, so the header is made position-independent as theirs are.
    add_executable(pevrel_test_pch EXCLUDE_FROM_ALL ${source})
    target_link_libraries(pevrel_test_pch PRIVATE GTest::gtest GTest::gmock)
    _pevrel_test_code_flags(pevrel_test_pch)
    target_precompile_headers(pevrel_test_pch PRIVATE ${PEVREL_TEST_PCH_HEADERS})
  endif()
  _pevrel_test_code_flags(${target})
  get_target_property(sources ${target} SOURCES)
  set(dated FALSE)
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" found REGEX "__(DATE|TIME|TIMESTAMP)__" LIMIT_COUNT 1)
    if(found)
      set(dated TRUE)
    endif()
  endforeach()
  if(dated)
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
  else()
    # A unit whose flags the header does not fit fails the build instead of
    # quietly parsing every header again.
    target_compile_options(${target} PRIVATE -Werror=invalid-pch)
    target_precompile_headers(${target} REUSE_FROM pevrel_test_pch)
  endif()
endfunction()

# pevrel_add_tests(<target> DIR <dir> LIBS <lib>... [SINGLE_THREADED] [COST <seconds>])
# One GoogleTest executable per library, every test registered with CTest.
# COST: about how long the program's longest shard takes under a sanitizer;
# a parallel run starts the costliest programs' shards first (ctest's COST,
# which a cold run has nothing else to order by), so that a long one does
# not start last and run alone while the other cores idle. For programs
# whose tests take tens of seconds each under a sanitizer; the others start
# after them, in the order they are declared.
# SINGLE_THREADED marks a library whose code never meets a second thread:
# ThreadSanitizer has nothing to find there, so its build skips the program;
# in the other builds a test of it that starts a thread fails, as a test
# marked PEVREL_SINGLE_THREADED does.
function(pevrel_add_tests target)
  if(NOT PEVREL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SINGLE_THREADED" "DIR;COST" "LIBS" ${ARGN})
  if(ARG_SINGLE_THREADED AND PEVREL_SANITIZE STREQUAL "thread")
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  if(PEVREL_SANITIZE STREQUAL "thread")
    _pevrel_threaded_sources(sources)
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} pevrel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  pevrel_apply_test_flags(${target})
  pevrel_unity(${target})
  # Each program runs in shards of about a dozen tests, not one process per
  # test: a process takes a tenth of a second or more to start (more under a
  # sanitizer), which over some two thousand tests costs minutes of CI, and
  # the shards need no run of the program at build time to list its tests.
  # A failing shard's output names the failing test; run one test with
  # --gtest_filter.
  set(count 0)
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" cases REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
    list(LENGTH cases found)
    math(EXPR count "${count} + ${found}")
  endforeach()
  math(EXPR shards "(${count} + 11) / 12")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  set(environment "PEVREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(ARG_SINGLE_THREADED)
    list(APPEND environment "PEVREL_SINGLE_THREADED_PROGRAM=1")
  endif()
  foreach(shard RANGE ${last})
    add_test(NAME ${target}_shard${shard} COMMAND ${target})
    set_tests_properties(${target}_shard${shard} PROPERTIES TIMEOUT 900 ENVIRONMENT
      "${environment};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
    if(ARG_COST)
      set_tests_properties(${target}_shard${shard} PROPERTIES COST ${ARG_COST})
    endif()
  endforeach()
endfunction()

# pevrel_add_bench(<target> DIR <dir> LIBS <lib>...)
# Links TARGET to the pkg-config module MODULE and defines DEFINE=1 where
# pkg-config finds it: optional peers and file makers of benchmarks and tests.
function(pevrel_link_optional_pkg TARGET MODULE DEFINE)
  find_package(PkgConfig QUIET)
  if(NOT PkgConfig_FOUND)
    return()
  endif()
  pkg_check_modules(PEVREL_OPTIONAL_${DEFINE} QUIET IMPORTED_TARGET ${MODULE})
  if(PEVREL_OPTIONAL_${DEFINE}_FOUND)
    target_link_libraries(${TARGET} PRIVATE PkgConfig::PEVREL_OPTIONAL_${DEFINE})
    target_compile_definitions(${TARGET} PRIVATE ${DEFINE}=1)
  endif()
endfunction()

function(pevrel_add_bench target)
  if(NOT PEVREL_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DIR" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  pevrel_apply_flags(${target})
  pevrel_unity(${target})
  # Each benchmark also runs briefly as a test, so it keeps working.
  if(PEVREL_BUILD_TESTS)
    add_test(NAME ${target}_smoke COMMAND ${target} --benchmark_min_time=0.01)
    # PEVREL_BENCH_SMOKE lets a benchmark shrink fixtures sized for real
    # figures (large streaming files, seconds of real-time playback).
    set_tests_properties(${target}_smoke PROPERTIES LABELS bench ENVIRONMENT PEVREL_BENCH_SMOKE=1)
  endif()
endfunction()

# pevrel_add_fuzz(<name> SOURCE <file> LIBS <lib>...)
# A libFuzzer entry point. Under clang with PEVREL_FUZZ it becomes a real
# fuzzer; always it is also a plain program run over its seed corpus
# (fuzz/corpus/<name>) as a CTest test, so the entry point keeps working.
function(pevrel_add_fuzz name)
  cmake_parse_arguments(ARG "" "SOURCE" "LIBS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY PEVREL_FUZZ_NAMES ${name})
  if(PEVREL_BUILD_TESTS)
    # The seed runner's main uses the standard library only: compiled once
    # per build folder, not once per entry point.
    if(NOT TARGET pevrel_fuzz_seed_runner)
      add_library(pevrel_fuzz_seed_runner OBJECT ${PROJECT_SOURCE_DIR}/fuzz/SeedRunner.cpp)
      pevrel_apply_flags(pevrel_fuzz_seed_runner)
    endif()
    add_executable(fuzz_${name}_seeds ${ARG_SOURCE} $<TARGET_OBJECTS:pevrel_fuzz_seed_runner>)
    target_link_libraries(fuzz_${name}_seeds PRIVATE ${ARG_LIBS})
    pevrel_apply_flags(fuzz_${name}_seeds)
    add_test(NAME fuzz_${name}_seeds
      COMMAND fuzz_${name}_seeds ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  endif()
  if(PEVREL_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(fuzz_${name} ${ARG_SOURCE})
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  endif()
endfunction()

# pevrel_write_link_graph(<file>)
# Writes every target the project defines, one a line: its name, the folder
# whose CMakeLists defines it (relative to the source tree, "." at the top),
# and what it links, as CMake holds it (its own and its users' link lists,
# generator expressions unexpanded), tab-separated. Called once every folder
# is added, so links added from anywhere are in; the layering test reads it
# to follow links transitively.
function(_pevrel_link_graph_lines dir io_lines)
  set(lines "${${io_lines}}")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
  if(folder STREQUAL "")
    set(folder ".")
  endif()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(own ${target} LINK_LIBRARIES)
      if(own)
        list(APPEND links ${own})
      endif()
    endif()
    get_target_property(users ${target} INTERFACE_LINK_LIBRARIES)
    if(users)
      list(APPEND links ${users})
    endif()
    list(JOIN links " " links)
    string(APPEND lines "${target}\t${folder}\t${links}\n")
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _pevrel_link_graph_lines(${subdir} lines)
  endforeach()
  set(${io_lines} "${lines}" PARENT_SCOPE)
endfunction()

function(pevrel_write_link_graph file)
  set(lines "")
  _pevrel_link_graph_lines(${PROJECT_SOURCE_DIR} lines)
  file(CONFIGURE OUTPUT ${file} CONTENT "${lines}" @ONLY)
endfunction()
