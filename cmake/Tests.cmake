# Test targets, run by CTest:
#   corvane_dsp_tests     the signal engine and its parts, without plug-in wrapper or display
#   corvane_plugin_tests  the processor in-process (parameters, bypass, state, allocations)
#   corvane_host_tests    the built VST3 and LV2 bundles through corvane-render, Steinberg's validator, serdi and lv2info
#   corvane_lv2_port_tests  the LV2 build loaded in-process: its parameter ports, a restored state, no allocation
#   PackageInstallsAndItsPresetsLoad  the Debian package, unpacked into a scratch root, with its presets
#   JalvGtkEditor, JalvQtEditor  the LV2 build's window in jalv (tests/host/jalv_editor_test.py)
#   ArdourEditor          the LV2 and VST3 builds' windows and preset menus in Ardour 7 (tests/host/ardour_editor_test.py)
#   ArdourAutomation      both builds' automation in Ardour 7, headless, against corvane-render (tests/host/ardour_automation_test.py)
#   Audacity              the LV2 build applied from Audacity 3.2's scripting, settings and a preset, against corvane-render (tests/host/audacity_test.py)
#   GrownWindowShowsTheWholeEditor  a screenshot of the VST3 window grown after it opened (tests/host/grown_window_test.py)
#   DocumentationLinks    every relative link and image in the Markdown files points at something (tests/docs/check_links.py)
#   ManualPageOptions     corvane-render's manual page shows its --help text and every option (tests/docs/check_manpage.py)
find_package(GTest REQUIRED)
include(GoogleTest)

set(CORVANE_TEST_DATA_DIR "${CMAKE_SOURCE_DIR}/tests/data")
set(CORVANE_VST3_BUNDLE "${CMAKE_BINARY_DIR}/source/CorvaneSaturator_artefacts/$<CONFIG>/VST3/Corvane Saturator.vst3")
set(CORVANE_LV2_BUNDLE "${CMAKE_BINARY_DIR}/source/CorvaneSaturator_artefacts/$<CONFIG>/LV2/Corvane Saturator.lv2")
set(CORVANE_VST3_VALIDATOR "$ENV{HOME}/.cache/corvane-deps/vst3-validator/build/bin/Release/validator"
    CACHE FILEPATH "Steinberg's VST3 validator")

function(corvane_add_test_executable name)
    add_executable(${name} ${ARGN})
    corvane_juce_defaults(${name})
    target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
endfunction()

corvane_add_test_executable(corvane_dsp_tests
    tests/dsp/SaturationEngineTest.cpp
    tests/dsp/LinearPhaseOversamplerTest.cpp
    tests/dsp/LinearPhaseOversamplerResponseTest.cpp
    tests/dsp/EmberModelTest.cpp
    tests/dsp/LustreModelTest.cpp
    tests/dsp/FluxModelTest.cpp
    tests/dsp/VelvetModelTest.cpp
    tests/dsp/CutFilterBankTest.cpp
    tests/dsp/ReferenceRenderTest.cpp)
target_link_libraries(corvane_dsp_tests PRIVATE corvane_dsp juce::juce_dsp)
target_compile_definitions(corvane_dsp_tests PRIVATE CORVANE_TEST_DATA_DIR="${CORVANE_TEST_DATA_DIR}")

# The processor tests link the plug-in's shared code, the same objects the VST3 bundle contains
# (JUCE modules included), and compile against the same headers and definitions.
corvane_add_test_executable(corvane_plugin_tests
    tests/plugin/ParameterSetTest.cpp
    tests/plugin/AudioProcessorTest.cpp
    tests/plugin/StateTest.cpp
    tests/plugin/VisualMeterExchangeTest.cpp
    tests/plugin/AllocationTest.cpp
    tests/support/AllocationCounter.cpp)
target_compile_definitions(corvane_plugin_tests PRIVATE $<TARGET_PROPERTY:CorvaneSaturator,COMPILE_DEFINITIONS>
    CORVANE_TEST_DATA_DIR="${CORVANE_TEST_DATA_DIR}")
