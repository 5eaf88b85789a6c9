#!/usr/bin/env bash
# The Windows build's end-to-end tests under Wine, one per call (ctest runs
# each, never two at once: they share one Wine prefix).
#   run.sh exports OBJDUMP DEF FILE           FILE exports exactly the names of DEF,
#                                             undecorated, and imports only system DLLs
#   run.sh imports OBJDUMP FILE               FILE imports only system DLLs
#   run.sh screen BINDIR OUT FRAMES           the demo on DirectDraw, screenshots of
#                                             the X screen against headless frames
#   run.sh registry BINDIR                    the configuration dialog's round trip
#                                             through the registry
#   run.sh about BINDIR                       the About dialog
#   run.sh failure BINDIR                     GPUopen without a window
#   run.sh replay BINDIR TRACE...             gpuhost.exe replay --check of each trace
#   run.sh recorder BINDIR                    the demo through gpurecorder.dll into a
#                                             trace, which then replays with --check
# WINEPREFIX must be set. Every Wine session starts after the previous one's
# wineserver has gone: a server started without X makes later dialogs fail.
set -euo pipefail

: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts

here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "run.sh: FAILED: $*" >&2; exit 1; }

# Wine sees the build folder through its Z: drive.
winpath() { echo "Z:$(realpath "$1" | sed 's|/|\\|g')"; }

wine_quiet() { wineserver -w; }

# Runs the given command on a new 640 x 480 x 24 X screen of its own. Wine's X11 driver
# key Managed=N gives dialogs their caption bar without a window manager.
on_screen() {
    wineserver -w
    "$here/../with_xvfb.sh" 640x480x24 bash -c '
        set -euo pipefail
        wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null
        '"$1"
    local status=$?
    wineserver -w
    return $status
}

system_dlls='^(kernel32|user32|gdi32|advapi32|ddraw|msvcrt|version|shell32|ole32)\.dll$'

check_imports() {
    local objdump=$1 file=$2 dlls
    dlls=$("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
    [ -n "$dlls" ] || fail "$file: no imports found"
    while read -r dll; do
        [[ $dll =~ $system_dlls ]] || fail "$file imports $dll, which is no system DLL"
    done <<< "$dlls"
    echo "$(basename "$file") imports only system DLLs: $(echo $dlls)"
}

case "${1:-}" in
exports)
    objdump=$2 def=$3 file=$4
    want=$(sed -n '/^EXPORTS/,$p' "$def" | sed '1d; s/;.*//; s/^\s*//; s/\s*$//' | grep -v '^$' | sort)
    got=$("$objdump" -p "$file" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
    [ -n "$got" ] || fail "$file has no export table"
    if [ "$got" != "$want" ]; then
        diff <(echo "$want") <(echo "$got") >&2 || true
        fail "$file does not export exactly the names of $(basename "$def")"
    fi
    ! grep -q '@' <<< "$got" || fail "$file exports decorated names"
    echo "$(basename "$file") exports exactly: $(echo $got)"
    check_imports "$objdump" "$file" ;;
imports)
    check_imports "$2" "$3" ;;
screen)
    bindir=$2 out=$3 frames=$4
    rm -rf "$out" && mkdir -p "$out/frames"
    # The headless frames for the same moments, without X. The host copies
    # the newest frame file at each checkpoint, so each frame must be on disk
    # when the call that shows it returns: no capture threads.
    wine_quiet
    ORVEX_PLATFORM=headless ORVEX_CAPTURE_THREADS=0 ORVEX_CAPTURE_DIR="$(winpath "$out/frames")" \
        wine "$bindir/orvex_win32_host.exe" demo "$(winpath "$out")" "$frames" || fail "the headless demo"
    mv "$out/checkpoint-1.png" "$out/frame-1.png"
    mv "$out/checkpoint-2.png" "$out/frame-2.png"
    # The same run on DirectDraw; at each checkpoint the X screen is saved.
    on_screen '
        wine "'"$bindir"'/orvex_win32_host.exe" demo "'"$(winpath "$out")"'" '"$frames"' & host=$!
        for k in 1 2; do
            for i in $(seq 600); do [ -f "'"$out"'/ready-$k" ] && break; sleep 0.1; done
            [ -f "'"$out"'/ready-$k" ] || { echo "no checkpoint $k" >&2; kill $host; exit 1; }
            sleep 0.5  # the flip reaches the X server
            xwd -root -silent > "'"$out"'/screen-$k.xwd"
            touch "'"$out"'/shot-$k"
        done
        wait $host' || fail "the demo on DirectDraw"
    for k in 1 2; do
        convert "xwd:$out/screen-$k.xwd" "$out/screen-$k.png"
        convert "$out/screen-$k.png" -depth 8 "ppm:$out/screen-$k.ppm"
        convert "$out/frame-$k.png" -depth 8 "ppm:$out/frame-$k.ppm"
    done
    wine_quiet
    for k in 1 2; do
        wine "$bindir/orvex_win32_host.exe" compare "$(winpath "$out/screen-$k.ppm")" "$(winpath "$out/frame-$k.ppm")" ||
            fail "screenshot $k differs from the headless frame (see $out)"
    done
    cmp -s "$out/frame-1.ppm" "$out/frame-2.ppm" && fail "the second frame shows nothing new"
    wine_quiet ;;
