#!/usr/bin/env bash
# The camera as a whole process, at 1920x1080 and 30 frames per second, in a
# private media session (scripts/pipewire-session):
#
#   fallback      one reader, no frames pushed;
#   live          camera_bench_pusher pushes stamped frames into the frame sink,
#                 one reader reads the camera (BGRx);
#   live, N readers   the same with 2, 4 and 8 readers at once;
#   live, I420    one reader in I420, as browsers read;
#   live, BGRx + I420   one reader of each at once, the I420 one started first;
#   live, I420 + BGRx   the same, the BGRx one started first;
#   new pictures  no live frames; camera_bench_picture_pusher pushes 4K JPEGs
#                 into the fallback sink, a new one every 0.5 s, ten pushes a
#                 second, while one reader reads the camera;
#   relay         the live forwarding done by a GStreamer relay
#                 (pipewiresrc ! pipewiresink) between the same pusher and reader;
#   floor         camera_bench_floor: a process that only copies one 1920x1080
#                 BGRA frame 30 times a second, with the camera's own copy
#                 (writeFrame), and another with memcpy, both beside the live
#                 case (same window, same load).
#
# For each: the measuring reader's frame rate, the spacing of its frames and
# the latencies (camera_bench_reader), the forwarding process's CPU time per
# second and peak memory, for the extension the pixel copies per frame sent
# (its SIGUSR1 statistics), and the load average when the case ended.
#
#   bench/camera_bench.sh [SECONDS]      (default 20; build first, see BENCHMARKS.md)
#
# LMT_BUILD_DIR names the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
build=${LMT_BUILD_DIR:-build}
extension=$build/products/lumetra.vidpont.avextension.systemextension/Contents/MacOS/lumetra.vidpont.avextension
reader=$build/bench/camera_bench_reader
pusher=$build/bench/camera_bench_pusher
picturePusher=$build/bench/camera_bench_picture_pusher
floor=$build/bench/camera_bench_floor
for program in "$extension" "$reader" "$pusher" "$picturePusher" "$floor"; do
    [ -x "$program" ] || { echo "camera_bench: $program is not built" >&2; exit 1; }
done
command -v gst-launch-1.0 >/dev/null || { echo "camera_bench: gst-launch-1.0 is missing" >&2; exit 1; }

readonly output=E81C427E-1572-4A6D-9263-D1DBC7A991F9
readonly frameSink=A0975BC9-70D2-4A58-97C9-0F37E6C4269C
readonly fallbackSink=6D3B41C1-867F-483C-846B-E38349C09BF8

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
loadAverage() { cut -d' ' -f1 /proc/loadavg; }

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
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
copiesPerFrame() { # prints "ratio (copies / sent)" for the case just read
    local copies sent
    read -r copies sent < <(statistics)
    echo "$(ratio "$copies" "$sent") ($copies / $sent)"
}

# The measuring reader reads the extension's CPU and asks for its statistics;
# the others only read. A reader that gets no frames leaves a "failed" line.
readCamera() { # NAME FORMAT [measuring]
    local name=$1 format=$2
    local measure=()
    [ "${3:-}" = measuring ] && measure=(--pid "$extensionPid" --signal)
    "$reader" --target "$output" --seconds "$seconds" --format "$format" "${measure[@]}" \
        >"$work/$name.txt" 2>"$work/$name.err" || echo "failed=$(tr '\n' ' ' <"$work/$name.err")" >>"$work/$name.txt"
}

# case NAME FORMAT...: live frames pushed while one reader per format reads;
# the first one measures.
liveCase() {
    local name=$1 first=$2
    shift 2
    echo "camera_bench: $name, ${seconds} s" >&2
    "$pusher" --target "$frameSink" --seconds $((seconds + 6)) >"$work/$name-pusher.txt" &
    local pusherPid=$!
    started+=("$pusherPid")
    sleep 1
    local others=() index=1
    for format in "$@"; do
        readCamera "$name.reader-$index" "$format" &
        others+=("$!")
        index=$((index + 1))
    done
    readCamera "$name" "$first" measuring
    for pid in "${others[@]}"; do wait "$pid"; done
    caseCopies[$name]=$(copiesPerFrame)
    caseLoad[$name]=$(loadAverage)
    wait "$pusherPid" || true
}

# The lowest frame rate among a case's readers, or "failed" when one got no frames.
slowestReader() {
    local name=$1 slowest="" file rate
    for file in "$work/$name.txt" "$work/$name.reader-"*.txt; do
        [ -f "$file" ] || continue
        grep -q '^failed=' "$file" && { echo failed; return; }
        rate=$(value fps "$file")
        if [ -z "$slowest" ] || awk -v a="$rate" -v b="$slowest" 'BEGIN { exit !(a < b) }'; then
            slowest=$rate
        fi
    done
    echo "$slowest"
}

declare -A caseCopies caseLoad
floors=()

echo "camera_bench: fallback, ${seconds} s" >&2
readCamera fallback BGRx measuring
caseCopies[fallback]=$(copiesPerFrame)
caseLoad[fallback]=$(loadAverage)

