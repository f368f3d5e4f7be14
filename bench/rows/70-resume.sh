# A download broken off and continued: a 256 MiB file that does not compress, published with
# merovel-release and served by nginx on loopback at 64 MiB a second (so that the kill can be
# placed); one start killed (SIGKILL) once its partial file in data/ holds half of the file,
# then a second start to the end. Rows of bytes, from nginx's transfers log: what the second
# start made nginx send, against the file's size; what both starts did; and the second start's
# peak memory against that of a start that downloads the whole file in one go.
# BENCH_RESUME_MIB shrinks the file for a quick try.
work=$BENCH_DATA/resume
rm -rf "$work" && mkdir -p "$work/root" "$work/site"
size=$((${BENCH_RESUME_MIB:-256} * 1024 * 1024))
head -c "$size" /dev/urandom >"$work/root/big.bin"

transfers=$work/transfers.log
bench_serve "$work/site" "" --rate 64m --transfers-log "$transfers"
"$BENCH_BIN/merovel-release" publish --root "$work/root" --out "$work/site" \
  --base-url "http://127.0.0.1:$BENCH_PORT/files" >/dev/null
manifest="http://127.0.0.1:$BENCH_PORT/qtpd/main.asp?flag=u&Ver=201"

kept() {  # kept INSTALL: the size of the partial file in INSTALL/data, 0 when there is none
  local f
  for f in "$1"/data/launcher-partial-*.dat; do
    [ -e "$f" ] && { stat -c %s "$f"; return; }
  done
  echo 0
}
# answers: the status, bytes sent and Range of each answer for the file, one a line.
answers() {
  sleep 0.5  # nginx logs an answer once it ends
  python3 -c '
import sys
sys.path.insert(0, sys.argv[1])
from nginx import read_transfers
for status, sent, asked, *_, request in read_transfers(sys.argv[2]):
    if "/big.bin " in request:
        print(status, sent, asked or "-")
' "$BENCH_ROOT/tests/support" "$transfers"
}

install=$work/install
mkdir -p "$install"
"$BENCH_BIN/merovel-bench-pass" "$manifest" "$install" 2>/dev/null &
first=$!
while [ "$(kept "$install")" -lt $((size / 2)) ]; do
  if ! kill -0 "$first" 2>/dev/null; then
    echo "resume row: the first start ended before half of the file had come" >&2
    exit 1
  fi
  sleep 0.01
done
kill -KILL "$first"
{ wait "$first"; } 2>/dev/null || true  # the shell would report the kill
at_kill=$(kept "$install")

/usr/bin/time -f '%M' -o "$work/second.mem" \
  "$BENCH_BIN/merovel-bench-pass" "$manifest" "$install" 2>/dev/null
if ! cmp -s "$work/root/big.bin" "$install/big.bin"; then
  echo "resume row: the second start did not install the file" >&2
  exit 1
fi
if [ -n "$(ls "$install"/data/launcher-partial-* 2>/dev/null)" ]; then
  echo "resume row: the partial download stayed after the second start" >&2
  exit 1
fi
if ! grep -q "big.bin: continued from byte $at_kill of a download broken off" \
  "$install/data/launcher.log"; then
  echo "resume row: the second start did not continue from byte $at_kill" >&2
  exit 1
fi
mapfile -t sent < <(answers)
if [ "${#sent[@]}" -ne 2 ] || [ "${sent[1]##* }" != "bytes=$at_kill-" ]; then
  echo "resume row: nginx's answers for the file were not one whole and one rest:" \
    "${sent[*]}" >&2
  exit 1
fi
first_sent=$(echo "${sent[0]}" | cut -d' ' -f2)
second_sent=$(echo "${sent[1]}" | cut -d' ' -f2)
mib=$((size >> 20))
half=$(python3 -c "print(f'{$at_kill / $size:.1%}')")
bench_bytes_row "$mib MiB, killed at $half: sent again by the second start" \
  "$second_sent" "$size" "<= 0.55 x the file"
bench_bytes_row "$mib MiB, killed at $half: sent to both starts" \
  "$((first_sent + second_sent))" "$size" "<= 1.05 x the file"

# The reference for memory: the same file downloaded whole by one start.
whole=$work/whole
mkdir -p "$whole"
/usr/bin/time -f '%M' -o "$work/whole.mem" \
  "$BENCH_BIN/merovel-bench-pass" "$manifest" "$whole" 2>/dev/null
cmp -s "$work/root/big.bin" "$whole/big.bin" || {
  echo "resume row: the whole download did not install the file" >&2
  exit 1
}
bench_bytes_row "$mib MiB: peak memory of the second start, against a whole download" \
  "$(($(tail -n 1 "$work/second.mem") * 1024))" "$(($(tail -n 1 "$work/whole.mem") * 1024))" \
  "<= 1.1 x"
rm -rf "$work"