target_link_libraries(corvane_plugin_tests PRIVATE CorvaneSaturator corvane_juce_headers)

corvane_add_test_executable(corvane_host_tests
    tests/host/RenderHostTest.cpp
    tests/host/DamagedInputHostTest.cpp
    tests/host/ModelSoundTest.cpp
    tests/host/StateHostTest.cpp
    tests/host/CutFilterHostTest.cpp
    tests/host/ClickFreeHostTest.cpp
    tests/host/LustreResidualHostTest.cpp
    tests/host/ValidatorTest.cpp
    tests/host/Lv2HostTest.cpp)
target_link_libraries(corvane_host_tests PRIVATE juce::juce_audio_formats juce::juce_dsp)
target_compile_definitions(corvane_host_tests PRIVATE
    CORVANE_RENDER="$<TARGET_FILE:corvane-render>"
    CORVANE_VST3_BUNDLE="${CORVANE_VST3_BUNDLE}"
    CORVANE_LV2_BUNDLE="${CORVANE_LV2_BUNDLE}"
    CORVANE_VST3_VALIDATOR="${CORVANE_VST3_VALIDATOR}"
    CORVANE_LV2_PRESET_BUNDLE="${CMAKE_BINARY_DIR}/presets/lv2/Corvane Saturator Presets.lv2"
    # The LV2 standard's own bundles (lv2core and its plug-in classes), as Debian's lv2-dev installs them.
    CORVANE_LV2_STANDARD_DIR="${CORVANE_JUCE_DIR}/modules/juce_audio_processors/format_types/LV2_SDK/lv2/lv2"
    CORVANE_TEST_DATA_DIR="${CORVANE_TEST_DATA_DIR}")
add_dependencies(corvane_host_tests corvane-render CorvaneSaturator_VST3 CorvaneSaturator_LV2 corvane_factory_presets)

# The LV2 build's parameter ports in-process: the library loaded as a host loads it, its ports set
# and its state restored. It exports its allocation counter's operator new, so the plug-in's
# allocations are counted too. The LV2 headers are those of the JUCE tree.
add_executable(corvane_lv2_port_tests tests/host/Lv2PortsTest.cpp tests/support/AllocationCounter.cpp)
set_target_properties(corvane_lv2_port_tests PROPERTIES ENABLE_EXPORTS ON)
target_include_directories(corvane_lv2_port_tests PRIVATE "${CMAKE_SOURCE_DIR}/tests"
    "${CORVANE_JUCE_DIR}/modules/juce_audio_processors/format_types/LV2_SDK/lv2")
target_compile_definitions(corvane_lv2_port_tests PRIVATE CORVANE_LV2_BUNDLE="${CORVANE_LV2_BUNDLE}")
target_link_libraries(corvane_lv2_port_tests PRIVATE GTest::gtest GTest::gtest_main dl)
add_dependencies(corvane_lv2_port_tests CorvaneSaturator_LV2)

# The VST3 build in a small host made from Steinberg's hosting classes: it loads states the way
# hosts load presets and sends automation as points inside its blocks. It exports its allocation
# counter's operator new, so the plug-in's allocations are counted too.
include(cmake/Vst3Sdk.cmake)
if(CORVANE_HAVE_VST3_SDK)
    add_executable(corvane_vst3_host_tests tests/host/Vst3HostTest.cpp tests/support/AllocationCounter.cpp)
    set_target_properties(corvane_vst3_host_tests PROPERTIES ENABLE_EXPORTS ON)
    corvane_use_vst3_sdk(corvane_vst3_host_tests)
    target_link_libraries(corvane_vst3_host_tests PRIVATE GTest::gtest GTest::gtest_main)
    gtest_discover_tests(corvane_vst3_host_tests DISCOVERY_TIMEOUT 60)
endif()

