#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what was installed: the program runs, and
# the manual page, the changelog and the copyright file are where a package wants them.
# Exits 77 (a skip for CTest) when a tool it needs is missing, after the checks that need none.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "$*"; exit 1; }

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/agendum" || fail "no program at $prefix/bin/agendum"
version=$("$prefix/bin/agendum" --version)
[ "$version" = "AGENDUM 2.1" ] || fail "version printed: $version"

page="$prefix/share/man/man1/agendum.1.gz"
docs="$prefix/share/doc/agendum"
for file in "$page" "$docs/changelog.gz" "$docs/copyright"; do
    test -f "$file" || fail "not installed: ${file#"$prefix"/}"
done
cmp -s <(gzip -dc "$page") "$source_dir/doc/agendum.1" || fail "agendum.1.gz does not hold doc/agendum.1"
cmp -s <(gzip -dc "$docs/changelog.gz") "$source_dir/doc/changelog" || fail "changelog.gz does not hold doc/changelog"
# The licence text of the copyright file is LICENSE's, line for line after the copyright line.
licence=$(sed -n '/^Copyright (c) /,$p' "$source_dir/LICENSE" | tail -n +2 | sed '/./,$!d')
packaged=$(sed -n '/^License: Expat$/,$p' "$docs/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//')
[ "$licence" = "$packaged" ] || fail "the copyright file's licence text differs from LICENSE"
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" "$docs/copyright" ||
    fail "the copyright file does not name LICENSE's holder"

missing=()
if command -v groff >/dev/null; then
    warnings=$(groff -man -ww -z "$source_dir/doc/agendum.1" 2>&1)
    [ -z "$warnings" ] || fail "groff warnings: $warnings"
else
    missing+=("groff (Debian package groff-base)")
fi
if command -v man >/dev/null; then
    rendered=$(MANWIDTH=80 man -l "$page" 2>&1)
    grep -q "reminder file" <<<"$rendered" || fail "man -l printed: $rendered"
else
    missing+=("man (Debian package man-db)")
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "installed agendum works; not checked, as these are not installed: ${missing[*]}"
    exit 77
fi
echo "installed agendum, its manual page, changelog and copyright file work"
