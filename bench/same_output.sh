#!/usr/bin/env bash
# Runs two builds of the program on the same files and says where what they leave differs, byte
# for byte: the screen (standard output), standard error, the exit status, the reminder file and
# the scratch file. For a speed change, whose output must stay what it was.
#   bench/same_output.sh OLD-AGENDUM NEW-AGENDUM
# The files: the bench's mixed, daily and quiet files, one of odd lines (tabs, lone LFs and CRs,
# control codes, bytes above 240, long and short lines, unknown kinds, text after the fourth mark,
# a line across a read's end), the same cut by a Ctrl-Z with text behind it, and one with a line
# that has too few marks; keys c and dc; three days (libfaketime, package faketime), one of them
# 29 February. Exit status 1 when anything differs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
[ $# -eq 2 ] || { echo "usage: $0 OLD-AGENDUM NEW-AGENDUM" >&2; exit 2; }
old=$(realpath "$1") new=$(realpath "$2")
faker=$(find /usr/lib -name libfaketime.so.1 2>/dev/null | head -n 1)
[ -n "$faker" ] || { echo "$0: libfaketime is missing (apt-get install -y faketime)" >&2; exit 2; }
command -v python3 >/dev/null || { echo "$0: python3 is missing" >&2; exit 2; }
workFolder .same
"$here/generate.sh" 30000 mixed mixed.orig
"$here/generate.sh" 20000 daily daily.orig
"$here/generate.sh" 20000 quiet quiet.orig
python3 - <<'EOF'
import random
r = random.Random(3)
mark = b'\xf0'
lines = bytearray()
while len(lines) < 700000:
    k = r.randrange(10)
    message = bytes(r.choice(b'abc \t\x01\xf5\xfa') for _ in range(r.randrange(0, 200 if k == 0 else 40)))
    kind = r.choice([b'O', b'D', b'W', b'M', b'F', b'Y', b'x', b'OO'])
    when = r.choice([b'2026-12-25', b'2099-01-01', b'1998-01-01', b'Fri', b'25', b'12-25', b'DAILY', b'1st.Fri'])
    start = r.choice([b'DM', b'2026-12-01', b'12-20', b'2027-01-01'])
    line = when + mark + message + mark + kind + mark + start + mark + (b'extra' + mark if k == 1 else b'')
    lines += line + r.choice([b'\r\n'] * 20 + [b'\n', b'\r'])
open('odd.orig', 'wb').write(bytes(lines))
open('ctrlz.orig', 'wb').write(bytes(lines[:300000]) + b'\x1a' + b'rest\r\n')
open('partial.orig', 'wb').write(bytes(lines[:400000]) + b'Fri' + mark + b'no end marks\r\n' + bytes(lines[400000:500000]))
EOF
differ=
for file in mixed daily quiet odd ctrlz partial; do
    for keys in c dc; do
        for day in "2026-12-25 10:00:00" "2027-02-28 10:00:00" "2028-02-29 10:00:00"; do
            for build in old new; do
                program=$old
                [ $build = new ] && program=$new
                rm -rf "$build" && mkdir "$build" && cp "$file.orig" "$build/F.TXT"
                (cd "$build" && printf '%s' "$keys" |
                    LD_PRELOAD=$faker FAKETIME="@$day" FAKETIME_DONT_RESET=1 "$program" 7 1 X F.TXT >screen 2>errors
                    echo $? >status) || true
            done
            for kept in screen errors status F.TXT '{temp}.{x}'; do
                [ -e "old/$kept" ] || [ -e "new/$kept" ] || continue
                cmp -s "old/$kept" "new/$kept" || { echo "differs: $kept, file $file, keys $keys, $day"; differ=yes; }
            done
        done
    done
done
[ -z "$differ" ] || exit 1
echo "the same: every file, key and day"
