# What every benchmark script repeats; sourced by them (`. "$(dirname "$0")/lib.sh"`), never run. POSIX sh, so
# that the sh scripts and the bash ones can share it.
#
# Loopback addresses: 127.0.0.1 is the relay's own machine's client, so a client the relay must take as another
# computer connects from 127.0.0.2 and up (the bench programs bind their clients there).

REPO=$(cd "$(dirname "$0")/.." && pwd)

# bench_as_root COMMAND...: runs it as root, through sudo when not root.
bench_as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# bench_require COMMAND:PACKAGE...: installs with apt-get the Debian packages whose command is missing
# (e.g. nginx:nginx-light wrk:wrk); nothing when all are there.
bench_require() {
    bench_missing=""
    for bench_pair in "$@"; do
        command -v "${bench_pair%%:*}" >/dev/null 2>&1 || [ -x "/usr/sbin/${bench_pair%%:*}" ] ||
            bench_missing="$bench_missing ${bench_pair#*:}"
    done
    [ -n "$bench_missing" ] || return 0
    echo "installing$bench_missing" >&2
    bench_as_root apt-get update -qq >/dev/null
    # shellcheck disable=SC2086  # one word per package
    bench_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $bench_missing \
        >/dev/null
}

# bench_build BUILD_DIR BUILD_TYPE TARGET...: configures BUILD_DIR (the tests' targets only with
# BENCH_WITH_TESTS=1; ccache when present) and builds the targets, KIV_BENCH_JOBS at a time (default: the
# processors, at most 8). The configuration's own output is dropped; errors still show.
bench_build() {
    bench_dir=$1
    bench_type=$2
    shift 2
    bench_tests=OFF
    [ "${BENCH_WITH_TESTS:-0}" = 1 ] && bench_tests=ON
    bench_launcher=""
    command -v ccache >/dev/null 2>&1 &&
        bench_launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
    # shellcheck disable=SC2086  # the launcher is two words or none
    cmake -S "$REPO" -B "$bench_dir" -G Ninja -DCMAKE_BUILD_TYPE="$bench_type" -DKIV_BUILD_TESTS="$bench_tests" \
        $bench_launcher >/dev/null
    bench_jobs=${KIV_BENCH_JOBS:-$(nproc)}
    [ -n "${KIV_BENCH_JOBS:-}" ] || [ "$bench_jobs" -le 8 ] || bench_jobs=8
    cmake --build "$bench_dir" -j "$bench_jobs" --target "$@" >/dev/null
}

# free_port [TAKEN...]: a free TCP port on 127.0.0.1, none of TAKEN.
free_port() {
    while :; do
        bench_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
        bench_taken=0
        for bench_other in "$@"; do [ "$bench_other" = "$bench_port" ] && bench_taken=1; done
        [ "$bench_taken" = 1 ] || { echo "$bench_port"; return 0; }
    done
}

# bench_raise_fd_limit: the soft descriptor limit raised to the hard one (thousands of sockets in some runs).
bench_raise_fd_limit() {
    ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
}

