# Download of one 512 MiB file from a private nginx on 127.0.0.1: DownloadToFile with the
# console status view against curl -o, both from the same server into the same folder. The
# file is in the page cache before the timed runs (hyperfine's warm-up), so the row measures
# the transfer path, not the disk.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

www=$BENCH_DATA/download-www
state=$BENCH_DATA/download-nginx
mkdir -p "$www" "$state"
head -c $((512 * 1024 * 1024)) /dev/urandom >"$www/file-512m.bin"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
user=""
[ "$(id -u)" -eq 0 ] && user="user root;"
cat >"$state/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $state/nginx.pid;
error_log $state/error.log warn;
$user
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path $state/body;
    proxy_temp_path $state/proxy;
    fastcgi_temp_path $state/fastcgi;
    uwsgi_temp_path $state/uwsgi;
    scgi_temp_path $state/scgi;
    types { }
    default_type application/octet-stream;
    sendfile on;
    server {
        listen 127.0.0.1:$port;
        root $www;
    }
}
EOF
nginx -c "$state/nginx.conf" -p "$state" </dev/null >/dev/null 2>"$state/stderr.log" &
nginx_pid=$!
trap 'kill -QUIT "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

url=http://127.0.0.1:$port/file-512m.bin
ours_out=$BENCH_DATA/download-ours.bin
theirs_out=$BENCH_DATA/download-curl.bin

# The figures count only if the download is whole and right.
"$BENCH_BIN/merovel-bench-download" "$url" "$ours_out" 2>/dev/null
if ! cmp -s "$www/file-512m.bin" "$ours_out"; then
  echo "download row: merovel-bench-download did not write the served file" >&2
  exit 1
fi

bench_row "download 512 MiB" \
  "'$BENCH_BIN/merovel-bench-download' '$url' '$ours_out'" \
  "curl -s -o '$theirs_out' '$url'" \
  ">= 0.9, < 16 MiB"
rm -f "$www/file-512m.bin" "$ours_out" "$theirs_out"
