#!/bin/sh
# Usage: run_sanitized.sh REPORT_DIR COMMAND...
#        run_sanitized.sh --check REPORT_DIR
# The first form is a prefix: it runs COMMAND (and every process it starts)
# with gcc's AddressSanitizer and UndefinedBehaviorSanitizer runtimes
# preloaded, as a module built with -DQMR_SANITIZE=ON needs (the interpreter
# itself is not instrumented, so the runtimes must come first), and every
# report goes to a file in REPORT_DIR. A report also aborts the process that
# made it. The second form fails, showing them, when REPORT_DIR holds reports:
# run it after the commands, since a report can come from a process whose
# status nobody checks.
set -u
if [ $# -eq 2 ] && [ "$1" = --check ]; then
    # One report a line: the checkout's path may hold spaces.
    if [ -n "$(find "$2" -type f 2>/dev/null)" ]; then
        echo "sanitizer reports:" >&2
        find "$2" -type f | sort | while IFS= read -r report; do
            echo "==> $report" >&2
            cat "$report" >&2
        done
        exit 1
    fi
    echo "no sanitizer report in $2"
    exit 0
fi
if [ $# -lt 2 ]; then
    echo "usage: $0 REPORT_DIR COMMAND... | $0 --check REPORT_DIR" >&2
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
mkdir -p "$reports"
reports=$(cd "$reports" && pwd)

# detect_leaks=0: the interpreter keeps much of what it allocated until exit.
# allocator_may_return_null=1: the allocation-failure walk asks for failures.
# PYTHONMALLOC=malloc: every object is a malloc block ASan can watch.
export LD_PRELOAD="$asan $ubsan${LD_PRELOAD:+ $LD_PRELOAD}"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:halt_on_error=1:abort_on_error=1:log_path='$reports/asan'"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path='$reports/ubsan'"
export PYTHONMALLOC=malloc
exec "$@"
