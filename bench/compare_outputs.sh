#!/usr/bin/env bash
# Compares what two builds of the classic models produce, byte for byte: a change made
# for speed must leave every output as it was.
#   bench/compare_outputs.sh OLD_BUILD NEW_BUILD [ROM folder]
# Each build is a build folder with bench/classic_outputs and src/cli/korvale. Compared:
# classic_outputs' fingerprints (pictures and sound frame by frame, savestates,
# registers, LD-BYTES in real time and trapped), and from korvale on each model a
# screenshot after 300 frames, a 60-frame APNG video, the raw savestate and the state JSON,
# with and without a tape played into LOAD "" in real time and trapped.
set -euo pipefail
old=$1 new=$2
roms=${3:-$(cd "$(dirname "$0")/../.." && pwd)/shared/testdata/roms}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A BASIC program (10 BORDER 2) with its header, for LOAD "".
python3 - "$work/prog.tap" <<'EOF'
import sys
line = bytes([0x00, 0x0A, 0x09, 0x00, 0xE7, 0x32, 0x0E, 0, 0, 2, 0, 0, 0x0D])
def block(flag, data):
    body = bytes([flag]) + data
    check = 0
    for b in body: check ^= b
    body += bytes([check])
    return len(body).to_bytes(2, 'little') + body
header = bytes([0]) + b'prog      ' + len(line).to_bytes(2, 'little') + (0x8000).to_bytes(2, 'little') + len(line).to_bytes(2, 'little')
open(sys.argv[1], 'wb').write(block(0, header) + block(0xFF, line))
EOF

status=0
for side in old new; do
    dir=${!side}
    mkdir -p "$work/$side"
    "$dir/bench/classic_outputs" "$roms" > "$work/$side/fingerprints.txt"
    for m in 16k 48k 128k plus2a plus3; do
        keys="120:j 130:sym+p 140:sym+p 150:enter 160:"
        [[ $m == 16k || $m == 48k ]] || keys="200:enter 260:j 270:sym+p 280:sym+p 290:enter 300:"
        for run in plain real fast; do
            out="$work/$side/$m-$run"
            args=(--machine "$m" --roms-dir "$roms" --config "$work/$side/config.json")
            [[ $run == plain ]] || args+=(--tape "$work/prog.tap" --tape-mode "$run" --keys "$keys")
            frames=300
            [[ $run == real ]] && frames=1200
            "$dir/src/cli/korvale" "${args[@]}" --screenshot "$out.png" --screenshot-frames "$frames" \
                --savestate-raw "$out.raw" --state-json "$out.json" >/dev/null 2>&1 ||
                echo "$side $m $run: korvale exited $?"
            "$dir/src/cli/korvale" "${args[@]}" --video "$out.apng" --screenshot-frames 60 >/dev/null 2>&1 ||
                echo "$side $m $run video: korvale exited $?"
        done
    done
done
if ! diff "$work/old/fingerprints.txt" "$work/new/fingerprints.txt"; then status=1; fi
count=0
for f in "$work"/old/*; do
    name=$(basename "$f")
    [[ $name == config.json ]] && continue
    count=$((count + 1))
    if ! cmp -s "$f" "$work/new/$name"; then
        echo "differs: $name"
        status=1
    fi
done
echo "compared $(wc -l < "$work/old/fingerprints.txt") fingerprint lines and $count files: $([[ $status == 0 ]] && echo identical || echo DIFFERENT)"
exit $status
