#pragma once

// Marks a hot function to be compiled three times, for AVX-512 (x86-64-v4), for AVX2/FMA
// (x86-64-v3) and for baseline x86-64, the variant chosen once at load time, so the plug-in still
// loads on older processors. Loops inside such a function vectorise sixteen floats wide in the
// AVX-512 variant and eight in the AVX2 variant. (The oversampler and the stages that pick their
// variant at run time, so that tests can force one, use VectorVariant instead.)
//
// Sanitizer builds skip the clones: their load-time resolvers would run before the sanitizer's
// runtime is set up. So does a build for plain x86-64 only (CORVANE_BASELINE_X86_64_ONLY), which
// runs what a processor without AVX2 runs.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__) \
    && ! defined(CORVANE_BASELINE_X86_64_ONLY)
#define CORVANE_VECTOR_CLONES __attribute__ ((target_clones ("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define CORVANE_VECTOR_CLONES
#endif
