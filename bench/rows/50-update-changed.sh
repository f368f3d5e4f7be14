# Updates that download: 2000 changed files of 32 KiB from a private nginx into an empty
# installation, against one curl process fetching the same URLs over one kept-alive connection
# (curl -K) plus md5sum -c; the same through a relay adding 20 ms each way, where the number of
# round trips is what counts; and one 512 MiB file against curl -o + md5sum + cp. Every timed
# run starts from an empty installation (or, for the single file, an installation holding a
# stale copy), so each one really downloads.
# BENCH_CHANGED_FOLDERS (of 100 files) and BENCH_BIG_MIB shrink the row for a quick try.
site=$BENCH_DATA/changed-site
mkdir -p "$site/qtpd" "$site/files"
for d in $(seq -w 0 $((${BENCH_CHANGED_FOLDERS:-20} - 1))); do
  mkdir -p "$site/files/d$d"
  for f in $(seq -w 0 99); do
    head -c 32768 /dev/urandom >"$site/files/d$d/f$f.bin"
  done
done
head -c $((${BENCH_BIG_MIB:-512} * 1024 * 1024)) /dev/urandom >"$site/files/big.bin"
(cd "$site/files" && find d* -type f | sort | xargs md5sum >"$BENCH_DATA/changed.md5")
md5sum "$site/files/big.bin" | sed "s|$site/files/||" >"$BENCH_DATA/big.md5"

bench_serve "$site"
relay_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$BENCH_ROOT/bench/latency_proxy.py" "$relay_port" "$BENCH_PORT" 20 &
relay_pid=$!
trap 'kill "$relay_pid" "$BENCH_SERVER_PID" 2>/dev/null; wait 2>/dev/null || true' EXIT

# manifest PORT NAME.md5 > FILE: the file list of a checksum file, served through PORT.
manifest() {
  printf 'changed-files benchmark\r\n[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n'
  while read -r digest path; do
    printf '%s %s http://127.0.0.1:%s/files/%s\r\n' "$digest" "${path//\//\\}" "$1" "$path"
  done <"$2"
  printf '[FILE_LIST_END]\r\n'
}
# curl_list PORT NAME.md5 > FILE: curl -K lines fetching the same files into the same places.
curl_list() {
  while read -r _ path; do
    printf 'url = "http://127.0.0.1:%s/files/%s"\noutput = "%s"\n' "$1" "$path" "$path"
  done <"$2"
}
manifest "$BENCH_PORT" "$BENCH_DATA/changed.md5" >"$site/qtpd/direct.asp"
manifest "$relay_port" "$BENCH_DATA/changed.md5" >"$site/qtpd/relayed.asp"
manifest "$BENCH_PORT" "$BENCH_DATA/big.md5" >"$site/qtpd/big.asp"
curl_list "$BENCH_PORT" "$BENCH_DATA/changed.md5" >"$BENCH_DATA/direct.curl"
curl_list "$relay_port" "$BENCH_DATA/changed.md5" >"$BENCH_DATA/relayed.curl"

ours=$BENCH_DATA/changed-ours
theirs=$BENCH_DATA/changed-theirs
pass() {  # pass MANIFEST: one update pass into a fresh, empty installation
  echo "rm -rf '$ours' && mkdir -p '$ours' && '$BENCH_BIN/merovel-bench-pass' 'http://127.0.0.1:$1/qtpd/$2' '$ours'"
}
fetch() {  # fetch PORT LIST: the reference into a fresh folder
  echo "rm -rf '$theirs' && mkdir -p '$theirs' && cd '$theirs' && curl -s --create-dirs -K '$2' && md5sum -c --quiet '$BENCH_DATA/changed.md5'"
}

# The figures count only if the pass really installed every file.
sh -c "$(pass "$BENCH_PORT" direct.asp)" 2>/dev/null
if ! (cd "$ours" && md5sum -c --quiet "$BENCH_DATA/changed.md5"); then
  echo "changed-files row: the pass did not install every file" >&2
  exit 1
fi

bench_row "update 2000 changed 32 KiB files" \
  "$(pass "$BENCH_PORT" direct.asp) 2>/dev/null" "$(fetch "$BENCH_PORT" "$BENCH_DATA/direct.curl")" \
  ">= 1.0, < 16 MiB"
BENCH_RUNS=${BENCH_SLOW_RUNS:-2} bench_row "the same, 20 ms each way" \
  "$(pass "$relay_port" relayed.asp) 2>/dev/null" "$(fetch "$relay_port" "$BENCH_DATA/relayed.curl")" \
  ">= 3.0, < 16 MiB"

# One large file over a stale copy: the reference downloads, digests and copies into place.
big_ours="rm -rf '$ours' && mkdir -p '$ours' && echo stale >'$ours/big.bin' && '$BENCH_BIN/merovel-bench-pass' 'http://127.0.0.1:$BENCH_PORT/qtpd/big.asp' '$ours' 2>/dev/null"
big_theirs="rm -rf '$theirs' && mkdir -p '$theirs' && echo stale >'$theirs/big.bin' && curl -s -o '$theirs/big.tmp' 'http://127.0.0.1:$BENCH_PORT/files/big.bin' && md5sum '$theirs/big.tmp' >/dev/null && cp '$theirs/big.tmp' '$theirs/big.bin.new' && mv '$theirs/big.bin.new' '$theirs/big.bin'"
sh -c "$big_ours"
if ! cmp -s "$site/files/big.bin" "$ours/big.bin"; then
  echo "changed-files row: the pass did not install the 512 MiB file" >&2
  exit 1
fi
bench_row "update one 512 MiB file" "$big_ours" "$big_theirs" ">= 1.5, < 16 MiB"
rm -rf "$site" "$ours" "$theirs"
