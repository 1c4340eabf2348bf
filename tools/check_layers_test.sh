#!/bin/sh
# Plants one include (or one line) at a time in a copy of the sources and expects
# tools/check_layers.sh to refuse each wrong one, naming the planted file, and to pass each
# allowed one.
#   tools/check_layers_test.sh [REPO]   (default: the checkout this script is in)
set -eu
repo=$(cd "${1:-$(dirname "$0")/..}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/tools"
for folder in app entry review store platform tests fuzz bench; do
    if [ -d "$repo/$folder" ]; then cp -R "$repo/$folder" "$work/tree/"; fi
done
cp "$repo/tools/check_layers.sh" "$work/tree/tools/"
# The copy as it is passes.
sh "$work/tree/tools/check_layers.sh" "$work/tree"

failures=0
# plant FILE LINE EXPECTED: EXPECTED is 1 for a line the check must refuse, 0 for one it allows.
plant() {
    mkdir -p "$(dirname "$work/tree/$1")"
    printf '%s\n' "$2" >"$work/tree/$1"
    if sh "$work/tree/tools/check_layers.sh" "$work/tree" >"$work/out" 2>&1; then got=0; else got=1; fi
    if [ "$got" -ne "$3" ]; then
        echo "FAIL: $1 with '$2': exit $got, expected $3"; cat "$work/out"; failures=$((failures + 1))
    elif [ "$3" -eq 1 ] && ! grep -qF "$1" "$work/out"; then
        echo "FAIL: $1 with '$2': refused without naming the file"; cat "$work/out"; failures=$((failures + 1))
    fi
    rm -f "$work/tree/$1"
}

plant app/planted.cpp '#include "store/rewrite.h"' 0
# Files print nothing and wait only through the terminal's one wait; so does sound.
plant platform/files/planted.cpp '#include "platform/console/console.h"' 1
plant platform/files/planted.cpp '  #  include "platform/console/screen.h"' 1
plant platform/files/planted.h '#include "platform/keyboard/keyboard.h"' 1
plant platform/files/planted.cpp '#include "platform/terminal/terminal_mode.h"' 1
plant platform/files/planted.cpp '#include "platform/terminal/signals.h"' 0
plant platform/files/planted.cpp 'void f() { std::fputs("x", stderr); }' 1
plant platform/files/planted.cpp '#include <iostream>' 1
plant platform/files/planted_test.cpp '#include "platform/console/memory_console.h"' 0
plant platform/sound/planted.cpp '#include "platform/terminal/descriptors.h"' 1
plant platform/sound/planted.cpp '#include "platform/terminal/signals.h"' 0
plant platform/sound/planted.cpp '#include <sys/stat.h>' 0
# The rooms of the platform among themselves, and its root below them all.
plant platform/terminal/planted.cpp '#include "platform/console/screen.h"' 1
plant platform/console/planted.cpp '#include "platform/keyboard/keyboard.h"' 1
plant platform/console/planted.cpp '#include "platform/terminal/descriptors.h"' 0
plant platform/keyboard/planted.cpp '#include "platform/console/console.h"' 0
plant platform/keyboard/planted.cpp '#include "platform/sound/tone.h"' 1
plant platform/planted.cpp '#include "platform/files/file_table.h"' 1
plant platform/planted.cpp '#include "platform/run_error.h"' 0
plant platform/gadget/planted.cpp '#include "platform/text.h"' 1
# The layers above.
plant platform/planted.cpp '#include "store/rewrite.h"' 1
plant store/planted.cpp '#include <app/program.h>' 1
plant entry/planted.cpp '#include "review/review_passes.h"' 1
plant review/planted.cpp '#include "entry/add_dialogue.h"' 1
plant app/planted.cpp '#include "platform/terminal/signals.h"' 1
plant app/planted.cpp '#include "tests/support/temp_dir.h"' 1
plant app/planted_test.cpp '#include "tests/support/temp_dir.h"' 0
plant store/planted.cpp '#include "rewrite.h"' 1

[ "$failures" -eq 0 ] && echo "check_layers: every planted include judged as expected"
[ "$failures" -eq 0 ]
