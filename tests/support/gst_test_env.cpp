// Process settings of every test program, set by the program itself so that
// a test runs the same from CTest, from a shell or under a debugger.
#include "gst_test_env.h"

#include <cstdlib>

namespace kstest {

void configure_environment() {
  // The project's plugins from the build folder and the system plugins the
  // tests use, scanned in-process (a sanitized plugin cannot load into
  // GStreamer's uninstrumented scanner helper), with a registry of the
  // build's own.
  setenv("GST_PLUGIN_PATH", KS_TEST_PLUGIN_DIR, 1);
  setenv("GST_PLUGIN_SYSTEM_PATH", KS_TEST_SYSTEM_PLUGIN_DIR, 1);
  setenv("GST_REGISTRY", KS_TEST_REGISTRY, 1);
  setenv("GST_REGISTRY_FORK", "no", 1);
  setenv("GST_DEBUG_NO_COLOR", "1", 1);
}

}  // namespace kstest

// Read by the sanitizer runtimes before main(); they must be visible to them.
#define KS_SANITIZER_HOOK extern "C" __attribute__((visibility("default"))) const char*

#if defined(KS_TEST_SANITIZE)
KS_SANITIZER_HOOK __asan_default_options() {
  // Full stacks, so that suppressions can name where an allocation came from.
  // The runtime's __tls_get_addr hook guesses the size of a dynamic TLS block
  // from a header that older glibc releases wrote before it; when a block of a dlopen'ed
  // library (libjpeg's, on a task-pool thread still idle at exit) happens to
  // start 16 bytes into a page, it reads the allocator's own chunk header as
  // that range and the leak check's tracer crashes scanning it. Those blocks
  // are heap chunks that the thread's static TLS reaches anyway, so the leak
  // check loses nothing without the hook.
  return "detect_leaks=1:fast_unwind_on_malloc=0:detect_odr_violation=0:intercept_tls_get_addr=0";
}
KS_SANITIZER_HOOK __lsan_default_options() {
  return "suppressions=" KS_TEST_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
KS_SANITIZER_HOOK __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
#endif

#if defined(KS_TEST_TSAN)
KS_SANITIZER_HOOK __tsan_default_options() {
  // The same __tls_get_addr hook as above: here its misread range would be
  // reset in the shadow memory.
  return "suppressions=" KS_TEST_TSAN_SUPPRESSIONS
         ":halt_on_error=1:second_deadlock_stack=1:intercept_tls_get_addr=0";
}
#endif
