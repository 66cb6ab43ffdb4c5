// What the fuzz targets share: their own checks and input shaping run without coverage hooks,
// so that libFuzzer's time goes to the module's code and its coverage to the module's branches.
#ifndef TAVRIN_FUZZ_UNCOVERED_H
#define TAVRIN_FUZZ_UNCOVERED_H

#if defined(__clang__)
#define TAVRIN_UNCOVERED __attribute__((no_sanitize("coverage")))
#else
#define TAVRIN_UNCOVERED
#endif

namespace tavrin::fuzz {

// A failed check is a finding: libFuzzer keeps the input as a crash.
TAVRIN_UNCOVERED inline void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace tavrin::fuzz

#endif  // TAVRIN_FUZZ_UNCOVERED_H
