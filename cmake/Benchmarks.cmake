# Speed of the signal engine, reported as real-time factors (Google Benchmark).
find_package(benchmark REQUIRED)

add_executable(corvane_benchmarks benchmarks/EngineBenchmark.cpp)
corvane_juce_defaults(corvane_benchmarks)
target_link_libraries(corvane_benchmarks PRIVATE corvane_dsp juce::juce_dsp benchmark::benchmark)

# Cost of the pulse field: the glow's fragment shader per frame (needs a display with OpenGL, for
# example Xvfb with Mesa; see the file's header) and the CPU raster; and the message-thread cost of
# the editor's 30 Hz tick while the glow animates (needs a display too). Links the plug-in's shared
# code like the user-interface tests.
add_executable(corvane_ui_benchmarks benchmarks/PulseFieldBenchmark.cpp benchmarks/EditorBenchmark.cpp)
corvane_juce_defaults(corvane_ui_benchmarks)
target_include_directories(corvane_ui_benchmarks PRIVATE "${CMAKE_SOURCE_DIR}/tests")
target_compile_definitions(corvane_ui_benchmarks PRIVATE $<TARGET_PROPERTY:CorvaneSaturator,COMPILE_DEFINITIONS>)
target_link_libraries(corvane_ui_benchmarks PRIVATE CorvaneSaturator corvane_juce_headers benchmark::benchmark)

# The VST3 build's cost per host block with 0, 1, 8 and 64 automation points in it (the block is
# processed in pieces between the points), in the small VST3 host of the tests.
set(CORVANE_VST3_BUNDLE "${CMAKE_BINARY_DIR}/source/CorvaneSaturator_artefacts/$<CONFIG>/VST3/Corvane Saturator.vst3")
include(cmake/Vst3Sdk.cmake)
if(CORVANE_HAVE_VST3_SDK)
    add_executable(corvane_vst3_benchmarks benchmarks/Vst3AutomationBenchmark.cpp)
    corvane_use_vst3_sdk(corvane_vst3_benchmarks)
    target_link_libraries(corvane_vst3_benchmarks PRIVATE benchmark::benchmark)
endif()
