#!/usr/bin/env bash
# Summarises one lumacam run for a person: the firmware's errors, frames and frame rate per stream,
# whether auto exposure settled, and where the display snapshot, the dumps and the logs are.
# usage: scripts/demo-summary.sh <simulation root> <console file> <command file> <exit status>
# The console file holds what lumacam printed (standard output and error); the firmware log is
# read from <root>/mnt/lumacam.log when the command file sent it there.
# Exit status: 0 when lumacam ended with 0, delivered frames and printed no ERROR line; else 1.
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: scripts/demo-summary.sh <simulation root> <console file> <command file> <exit status>" >&2
  exit 2
fi
root="$1" console="$2" cmdfile="$3" status="$4"
if [ ! -d "$root" ]; then echo "demo-summary: no simulation root $root" >&2; exit 2; fi
if [ ! -r "$console" ]; then echo "demo-summary: cannot read the console file $console" >&2; exit 2; fi
if [ ! -r "$cmdfile" ]; then echo "demo-summary: cannot read the command file $cmdfile" >&2; exit 2; fi
case "$status" in ''|*[!0-9]*) echo "demo-summary: exit status '$status' is not a number" >&2; exit 2 ;; esac

log="$root/mnt/lumacam.log"
sources=("$console")
[ -r "$log" ] && sources+=("$log")
ok=1

# Paths shown from where the person stands, when below it.
show() { realpath -m --relative-base="$PWD" -- "$1"; }

echo
echo "==== lumacam demo summary ===="
echo "command file: $(show "$cmdfile"); lumacam exit status: $status"
[ "$status" -eq 0 ] || ok=0

# The firmware's errors: its ERROR log level and the "ERROR" messages it prints itself; then what
# the simulated board refused (the board reports every access it cannot serve).
errors="$(grep -h -E '\[ERROR|ERROR' "${sources[@]}" || true)"
if [ -z "$errors" ]; then
  echo "firmware errors: none"
else
  ok=0
  echo "firmware errors: $(printf '%s\n' "$errors" | wc -l) ERROR lines (the first 20):"
  printf '%s\n' "$errors" | head -n 20 | cut -c1-300 | sed 's/^/  /'
fi
board="$(grep -h '^lumacam-sim:' "$console" || true)"
if [ -n "$board" ]; then
  echo "the simulated board reported (a sensor probe's chip-id read at an address where no sensor"
  echo "sits is not acknowledged, as on a real bus):"
  printf '%s\n' "$board" | head -n 20 | cut -c1-300 | sed 's/^/  /'
fi

# Frame rates: lumacam -t prints one ShowFps line per stream each second. The first window holds
# the start-up, so the mean is taken over the later ones.
want="$(grep -o -m1 -E '(^|[,:])fps=[0-9.]+' "$cmdfile" | sed 's/.*fps=//' || true)"
[ -n "$want" ] || want=30
streams="$(awk -v want="$want" '
  /^ShowFps: Camera\[/ {
    line = $0
    match(line, /Camera\[[0-9]+\], Stream\[[0-9]+\]/); key = substr(line, RSTART, RLENGTH)
    match(line, /Frame\[[0-9]+\]/); frame = substr(line, RSTART + 6, RLENGTH - 7)
    match(line, /FPS: [0-9.]+/); fps = substr(line, RSTART + 5, RLENGTH - 5) + 0
    size = ""
    if (match(line, /W x H \[[0-9]+ x [0-9]+\]/)) size = substr(line, RSTART + 7, RLENGTH - 8)
    if (!(key in n)) { order[++keys] = key; n[key] = 0; sum[key] = 0 }
    if (n[key]++ > 0) sum[key] += fps
    last[key] = frame; dims[key] = size
  }
  END {
    for (i = 1; i <= keys; i++) {
      k = order[i]
      if (n[k] < 2) { printf "  %s: frames up to %d, too short for a rate (NOT measured)\n", k, last[k]; continue }
      mean = sum[k] / (n[k] - 1)
      verdict = (mean >= want * 0.9 && mean <= want * 1.1) ? "within" : "NOT within"
      printf "  %s%s: frames up to %d, mean %.1f FPS over %d s (%s 10 %% of %s)\n", k, dims[k] != "" ? " " dims[k] : "", last[k], mean, n[k] - 1, verdict, want
    }
  }' "$console")"
if [ -z "$streams" ]; then
  echo "streams: no frame rate lines (lumacam prints them with -t and the log line's showFps=1)"
  ok=0
else
  echo "streams (frame rate per second, the start-up second left out):"
  printf '%s\n' "$streams"
fi

# Auto exposure: its own per-frame line "FRAME_NUM=n, AE_STABLE=0|1".
ae="$(grep -h -o -E 'FRAME_NUM= *[0-9]+, AE_STABLE=[01]' "${sources[@]}" | awk -F'[=,]' '
  { frame = $2 + 0; s = $4 + 0; count++
    if (s == 1 && (prev != 1)) since = frame
    if (s == 0) unstable++
    prev = s; lastFrame = frame }
  END {
    if (count == 0) exit
    if (prev == 1) printf "stable since frame %d (last reported frame %d)\n", since, lastFrame
    else printf "NOT stable at the last reported frame %d\n", lastFrame
  }' || true)"
if [ -n "$ae" ]; then
  echo "auto exposure: $ae"
else
  echo "auto exposure: no AE lines (the log line's levelMask must set group 12, STTEST, to 4)"
fi

# The exposure table the AE built (its CONFIG line, with the log line's sw3aMask=1) and the
# exposure the sensor node applied, first and last frame (group SENSOR at INFO).
table="$(grep -h -o -m1 -E 'Exposure table max index:[0-9]+,\[0\]\([0-9]+,[0-9]+\)-->\[[0-9]+\]\([0-9]+,[0-9]+\)' "${sources[@]}" |
  sed -E 's/.*index:([0-9]+),\[0\]\(([0-9]+),([0-9]+)\)-->\[[0-9]+\]\(([0-9]+),([0-9]+)\)/\1 \2 \3 \4 \5/' || true)"
