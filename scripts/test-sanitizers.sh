#!/usr/bin/env bash
# Builds Velmora with a sanitizer in a build folder of its own and runs the test suite under it:
#   asan (default): AddressSanitizer + UndefinedBehaviorSanitizer; tsan: ThreadSanitizer.
# Any report fails the test that met it. What the Firebird client and engine report of themselves is
# suppressed through tests/sanitizers/ (the reasons are written there). Further arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-asan}
[ $# -gt 0 ] && shift
case "$kind" in
  asan) option=VELMORA_ASAN ;;
  tsan) option=VELMORA_TSAN ;;
  *) echo "usage: $0 [asan|tsan] [ctest arguments]" >&2; exit 2 ;;
esac
"$root/scripts/setup.sh"
build=${VELMORA_SANITIZER_BUILD_DIR:-$root/build-$kind}
supp=$root/tests/sanitizers
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -D"$option"=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
# intercept_tls_get_addr=0: the runtime of this compiler (GCC 12) guesses where a thread's dynamic TLS
# block lies from a header that glibc stopped writing in 2.25. A block that malloc places 16 bytes into a
# page is taken for one with that header, and the two words before it (the allocator's own header) for
# its address and size; at exit LeakSanitizer's tracer scans that range of a thread still alive and dies
# ("Tracer caught signal 11" / "LeakSanitizer has encountered a fatal error"), at random, as the heap
# falls. The Firebird libraries' threads use dynamic TLS, so a test with many attachments meets it. With
# the interceptor off, those blocks are still scanned: they are heap blocks reachable from each thread's
# descriptor, so what they hold is not reported as a leak, and a real leak still is.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:intercept_tls_get_addr=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
# A server that the tests started stops when the suite ends, whatever happened: a test program that
# aborts cannot stop it itself (the script's own records say which server; no other is touched).
trap '"$root/scripts/servidor-firebird.sh" fim-dos-testes || true' EXIT
cd "$build"
# tst_pacote checks the Debian package, which is made from a normal build; the normal run covers it.
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 -E '^tst_pacote$' "$@"
