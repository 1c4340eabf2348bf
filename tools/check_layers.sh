#!/bin/sh
# Checks the walls between the rooms of the code: every include of a project header must be one
# that the table below allows. Prints each include that is not, and exits 1.
#   tools/check_layers.sh [REPO]        (default: the checkout this script is in)
#
# A room is a top folder, but platform/ has two levels: the files directly in it are the room
# "platform", and each sub-folder is a room of its own. A file may include the headers of its
# own room and what its row names: a room (the headers directly in it), "platform/*" (platform
# and each of its sub-folders) or one header. A file's own row takes the place of its room's.
# A test (*_test.cpp) may also include what the row "*_test.cpp" names. A room with sources and
# no row fails the check: a new room gets its row here first.
#
#   from                  may include, besides its own room
#   app/main.cpp          entry review store platform/*
#   app                   entry review store platform platform/console platform/keyboard platform/files platform/sound
#   entry                 store platform platform/console platform/keyboard platform/files platform/sound
#   review                store platform platform/console platform/keyboard platform/files platform/sound
#   store                 platform platform/console platform/keyboard platform/files platform/sound
#   platform/platform.h   platform/console/console.h platform/keyboard/keyboard.h platform/files/system_services.h platform/sound/tone.h
#   platform              -
#   platform/terminal     platform
#   platform/console      platform platform/terminal
#   platform/keyboard     platform platform/console platform/terminal
#   platform/files        platform platform/terminal/signals.h
#   platform/sound        platform platform/terminal/signals.h
#   tests                 platform/*
#   fuzz                  entry review store platform/* tests
#   bench                 -
#   *_test.cpp            tests platform/*
#
# - The logic (app, entry, review, store) sees the machine through the interfaces and the rules
#   without I/O; only app/main.cpp, which builds the real platform, reaches platform/terminal.
# - The files directly in platform/ are rules of no device; platform.h gathers the four
#   interfaces of Platform.
# - Files and sound wait through the terminal's one wait (signals.h) and use nothing else of it.
#   Files print nothing themselves: neither the console nor the keyboard, and (checked below) no
#   standard output or error.
set -eu
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
cd "${1:-$(dirname "$0")/..}"

# The sources: those git knows of (tracked, or new and not ignored), or where this is no
# checkout every one outside the build folders (those that hold a CMakeCache.txt).
if [ -e .git ]; then
    sources=$(git ls-files -co --exclude-standard -- '*.h' '*.cpp' '*.c')
else
    builds=$(find . -name CMakeCache.txt | sed 's|^\./||; s|CMakeCache\.txt$||')
    sources=$(find . -path ./.git -prune -o -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print |
        sed 's|^\./||' | awk -v builds="$builds" '
            BEGIN { n = split(builds, build, "\n") }
            { for (i = 1; i <= n; i++) if (build[i] != "" && index($0, build[i]) == 1) next; print }' | sort)
fi

status=0
{
    sed -n '/^#   from  /,/^#$/p' "$script" | sed '1d;$d;s/^#//' | while read -r from allowed; do
        echo "T $from $allowed"
    done
    printf 'F %s\n' $sources
    printf '%s\n' $sources | xargs grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' | sed 's/^/I /'
} | awk '
    function room(path,    parts, n) {
        n = split(path, parts, "/")
        if (n == 1) return ""
        if (parts[1] == "platform" && n > 2) return parts[1] "/" parts[2]
        return parts[1]
    }
    function allows(list, target,    entries, n, i, e, r) {
        r = room(target)
        n = split(list, entries, " ")
        for (i = 1; i <= n; i++) {
            e = entries[i]
            if (e == target || e == r) return 1
            if (e == "platform/*" && (r == "platform" || index(r, "platform/") == 1)) return 1
        }
        return 0
    }
    function fault(text) { print text; bad = 1; return 0 }
    $1 == "T" { from = $2; $1 = ""; $2 = ""; sub(/^ +/, ""); rule[from] = $0; order[++rules] = from; next }
    $1 == "F" { exists[$2] = 1; if (!(room($2) in rooms)) rooms[room($2)] = $2; folder = $2; while (sub(/\/[^\/]*$/, "", folder)) exists[folder] = 1; next }
    $1 == "I" {
        sub(/^I /, "")
        split($0, at, ":")
        file = at[1]
        text = substr($0, length(at[1]) + length(at[2]) + 3)
        line = file ":" at[2]
        quoted = match(text, /"[^"]*"/)
        if (!quoted && !match(text, /<[^>]*>/)) next
        target = substr(text, RSTART + 1, RLENGTH - 2)
        to = room(target)
        if (!(to in rule)) {
            # <sys/stat.h> is the system'"'"'s; "screen.h" names no folder from the root.
            if (quoted) fault(line ": \"" target "\" is in no room of the table (name the folder from the root)")
            next
        }
        from = room(file)
        if (to == from) next
        key = (file in rule) ? file : from
        if (!(key in rule)) next
        list = rule[key]
        if (file ~ /_test\.cpp$/) list = list " " rule["*_test.cpp"]
        if (!allows(list, target)) fault(line ": " key " includes " target ", which its row does not allow")
    }
    END {
        for (r in rooms) if (r != "" && !(r in rule)) fault(rooms[r] ": its room " r " has no row in the table")
        for (i = 1; i <= rules; i++) {
            n = split(order[i] " " rule[order[i]], entries, " ")
            for (j = 1; j <= n; j++) {
                e = entries[j]
                sub(/\/\*$/, "", e)
                if (e != "-" && e != "*_test.cpp" && !(e in exists) && !(e in named)) named[e] = 1 + fault("the table names " e ", which is not there")
            }
        }
        exit bad
    }' || status=1

# Files print nothing themselves: what they have to say goes up as a result or a RunError.
printing='std::(cout|cerr|clog)|<iostream>|\b(f?printf|f?puts|putchar|fwrite|perror)[[:space:]]*\(|\b(stdout|stderr|STDOUT_FILENO|STDERR_FILENO)\b'
files=$(printf '%s\n' $sources | grep '^platform/files/' | grep -v '_test\.cpp$' || true)
if [ -n "$files" ] && grep -HnE "$printing" $files; then
    echo "$0: the lines above print; the files print nothing themselves" >&2
    status=1
fi

[ "$status" -eq 0 ] && echo "layers: every include is one the table allows"
exit "$status"
