#!/bin/sh
# Writes a reminder file: generate.sh COUNT mixed|daily|quiet|long FILE
#   mixed  COUNT records of all six kinds, a few due on any day; half the "once" records expired
#          in 1998-1999, which the first daily pass drops, the others lie in 2098-2099
#   daily  COUNT daily records, so every record is due
#   quiet  the daily file with the kind in lower case: the same bytes to read and copy, none due
#   long   one "once" record of 2098-2099 whose message is COUNT bytes long
# The records are the same on every run (a fixed linear congruential sequence).
set -eu
[ $# -eq 3 ] || { echo "usage: $0 COUNT mixed|daily FILE" >&2; exit 2; }
count=$1 shape=$2 file=$3
case $shape in mixed|daily|quiet) ;; long)
    sep=$(printf '\360')
    { printf '2099-01-01%s' "$sep"; head -c "$count" /dev/zero | tr '\000' m
      printf '%sO%s2098-01-01%s\r\n' "$sep" "$sep" "$sep"; } > "$file"
    exit 0 ;;
*) echo "$0: shape is mixed, daily, quiet or long" >&2; exit 2 ;; esac

LC_ALL=C awk -v count="$count" -v shape="$shape" 'BEGIN {
    sep = "\360"; eol = "\r\n"
    split("Mon Tue Wed Thu Fri Sat Sun", day, " ")
    split("Call the dentist|Pay the rent before the 20th|Water the plants|Team meeting in room 4|Birthday of a friend|Take out the bins|Renew the library books|Back up the reminder file", text, "|")
    seed = 12345
    for (i = 1; i <= count; i++) {
        message = text[i % 8 + 1] " #" i
        if (shape != "mixed") {
            printf "DAILY%s%s%s%s%sDM%s%s", sep, message, sep, shape == "daily" ? "D" : "d", sep, sep, eol
            continue
        }
        seed = (seed * 1103515245 + 12345) % 2147483648
        r = int(seed / 65536)
        month = r % 12 + 1; dd = int(r / 12) % 28 + 1; span = int(r / 336) % 5
        k = i % 6
        if (k == 0) {         # yearly: a few days up to a month-day
            when = sprintf("%02d-%02d", month, dd); from = sprintf("%02d-%02d", month, dd - (dd > span ? span : 0)); kind = "Y"
        } else if (k == 1) {  # once: long expired, or far in the future
            year = r % 2 ? 1999 : 2099
            when = sprintf("%d-%02d-%02d", year, month, dd); from = sprintf("%d-%02d-%02d", year - 1, month, dd); kind = "O"
        } else if (k == 2) {
            when = day[r % 7 + 1]; from = "DM"; kind = "W"
        } else if (k == 3) {
            when = sprintf("%02d", r % 31 + 1); from = "DM"; kind = "M"
        } else if (k == 4) {
            when = (r % 2 ? "1st." : "2nd.") day[int(r / 2) % 7 + 1]; from = "DM"; kind = "F"
        } else if (r % 50 == 0) {
            when = "DAILY"; from = "DM"; kind = "D"
        } else {              # most of the sixth share: weekly again
            when = day[r % 7 + 1]; from = "DM"; kind = "W"
        }
        printf "%s%s%s%s%s%s%s%s%s", when, sep, message, sep, kind, sep, from, sep, eol
    }
}' > "$file"
