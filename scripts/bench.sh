#!/bin/sh
# Runs every benchmark once and prints what it measures. The ones that open windows
# run on a virtual display. Numbers, never pass/fail.
set -e
bin="$(dirname "$0")/../build/bin"
display="$(dirname "$0")/with-display.sh"
for bench in search_walk_bench vault_transfer_bench listing_memory_bench; do
    echo "== $bench"
    "$bin/$bench"
done
for bench in library_read_bench startup_bench; do
    echo "== $bench"
    "$display" "$bin/$bench"
done
