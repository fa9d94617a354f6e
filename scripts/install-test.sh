#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks the result the way a desktop sees it:
# the layout, the menu entry, the software-centre data, the MIME types and icons, the window
# program starting from its bin/ link, and the console converter converting through its link.
# Usage: scripts/install-test.sh [BUILD_DIR]   (default: build-asan)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-asan}")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
programdir=$prefix/lib/ostrevine

fail() {
  echo "install test: FAILED: $*" >&2
  exit 1
}
# Runs a checker quietly and shows its output only when it complains.
check_quietly() {
  local output
  if ! output=$("$@" 2>&1); then
    echo "$output" >&2
    fail "$1 rejected the installed files"
  fi
}

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log" >&2; fail "cmake --install"; }

# Layout: the program folder holds everything; bin/ holds only links into it.
for f in ostrevine HAND-M.CUR drag.ico; do
  [ -f "$programdir/$f" ] || fail "$programdir/$f is missing"
done
for f in "$prefix"/bin/*; do
  [ -L "$f" ] || fail "$f is not a link into the program folder"
  [ "$(readlink -f "$f")" = "$(readlink -f "$programdir/$(basename "$f")")" ] ||
    fail "$f does not point to the program folder"
done
if [ -d "$build/bin/Samples" ]; then
  diff <(cd "$build/bin/Samples" && ls -A) <(cd "$programdir/Samples" && ls -A) >/dev/null ||
    fail "the installed Samples folder differs from the build's"
fi

# Desktop integration.
desktop=$(echo "$prefix"/share/applications/*.desktop)
[ -f "$desktop" ] || fail "no desktop entry installed"
check_quietly desktop-file-validate "$desktop"
check_quietly appstreamcli validate-tree --no-net "$prefix"

icon=$(sed -n 's/^Icon=//p' "$desktop")
for size in 32 48 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
  [ -f "$png" ] || fail "icon $png is missing"
  file -b "$png" | grep -q "PNG image data, $size x $size," || fail "$png is not $size x $size"
done

check_quietly update-mime-database "$prefix/share/mime"
grep -qx 'image/jbig:\*\.jbg' <(cut -d: -f2- "$prefix/share/mime/globs2") ||
  fail "*.jbg is not image/jbig"
grep -qx 'image/x-jbig2:\*\.jb2' <(cut -d: -f2- "$prefix/share/mime/globs2") ||
  fail "*.jb2 is not image/x-jbig2"
for type in $(sed -n 's/^MimeType=//p' "$desktop" | tr ';' ' '); do
  grep -qx "$type" "$prefix/share/mime/types" /usr/share/mime/types ||
    fail "the desktop entry names $type, which no MIME package defines"
done

# The window program, started through its link from another folder: it must find its
# program folder from the real executable and load its window. It runs until it is stopped.
config=$scratch/config
mkdir -p "$config"
mkdir -m 700 "$scratch/runtime"
seconds=5
status=0
(cd "$scratch" && XDG_CONFIG_HOME=$config XDG_RUNTIME_DIR=$scratch/runtime \
  QT_QPA_PLATFORM=offscreen BROWSER=true timeout "$seconds" "$prefix/bin/ostrevine") ||
  status=$?
[ "$status" -eq 124 ] ||
  fail "the installed program ended within $seconds s (exit code $status) instead of showing its window"
settings=$config/Velmorant.conf
grep -qx '\[Ostrevine\]' "$settings" 2>/dev/null ||
  fail "the installed program stored no settings while loading its window"
# With samples installed, a recorded sample list proves the Samples folder was found beside
# the real executable rather than beside the bin/ link.
if [ -n "$(ls -A "$programdir/Samples" 2>/dev/null)" ] && grep -q '^Snapshot=' "$settings"; then
  grep -q '^Snapshot=.' "$settings" ||
    fail "the installed program did not find its Samples folder"
fi

# The converter through its link, on a JBIG1 page made here and on every installed sample.
converter=$prefix/bin/ostrevine-convert
if [ ! -e "$converter" ]; then
  echo "install test: converter part skipped: this build installs no ostrevine-convert"
else
  in=$scratch/in
  out=$scratch/out
  mkdir -p "$in" "$out"
  # 61 x 37 pixels: a width that is not a multiple of 8, a diagonal pattern.
  {
    echo P1
    echo 61 37
    for ((y = 0; y < 37; y++)); do
      row=
      for ((x = 0; x < 61; x++)); do row+="$(((x + y) / 5 % 2)) "; done
      echo "$row"
    done
  } >"$in/made.pbm"
  pbmtojbg "$in/made.pbm" "$in/made.jbg"
  (cd "$scratch" && "$converter" -q 85 -out jpeg -truecolors -o "$out/made.jpg" "$in/made.jbg") ||
    fail "the installed converter could not convert a JBIG1 page"
  file -b "$out/made.jpg" | grep -q 'JPEG image data.*61x37, components 3' ||
    fail "the converted page is not a 61 x 37 colour JPEG: $(file -b "$out/made.jpg")"
  # A converter with its own C++ runtime (Release builds) gains only if its plug-in has one too.
  if ! readelf -d "$programdir/ostrevine-convert" | grep -q 'NEEDED.*libstdc++'; then
    rm -f "$out/made.jpg"
    loaded=$(cd "$scratch" &&
      LD_DEBUG=files "$converter" -q 85 -o "$out/made.jpg" "$in/made.jbg" 2>&1)
    ! grep -q 'file=libstdc++' <<<"$loaded" || fail "a JBIG conversion loads the shared C++ runtime"
  fi

  # qpdf and its libraries are the PDF module's, loaded for PDFs alone: the converter itself
  # must not need them, or every file pays their start-up.
  [ -f "$programdir/ostrevine-pdf.so" ] || fail "the PDF module is not beside the converter"
  ! readelf -d "$programdir/ostrevine-convert" | grep -q 'NEEDED.*libqpdf' ||
    fail "the installed converter links qpdf itself"
  writer=$build/tests/ostrevine-jbig2-write
  made_pdf=
  if [ -x "$writer" ]; then
    # The writer reads raw PBM.
    pamtopnm "$in/made.pbm" >"$in/made-raw.pbm"
    "$writer" --pdf "$in/made.pdf" "$in/made-raw.pbm"
    (cd "$scratch" && "$converter" -q 85 -o "$out/made-pdf.jpg" "$in/made.pdf") ||
      fail "the installed converter could not convert a PDF"
    file -b "$out/made-pdf.jpg" | grep -q 'JPEG image data.*61x37' ||
      fail "the converted PDF image is not 61 x 37: $(file -b "$out/made-pdf.jpg")"
    made_pdf=", a made PDF"
  fi

  converted=0
  for sample in "$programdir"/Samples/*; do
    [ -f "$sample" ] || continue
    name=$(basename "$sample")
    jpeg=$out/${name%.*}.jpg
    (cd "$scratch" && "$converter" -q 85 -out jpeg -truecolors -o "$jpeg" "$sample") ||
      fail "the installed converter could not convert the sample $name"
    file -b "$jpeg" | grep -q 'JPEG image data' || fail "the sample $name gave no JPEG"
    converted=$((converted + 1))
  done
  echo "install test: the installed converter converted a made page$made_pdf and $converted sample(s)"
fi

echo "install test: passed"
