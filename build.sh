#!/usr/bin/env bash
# One entry point for building and running the project on a Debian machine.
#   ./build.sh demo      build, then play the built-in demo headless into out/demo
#   ./build.sh test      build, then run the test suite
#   ./build.sh sanitize  build with AddressSanitizer + UBSan, then run the test suite
#   ./build.sh fuzz [S]  build the libFuzzer harnesses, run each for S seconds (default 40)
#   ./build.sh bench     build, then run the benchmarks
#   ./build.sh windows   cross-build gpu.dll for 32-bit Windows, then run its tests under Wine
#   ./build.sh deps      only install what the machine lacks
set -euo pipefail
cd "$(dirname "$0")"

JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
BASE_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libpng-dev
               libsdl2-dev libxcb-shm0-dev libfltk1.3-dev xvfb xauth xdotool x11-apps imagemagick)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The Windows cross-build and its tests: mingw-w64 for i686 with its zlib, Wine
# with its 32-bit half, a virtual X screen and what takes screenshots of it.
WINDOWS_PACKAGES=(g++-mingw-w64-i686 libz-mingw-w64-dev wine wine32:i386 xvfb xauth x11-apps imagemagick)

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then sudo="sudo"; else
            echo "Missing packages: ${missing[*]} (run as root or install them)" >&2; exit 1
        fi
    fi
    # wine32 is an i386 package.
    if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo dpkg --add-architecture i386
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# The Wine prefix of the Windows tests lives in the build folder; it is named
# before configuring, so that nothing Wine runs creates one in the home folder.
windows_build() {
    export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
    mkdir -p build/windows
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 || true
        wineserver -w
    fi
    build_preset windows
}

build_preset() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$JOBS"
}

case "${1:-}" in
    deps)
        install_missing "${BASE_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" ;;
    windows)
        install_missing "${BASE_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
        windows_build
        ctest --preset windows ;;
    demo)
        install_missing "${BASE_PACKAGES[@]}"
        build_preset default
        shift
        ./build/default/tools/gpuhost demo --out out/demo "$@" ;;
    test)
        install_missing "${BASE_PACKAGES[@]}"
        build_preset default
        ctest --preset default ;;
    sanitize)
        install_missing "${BASE_PACKAGES[@]}"
        build_preset sanitize
        ctest --preset sanitize ;;
    fuzz)
        install_missing "${BASE_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
        build_preset fuzz
        ./fuzz/run.sh build/fuzz "${2:-40}" ;;
    bench)
        install_missing "${BASE_PACKAGES[@]}"
        build_preset default
        ./build/default/bench/orvex_bench "${@:2}" ;;
    *)
        sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
        exit 2 ;;
esac
