#!/usr/bin/env bash
# Checks the install rules of a build folder: `cmake --install` with a prefix and with DESTDIR puts
# lumacam and tunegen in bin/ and the example command and board files in share/lumacam/, and the
# installed tunegen converts the imx415 tuning and calibration pair.
# usage: scripts/check-install.sh <build folder>
set -euo pipefail
if [ $# -ne 1 ] || [ ! -f "$1/CMakeCache.txt" ]; then
  echo "usage: scripts/check-install.sh <configured and built build folder>" >&2
  exit 2
fi
build="$(realpath -- "$1")"
src="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >"$work/install.txt" || { cat "$work/install.txt"; fail "install failed"; }
DESTDIR="$work/root" cmake --install "$build" --prefix /usr >"$work/install-root.txt" ||
  { cat "$work/install-root.txt"; fail "install with DESTDIR failed"; }
for top in "$work/prefix" "$work/root/usr"; do
  for prog in lumacam tunegen; do
    [ -x "$top/bin/$prog" ] || fail "$top/bin/$prog is not installed"
  done
  for f in "$src"/examples/cmds/* "$src"/examples/boards/*; do
    rel="${f#"$src"/examples/}"
    cmp -s "$f" "$top/share/lumacam/$rel" || fail "$top/share/lumacam/$rel is missing or differs from examples/$rel"
  done
done

# The installed tunegen on the imx415 pair, in a folder of its own: status 0 and the four outputs,
# the headers holding the tables' records.
mkdir "$work/convert"
(cd "$work/convert" && "$work/prefix/bin/tunegen" "$src/custom/tuning/imx415/imx415_nor.tun" \
   "$src/custom/tuning/imx415/imx415.cal") >"$work/tunegen.txt" 2>&1 || { cat "$work/tunegen.txt"; fail "tunegen failed"; }
for out in tune_header.h tuning.json calibration_header.h calibration.json; do
  [ -s "$work/convert/$out" ] || { cat "$work/tunegen.txt"; fail "the installed tunegen wrote no $out"; }
done
# The same text as the build's own built-in tables of that pair.
tables="$build/custom/tuning_tables"
if [ -f "$tables/imx415_nor_tun.h" ]; then
  cmp -s "$work/convert/tune_header.h" "$tables/imx415_nor_tun.h" || fail "tune_header.h differs from the build's imx415_nor table"
  cmp -s "$work/convert/calibration_header.h" "$tables/imx415_cal.h" || fail "calibration_header.h differs from the build's imx415 table"
else
  grep -q "^#define __TUNE_HEADER_H__" "$work/convert/tune_header.h" || fail "tune_header.h is no tuning header"
  grep -q "^#define __CALIBRATION_HEADER_H__" "$work/convert/calibration_header.h" || fail "calibration_header.h is no calibration header"
fi
# The normalised JSON reads back as tuning input: a second conversion from it gives the same header.
mkdir "$work/again"
(cd "$work/again" && "$work/prefix/bin/tunegen" "$work/convert/tuning.json" "$work/convert/calibration.json") \
  >"$work/tunegen-again.txt" 2>&1 || { cat "$work/tunegen-again.txt"; fail "tunegen failed on its own JSON"; }
cmp -s "$work/convert/tune_header.h" "$work/again/tune_header.h" || fail "tune_header.h differs when made from tuning.json"
cmp -s "$work/convert/calibration_header.h" "$work/again/calibration_header.h" ||
  fail "calibration_header.h differs when made from calibration.json"
echo "check-install: lumacam, tunegen and the examples installed; the installed tunegen converts the imx415 pair"
