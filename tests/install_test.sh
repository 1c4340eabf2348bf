#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs what was installed.
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/agendum"
version=$("$prefix/bin/agendum" --version)
[ "$version" = "AGENDUM 2.1" ] || { echo "version printed: $version"; exit 1; }
page="$prefix/share/man/man1/agendum.1"
test -f "$page"
rendered=$(MANWIDTH=80 man -l "$page" 2>&1)
grep -q "reminder file" <<<"$rendered" || { echo "man -l printed: $rendered"; exit 1; }
warnings=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warnings" ] || { echo "groff warnings: $warnings"; exit 1; }
echo "installed agendum and its manual page work"
