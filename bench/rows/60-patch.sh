# Updates that move only what changed: real release pairs, the two newest versions of libssl3
# and libcurl4 in the machine's Debian archive (fetched with apt-get download into
# BENCH_DEB_CACHE, outside the repository), the older one installed, the newer one published
# with the older as the release before it. For each file the bytes the launcher downloaded
# (its log's "updated P: N bytes") against `zstd -19 --patch-from=OLD`, and for a file with
# no earlier version against `gzip -9`; then the time of the pass that applies the libcrypto
# patch against `zstd -d --patch-from`.
cache=${BENCH_DEB_CACHE:-/var/cache/merovel-bench}
mkdir -p "$cache"
work=$BENCH_DATA/patch
rm -rf "$work" && mkdir -p "$work/old" "$work/new" "$work/crypto-old" "$work/crypto-new" \
  "$work/sites/all" "$work/sites/crypto"

# newest PACKAGE N: the N-th newest version the archive offers (1 = newest).
newest() {
  apt-cache madison "$1" | awk -F'|' '$3 ~ /Packages/ { gsub(/ /, "", $2); print $2 }' |
    sort -V -r -u | sed -n "${2}p"
}
# unpack PACKAGE VERSION: the package's files in $cache/x/PACKAGE_VERSION (downloaded once).
unpack() {
  local folder=$cache/x/$1_$2
  if [ ! -d "$folder" ]; then
    (cd "$cache" && apt-get download -q "$1=$2" >/dev/null 2>&1)
    mkdir -p "$folder"
    dpkg-deb -x "$cache/$1_${2//:/%3a}_"*.deb "$folder"
  fi
  echo "$folder/usr/lib/x86_64-linux-gnu"
}
for age in old new; do
  n=$([ "$age" = new ] && echo 1 || echo 2)
  ssl=$(unpack libssl3 "$(newest libssl3 "$n")")
  curl=$(unpack libcurl4 "$(newest libcurl4 "$n")")
  cp "$ssl/libcrypto.so.3" "$ssl/libssl.so.3" "$work/$age/"
  cp "$curl"/libcurl.so.4.* "$work/$age/libcurl.so.4"
done
cp "$work/new/libcrypto.so.3" "$work/new/fresh.bin"
cp "$work/old/libcrypto.so.3" "$work/crypto-old/"
cp "$work/new/libcrypto.so.3" "$work/crypto-new/"
chmod 644 "$work"/old/* "$work"/new/* "$work"/crypto-*/*

# Two sites, served one after the other: the four files, and libcrypto.so.3 alone for the time
# of applying its patch.
release=$BENCH_BIN/merovel-release
# serve SITE FROM TO: SITE published with the release FROM, then TO, and served.
serve() {
  [ -z "${BENCH_SERVER_PID:-}" ] || kill "$BENCH_SERVER_PID" 2>/dev/null || true
  bench_serve "$work/sites/$1"
  "$release" publish --root "$work/$2" --out "$work/sites/$1" \
    --base-url "http://127.0.0.1:$BENCH_PORT/files/1" >/dev/null
  "$release" publish --root "$work/$3" --out "$work/sites/$1" \
    --base-url "http://127.0.0.1:$BENCH_PORT/files/2" >/dev/null
}
# start OLD: a fresh copy of the old installation, then one pass that updates it.
start() {
  echo "rm -rf '$work/install' && mkdir -p '$work/install' && cp '$work'/$1/* '$work/install/' && '$BENCH_BIN/merovel-bench-pass' 'http://127.0.0.1:$BENCH_PORT/qtpd/main.asp?flag=u&Ver=201' '$work/install'"
}
serve all old new
sh -c "$(start old)" 2>/dev/null
for f in libcrypto.so.3 libssl.so.3 libcurl.so.4 fresh.bin; do
  if ! cmp -s "$work/install/$f" "$work/new/$f"; then
    echo "patch row: $f was not updated" >&2
    exit 1
  fi
done
downloaded() {  # downloaded FILE: the bytes the pass's log says it downloaded for FILE
  sed -n "s/^.* updated $1: \([0-9]*\) bytes.*/\1/p" "$work/install/data/launcher.log" | tail -n 1
}
for f in libcrypto.so.3 libssl.so.3 libcurl.so.4; do
  reference=$(zstd -q -19 --patch-from="$work/old/$f" "$work/new/$f" -c 2>/dev/null | wc -c)
  bench_bytes_row "$f, old -> new release" "$(downloaded "$f")" "$reference" \
    "<= 1.15 x zstd -19 --patch-from"
done
bench_bytes_row "a file with no earlier version ($(stat -c %s "$work/new/fresh.bin") bytes)" \
  "$(downloaded fresh.bin)" "$(gzip -9 -c "$work/new/fresh.bin" | wc -c)" "<= 1.05 x gzip -9"

zstd -q -19 --patch-from="$work/old/libcrypto.so.3" "$work/new/libcrypto.so.3" \
  -o "$work/libcrypto.zst" 2>/dev/null
serve crypto crypto-old crypto-new
sh -c "$(start crypto-old)" 2>/dev/null
if ! grep -q 'libcrypto.so.3: patched from' "$work/install/data/launcher.log"; then
  echo "patch row: libcrypto.so.3 was not patched" >&2
  exit 1
fi
bench_row "a start patching libcrypto.so.3 (copy of the old file included)" \
  "$(start crypto-old)" \
  "cp '$work/crypto-old/libcrypto.so.3' '$work/old-copy' && zstd -q -d --patch-from='$work/old/libcrypto.so.3' '$work/libcrypto.zst' -o '$work/out' -f" \
  ">= 0.5 (within 2 x zstd -d --patch-from)"