# The editor's controls, the pulse field and the editor window, with real components, a real
# message loop and (under the test display) real OpenGL contexts. Links the plug-in's shared code
# like the processor tests.
file(GLOB corvane_ui_test_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/ui/*.cpp")
corvane_add_test_executable(corvane_ui_tests ${corvane_ui_test_sources})
target_compile_definitions(corvane_ui_tests PRIVATE $<TARGET_PROPERTY:CorvaneSaturator,COMPILE_DEFINITIONS>)
# X11: the editor tests embed it in X windows of their own, count X errors and move the X focus
# as a host does.
target_link_libraries(corvane_ui_tests PRIVATE CorvaneSaturator corvane_juce_headers X11)

# Editor and hosting tests open windows: every test runs under the display that scripts/test.sh
# provides (Xvfb).
gtest_discover_tests(corvane_dsp_tests DISCOVERY_TIMEOUT 60)
gtest_discover_tests(corvane_plugin_tests DISCOVERY_TIMEOUT 60)
gtest_discover_tests(corvane_ui_tests DISCOVERY_TIMEOUT 60)
gtest_discover_tests(corvane_host_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
gtest_discover_tests(corvane_lv2_port_tests DISCOVERY_TIMEOUT 60)

# The LV2 build's window in a real host: jalv's GTK 3 and Qt 5 front-ends, each test on an X display,
# window manager and JACK server of its own (tests/support/host_session.py), driven by xdotool.
# Debian's Python, which has numpy and Pillow.
find_program(CORVANE_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(CORVANE_DEBIAN_PYTHON)
    foreach(frontend Gtk GtkScaled Qt)
        add_test(NAME Jalv${frontend}Editor
            COMMAND "${CORVANE_DEBIAN_PYTHON}" -m unittest -v jalv_editor_test.Jalv${frontend}EditorTest
            WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/tests/host")
        set_tests_properties(Jalv${frontend}Editor PROPERTIES TIMEOUT 300
            ENVIRONMENT "CORVANE_LV2_BUNDLE_DIR=${CMAKE_BINARY_DIR}/source/CorvaneSaturator_artefacts/$<CONFIG>/LV2")
    endforeach()

    # Both builds' windows in Ardour 7's GUI, one Ardour on a desktop of its own with a session made
    # by ardour7-lua on Ardour's dummy backend; opened from the mixer strip, a change saved into the
    # session, close/reopen cycles.
    add_test(NAME ArdourEditor
        COMMAND "${CORVANE_DEBIAN_PYTHON}" -m unittest -v ardour_editor_test
        WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/tests/host")
    set_tests_properties(ArdourEditor PROPERTIES TIMEOUT 480
        ENVIRONMENT "CORVANE_LV2_BUNDLE_DIR=${CMAKE_BINARY_DIR}/source/CorvaneSaturator_artefacts/$<CONFIG>/LV2;CORVANE_VST3_BUNDLE_DIR=${CMAKE_BINARY_DIR}/source/CorvaneSaturator_artefacts/$<CONFIG>/VST3;CORVANE_PRESETS_DIR=${CMAKE_BINARY_DIR}/presets")

    # Both builds' automation in Ardour 7, headless (ardour7-lua on the dummy backend, no display): a
    # model switch and an input step exported at 256 and 4,096-sample blocks land where corvane-render
    # puts them, a reopened session exports the same bits, and how Ardour reads the VST3 lists.
    add_test(NAME ArdourAutomation
        COMMAND "${CORVANE_DEBIAN_PYTHON}" -m unittest -v ardour_automation_test
        WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/tests/host")
    set_tests_properties(ArdourAutomation PROPERTIES TIMEOUT 300
        ENVIRONMENT "CORVANE_LV2_BUNDLE_DIR=${CMAKE_BINARY_DIR}/source/CorvaneSaturator_artefacts/$<CONFIG>/LV2;CORVANE_VST3_BUNDLE_DIR=${CMAKE_BINARY_DIR}/source/CorvaneSaturator_artefacts/$<CONFIG>/VST3;CORVANE_RENDER=$<TARGET_FILE:corvane-render>;PYTHONDONTWRITEBYTECODE=1")

    # The LV2 build in Audacity 3.2 on a desktop of its own, driven through its scripting pipe
    # (mod-script-pipe): no dialog at start-up, and a test signal processed with settings and with a
    # factory preset equals corvane-render's render (Calf Saturator first, as the harness's check).
    add_test(NAME Audacity
        COMMAND "${CORVANE_DEBIAN_PYTHON}" -m unittest -v audacity_test
        WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/tests/host")
    set_tests_properties(Audacity PROPERTIES TIMEOUT 300
        ENVIRONMENT "CORVANE_LV2_BUNDLE_DIR=${CMAKE_BINARY_DIR}/source/CorvaneSaturator_artefacts/$<CONFIG>/LV2;CORVANE_PRESETS_DIR=${CMAKE_BINARY_DIR}/presets;CORVANE_RENDER=$<TARGET_FILE:corvane-render>;PYTHONDONTWRITEBYTECODE=1")
endif()

# A window grown after it opened shows the whole editor at its new size (a screenshot through
# corvane-render, on the test display).
if(CORVANE_DEBIAN_PYTHON)
    add_test(NAME GrownWindowShowsTheWholeEditor
        COMMAND "${CORVANE_DEBIAN_PYTHON}" "${CMAKE_SOURCE_DIR}/tests/host/grown_window_test.py"
            $<TARGET_FILE:corvane-render> "${CORVANE_VST3_BUNDLE}")
endif()

# The window at the desktop's scale (Xft.dpi 144 and 192, an XSETTINGS window scale of 2) and at
# one named on corvane-render's command line, drawn at that resolution, each on a desktop of its
# own.
if(CORVANE_DEBIAN_PYTHON)
    add_test(NAME WindowFollowsTheDesktopsScale
        COMMAND "${CORVANE_DEBIAN_PYTHON}" "${CMAKE_SOURCE_DIR}/tests/host/desktop_scale_test.py"
            $<TARGET_FILE:corvane-render> "${CORVANE_VST3_BUNDLE}")
    set_tests_properties(WindowFollowsTheDesktopsScale PROPERTIES TIMEOUT 300)
endif()

# The real editor window driven with real X input (xdotool) on a display of its own, as a user
# types into it.
add_test(NAME TypingInTheEditorWindow
    COMMAND "${CMAKE_SOURCE_DIR}/tests/host/typing-in-the-window.sh" $<TARGET_FILE:corvane-render> "${CORVANE_VST3_BUNDLE}")
set_tests_properties(TypingInTheEditorWindow PROPERTIES TIMEOUT 120)

# Loading hostile and old states under Valgrind's memcheck: no leak, no read of uninitialised
# memory, no invalid access.
find_program(CORVANE_VALGRIND valgrind)
if(CORVANE_VALGRIND)
    add_test(NAME StateLoadingUnderMemcheck
        COMMAND "${CORVANE_VALGRIND}" --leak-check=full --errors-for-leak-kinds=definite,indirect --error-exitcode=9
                $<TARGET_FILE:corvane_plugin_tests>
                --gtest_filter=StateTest.HostileDataChangesNothingOrIsSanitised:StateTest.OlderStatesLoadWithTheirCurrentMeaning)
    set_tests_properties(StateLoadingUnderMemcheck PROPERTIES TIMEOUT 600)
endif()

# The Debian package as a user installs it: built by CPack from the install rules, reviewed by
# lintian, unpacked into a scratch root, its bundles and factory presets loaded from there
# (tests/package/test-package.sh).
add_test(NAME PackageInstallsAndItsPresetsLoad
    COMMAND "${CMAKE_SOURCE_DIR}/tests/package/test-package.sh" "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}/presets/factory-presets.csv")
set_tests_properties(PackageInstallsAndItsPresetsLoad PROPERTIES TIMEOUT 900)

# The documentation, from the sources alone: every relative link and image in the tracked Markdown
# files points at a file or folder that exists, and corvane-render's manual page shows the --help
# text as its synopsis and has an entry for every option the command line accepts.
add_test(NAME DocumentationLinks COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/docs/check_links.py WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
add_test(NAME ManualPageOptions COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/docs/check_manpage.py WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
