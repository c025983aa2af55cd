#!/bin/sh
# Prints the path of a Python 3.12 interpreter: python3.12 when it runs, else
# the newest 3.12.* that pyenv has installed. Fails with a hint when none.
set -u
is_312() {
    "$1" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' >/dev/null 2>&1
}
if command -v python3.12 >/dev/null 2>&1 && is_312 python3.12; then
    command -v python3.12
    exit 0
fi
versions="${PYENV_ROOT:-$HOME/.pyenv}/versions"
if [ -d "$versions" ]; then
    for dir in $(ls -1 "$versions" | grep -E '^3\.12\.[0-9]+$' | sort -t. -k3,3nr); do
        if is_312 "$versions/$dir/bin/python3.12"; then
            echo "$versions/$dir/bin/python3.12"
            exit 0
        fi
    done
fi
# Debian 12 packages no Python 3.12, so the hint is pyenv's build, with
# the Debian packages that the build needs (all of them in Debian 12).
echo "No Python 3.12 found: install one with pyenv, 'pyenv install 3.12'. On Debian" >&2
echo "the build needs: build-essential libssl-dev zlib1g-dev libbz2-dev libreadline-dev" >&2
echo "libsqlite3-dev libffi-dev liblzma-dev libncurses-dev tk-dev." >&2
exit 1
