// Loads the module once for all tests of a program.
#include "tests/support/module_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

#include "platform/platform.h"

namespace tavrin::test {

// Loads the module in the initialiser of a function-local static, so concurrent first calls still
// load it once, and finds the corpus folder for the tests that need it; a failed load ends the
// program.
const tools::Module& TheModule() {
    static std::unique_ptr<tools::Module> module = [] {
        std::string error;
        std::unique_ptr<tools::Module> loaded =
            tools::Module::Load(tools::DefaultModulePath(), &error);
        if (!loaded) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
#if defined(_WIN32)
        platform::SetInstance(loaded->handle());
#endif
        return loaded;
    }();
    return *module;
}

std::string CorpusDir() {
    const char* setting = std::getenv("TAVRIN_CORPUS_DIR");
    // An unset or empty variable falls back to the path compiled in under the same name.
    std::string dir = setting != nullptr && *setting != '\0' ? setting : TAVRIN_CORPUS_DIR;
    struct stat info;
    if (stat((dir + "/good").c_str(), &info) != 0) return std::string();
    return dir;
}

}  // namespace tavrin::test
