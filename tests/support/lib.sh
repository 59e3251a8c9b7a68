# Shared by the end-to-end tests, the image's smoke test and the benchmarks: a private
# network and mount namespace where www.debian.org resolves to loopback addresses, a test CA
# made with openssl, the servers, and the outcome of each case. Source it from a bash script,
# set script=$0 script_args=("$@"), then call enter_namespaces [EXTRA_TOOL...] and, inside,
# prepare_namespace.

# Re-runs the calling script inside new network and mount namespaces (as root, or as a
# mapped root in a user namespace). Exits 77 with a reason when that cannot be done, or 1
# when KESTREL_REQUIRE_E2E=1 says that it must be done (CI, an image build with the
# capabilities).
enter_namespaces() {
  [ -z "${KESTREL_NS_INSIDE:-}" ] || return 0
  local tool ns
  for tool in nginx openssl unshare ip "$@"; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
      cannot_run "$tool is not installed (scripts/install-deps installs it)"
  done
  ns=(unshare --net --mount --fork)
  [ "$(id -u)" -eq 0 ] || ns=(unshare --map-root-user --net --mount --fork)
  local why
  why=$("${ns[@]}" true 2>&1) ||
    cannot_run "cannot make a network and mount namespace (needs root or user namespaces): $why"
  KESTREL_NS_INSIDE=1 exec "${ns[@]}" "$script" "${script_args[@]}"
}

# cannot_run REASON: skips (77), or fails when the variable named by ns_require_var
# (KESTREL_REQUIRE_E2E unless the caller names another) is 1.
cannot_run() {
  local var=${ns_require_var:-KESTREL_REQUIRE_E2E}
  if [ "${!var:-}" = 1 ]; then
    echo "FAIL: $1; $var=1 says these tests must run"; exit 1
  fi
  echo "SKIP: $1"; exit 77
}

# Inside: loopback up, a scratch directory as $work (removed at exit, with every server
# whose pid file is in it), and /etc/hosts replaced by $work/hosts.
prepare_namespace() {
  export PATH="$PATH:/usr/sbin:/sbin"
  ip link set lo up
  work=$(mktemp -d)
  trap 'kill $(cat "$work"/*.pid 2>/dev/null) $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
  touch "$work/hosts"
  mount --bind "$work/hosts" /etc/hosts
}

# Makes www.debian.org resolve to address.
resolve() { printf '%s www.debian.org\n127.0.0.1 localhost\n' "$1" > "$work/hosts"; }

ossl() { openssl "$@" 2>/dev/null; }
mkca() {  # name: NAME.pem and NAME.key in the current directory
  ossl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -days 30 \
    -subj "/CN=kestrel test $1" -keyout "$1.key" -out "$1.pem"
}
mkcert() {  # name ca host
  ossl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -subj "/CN=$3" \
    -keyout "$1.key" -out "$1.csr"
  printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\n' "$3" > "$1.ext"
  ossl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 30 \
    -extfile "$1.ext" -out "$1.pem"
}

# The top of an nginx configuration whose files all live in $work; server blocks follow.
nginx_head() {
  cat <<CONF
user root;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 256; }
http {
  log_format edge '\$server_addr \$server_protocol "\$request" \$status ua="\$http_user_agent" ae="\$http_accept_encoding" accept="\$http_accept"';
  access_log $work/access.log edge;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  gzip on; gzip_types application/rdf+xml; gzip_min_length 0;
CONF
}

# Starts nginx on $work/nginx.conf.
start_nginx() {
  mkdir -p "$work/tmp"
  nginx -p "$work" -c "$work/nginx.conf" 2>"$work/nginx-start.log" || {
    echo "FAIL: nginx did not start:"; cat "$work/nginx-start.log" "$work/nginx-error.log" 2>/dev/null
    exit 1; }
}

# wait_for NAME LOG SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; after
# SECONDS the run fails, showing the server's LOG.
wait_for() {
  local name=$1 log=$2 seconds=$3 i; shift 3
  for ((i = 0; i < seconds * 10; i++)); do "$@" 2>/dev/null && return 0; sleep 0.1; done
  echo "FAIL: $name did not come up within $seconds s; its log ($log):"
  sed 's/^/  /' "$log" 2>/dev/null || echo "  (no log)"
  exit 1
}
port_open() { (exec 3<>"/dev/tcp/$1/$2"); }

# start_tinyproxy NAME PORT CONNECT_PORT [CONFIG LINE...]: a CONNECT proxy on
# 127.0.0.1:PORT that tunnels to CONNECT_PORT only, its log and pid in $work/NAME.{log,pid};
# waits until it accepts connections. No User or Group line: it keeps the user it is
# started as, which under a user namespace is the only one it can be (dropping
# supplementary groups fails there, and tinyproxy's child dies while its parent exits 0).
start_tinyproxy() {
  local name=$1 port=$2 connect_port=$3; shift 3
  printf '%s\n' "Port $port" "Listen 127.0.0.1" "Timeout 30" "PidFile \"$work/$name.pid\"" \
    "LogFile \"$work/$name.log\"" "LogLevel Connect" "ConnectPort $connect_port" \
    "Allow 127.0.0.1" "$@" > "$work/$name.conf"
  tinyproxy -c "$work/$name.conf" > "$work/$name-start.log" 2>&1 || {
    echo "FAIL: $name did not start:"; cat "$work/$name-start.log" "$work/$name.log" 2>/dev/null
    exit 1; }
  wait_for "$name on port $port" "$work/$name.log" 10 port_open 127.0.0.1 "$port"
}

# ---- cases: each passes or fails with one line; the caller counts them up at the end ----
passed=0 failed=0
# What starts a line on standard error: the date and time.
stamp='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
ok() { passed=$((passed + 1)); echo "ok   $1"; }
bad() { failed=$((failed + 1)); echo "FAIL $1"; shift; printf '       %s\n' "$@"; }
# compare_run STATUS WANT_STATUS WANT_STDOUT WANT_STDERR_RE: adds to the caller's array
# problems how a run's status, out.txt and err.txt differ from what was wanted.
# WANT_STDERR_RE is matched against the whole of standard error, one line, after the date
# and time; "" wants nothing there.
compare_run() {
  local rc=$1 want_rc=$2 want_out=$3 want_err=$4
  [ "$rc" = "$want_rc" ] || problems+=("exit status $rc, want $want_rc")
  [ "$(cat out.txt)" = "$want_out" ] || problems+=("stdout: $(head -c 300 out.txt)")
  if [ -z "$want_err" ]; then
    [ ! -s err.txt ] || problems+=("stderr: $(cat err.txt)")
  else
    [ "$(wc -l < err.txt)" = 1 ] && grep -Eq "^$stamp$want_err\$" err.txt ||
      problems+=("stderr: $(cat err.txt)")
  fi
}
# expect_log NAME REGEX FILE: a server log, or a file a case wrote, shows what the case did.
expect_log() {
  if grep -Eq "$2" "$3"; then ok "$1"; return; fi
  local last
  mapfile -t last < <(tail -3 "$3")
  bad "$1" "no line like /$2/ in $(basename "$3"):" "${last[@]}"
}
