# Speed of the signal engine, reported as real-time factors (Google Benchmark).
find_package(benchmark REQUIRED)

add_executable(corvane_benchmarks benchmarks/EngineBenchmark.cpp)
corvane_juce_defaults(corvane_benchmarks)
target_link_libraries(corvane_benchmarks PRIVATE corvane_dsp juce::juce_dsp benchmark::benchmark)
