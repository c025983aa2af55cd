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
echo "No Python $version found: install python$version (with its venv module and headers)," >&2
echo "for example 'pyenv install $version' or your system's package of it." >&2
exit 1
