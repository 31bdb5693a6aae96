#!/bin/sh
# Compiler launcher of the test executables' precompiled header: runs the compile it is given
# (ccache and the compiler), then writes the header's checksum beside it (<header>.gch.sum). ccache,
# told to (pch_external_checksum), hashes that small file instead of the 100 MB header for every
# test file that uses it; the header itself comes from the cache in a fresh clone, so the checksum
# and the test objects' hits are the same there.
"$@" || exit $?
out=
prev=
for arg in "$@"; do
  if [ "$prev" = -o ]; then out=$arg; fi
  prev=$arg
done
case "$out" in
  *.gch | *.pch)
    sum=$(md5sum <"$out") || exit 1
    printf '%s\n' "${sum%% *}" >"$out.sum.tmp" && mv -f "$out.sum.tmp" "$out.sum"
    ;;
esac
