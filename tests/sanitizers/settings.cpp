// The settings of the sanitized build, linked into each of its executables: a test, the
// program under a test, or the program started by hand all stop at the first report,
// leaks included, with a failure status and the report on standard error.
// A setting given in the environment (ASAN_OPTIONS and so on) still takes precedence.
#include <sanitizer/lsan_interface.h>

#include <cstdlib>

extern "C" {

const char* __asan_default_options() {
    return "halt_on_error=1:exitcode=1:detect_leaks=1:detect_stack_use_after_return=1:"
           "check_initialization_order=1:strict_init_order=1";
}

// Only leaks inside the system libraries we build on are suppressed, each for its reason.
const char* __lsan_default_options() { return "suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0"; }

const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
}

namespace {

// Leaks are looked for once the program's own objects, and the libraries' objects made
// while it ran, are gone, but before the libraries themselves are torn down. Exit handlers
// run in the reverse order of their registration: this one is registered as the executable
// starts, after the shared libraries have started (QtCore registers its teardown then),
// and before anything the program makes lazily (Qt's D-Bus connection manager, a thread).
// The check at the very end of the process would race that thread: QThread::wait returns
// before the thread lets go of its thread data, which it does only as it exits, and if
// QtCore has deleted the key of that data by then, the data is never let go of and is
// reported as leaked (QtCore 6.4, qthread_unix.cpp). Here QtCore has not been torn down.
struct LeakCheckBeforeLibraryTeardown {
    LeakCheckBeforeLibraryTeardown() {
        std::atexit([] { __lsan_do_leak_check(); });
    }
} leak_check_before_library_teardown;

}  // namespace
