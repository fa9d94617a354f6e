#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Checks that two builds of the converter write the same bytes for every file of the corpus
# (../shared/testdata and ../shared/benchdata), grey and true colour, and give the same exit
# code and message for the files they refuse:
#   bench/converter/same-bytes.sh OLD_CONVERTER NEW_CONVERTER [FOLDER...]
# Prints one line per difference and a summary; exits 1 when anything differs.
set -euo pipefail
old=$1 new=$2
shift 2
cd "$(dirname "$0")/../.."
folders=("$@")
[ ${#folders[@]} -gt 0 ] || folders=(../shared/testdata ../shared/benchdata)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

files=0 differ=0
while IFS= read -r -d '' input; do
  files=$((files + 1))
  for colour in -truecolors ""; do
    for side in old new; do
      rm -rf "$work/$side" && mkdir "$work/$side"
      converter=$old
      [ "$side" = new ] && converter=$new
      set +e
      # shellcheck disable=SC2086
      "$converter" -q 85 $colour -o "$work/$side/out.jpg" -- "$input" \
        2>"$work/$side.err" >/dev/null
      echo "exit $?" >>"$work/$side.err"
      set -e
      sed -i "s|$work/$side|OUT|g" "$work/$side.err"
    done
    if ! cmp -s "$work/old.err" "$work/new.err" || ! diff -r -q "$work/old" "$work/new" >/dev/null; then
      differ=$((differ + 1))
      echo "differs: $input ${colour:-grey}: $(tr '\n' ' ' <"$work/old.err")| $(tr '\n' ' ' <"$work/new.err")"
    fi
  done
done < <(find "${folders[@]}" -type f \( -name '*.jbg' -o -name '*.jbig' -o -name '*.bie' \
  -o -name '*.jb2' -o -name '*.jbig2' \) -print0 | sort -z)
echo "$files files, $((files * 2)) conversions, $differ differ"
[ "$differ" -eq 0 ]