# bench_nginx_conf DIR CONNECTIONS [NOFILE]: prints the head every bench's nginx shares (in the foreground, one
# worker, logs and temporary files in DIR, no access log, keep-alive without a request limit) up to and inside
# an open "http {" block; the caller prints its own http lines and servers and the closing "}".
bench_nginx_conf() {
    cat <<CONF
daemon off;
worker_processes 1;
pid $1/nginx.pid;
error_log $1/error.log;
${3:+worker_rlimit_nofile $3;}
events { worker_connections $2; }
http {
    access_log off;
    keepalive_timeout 65;
    keepalive_requests 1000000;
    client_body_temp_path $1/body;
    proxy_temp_path $1/proxy;
    fastcgi_temp_path $1/fastcgi;
    uwsgi_temp_path $1/uwsgi;
    scgi_temp_path $1/scgi;
CONF
}

# bench_relay_table_defaults CONFIG: puts the relay's own connection-table defaults (MaxConnections 2048,
# MaxConnectionsPerAddress 256) back into a kivrelay.config that bench_static_relay_root wrote for the static bench.
bench_relay_table_defaults() {
  sed -i -e '/_KIVRelay_HTTPServer_MaxConnectionsPerAddress\]/{n;s/value = .*/value = 256/}' \
    -e '/_KIVRelay_HTTPServer_MaxConnections\]/{n;s/value = .*/value = 2048/}' "$1"
}

# bench_nginx_limit_conn_conf DIR CONNECTIONS RELAY PORT [TLS_PORT [EXTRA]]: writes DIR/nginx.conf, one worker of
# CONNECTIONS serving RELAY's web root on PORT (and over TLS with RELAY's certificate on TLS_PORT when given) with
# `limit_conn 256` an address, as the relay's table has; EXTRA is put in the http block as it is.
bench_nginx_limit_conn_conf() {
  local tls=""
  [ -z "${5:-}" ] || tls="
        listen 127.0.0.1:$5 ssl backlog=4096;
        ssl_certificate $3/relay-tls.pem;
        ssl_certificate_key $3/relay-tls.key;
        ssl_protocols TLSv1.2 TLSv1.3;"
  {
    bench_nginx_conf "$1" "$2" 8192
    cat <<CONF
    sendfile on;${6:+
$6}
    limit_conn_zone \$binary_remote_addr zone=address:10m;
    server {
        listen 127.0.0.1:$4 backlog=4096;$tls
        limit_conn address 256;
        root $3/wwwrootkiv;
    }
}
CONF
  } > "$1/nginx.conf"
}

# bench_nginx_start DIR: starts nginx on DIR/nginx.conf in the background; its pid is then in $!.
bench_nginx_start() {
    "$(command -v nginx || echo /usr/sbin/nginx)" -p "$1" -c "$1/nginx.conf" &
}

# bench_static_relay_root ROOT PORT: a KIV_ROOT for the relay program serving static files from
# ROOT/var/opt/KIVRelay/wwwrootkiv (1k.bin in it; readable by nginx's unprivileged worker too): plain HTTP and TLS
# on 127.0.0.1:PORT with the development PKI's relay certificate (its chain in relay-tls.pem, the key in
# relay-tls.key), MaxConnections 20000 and no per-address cap, and a development masthead (actionsite.afxm).
bench_static_relay_root() {
    bench_relay=$1/var/opt/KIVRelay
    bench_client=$1/var/opt/KIVClient
    bench_web=$bench_relay/wwwrootkiv
    mkdir -p "$bench_web" "$bench_client" "$1/var/log"
    chmod 755 "$1" "$1/var" "$1/var/opt" "$bench_relay" "$bench_web"
    head -c 1024 /dev/urandom > "$bench_web/1k.bin"
    bench_pki=$REPO/tools/pki/dev
    cat "$bench_pki/relay.cert.pem" "$bench_pki/owner.cert.pem" "$bench_pki/registrar.cert.pem" \
        > "$bench_relay/relay-tls.pem"
    install -m 0600 "$bench_pki/relay.key.pem" "$bench_relay/relay-tls.key"
    {
        printf '[Software\\Tavrix\\Trennavar Server\\GlobalOptions]\nStoragePath = %s\n\n' "$bench_relay"
        printf '[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nStoragePath = %s\n\n' "$bench_client"
        bench_relay_setting HTTPServer_PortNumber "$2"
        bench_relay_setting HTTPServer_BindAddressList 127.0.0.1
        bench_relay_setting HTTPServer_MaxConnections 20000
        # wrk's connections all come from 127.0.0.1: the per-address cap (256) would refuse most of them.
        bench_relay_setting HTTPServer_MaxConnectionsPerAddress 0
        bench_relay_setting HTTPServer_UseSSLFlag 1
        bench_relay_setting HTTPServer_SSLCertificateFilePath "$bench_relay/relay-tls.pem"
        bench_relay_setting HTTPServer_SSLPrivateKeyFilePath "$bench_relay/relay-tls.key"
    } > "$bench_relay/kivrelay.config"
    : > "$bench_client/kivclient.config"
    "$REPO/tools/pki/make-dev-masthead.sh" "$bench_relay/actionsite.afxm" >/dev/null
}

