# Publishing: merovel-release publish of a release of 2000 files totalling 512 MiB into an
# empty site, against `cp -r` of the same tree plus `md5sum` of every file, the least work a
# publish can do (copy and digest). Ours includes its one flush to disk before the manifest
# goes live. Each run writes into a new empty folder, so nothing is skipped as already served;
# the folders are removed after the row, not between runs: deleting files that are on disk
# (ours) costs far more than deleting files still in the page cache (the copy), and that cost
# is neither command's.
tree=$BENCH_DATA/publish-tree
mkdir -p "$tree"
for d in $(seq -w 0 19); do
  mkdir -p "$tree/d$d"
  for f in $(seq -w 0 99); do
    head -c 268435 /dev/urandom >"$tree/d$d/f$f.bin"
  done
done
# The last file takes the remainder, so the tree is 512 MiB exactly.
head -c $((512 * 1024 * 1024 - 1999 * 268435)) /dev/urandom >"$tree/d19/f99.bin"
runs=$BENCH_DATA/publish-runs
mkdir -p "$runs"
site=$runs/first

# The figures count only if the publish really wrote every file.
"$BENCH_BIN/merovel-release" publish --root "$tree" --base-url http://127.0.0.1/files \
  --out "$site" >/dev/null
listed=$(grep -c ' http://127.0.0.1/files/' "$site/qtpd/main.asp")
if [ "$listed" != 2000 ]; then
  echo "publish row: the manifest lists $listed files, not 2000" >&2
  exit 1
fi

bench_row "publish 2000 files, 512 MiB" \
  "'$BENCH_BIN/merovel-release' publish --root '$tree' --base-url http://127.0.0.1/files --out \"\$(mktemp -d -p '$runs')\" >/dev/null" \
  "cp -r '$tree' \"\$(mktemp -d -p '$runs')/copy\" && cd '$tree' && find . -type f -exec md5sum {} + >/dev/null" \
  ">= 0.7"
rm -rf "$tree" "$runs"
