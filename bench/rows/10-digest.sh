# Digest of one large file already in the page cache: ours against md5sum. 512 MiB is also
# exactly 2^32 bits, so the bit count's carry into its high word is checked on the way.
file=$BENCH_DATA/digest-512m.bin
head -c $((512 * 1024 * 1024)) /dev/urandom >"$file"

ours=$("$BENCH_BIN/merovel-release" digest "$file")
theirs=$(md5sum "$file")
if [ "$ours" != "$theirs" ]; then
  echo "digest row: merovel-release and md5sum disagree: '$ours' / '$theirs'" >&2
  exit 1
fi

bench_row "digest 512 MiB" "'$BENCH_BIN/merovel-release' digest '$file'" "md5sum '$file'" \
  ">= 0.95, < 8 MiB"
rm -f "$file"
