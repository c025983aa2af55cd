#!/bin/sh
# Prints the path of an interpreter of the project's Python version (the
# major.minor in .python-version): pythonX.Y when it runs, else the newest
# X.Y.* that pyenv has installed. Fails with a hint when none.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(head -n 1 "$root/.python-version")
if ! echo "$version" | grep -Eq '^[0-9]+\.[0-9]+$'; then
    echo "$root/.python-version must hold major.minor, not '$version'" >&2
    exit 2
fi
is_wanted() {
    "$1" -c "import sys; sys.exit('%d.%d' % sys.version_info[:2] != '$version')" >/dev/null 2>&1
}
if command -v "python$version" >/dev/null 2>&1 && is_wanted "python$version"; then
    command -v "python$version"
    exit 0
fi
versions="${PYENV_ROOT:-$HOME/.pyenv}/versions"
if [ -d "$versions" ]; then
    pattern="^$(echo "$version" | sed 's/\./\\./')\\.[0-9]+\$"
    for dir in $(ls -1 "$versions" | grep -E "$pattern" | sort -t. -k3,3nr); do
        if is_wanted "$versions/$dir/bin/python$version"; then
            echo "$versions/$dir/bin/python$version"
            exit 0
        fi
    done
fi
# Debian 12 packages no Python 3.12, so the hint is pyenv's build, with
# the Debian packages that the build needs (all of them in Debian 12).
echo "No Python $version found: install one with pyenv, 'pyenv install $version'. On Debian" >&2
echo "the build needs: build-essential libssl-dev zlib1g-dev libbz2-dev libreadline-dev" >&2
echo "libsqlite3-dev libffi-dev liblzma-dev libncurses-dev tk-dev." >&2
exit 1
