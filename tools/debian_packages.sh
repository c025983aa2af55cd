#!/bin/sh
# Usage: debian_packages.sh PURPOSE [--optional] PACKAGE:PROBE...
# Makes sure each Debian PACKAGE is there, PROBE being a command on the PATH
# or an absolute file that the package provides. Missing ones are installed
# when running as root with apt-get, which says so first and shows
# apt-get's own output (what it fetches, and every package it installs or
# upgrades beside them); otherwise the script names them and fails (or, with
# --optional, warns and goes on).
set -u
purpose=$1
shift
optional=no
if [ "${1:-}" = --optional ]; then
    optional=yes
    shift
fi
missing=
for pair in "$@"; do
    package=${pair%%:*}
    probe=${pair#*:}
    case $probe in
        /*) [ -e "$probe" ] || missing="$missing $package" ;;
        *) command -v "$probe" >/dev/null 2>&1 || missing="$missing $package" ;;
    esac
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "$purpose needs Debian's$missing: running apt-get update, then apt-get install -y$missing"
    if apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $missing; then
        echo "Installed$missing for $purpose"
        exit 0
    fi
    echo "Could not install$missing." >&2
else
    echo "$purpose needs Debian's$missing: apt-get install$missing" >&2
fi
[ "$optional" = yes ] && { echo "Going on without them." >&2; exit 0; }
exit 1
