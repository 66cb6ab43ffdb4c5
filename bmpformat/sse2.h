// SSE2 for the fast paths of both directions: always there on x86-64; an i686 build compiles the
// SSE2 code for SSE2 alone and runs it only where the processor has it, since the DLL's hosts
// may be older machines. SSSE3 (its byte shuffle) and AVX2 (32-byte vectors) are no baseline on
// either: their code is compiled for them alone and run only where the processor, and for AVX2
// the system's saving of the wide registers, has them, on both builds.
#ifndef TAVRIN_BMPFORMAT_SSE2_H
#define TAVRIN_BMPFORMAT_SSE2_H

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>
#define TAVRIN_HAVE_SSE2 1
#define TAVRIN_SSSE3_TARGET __attribute__((target("ssse3")))
#define TAVRIN_AVX2_TARGET __attribute__((target("avx2")))
#endif

#if defined(__i386__)
#define TAVRIN_SSE2_TARGET __attribute__((target("sse2")))
#else
#define TAVRIN_SSE2_TARGET
#endif

namespace tavrin {

// True when SSE2 code may run here.
inline bool HasSse2() {
#if defined(__x86_64__)
    return true;
#elif defined(__i386__)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

// True when SSSE3 code may run here.
inline bool HasSsse3() {
#if defined(__i386__) || defined(__x86_64__)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
#else
    return false;
#endif
}

// True when AVX2 code may run here: the processor has it and the system saves its registers
// (the compiler's check tests both).
inline bool HasAvx2() {
#if defined(__i386__) || defined(__x86_64__)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

}  // namespace tavrin

#endif  // TAVRIN_BMPFORMAT_SSE2_H
