# Locates JUCE (unpacked by scripts/setup.sh outside the build tree) and adds it to the build.
set(CORVANE_JUCE_DIR "$ENV{HOME}/.cache/corvane-deps/juce-8.0.6" CACHE PATH "JUCE 8 source tree")
if(NOT EXISTS "${CORVANE_JUCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "JUCE not found at ${CORVANE_JUCE_DIR}: run scripts/setup.sh first")
endif()
add_subdirectory("${CORVANE_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)

# Module options shared by every target that compiles JUCE modules. The web browser and curl
# are not used; FLAC and Ogg sources are not part of Debian's JUCE source.
function(corvane_juce_defaults target)
    target_compile_definitions(${target} PRIVATE
        JUCE_USE_CURL=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_REPORT_APP_USAGE=0)
    target_link_libraries(${target} PRIVATE
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)
endfunction()

# JUCE headers without JUCE sources: lets the DSP static library include JUCE classes while the
# final binaries (plug-in, tests, tools) compile the module sources exactly once each.
add_library(corvane_juce_headers INTERFACE)
target_include_directories(corvane_juce_headers INTERFACE "${JUCE_MODULES_DIR}")
target_compile_definitions(corvane_juce_headers INTERFACE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>
    JUCE_MODULE_AVAILABLE_juce_core=1
    JUCE_MODULE_AVAILABLE_juce_audio_basics=1
    JUCE_MODULE_AVAILABLE_juce_audio_formats=1
    JUCE_MODULE_AVAILABLE_juce_dsp=1
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0)
