# Updates that move only what changed: real release pairs, the two newest versions of libssl3
# and libcurl4 in the machine's Debian archive (fetched with apt-get download into
# BENCH_DEB_CACHE, outside the repository), and the x86_64 Windows launcher built at an older
# commit and from this tree; the older one installed, the newer one published with the older as
# the release before it. For each file the bytes the launcher downloaded (its log's "updated P:
# N bytes") against `zstd -19 --patch-from=OLD`, and against what `zsync -i OLD` fetches from
# the same nginx with HTTP ranges; for a file with no earlier version against `gzip -9`; then
# the time of the pass that applies the libcrypto patch against `zstd -d --patch-from`.
cache=${BENCH_DEB_CACHE:-/var/cache/merovel-bench}
mkdir -p "$cache"
work=$BENCH_DATA/patch
rm -rf "$work" && mkdir -p "$work/old" "$work/new" "$work/crypto-old" "$work/crypto-new" \
  "$work/sites/all" "$work/sites/crypto" "$work/sites/zsync"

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

# The launcher's own Windows executable, as it is released (stripped), at two commits. The older
# one is built once from the commit's files alone, in a folder of its own that is removed after,
# and kept in the cache; this tree's is built in build-win64/, where scripts/build-windows puts
# it, configured the same way, and only the launcher's target.
old_launcher=$(git -C "$BENCH_ROOT" rev-parse --short=7 "${BENCH_OLD_LAUNCHER:-b9d3fdb}^{commit}")
new_launcher=$(git -C "$BENCH_ROOT" rev-parse --short=7 HEAD)
# The exe is built from the files as they are: a row must not pass off edits as the commit.
git -C "$BENCH_ROOT" diff --quiet HEAD || new_launcher="$new_launcher with local changes"
"$BENCH_ROOT/scripts/install-deps-windows"
# windows_launcher SOURCE BUILD: builds SOURCE's x86_64 launcher in BUILD; prints the exe's path.
windows_launcher() {
  local log=$BENCH_DATA/launcher-build.log
  if [ ! -f "$2/CMakeCache.txt" ]; then
    cmake -S "$1" -B "$2" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$1/cmake/toolchain-x86_64-w64-mingw32.cmake" \
      -DCMAKE_CROSSCOMPILING_EMULATOR="$("$BENCH_ROOT/scripts/wine-path" wine64)" >"$log" 2>&1 ||
      { tail -n 40 "$log" >&2; return 1; }
  fi
  cmake --build "$2" -j "$(nproc)" --target merovel-launcher >"$log" 2>&1 ||
    { tail -n 40 "$log" >&2; return 1; }
  echo "$2/bin/merovel-launcher.exe"
}
old_exe=$cache/launcher-exe-$old_launcher.exe
if [ ! -f "$old_exe" ]; then
  tree=$(mktemp -d "$cache/launcher-$old_launcher.XXXXXX")
  git -C "$BENCH_ROOT" archive "$old_launcher" | tar -x -C "$tree"
  cp "$(windows_launcher "$tree" "$tree/build-win64")" "$old_exe.part"
  mv "$old_exe.part" "$old_exe"
  rm -rf "$tree"
fi
new_exe=$(windows_launcher "$BENCH_ROOT" "$BENCH_ROOT/build-win64")
# Executable, as a release holds it: the publisher then serves it zipped.
install -m 755 "$old_exe" "$work/old/merovel-launcher.exe"
install -m 755 "$new_exe" "$work/new/merovel-launcher.exe"

# The row's nginx listens on a fixed loopback port, BENCH_PATCH_PORT, so that a machine shared
# with other work can keep the bench's server in a range of ports of its own.
# serve_folder FOLDER: FOLDER served on BENCH_PORT, in place of what was served before.
BENCH_PORT=${BENCH_PATCH_PORT:-47360}
serve_folder() { bench_serve "$1" "$BENCH_PORT"; }

# Three sites, served one after the other: the five files, the new files for zsync, and
# libcrypto.so.3 alone for the time of applying its patch.
release=$BENCH_BIN/merovel-release
# serve SITE FROM TO: SITE published with the release FROM, then TO, and served.
serve() {
  serve_folder "$work/sites/$1"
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
pairs="libcrypto.so.3 libssl.so.3 libcurl.so.4 merovel-launcher.exe"
for f in $pairs fresh.bin; do
  if ! cmp -s "$work/install/$f" "$work/new/$f"; then
    echo "patch row: $f was not updated" >&2
    exit 1
  fi
done
# A pair updated whole would still print its bytes, but as a patch's: say so instead.
for f in $pairs; do
  if ! grep -qF "$f: patched from" "$work/install/data/launcher.log"; then
    echo "patch row: $f was not patched" >&2
    exit 1
  fi
done
cp "$work/install/data/launcher.log" "$work/all.log"
downloaded() {  # downloaded FILE: the bytes the pass's log says it downloaded for FILE
  sed -n "s/^.* updated $1: \([0-9]*\) bytes.*/\1/p" "$work/all.log" | tail -n 1
}
# zsync's side: the new files with their control files, served by the same nginx, each fetched
# with the old file as the seed. zsync's "fetched M" counts the file's bytes that came over
# HTTP, as the launcher's "updated" line does; neither counts the control file, manifest or
# index that said what to fetch.
for f in $pairs; do
  cp "$work/new/$f" "$work/sites/zsync/"
  (cd "$work/sites/zsync" && zsyncmake -u "$f" -o "$f.zsync" "$f")
done
serve_folder "$work/sites/zsync"
zsync_fetched() {  # zsync_fetched FILE: the bytes zsync fetched to make the new FILE from the old
  local out=$work/zsync-out
  rm -rf "$out" && mkdir -p "$out"
  (cd "$out" && zsync -i "$work/old/$1" -o "$1" "http://127.0.0.1:$BENCH_PORT/$1.zsync" \
    >zsync.log 2>&1) || { cat "$out/zsync.log" >&2; return 1; }
  cmp -s "$out/$1" "$work/new/$1" || { echo "patch row: zsync did not make $1" >&2; return 1; }
  tr '\r' '\n' <"$out/zsync.log" | sed -n 's/^used [0-9]* local, fetched \([0-9]*\)$/\1/p'
}
for f in $pairs; do
  name="$f, old -> new release"
  [ "$f" != merovel-launcher.exe ] || name="$f (x86_64), $old_launcher -> $new_launcher"
  ours=$(downloaded "$f")
  reference=$(zstd -q -19 --patch-from="$work/old/$f" "$work/new/$f" -c 2>/dev/null | wc -c)
  bench_bytes_row "$name" "$ours" "$reference" "<= 1.15 x zstd -19 --patch-from"
  reference=$(zsync_fetched "$f")
  bench_bytes_row "$name, vs zsync" "$ours" "$reference" "<= 0.2 x zsync"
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
