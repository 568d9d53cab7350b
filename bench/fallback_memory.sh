#!/usr/bin/env bash
# The camera extension's memory at start with a custom fallback picture stored in
# its settings, hostile ones included: its peak and resident memory (VmHWM,
# VmRSS) 3 s after start, and whether it refused the picture.
#
#   bench/fallback_memory.sh         (build the extension first, see README)
#
# The extension serves from its in-process camera service (no PipeWire needed);
# its start-up decodes the stored picture either way. The pictures are made here:
# a 10000x10000 black PNG (about 290 KB), a valid 16384x2152 JPEG and a 4K JPEG
# (GStreamer's jpegenc).
#
# LMT_BUILD_DIR names the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${LMT_BUILD_DIR:-build}
extension=$build/products/lumetra.vidpont.avextension.systemextension/Contents/MacOS/lumetra.vidpont.avextension
[ -x "$extension" ] || { echo "fallback_memory: $extension is not built" >&2; exit 1; }
command -v gst-launch-1.0 >/dev/null || { echo "fallback_memory: gst-launch-1.0 is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lmt-fallback-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work/black-10000x10000.png" <<'EOF'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
width = height = 10000
rows = zlib.compress((b"\0" * (1 + 3 * width)) * height, 9)
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", rows) + chunk(b"IEND", b""))
EOF
jpeg() { # width height file
    gst-launch-1.0 -q videotestsrc pattern=smpte num-buffers=1 \
        ! "video/x-raw,width=$1,height=$2" ! jpegenc quality=90 ! filesink "location=$3"
}
jpeg 16384 2152 "$work/wide-16384x2152.jpg"
jpeg 3840 2160 "$work/4k-3840x2160.jpg"

storeAndMeasure() { # label picture-or-empty
    local home=$work/home-$1
    if [ -n "$2" ]; then
        local preferences=$home/Library/Containers/lumetra.vidpont.avextension/Data/Library/Preferences
        mkdir -p "$preferences"
        python3 -c 'import plistlib, sys; plistlib.dump({"FallbackFrameData1920x1080": open(sys.argv[1], "rb").read()}, open(sys.argv[2], "wb"))' \
            "$2" "$preferences/lumetra.vidpont.avextension.plist"
    fi
    HOME=$home LMT_CAMERA_SERVICE=in-process LMT_LOG_TO_STDERR=1 \
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$extension" 2>"$work/$1.log" &
    local pid=$!
    sleep 3
    local hwm rss size
    hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
    kill -TERM "$pid"
    wait "$pid" || true
    size=$([ -n "$2" ] && stat -c %s "$2" || echo 0)
    local refused=no
    grep -q "too large to show" "$work/$1.log" && refused=yes
    printf '| %s | %s | %d MiB | %d MiB | %s |\n' "$1" "$((size / 1024)) KiB" \
        "$((hwm / 1024))" "$((rss / 1024))" "$refused"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| stored picture | bytes | peak memory | resident after 3 s | refused |"
echo "|---|---|---|---|---|"
storeAndMeasure none ""
storeAndMeasure 4k-jpeg "$work/4k-3840x2160.jpg"
storeAndMeasure png-10000x10000 "$work/black-10000x10000.png"
storeAndMeasure jpeg-16384x2152 "$work/wide-16384x2152.jpg"
