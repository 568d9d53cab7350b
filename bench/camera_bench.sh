#!/usr/bin/env bash
# The camera as a whole process, at 1920x1080 and 30 frames per second, in a
# private media session (scripts/pipewire-session):
#
#   1. fallback: one reader, no frames pushed;
#   2. live: camera_bench_pusher pushes stamped frames into the frame sink,
#      one reader reads the camera;
#   3. baseline: the same forwarding done by a GStreamer relay
#      (pipewiresrc ! pipewiresink) between the same pusher and reader.
#
# For each: the reader's frame rate, the spacing of frames and the latencies
# (camera_bench_reader), the forwarding process's CPU time per second and peak
# memory, and for the extension the pixel copies per frame sent (its SIGUSR1
# statistics).
#
#   bench/camera_bench.sh [SECONDS]      (default 20; build first, see README)
#
# LMT_BUILD_DIR names the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
build=${LMT_BUILD_DIR:-build}
extension=$build/products/lumetra.vidpont.avextension.systemextension/Contents/MacOS/lumetra.vidpont.avextension
reader=$build/bench/camera_bench_reader
pusher=$build/bench/camera_bench_pusher
for program in "$extension" "$reader" "$pusher"; do
    [ -x "$program" ] || { echo "camera_bench: $program is not built" >&2; exit 1; }
done
command -v gst-launch-1.0 >/dev/null || { echo "camera_bench: gst-launch-1.0 is missing" >&2; exit 1; }

readonly output=E81C427E-1572-4A6D-9263-D1DBC7A991F9
readonly frameSink=A0975BC9-70D2-4A58-97C9-0F37E6C4269C

work=$(mktemp -d "${TMPDIR:-/tmp}/lmt-camera-bench.XXXXXX")
started=()
cleanup() {
    for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "${LMT_MEDIA_SESSION_DIR:-}" ] && scripts/pipewire-session stop >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

eval "$(scripts/pipewire-session start --owner $$)"

waitForNode() {
    for _ in $(seq 1 100); do
        pw-cli ls Node 2>/dev/null | grep -q "node.name = \"$1\"" && return 0
        sleep 0.1
    done
    echo "camera_bench: node $1 did not appear" >&2
    exit 1
}

# value KEY FILE: the value of a key=value line.
value() { sed -n "s/^$1=//p" "$2"; }

mkdir -p "$work/home"
HOME=$work/home LMT_LOG_TO_STDERR=1 "$extension" 2>"$work/extension.log" &
extensionPid=$!
started+=("$extensionPid")
waitForNode "$output"

# Frames sent and pixel copies between the two SIGUSR1 lines a reader window
# asked for (the last two so far): prints "copies sent".
statistics() {
    sleep 0.3
    grep -o 'Camera service: [0-9]* frame copies, [0-9]* frames sent' "$work/extension.log" |
        tail -n 2 | awk '{ copies[NR] = $3; sent[NR] = $6 }
                         END { print copies[2] - copies[1], sent[2] - sent[1] }'
}

echo "camera_bench: fallback, ${seconds} s" >&2
"$reader" --target "$output" --seconds "$seconds" --pid "$extensionPid" --signal >"$work/fallback.txt"
read -r fallbackCopies fallbackSent < <(statistics)

echo "camera_bench: live, ${seconds} s" >&2
"$pusher" --target "$frameSink" --seconds $((seconds + 5)) >"$work/pusher-live.txt" &
livePusher=$!
started+=("$livePusher")
sleep 1
"$reader" --target "$output" --seconds "$seconds" --pid "$extensionPid" --signal >"$work/live.txt"
read -r liveCopies liveSent < <(statistics)
wait "$livePusher" || true

echo "camera_bench: GStreamer relay, ${seconds} s" >&2
"$pusher" --target lmt-bench-source --source --seconds $((seconds + 6)) >"$work/pusher-relay.txt" &
started+=("$!")
waitForNode lmt-bench-source
gst-launch-1.0 -q pipewiresrc target-object=lmt-bench-source \
    ! video/x-raw,format=BGRx,width=1920,height=1080 \
    ! pipewiresink mode=provide "stream-properties=props,node.name=lmt-bench-relay" \
    >"$work/relay.log" 2>&1 &
relayPid=$!
started+=("$relayPid")
waitForNode lmt-bench-relay
"$reader" --target lmt-bench-relay --seconds "$seconds" --pid "$relayPid" >"$work/relay.txt"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
# n/a where a figure has no data (the relay stamps no spa_meta_header).
row() { # label file copies
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$1" \
        "$(value fps "$2")" "$(value interval_stddev_ms "$2")" "$(value interval_max_ms "$2")" \
        "$(value gaps_over_two_periods "$2")" \
        "$(value pts_latency_median_ms "$2") / $(value pts_latency_p99_ms "$2")" \
        "$(value push_latency_median_ms "$2") / $(value push_latency_p99_ms "$2")" \
        "$(value cpu_seconds_per_second "$2")" "$(value peak_memory_kib "$2")" "$3" |
        sed 's/nan/n\/a/g'
}

cat <<EOF

Camera at 1920x1080, 30 fps, ${seconds} s per case ($(nproc) CPUs, $(uname -r)).

| case | frames/s | interval stddev (ms) | longest interval (ms) | gaps > 2 periods | pts to receipt, median / p99 (ms) | push to receipt, median / p99 (ms) | CPU s/s of the forwarding process | peak memory (KiB) | pixel copies per frame |
|---|---|---|---|---|---|---|---|---|---|
EOF
row "extension, fallback" "$work/fallback.txt" "$(ratio "$fallbackCopies" "$fallbackSent") ($fallbackCopies / $fallbackSent)"
row "extension, live" "$work/live.txt" "$(ratio "$liveCopies" "$liveSent") ($liveCopies / $liveSent)"
row "GStreamer relay (baseline)" "$work/relay.txt" "1 (pipewiresink copies each buffer)"
echo
echo "Extension CPU, live, as a share of the relay's: $(ratio "$(value cpu_seconds_per_second "$work/live.txt")" "$(value cpu_seconds_per_second "$work/relay.txt")")"
echo "Pusher into the extension: $(cat "$work/pusher-live.txt")"
