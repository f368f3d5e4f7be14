# The all-current update pass: an installation of 2000 files totalling 512 MiB whose manifest
# lists every file with its right digest, so the pass fetches the manifest and digests every
# file without downloading anything. Against md5sum -c over the same files. The files are in
# the page cache (hyperfine's warm-up), so the row measures the digesting, not the disk.
install=$BENCH_DATA/pass-install
site=$BENCH_DATA/pass-site
mkdir -p "$install" "$site/qtpd"
for d in $(seq -w 0 19); do
  mkdir -p "$install/d$d"
  for f in $(seq -w 0 99); do
    head -c 262144 /dev/urandom >"$install/d$d/f$f.bin"
  done
done
(cd "$install" && find d* -type f | sort | xargs md5sum >"$BENCH_DATA/pass.md5")

bench_serve "$site"
{
  printf 'all-current benchmark\r\n[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n'
  # md5sum's "digest  path" becomes "digest path\with\backslashes url".
  while read -r digest path; do
    printf '%s %s http://127.0.0.1:%s/files/%s\r\n' "$digest" "${path//\//\\}" "$BENCH_PORT" "$path"
  done <"$BENCH_DATA/pass.md5"
  printf '[FILE_LIST_END]\r\n'
} >"$site/qtpd/main.asp"

url="http://127.0.0.1:$BENCH_PORT/qtpd/main.asp?flag=u&Ver=201"
# The figures count only if the pass really found everything current.
status=$("$BENCH_BIN/merovel-bench-pass" "$url" "$install" 2>&1)
if [ -n "$status" ] || [ "$(ls "$install/data")" != "main.htm" ]; then
  echo "update pass row: the pass did not find every file current: $status" >&2
  exit 1
fi

bench_row "all-current pass, 2000 files, 512 MiB" \
  "'$BENCH_BIN/merovel-bench-pass' '$url' '$install'" \
  "cd '$install' && md5sum -c --quiet '$BENCH_DATA/pass.md5'" \
  ">= 0.91 (<= 1.1x md5sum -c)"
rm -rf "$install" "$site"
