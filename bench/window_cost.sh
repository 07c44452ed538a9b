#!/usr/bin/env bash
# The whole program at real time with its window shown, on the OpenGL path (Mesa's
# software rasteriser, one thread) and on the device-context path, for the 48K and the
# Next at window scales 1, 2 and 3, beside the same machine run headless at real time:
# the process's share of a core over a stretch of seconds (utime + stime from
# /proc/PID/stat) and the presents per second the window's own statistics count. Every
# run keeps to one core. The figures come out side by side in one table.
# Usage: bench/window_cost.sh [korvale binary] [seconds] [ROM folder]
# (LOGS=folder keeps each run's log there.)
# e.g. xvfb-run -a -s "-screen 0 1920x1280x24" bench/window_cost.sh build/release/src/cli/korvale 30
set -euo pipefail

exe=${1:-build/release/src/cli/korvale}
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
roms=${3:-$here/../../shared/testdata/roms}
next_rom=$here/../../shared/testdata/next/tbblue_loader.rom
warm=4
[ -n "${DISPLAY:-}" ] || { echo "window_cost: no X display (run it under xvfb-run)" >&2; exit 1; }
[ -x "$exe" ] || { echo "window_cost: $exe is not a program" >&2; exit 1; }
cpu=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')
ticks=$(getconf CLK_TCK)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/roms"
cp "$roms"/*.rom "$work/roms/"
machines="48k"
if [ -f "$next_rom" ]; then
    # The Next boots its system from a card of the test data's distribution.
    cp "$next_rom" "$work/roms/"
    bash "$(dirname "$next_rom")/make-card.sh" "$work/card.img" > /dev/null && machines="48k next"
fi

# utime + stime of a process, in clock ticks.
busy() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }

# One run: prints "cores presents/s". $1 machine, $2 scale, $3 gl|dc|headless.
measure() {
    local machine=$1 scale=$2 path=$3 log=$work/log-$1-$2-$3
    local home=$work/home-$1-$2-$3
    mkdir -p "$home"
    cat > "$work/config.json" <<EOF
{"view": {"scale": $scale}, "update": {"check_enabled": false}}
EOF
    local args=(--config "$work/config.json" --roms-dir "$work/roms" --machine "$machine")
    local env=(HOME="$home" LP_NUM_THREADS=1 SDL_AUDIODRIVER=dummy
               KORVALE_LOG="info,desktop::gl_paint=debug,desktop::dc_paint=debug" KORVALE_LOG_STYLE=never)
    [ "$path" = dc ] && env+=(KORVALE_NO_GL=1)
    [ "$path" = headless ] && args+=(--headless)
    [ "$machine" = next ] && args+=(--sd "$work/card.img")
    env "${env[@]}" taskset -c "$cpu" "$exe" "${args[@]}" > "$log" 2>&1 &
    local pid=$!
    sleep "$warm"
    if ! kill -0 "$pid" 2> /dev/null; then
        echo "(it stopped: $(tail -1 "$log"))"
        return
    fi
    local b0 t0 b1 t1
    b0=$(busy "$pid"); t0=$(date +%s.%N)
    local lines0; lines0=$(wc -l < "$log")
    sleep "$seconds"
    b1=$(busy "$pid"); t1=$(date +%s.%N)
    kill -TERM "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
    [ -n "${LOGS:-}" ] && mkdir -p "$LOGS" && cp "$log" "$LOGS/"
    # The statistics lines of the measured stretch, one a second: their mean.
    local presents
    presents=$(tail -n +"$((lines0 + 1))" "$log" | grep -o '[dg][cl]: [0-9]* presents/s' |
               awk '{ s += $2; n++ } END { if (n) printf "%.1f", s / n; else print "-" }')
    awk -v b="$((b1 - b0))" -v hz="$ticks" -v t0="$t0" -v t1="$t1" -v p="$presents" \
        'BEGIN { printf "%.3f %s", b / hz / (t1 - t0), p }'
}

printf '%-6s %-5s %-9s %-20s %-20s\n' model scale headless "OpenGL" "device context"
printf '%-6s %-5s %-9s %-7s %-5s %-6s %-7s %-5s %-6s\n' "" "" cores cores "x" "pres/s" cores "x" "pres/s"
for machine in $machines; do
    read -r hcores _ <<< "$(measure "$machine" 2 headless)"
    for scale in 1 2 3; do
        read -r gcores gpres <<< "$(measure "$machine" "$scale" gl)"
        read -r dcores dpres <<< "$(measure "$machine" "$scale" dc)"
        ratio() { awk -v a="$1" -v b="$hcores" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }'; }
        printf '%-6s %-5s %-9s %-7s %-5s %-6s %-7s %-5s %-6s\n' "$machine" "$scale" "$hcores" \
            "$gcores" "$(ratio "$gcores")" "$gpres" "$dcores" "$(ratio "$dcores")" "$dpres"
    done
done
