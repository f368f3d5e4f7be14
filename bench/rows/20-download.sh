# Download of one 512 MiB file from a private nginx on 127.0.0.1: DownloadToFile with the
# console status view against curl -o, both from the same server into the same folder. The
# file is in the page cache before the timed runs (hyperfine's warm-up), so the row measures
# the transfer path, not the disk.
www=$BENCH_DATA/download-www
mkdir -p "$www"
head -c $((512 * 1024 * 1024)) /dev/urandom >"$www/file-512m.bin"
bench_serve "$www"

url=http://127.0.0.1:$BENCH_PORT/file-512m.bin
ours_out=$BENCH_DATA/download-ours.bin
theirs_out=$BENCH_DATA/download-curl.bin

# The figures count only if the download is whole and right.
"$BENCH_BIN/merovel-bench-download" "$url" "$ours_out" 2>/dev/null
if ! cmp -s "$www/file-512m.bin" "$ours_out"; then
  echo "download row: merovel-bench-download did not write the served file" >&2
  exit 1
fi

bench_row "download 512 MiB" \
  "'$BENCH_BIN/merovel-bench-download' '$url' '$ours_out'" \
  "curl -s -o '$theirs_out' '$url'" \
  ">= 0.9, < 16 MiB"
rm -f "$www/file-512m.bin" "$ours_out" "$theirs_out"