registry)
    bindir=$2
    key='HKCU\Software\Tolvane\Orvex\GPU\Soft'
    host="wine \"$bindir/orvex_win32_host.exe\""
    # Each step: the values the dialog must show, the button, and what the key
    # must hold afterwards (wine reg query, a process of its own).
    on_screen '
        key='"'$key'"'
        values() { { wine reg query "$key" 2>/dev/null || true; } | tr -d "\r" | awk "/REG_DWORD/ {print \$1 \$2 \"=\" \$4}" | paste -sd, -; }
        expect() { got=$(values); [ "$got" = "$1" ] || { echo "after $2: the key holds \"$got\", not \"$1\"" >&2; exit 1; }; }

        wine reg delete "HKCU\\Software\\Tolvane" /f >/dev/null 2>&1 || true
        '"$host"' configure cancel 0 0
        expect "" "Cancel without a key"
        '"$host"' configure ok 0 0
        expect "HLines=0x0,VLines=0x0" "OK without a key"

        wine reg add "$key" /v "H Lines" /t REG_DWORD /d 1 /f >/dev/null
        wine reg add "$key" /v "V Lines" /t REG_DWORD /d 0 /f >/dev/null
        '"$host"' configure ok 1 0
        expect "HLines=0x1,VLines=0x0" "OK over 1 and 0"

        wine reg add "$key" /v "H Lines" /t REG_DWORD /d 2 /f >/dev/null
        wine reg add "$key" /v "V Lines" /t REG_DWORD /d 1 /f >/dev/null
        '"$host"' configure cancel 0 1
        expect "HLines=0x2,VLines=0x1" "Cancel over 2 and 1"
        '"$host"' configure ok 0 1
        expect "HLines=0x0,VLines=0x1" "OK over 2 and 1"
        echo "registry round trip as expected"' || fail "the registry round trip" ;;
about)
    on_screen 'wine "'"$2"'/orvex_win32_host.exe" about' || fail "the About dialog" ;;
failure)
    on_screen 'wine "'"$2"'/orvex_win32_host.exe" bad-window' || fail "the failure path" ;;
replay)
    bindir=$2
    shift 2
    out="$bindir/replay-out"
    mkdir -p "$out"
    wine_quiet
    for trace in "$@"; do
        ORVEX_PLATFORM=headless wine "$bindir/tools/gpuhost.exe" --quiet --out "$(winpath "$out")" \
            replay --check "$(winpath "$trace")" || fail "replaying $(basename "$trace")"
        echo "$(basename "$trace"): every result matches"
    done
    wine_quiet ;;
recorder)
    bindir=$2 out="$2/recorder-out"
    rm -rf "$out" && mkdir -p "$out"
    wine_quiet
    ORVEX_PLATFORM=headless ORVEX_RECORDER_TARGET="$(winpath "$bindir/gpu.dll")" ORVEX_RECORD_FILE="$(winpath "$out")\\demo.trace" \
        wine "$bindir/tools/gpuhost.exe" --quiet --plugin "$(winpath "$bindir/tools/gpurecorder.dll")" \
        --out "$(winpath "$out/frames")" --frames 5 demo || fail "the demo through the recorder"
    grep -q '^rdn ' "$out/demo.trace" || fail "the recorded trace holds no read-back"
    ORVEX_PLATFORM=headless wine "$bindir/tools/gpuhost.exe" --quiet --out "$(winpath "$out/replay")" \
        replay --check "$(winpath "$out/demo.trace")" || fail "replaying the recorded trace"
    echo "the trace recorded through gpurecorder.dll replays with every result matching"
    wine_quiet ;;
*)
    sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
    exit 2 ;;
esac