# The floors copy beside the live case, over the same window, under the same load.
for copy in camera memcpy; do
    "$floor" --seconds "$seconds" --warmup 3.3 --copy "$copy" >"$work/floor-$copy.txt" &
    floors+=("$!")
    started+=("$!")
done
liveCase live BGRx
for pid in "${floors[@]}"; do wait "$pid"; done
liveCase live-2 BGRx BGRx
liveCase live-4 BGRx BGRx BGRx BGRx
liveCase live-8 BGRx BGRx BGRx BGRx BGRx BGRx BGRx BGRx
liveCase live-i420 I420
liveCase live-bgrx-i420 BGRx I420
liveCase live-i420-bgrx I420 BGRx

echo "camera_bench: new pictures, ${seconds} s" >&2
"$picturePusher" --target "$fallbackSink" --seconds $((seconds + 8)) >"$work/pictures-pusher.txt" &
picturePusherPid=$!
started+=("$picturePusherPid")
for _ in $(seq 1 100); do
    grep -q streaming "$work/pictures-pusher.txt" && break
    sleep 0.1
done
readCamera pictures BGRx measuring
caseCopies[pictures]=$(copiesPerFrame)
caseLoad[pictures]=$(loadAverage)
wait "$picturePusherPid" || true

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
caseLoad[relay]=$(loadAverage)
kill "$relayPid" 2>/dev/null || true


# n/a where a figure has no data (the relay stamps no spa_meta_header; I420
# frames carry no push stamp).
row() { # label name copies
    local file=$work/$2.txt
    if grep -q '^failed=' "$file"; then
        printf '| %s || failed: %s |||||||||| %s |\n' "$1" "$(value failed "$file")" "${caseLoad[$2]}"
        return
    fi
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$1" \
        "$(formatsRead "$2")" "$(value fps "$file")" "$(slowestReader "$2")" "$(value interval_stddev_ms "$file")" \
        "$(value interval_max_ms "$file")" "$(value gaps_over_two_periods "$file")" \
        "$(value pts_latency_median_ms "$file") / $(value pts_latency_p99_ms "$file")" \
        "$(value push_latency_median_ms "$file") / $(value push_latency_p99_ms "$file")" \
        "$(value cpu_seconds_per_second "$file")" "$(value peak_memory_kib "$file")" "$3" \
        "${caseLoad[$2]}" |
        sed 's/nan/n\/a/g'
}
# The formats a case's readers read, each once.
formatsRead() {
    cat "$work/$1.txt" "$work/$1.reader-"*.txt 2>/dev/null | sed -n 's/^format=//p' | sort -u |
        paste -sd+ -
}
cpu() { value cpu_seconds_per_second "$work/$1.txt"; }

cat <<EOF

Camera at 1920x1080, 30 fps, ${seconds} s per case ($(nproc) CPUs, $(uname -r)).

| case | formats read | frames/s | slowest reader, frames/s | interval stddev (ms) | longest interval (ms) | gaps > 2 periods | pts to receipt, median / p99 (ms) | push to receipt, median / p99 (ms) | CPU s/s of the forwarding process | peak memory (KiB) | pixel copies per frame | load average (1 min) |
|---|---|---|---|---|---|---|---|---|---|---|---|---|
EOF
row "extension, fallback" fallback "${caseCopies[fallback]}"
row "extension, live, 1 reader" live "${caseCopies[live]}"
row "extension, live, 2 readers" live-2 "${caseCopies[live-2]}"
row "extension, live, 4 readers" live-4 "${caseCopies[live-4]}"
row "extension, live, 8 readers" live-8 "${caseCopies[live-8]}"
row "extension, live, 1 reader in I420" live-i420 "${caseCopies[live-i420]}"
row "extension, live, BGRx + I420 readers" live-bgrx-i420 "${caseCopies[live-bgrx-i420]}"
row "extension, live, I420 + BGRx readers" live-i420-bgrx "${caseCopies[live-i420-bgrx]}"
row "extension, new 4K pictures twice a second" pictures "${caseCopies[pictures]}"
row "GStreamer relay (baseline)" relay "1 (pipewiresink copies each buffer)"
echo
echo "Floor (one 1920x1080 BGRA copy 30 times a second, beside the live case): the camera's copy" \
    "$(cpu floor-camera) CPU s/s, memcpy $(cpu floor-memcpy) CPU s/s"
echo "Extension CPU, live, as a multiple of the floor: $(ratio "$(cpu live)" "$(cpu floor-camera)")" \
    "(of the memcpy floor: $(ratio "$(cpu live)" "$(cpu floor-memcpy)"))"
echo "Extension CPU, live, with 1, 2, 4, 8 readers: $(cpu live), $(cpu live-2), $(cpu live-4), $(cpu live-8)"
echo "Extension CPU, live, as a share of the relay's: $(ratio "$(cpu live)" "$(cpu relay)")"
echo "Longest output interval while new 4K pictures arrive: $(value interval_max_ms "$work/pictures.txt") ms (two periods: 66.7 ms)"
echo "Picture pusher: $(grep -v streaming "$work/pictures-pusher.txt")"
echo "Pusher into the extension (live, 1 reader): $(cat "$work/live-pusher.txt")"