if [ -n "$table" ]; then
  read -r tmax tl0 tg0 tl1 tg1 <<<"$table"
  echo "exposure table: $((tmax + 1)) entries, from $tl0 lines x gain $tg0 to $tl1 lines x gain $tg1 (gain 4096 = 1x)"
else
  echo "exposure table: not logged (the log line's sw3aMask=1 shows it)"
fi
applied="$(grep -h -o -E 'FrameN: *[0-9]+,Exp/SensorGain/ISPGain\( *[0-9]+, *[0-9]+, *[0-9]+\)' "${sources[@]}" |
  sed -E 's/FrameN: *([0-9]+),Exp\/SensorGain\/ISPGain\( *([0-9]+), *([0-9]+), *([0-9]+)\)/\1 \2 \3 \4/' |
  awk 'NR == 1 { first = $0 } { last = $0 } END {
    if (NR == 0) exit
    split(first, a, " "); split(last, b, " ")
    printf "frame %d: %d lines, sensor gain %d, ISP gain %d -> frame %d: %d lines, sensor gain %d, ISP gain %d (1024 and 4096 = 1x)\n", a[1], a[2], a[3], a[4], b[1], b[2], b[3], b[4]
  }' || true)"
if [ -n "$applied" ]; then
  echo "exposure applied: $applied"
else
  echo "exposure applied: not logged (the log line's levelMask must set group 3, SENSOR, to 4)"
fi

snap="$root/display/last.png"
if [ -f "$snap" ]; then
  echo "display snapshot: $(show "$snap")"
else
  echo "display snapshot: none (the command file has no display line, or nothing was shown)"
fi

shopt -s nullglob
dumps=("$root"/mnt/*_id_*.yuv "$root"/mnt/*_id_*.raw "$root"/mnt/*_id_*.rgb)
shopt -u nullglob
if [ ${#dumps[@]} -eq 0 ]; then
  echo "dumps: none"
else
  echo "dumps (${#dumps[@]}) in $(show "$root/mnt"):"
  for d in "${dumps[@]}"; do echo "  $(basename "$d")"; done
  # Name: <format>_<width>_<height>_id_<camera>_<stream>_<frame>.<ext>
  first="$(basename "${dumps[0]}")"
  IFS=_ read -r fmt w h _ <<<"$first"
  case "$fmt" in
    nv12|nv21)
      echo "  view one:  ffplay -f rawvideo -pixel_format $fmt -video_size ${w}x${h} $(show "${dumps[0]}")"
      echo "  as PNG:    ffmpeg -f rawvideo -pixel_format $fmt -video_size ${w}x${h} -i $(show "${dumps[0]}") frame.png"
      ;;
  esac
fi

if [ -r "$log" ]; then
  echo "firmware log: $(show "$log") ($(wc -l <"$log") lines, $(grep -c -F '[WARN' "$log" || true) warnings)"
fi
echo "everything lumacam printed: $(show "$console")"
echo "what reached the simulated hardware: $(show "$root/journal.json")"
[ "$ok" -eq 1 ]
