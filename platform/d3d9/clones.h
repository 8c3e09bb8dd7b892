// MG_CLONES: compile a hot function for AVX2 and for the baseline, the loader
// picking by the CPU (GCC's target_clones). Off under clang and the sanitizers,
// whose run-time is not ready when the loader resolves the choice.
#ifndef MESHGLOW_D3D9_CLONES_H
#define MESHGLOW_D3D9_CLONES_H

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define MG_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MG_CLONES
#endif

#endif
