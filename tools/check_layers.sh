#!/bin/sh
# Checks that includes point down the layers only: app -> entry, review -> store -> platform.
# Prints each include that points up (or sideways between entry and review) and exits 1.
#   tools/check_layers.sh [REPO]        (default: the checkout this script is in)
set -eu
cd "${1:-$(dirname "$0")/..}"
status=0
# check FOLDER FORBIDDEN...: no file under FOLDER includes a header of a FORBIDDEN folder.
check() {
    folder=$1
    shift
    for forbidden in "$@"; do
        # An include names its folder from the repository root: #include "store/rewrite.h".
        if grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]$forbidden/" "$folder"; then
            echo "$0: a file of $folder/ includes $forbidden/, a layer above it" >&2
            status=1
        fi
    done
}
check platform app entry review store
check store app entry review
check entry app review
check review app entry
[ "$status" -eq 0 ] && echo "layers: every include points down"
exit "$status"
