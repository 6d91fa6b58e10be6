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
