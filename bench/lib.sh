# Helpers for the row scripts in bench/rows/. A row script is sourced by bench/run with
# BENCH_BIN (the optimised binaries), BENCH_DATA (a scratch folder of its own) and BENCH_ROOT
# set, and records its measurements with bench_row.

# bench_row NAME OURS THEIRS [TARGET]
#   Times the shell commands OURS and THEIRS side by side with hyperfine (warm-up run first, so
#   files are in the page cache), then measures each one's peak resident memory with GNU time,
#   and appends the row. Times are each command's fastest run: on a shared machine the other
#   load only ever adds time, so the minimum is the steadiest figure of the command's own cost.
#   TARGET is free text printed beside the figures, e.g. ">= 0.95, < 8 MiB".
#   Set BENCH_RUNS to change the number of timed runs (default 5), and BENCH_PREPARE to run
#   another untimed command than `sync` before each (dropping the page cache, say).
bench_row() {
  local name=$1 ours=$2 theirs=$3 target=${4:-}
  local json=$BENCH_DATA/hyperfine.json
  # Every timed run starts with nothing unwritten on the disks (sync, untimed): a command that
  # makes its own writes durable would otherwise also pay for what the other one left in the
  # cache.
  hyperfine --style none --warmup 1 --runs "${BENCH_RUNS:-5}" --export-json "$json" \
    --prepare "${BENCH_PREPARE:-sync}" --shell sh -n ours "$ours" -n theirs "$theirs" >&2
  local our_mem their_mem
  our_mem=$(bench_peak_kib "$ours")
  their_mem=$(bench_peak_kib "$theirs")
  python3 - "$json" "$name" "$our_mem" "$their_mem" "$target" >>"$BENCH_RESULTS" <<'PY'
import json, sys
path, name, our_mem, their_mem, target = sys.argv[1:]
results = {r["command"]: r for r in json.load(open(path))["results"]}
ours, theirs = results["ours"]["min"], results["theirs"]["min"]
print("\t".join([name, f"{ours:.3f}", f"{theirs:.3f}", f"{theirs / ours:.3f}",
                 f"{int(our_mem) / 1024:.1f}", f"{int(their_mem) / 1024:.1f}", target]))
PY
}

# bench_peak_kib COMMAND: peak resident memory in KiB of the largest process in one run. The
# command runs under the small POSIX shell, which execs a simple command, so the shell itself
# hardly counts.
bench_peak_kib() {
  local out=$BENCH_DATA/time.txt
  /usr/bin/time -f '%M' -o "$out" sh -c "$1" >/dev/null 2>&1 || true
  tail -n 1 "$out"
}

# bench_bytes_row NAME OURS THEIRS [TARGET]: a row of bytes rather than seconds (what the
# launcher downloaded against what a reference tool would), ratio ours / theirs, so below 1.0
# means fewer bytes than the reference.
bench_bytes_row() {
  printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" \
    "$(python3 -c "print(f'{$2 / $3:.3f}')")" "${4:-}" >>"$BENCH_DATA/bytes.tsv"
}

bench_print_table() {
  python3 - "$BENCH_RESULTS" "$BENCH_DATA/bytes.tsv" <<'PY'
import os, sys

def show(path, head):
    if not os.path.exists(path):
        return
    rows = [line.rstrip("\n").split("\t") for line in open(path) if line.strip()]
    if not rows:
        return
    table = [head] + rows
    widths = [max(len(r[i]) for r in table) for i in range(len(head))]
    for r in table:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
    print()

show(sys.argv[1], ["row", "ours s (min)", "ref s (min)", "ratio", "ours MiB", "ref MiB", "target"])
show(sys.argv[2], ["row", "ours bytes", "ref bytes", "ours/ref", "target"])
PY
}

# bench_serve ROOT [PORT [OPTION...]]: serves ROOT with a private nginx on 127.0.0.1 (on PORT,
# else, or when it is empty, on a free port) for the rest of the row, in place of one the row
# started before, and sets BENCH_PORT. The options go to tests/support/nginx.py (--rate R,
# --transfers-log FILE). The server stops when the row's subshell exits.
bench_serve() {
  unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
  if [ -n "${BENCH_SERVER_PID:-}" ]; then
    kill "$BENCH_SERVER_PID" 2>/dev/null || true
    wait "$BENCH_SERVER_PID" 2>/dev/null || true
  fi
  BENCH_PORT=${2:-$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}
  python3 "$BENCH_ROOT/tests/support/nginx.py" "$1" "$BENCH_PORT" "${@:3}" >/dev/null &
  BENCH_SERVER_PID=$!
  trap 'kill "$BENCH_SERVER_PID" 2>/dev/null; wait "$BENCH_SERVER_PID" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$BENCH_PORT") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "bench: nginx did not start on 127.0.0.1:$BENCH_PORT" >&2
  return 1
}