# bench_relay_setting NAME VALUE: one of the relay's settings as its configuration file holds it.
bench_relay_setting() {
    printf '[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVRelay_%s]\nvalue = %s\n\n' "$1" "$2"
}

# bench_static_nginx_conf ROOT PORT TLS_PORT CONNECTIONS [NOFILE]: nginx's whole configuration (its files in
# ROOT/nginx) serving the web root bench_static_relay_root made in ROOT, plain on PORT and TLS on TLS_PORT with the
# relay's certificate and key, sendfile on.
bench_static_nginx_conf() {
    bench_nginx_conf "$1/nginx" "$4" "${5:-}"
    cat <<CONF
    sendfile on;
    tcp_nopush on;
    server {
        listen 127.0.0.1:$2;
        listen 127.0.0.1:$3 ssl;
        ssl_certificate $1/var/opt/KIVRelay/relay-tls.pem;
        ssl_certificate_key $1/var/opt/KIVRelay/relay-tls.key;
        # Debian's nginx 1.22 stops at TLS 1.2 unless told: both servers speak what the relay speaks.
        ssl_protocols TLSv1.2 TLSv1.3;
        root $1/var/opt/KIVRelay/wwwrootkiv;
    }
}
CONF
}

# The relay and nginx of a side-by-side run, stopped and ROOT removed at exit or on a signal: the caller sets
# ROOT, then RELAY_PID and NGINX_PID as it starts them.
RELAY_PID=""
NGINX_PID=""
bench_pair_cleanup() {
  for p in $RELAY_PID $NGINX_PID; do kill "$p" 2>/dev/null || true; done
  for p in $RELAY_PID $NGINX_PID; do wait "$p" 2>/dev/null || true; done
  RELAY_PID=""
  NGINX_PID=""
  rm -rf "$ROOT"
}
bench_trap_pair_cleanup() {
  trap bench_pair_cleanup EXIT
  trap 'bench_pair_cleanup; exit 130' INT TERM
}

# Waits (60 s at most each) until every URL answers.
bench_wait_for_urls() {
  local url i
  for url in "$@"; do
    i=0
    until curl -s -o /dev/null "$url"; do
      i=$((i + 1))
      [ $i -gt 600 ] && { echo "no answer from $url" >&2; return 1; }
      sleep 0.1
    done
  done
}

# bench_pinned CPUS: the words that run a command on CPUS (a taskset list) into PIN, none when CPUS is empty. Not a
# function around the command: a server started in the background must be $! itself, not a subshell.
bench_pinned() {
  PIN=()
  if [ -n "$1" ]; then PIN=(taskset -c "$1"); fi
}

# bench_start_servers BUILD RELAY_CPUS NGINX_CPUS: starts BUILD's KIVRelay on the KIV_ROOT that
# bench_static_relay_root made in ROOT (its output in ROOT/relay.out) and nginx on ROOT/nginx/nginx.conf, each on
# its CPUs (taskset; unpinned when empty), and sets RELAY_PID and NGINX_PID for bench_pair_cleanup.
bench_start_servers() {
  export LANG=C.UTF-8 KIV_ROOT=$ROOT KIV_LIBPATH=$1/lib \
    KIVClientActionMastheadPath=$ROOT/var/opt/KIVRelay/actionsite.afxm
  bench_pinned "$2"
  "${PIN[@]}" "$1/KIVRelay" -noservice >"$ROOT/relay.out" 2>&1 &
  RELAY_PID=$!
  bench_pinned "$3"
  "${PIN[@]}" "$(command -v nginx || echo /usr/sbin/nginx)" -p "$ROOT/nginx" -c "$ROOT/nginx/nginx.conf" &
  NGINX_PID=$!
}

# bench_start_pinned_pair BUILD CORE PORT NGINX_PORT: both servers started on core CORE, then waits until the
# relay on PORT and nginx on NGINX_PORT serve 1k.bin.
bench_start_pinned_pair() {
  bench_start_servers "$1" "$2" "$2"
  bench_wait_for_urls "http://127.0.0.1:$3/1k.bin" "http://127.0.0.1:$4/1k.bin"
}
