#pragma once

// Included once per program (its main). The sanitizer build's options for every test program and for the programs
// the tests start (qxnote, qxfinder, the local note service inherit them
// through the environment): any report ends the program with an error, and
// reports that come from inside Qt's own libraries alone are left out
// (tests/sanitizer.supp).
#if defined(__SANITIZE_ADDRESS__)
#include <cstdlib>

#define QX_ASAN_OPTIONS "halt_on_error=1:allow_user_segv_handler=1:suppressions=" QX_SANITIZER_SUPPRESSIONS
#define QX_UBSAN_OPTIONS "halt_on_error=1:print_stacktrace=1"

extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options()
{
    return QX_ASAN_OPTIONS;
}
extern "C" __attribute__((used, visibility("default"))) const char* __ubsan_default_options()
{
    return QX_UBSAN_OPTIONS;
}

namespace qxtest {
// Children started by the test get the same options.
inline void passSanitizerOptions()
{
    setenv("ASAN_OPTIONS", QX_ASAN_OPTIONS, 0);
    setenv("UBSAN_OPTIONS", QX_UBSAN_OPTIONS, 0);
}
} // namespace qxtest
#else
namespace qxtest {
inline void passSanitizerOptions() {}
} // namespace qxtest
#endif
