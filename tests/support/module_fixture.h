// Access to the real module from the tests, loaded as a host loads it.
#ifndef TAVRIN_TESTS_SUPPORT_MODULE_FIXTURE_H
#define TAVRIN_TESTS_SUPPORT_MODULE_FIXTURE_H

#include <stdexcept>
#include <string>

#include "tools/module/module_loader.h"

namespace tavrin::test {

// The module built beside the test program, loaded once. Unit tests that link the module's code
// directly have their string and dialog resources taken from it, so on Windows they see the
// DLL's real resources.
const tools::Module& TheModule();

// An export of the loaded module; fails the test when it is missing.
template <typename Fn>
Fn Export(const char* name) {
    std::string error;
    Fn fn = TheModule().Get<Fn>(name, &error);
    if (fn == nullptr) throw std::runtime_error(error);
    return fn;
}

// The folder of the BMP corpus, or empty when it is absent (the tests that need it skip).
std::string CorpusDir();

}  // namespace tavrin::test

#endif  // TAVRIN_TESTS_SUPPORT_MODULE_FIXTURE_H
