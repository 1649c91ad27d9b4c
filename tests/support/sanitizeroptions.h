#pragma once

// Included once per program (its main). The sanitizer build's options for every test program and for the programs
// the tests start (qxnote, qxfinder, the local note service inherit them
// through the environment): any report ends the program with an error, and
// reports that come from inside Qt's own libraries alone are left out
// (tests/sanitizer.supp).
#if defined(__SANITIZE_ADDRESS__)
#include <cstdlib>

// Programs that host the embedded browser (the window layers' programs and
// the qxnote they start) leave out the size check of delete: the browser's
// own allocator frees objects by a base of another size, and that report
// cannot be told apart by library. Its leaks at exit are left out by
// naming its libraries (tests/leak.supp).
#if defined(QX_TEST_GUI) || defined(QX_TEST_BROWSER)
#define QX_ASAN_BROWSER_OPTIONS ":new_delete_type_mismatch=0"
#else
#define QX_ASAN_BROWSER_OPTIONS ""
#endif
#define QX_ASAN_OPTIONS \
    "halt_on_error=1:allow_user_segv_handler=1:suppressions=" QX_SANITIZER_SUPPRESSIONS QX_ASAN_BROWSER_OPTIONS
#define QX_UBSAN_OPTIONS "halt_on_error=1:print_stacktrace=1"
#define QX_LSAN_OPTIONS "suppressions=" QX_LEAK_SUPPRESSIONS

extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options()
{
    return QX_ASAN_OPTIONS;
}
extern "C" __attribute__((used, visibility("default"))) const char* __ubsan_default_options()
{
    return QX_UBSAN_OPTIONS;
}
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_options()
{
    return QX_LSAN_OPTIONS;
}

#include <dlfcn.h>
#include <link.h>
#include <string>
#include <vector>

namespace qxtest {
// Children started by the test get the same options.
inline void passSanitizerOptions()
{
    setenv("ASAN_OPTIONS", QX_ASAN_OPTIONS, 0);
    setenv("UBSAN_OPTIONS", QX_UBSAN_OPTIONS, 0);
    setenv("LSAN_OPTIONS", QX_LSAN_OPTIONS, 0);
}

// Libraries loaded while the tests ran (the X display's GL driver) may be
// unloaded when the application goes, before the leak check at exit; their
// frames would then show as an unknown module that no suppression can name.
// Called once the tests are done: every library loaded so far stays.
inline void keepLoadedLibrariesToTheEnd()
{
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    for (const std::string& name : names)
        dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}
} // namespace qxtest
#else
namespace qxtest {
inline void passSanitizerOptions() {}
inline void keepLoadedLibrariesToTheEnd() {}
} // namespace qxtest
#endif
