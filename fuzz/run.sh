#!/usr/bin/env bash
# Runs every libFuzzer harness built in DIR for SECONDS each, one after another.
#   fuzz/run.sh DIR [SECONDS]     (./build.sh fuzz [SECONDS] builds build/fuzz and calls this)
# Each harness starts from a copy of its seed corpus (fuzz/corpus/<name>) in a
# temporary folder, so the repository is never written. Prints each harness's
# executions and coverage; exits non-zero when any harness reports a finding
# (crash, sanitizer report, timeout, out-of-memory, leak) and keeps the
# reproducer, printing its path and a hex dump. Before fuzzing, each harness
# runs the reproducers of fixed findings in fuzz/regressions/<name>/; those of
# findings still open wait in fuzz/regressions/open/ and are not run.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
dir="$(cd "${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS]}" && pwd)" || exit 2
seconds="${2:-40}"

# Harness binaries live in DIR/fuzz (a CMake build folder) or in DIR itself.
harnesses=()
for candidate in "$dir"/fuzz/fuzz_* "$dir"/fuzz_*; do
    [ -f "$candidate" ] && [ -x "$candidate" ] && harnesses+=("$candidate")
done
if [ ${#harnesses[@]} -eq 0 ]; then
    echo "fuzz/run.sh: no harness binaries (fuzz_*) in $dir or $dir/fuzz" >&2
    exit 2
fi

# Longest input per harness: port streams and drawing streams stay short so
# each unit is quick; trace and settings files go past the parsers' size limits.
max_len_for() {
    case "$1" in
        fuzz_ports) echo 8192 ;;
        fuzz_raster_paths) echo 4096 ;;
        fuzz_settings) echo 70000 ;;
        fuzz_trace) echo 70000 ;;
        *) echo 16384 ;;
    esac
}

work="$(mktemp -d "${TMPDIR:-/tmp}/orvex-fuzz.XXXXXX")"
unset ORVEX_TRACE ORVEX_CAPTURE_DIR ORVEX_DISPLAY ORVEX_HEADLESS_DIALOG
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
summary=()
for harness in "${harnesses[@]}"; do
    name="$(basename "$harness")"
    short="${name#fuzz_}"
    corpus="$work/$name/corpus"
    artifacts="$work/$name/artifacts/"
    mkdir -p "$corpus" "$artifacts"
    [ -d "$here/corpus/$short" ] && cp -r "$here/corpus/$short/." "$corpus/"
    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len_for "$name")"
          -print_final_stats=1 -artifact_prefix="$artifacts")
    [ -f "$here/$short.dict" ] && args+=(-dict="$here/$short.dict")
    log="$work/$name/log.txt"
    echo "== $name: ${seconds}s, seeds $(ls "$corpus" | wc -l)"
    # Fixed findings first: each reproducer must now run clean.
    if [ -d "$here/regressions/$short" ] && [ -n "$(ls -A "$here/regressions/$short")" ]; then
        if (cd "$work/$name" && "$harness" -timeout=10 -rss_limit_mb=2048 "$here/regressions/$short"/*) >"$work/$name/regressions.txt" 2>&1; then
            echo "   regressions: $(ls "$here/regressions/$short" | wc -l) reproducers run clean"
        else
            status=1
            echo "!! $name: a fixed finding is back; log: $work/$name/regressions.txt"
            grep -E 'Running: |ERROR: |runtime error:|SUMMARY:|^raster paths |^first after ' "$work/$name/regressions.txt" | head -n 20 | sed 's/^/   /'
            summary+=("$name: REGRESSION")
        fi
    fi
    (cd "$work/$name" && "$harness" "${args[@]}" "$corpus") >"$log" 2>&1
    rc=$?
    # Final coverage line ("#N DONE cov: C ft: F corp: ..."), or the last pulse.
    last="$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1)"
    execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")"
    cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")"
    ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")"
    echo "   executions: ${execs:-?} (${rate:-?}/s)  cov: ${cov:-?}  ft: ${ft:-?}"
    grep -E '^stat::' "$log" | sed 's/^/   /'
    found=("$artifacts"*)
    if [ $rc -ne 0 ] || [ -e "${found[0]}" ]; then
        status=1
        echo "!! $name: finding (exit $rc); log: $log"
        grep -E 'ERROR: |runtime error:|SUMMARY:|ALARM|Test unit written|^raster paths |^first after ' "$log" | head -n 20 | sed 's/^/   /'
        for f in "${found[@]}"; do
            [ -e "$f" ] || continue
            echo "   reproducer: $f ($(stat -c %s "$f") bytes); rerun: $harness $f"
            head -c 512 "$f" | od -An -tx1 | sed 's/^/     /'
        done
        summary+=("$name: FINDING")
    else
        summary+=("$name: ok, ${execs:-?} executions, cov ${cov:-?}, ft ${ft:-?}")
    fi
done

echo "== fuzz summary"
printf '   %s\n' "${summary[@]}"
if [ $status -eq 0 ]; then
    rm -rf "$work"
else
    echo "   logs and reproducers kept in $work"
fi
exit $status
