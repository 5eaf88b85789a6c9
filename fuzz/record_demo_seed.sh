#!/usr/bin/env bash
# Records the demo scene as a trace seed for fuzz_trace:
#   fuzz/record_demo_seed.sh BUILD_DIR      (a build with tools, e.g. build/default)
# Writes fuzz/corpus/trace/recorded_demo: the first frame of the demo, shortened
# at record boundaries to stay under 60 000 bytes (seeds stay small).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: fuzz/record_demo_seed.sh BUILD_DIR}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/tools/gpuhost" demo --frames 1 --out "$work/out" --record "$work/demo.trace" -q
# The recording opens with long texture uploads; keep its first records and
# the first upload lines, then as much of its end (the drawing, the chain, the
# read-backs and the shut-down) as fits in the budget, cut at whole lines.
awk -v limit=60000 -v headW=16 '
    { line[NR] = $0 }
    END {
        for (i = 1; i <= NR; i++) {
            if (line[i] ~ /^w / && ++w > headW) break
            size += length(line[i]) + 1
        }
        head = i - 1
        for (j = NR; j > head; j--) {
            if (size + length(line[j]) + 1 > limit) break
            size += length(line[j]) + 1
        }
        # The kept end must not start between mem records and their dma.
        while (j + 1 <= NR && line[j + 1] ~ /^mem /) j++
        for (i = 1; i <= head; i++) print line[i]
        for (i = j + 1; i <= NR; i++) print line[i]
    }' "$work/demo.trace" > "$here/corpus/trace/recorded_demo"
wc -c "$here/corpus/trace/recorded_demo"
