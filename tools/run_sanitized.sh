#!/bin/sh
# Usage: run_sanitized.sh REPORT_DIR COMMAND...
# Runs COMMAND (and every process it starts) with gcc's AddressSanitizer and
# UndefinedBehaviorSanitizer runtimes preloaded, as a module built with
# -DQMR_SANITIZE=ON needs: the interpreter itself is not instrumented, so the
# runtimes must come first. Every report goes to a file in REPORT_DIR; the run
# fails when COMMAND fails or when any process wrote a report.
set -u
if [ $# -lt 2 ]; then
    echo "usage: $0 REPORT_DIR COMMAND..." >&2
    exit 2
fi
reports=$1
shift
asan=$(gcc -print-file-name=libasan.so)
ubsan=$(gcc -print-file-name=libubsan.so)
for library in "$asan" "$ubsan"; do
    if [ ! -e "$library" ]; then
        echo "$library not found: install gcc's sanitizer runtimes (libasan8, libubsan1)" >&2
        exit 2
    fi
done
rm -rf "$reports"
mkdir -p "$reports"
reports=$(cd "$reports" && pwd)

# detect_leaks=0: the interpreter keeps much of what it allocated until exit.
# allocator_may_return_null=1: the allocation-failure walk asks for failures.
# PYTHONMALLOC=malloc: every object is a malloc block ASan can watch.
LD_PRELOAD="$asan $ubsan${LD_PRELOAD:+ $LD_PRELOAD}" \
ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:halt_on_error=1:abort_on_error=1:log_path='$reports/asan'" \
UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path='$reports/ubsan'" \
PYTHONMALLOC=malloc \
    "$@"
status=$?

# One report a line: the checkout's path may hold spaces.
if [ -n "$(find "$reports" -type f)" ]; then
    echo "sanitizer reports:" >&2
    find "$reports" -type f | sort | while IFS= read -r report; do
        echo "==> $report" >&2
        cat "$report" >&2
    done
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "the sanitized run failed with status $status (no sanitizer report)" >&2
    exit "$status"
fi
echo "sanitized run passed; no sanitizer report in $reports"
