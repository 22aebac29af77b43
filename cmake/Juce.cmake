# JUCE is compiled exactly once, into one static library of the modules the
# project uses. Everything else links that library instead of re-building the
# module sources per target.
find_package(JUCE 7.0.5 CONFIG REQUIRED)

add_library(pevrel_juce STATIC)
target_link_libraries(pevrel_juce
  PRIVATE
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_audio_basics
    juce::juce_audio_formats
    juce::juce_dsp
    # The host adaptor is a juce::AudioProcessor; the plug-in formats'
    # wrappers compile only their own client sources against these.
    juce::juce_gui_extra
    juce::juce_audio_processors
    # JUCE's recommended optimisation (-O3 in Release, -g -O0 in Debug) for
    # JUCE's own sources only: passed on, it would come after and override
    # the levels our targets choose for themselves (cmake/Pevrel.cmake:
    # -O1 for the tests' code and under a sanitizer, -g1 line tables).
    juce::juce_recommended_config_flags
  PUBLIC
    # Debian's JUCE decodes images with the system libraries.
    png jpeg)

# The editor's web views hand pages to the desktop's browser unless JUCE's
# embedded view is built (it needs the webkit2gtk and GTK headers; JUCE
# loads the libraries at run time and runs the page in a forked helper).
option(PEVREL_EMBEDDED_WEB_VIEW "Build JUCE's embedded web view (needs libwebkit2gtk-4.0-dev)" OFF)
set(PEVREL_JUCE_WEB_BROWSER 0)
if(PEVREL_EMBEDDED_WEB_VIEW)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PEVREL_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.0 gtk+-3.0)
  target_link_libraries(pevrel_juce PRIVATE PkgConfig::PEVREL_WEBKIT)
  set(PEVREL_JUCE_WEB_BROWSER 1)
endif()

target_compile_definitions(pevrel_juce
  PUBLIC
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_WEB_BROWSER=${PEVREL_JUCE_WEB_BROWSER}
    JUCE_USE_CURL=0
    JUCE_STANDALONE_APPLICATION=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Consumers see the module headers and the same configuration macros.
target_include_directories(pevrel_juce SYSTEM INTERFACE
  $<TARGET_PROPERTY:pevrel_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(pevrel_juce INTERFACE
  $<TARGET_PROPERTY:pevrel_juce,COMPILE_DEFINITIONS>)
set_target_properties(pevrel_juce PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden)
# JUCE's own sources are not ours to warn about.
target_compile_options(pevrel_juce PRIVATE -w ${PEVREL_DEBUG_INFO_FLAG})
# juce_core's compilation date (__DATE__, __TIME__) keeps ccache from caching
# it, so every build folder compiled it again (the TSan build after the
# ASan one, with the same flags); nothing of ours asks JUCE for that date.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set_target_properties(pevrel_juce PROPERTIES CXX_COMPILER_LAUNCHER
    "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=time_macros;${CMAKE_CXX_COMPILER_LAUNCHER}")
endif()
