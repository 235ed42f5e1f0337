#!/bin/sh
# Runs every benchmark once and prints what it measures. The ones that open windows
# run on a virtual display. Numbers, never pass/fail.
set -e
bin="$(dirname "$0")/../build/bin"
display="$(dirname "$0")/with-display.sh"
for bench in search_walk_bench vault_transfer_bench listing_memory_bench record_cipher_bench; do
    echo "== $bench"
    "$bin/$bench"
done
# The vault over an emulated 50 ms, 20 Mbit/s line beside lftp (root only; it
# says so otherwise). About half an hour: 500 small files and one large, both ways.
echo "== vault_link_bench"
"$bin/vault_link_bench"
# The repeat visit over the same line: nothing changed, 5 % changed, and a
# session lost at 70 % of a large record both ways (root only).
echo "== vault_repeat_bench"
"$bin/vault_repeat_bench"
for bench in library_read_bench startup_bench; do
    echo "== $bench"
    "$display" "$bin/$bench"
done
# An upload through the transfer window beside the core's, with the accessibility
# bridge on (a session bus of its own), as on a desktop with a screen reader.
echo "== vault_window_bench"
dbus-run-session -- "$display" "$bin/vault_window_bench"
