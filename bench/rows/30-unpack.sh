# Extraction: merovel-release unpack against `unzip -o` on the same archive, each writing into a
# folder of its own (ours next to the archive, as the launcher does). The deflated text entry
# measures inflate and CRC-32, the stored entry the copy path; peak memory must not grow with
# the entry's size.
dir=$BENCH_DATA/unpack
mkdir -p "$dir/src" "$dir/text" "$dir/stored" "$dir/unzip-text" "$dir/unzip-stored"

# 256 MiB of word-like text: a 16 MiB block of random words from a 5000-word vocabulary,
# written 16 times (deflate's 32 KiB window never sees the repetition).
python3 - "$dir/src/text.txt" <<'PY'
import random, sys
rng = random.Random(1)
vocab = ["".join(rng.choice("etaoinshrdlucmfwypvbgkjqxz") for _ in range(rng.randint(2, 10)))
         for _ in range(5000)]
lines, size = [], 0
while size < 16 << 20:
    line = " ".join(rng.choice(vocab) for _ in range(rng.randint(4, 16))) + "\n"
    lines.append(line)
    size += len(line)
block = "".join(lines).encode()[:16 << 20]
with open(sys.argv[1], "wb") as out:
    for _ in range(16):
        out.write(block)
PY
(cd "$dir/src" && zip -q -6 "$dir/text/package.zip" text.txt)
head -c $((512 * 1024 * 1024)) /dev/urandom >"$dir/src/data.bin"
(cd "$dir/src" && zip -q -0 "$dir/stored/package.zip" data.bin)
rm -rf "$dir/src"

for kind in text stored; do
  "$BENCH_BIN/merovel-release" unpack "$dir/$kind/package.zip" >/dev/null
  unzip -o -q "$dir/$kind/package.zip" -d "$dir/unzip-$kind"
  for file in "$dir/unzip-$kind"/*; do
    if ! cmp -s "$file" "$dir/$kind/$(basename "$file")"; then
      echo "unpack row: merovel-release and unzip disagree on $kind" >&2
      exit 1
    fi
  done
done

bench_row "unpack 256 MiB deflated text" \
  "'$BENCH_BIN/merovel-release' unpack '$dir/text/package.zip' >/dev/null" \
  "unzip -o '$dir/text/package.zip' -d '$dir/unzip-text' >/dev/null" \
  ">= 1.0, constant memory"
bench_row "unpack 512 MiB stored" \
  "'$BENCH_BIN/merovel-release' unpack '$dir/stored/package.zip' >/dev/null" \
  "unzip -o '$dir/stored/package.zip' -d '$dir/unzip-stored' >/dev/null" \
  ">= 1.0, constant memory"
rm -rf "$dir"
