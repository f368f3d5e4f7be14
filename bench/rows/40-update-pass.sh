# The all-current start: an installation whose manifest lists every file with its right
# digest, so a start fetches the manifest, finds everything current and downloads nothing, up
# to the main program's start (merovel-bench-pass writes the launcher's log as a start does).
# Against md5sum -c over the same files. Three rows:
#   - 2000 files, 512 MiB, in the page cache, with the digest cache of an earlier start;
#   - the same with 20000 files, 2 GiB;
#   - a full verification of the 2000 files (the digest cache removed) with the page cache
#     dropped before every timed run, where the machine lets us.
# BENCH_PASS_SMALL_FOLDERS and BENCH_PASS_LARGE_FOLDERS (of 100 files each; 20 and 200) shrink
# the rows for a quick try.
install=$BENCH_DATA/pass-install
site=$BENCH_DATA/pass-site
mkdir -p "$site/qtpd"
bench_serve "$site"

# make_installation FOLDERS BYTES: FOLDERS folders of 100 random files of BYTES each in
# $install, their md5sum list in $BENCH_DATA/pass.md5 and the manifest listing them.
make_installation() {
  rm -rf "$install" && mkdir -p "$install"
  python3 - "$install" "$1" "$2" <<'PY'
import os, sys
root, folders, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for d in range(folders):
    folder = os.path.join(root, f"d{d:03d}")
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, f"f{f:02d}.bin"), "wb") as out:
            out.write(os.urandom(size))
PY
  (cd "$install" && find d* -type f | sort | xargs md5sum >"$BENCH_DATA/pass.md5")
  {
    printf 'all-current benchmark\r\n[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n'
    # md5sum's "digest  path" becomes "digest path\with\backslashes url".
    while read -r digest path; do
      printf '%s %s http://127.0.0.1:%s/files/%s\r\n' "$digest" "${path//\//\\}" "$BENCH_PORT" "$path"
    done <"$BENCH_DATA/pass.md5"
    printf '[FILE_LIST_END]\r\n'
  } >"$site/qtpd/main.asp"
  # Every file's times clearly older than the passes from here on, so that none is racy.
  sleep 2.1
}

url="http://127.0.0.1:$BENCH_PORT/qtpd/main.asp?flag=u&Ver=201"
start="'$BENCH_BIN/merovel-bench-pass' '$url' '$install'"
reference="cd '$install' && md5sum -c --quiet '$BENCH_DATA/pass.md5'"

# expect_pass TEXT: one start, whose log must say TEXT of its verification, and nothing else
# on the console: the figures count only if the pass really found everything current.
expect_pass() {
  local status
  status=$(sh -c "$start" 2>&1)
  if [ -n "$status" ] || ! tail -n 3 "$install/data/launcher.log" | grep -q "verification: $1"; then
    echo "update pass row: the start did not find every file current ($1): $status" >&2
    tail -n 3 "$install/data/launcher.log" >&2
    exit 1
  fi
}

small_folders=${BENCH_PASS_SMALL_FOLDERS:-20}
make_installation "$small_folders" 262144
expect_pass "full (no digest cache), $((small_folders * 100)) files read"
expect_pass "from the digest cache, 0 files read"
bench_row "all-current start, $((small_folders * 100)) files, $((small_folders * 25)) MiB, cached" \
  "$start" "$reference" ">= 15, < 16 MiB"

# The full verification, every file read, from the disk where the page cache can be dropped.
drop="sync"
cold="caches dropped"
if (sync && echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then
  drop="sync && echo 3 >/proc/sys/vm/drop_caches"
else
  cold="warm: the page cache cannot be dropped here"
fi
full="rm -f '$install/data/launcher.digests' && $start"
sh -c "$full"
expect_pass "from the digest cache, 0 files read"
BENCH_PREPARE=$drop bench_row "full verification, $((small_folders * 100)) files ($cold)" \
  "$full" "$reference" ">= 1.6, < 16 MiB"

large_folders=${BENCH_PASS_LARGE_FOLDERS:-200}
make_installation "$large_folders" $((2 * 1024 * 1024 * 1024 / (large_folders * 100)))
expect_pass "full (no digest cache), $((large_folders * 100)) files read"
expect_pass "from the digest cache, 0 files read"
bench_row "all-current start, $((large_folders * 100)) files, 2 GiB, cached" \
  "$start" "$reference" "< 0.300 s, < 16 MiB"
rm -rf "$install" "$site"
