#!/usr/bin/env bash
# The built image run as Concourse runs a resource container: the request on standard
# input, /opt/resource/{check,in,out}, the worker's CA certificates mounted over
# /etc/ssl/certs, the worker's proxy settings in the environment. The servers are those of
# the end-to-end tests (nginx with TLS, HTTP/2 and gzip; tinyproxy for CONNECT; a test CA
# made here) in a private network namespace, which each container joins; www.debian.org
# resolves to a loopback address there. kestrel-audit, on the PATH, audits the image itself.
#
#   tests/image/smoke.sh [IMAGE]      (IMAGE: $KESTREL_IMAGE, else kestrel:dev)
#
# Exit status 0 when every case passed, 1 otherwise, 77 when there is no image, no engine
# that can run it or no namespaces; KESTREL_REQUIRE_IMAGE=1 makes those a failure (CI).
# Needs root and podman: a docker daemon's containers cannot join a namespace that this
# script made, and rootless podman would take itself for root inside that namespace.
set -uo pipefail

image=${1:-${KESTREL_IMAGE:-kestrel:dev}}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
data=$root/tests/data

source "$root/tests/support/lib.sh"
source "$root/scripts/engine.sh"
ns_require_var=KESTREL_REQUIRE_IMAGE
script=$0 script_args=("$@")

# The standard OCI labels that scripts/image sets, so that an operator can tell which build a
# worker runs: the project's version, the commit, a URL of the sources without user
# information, and when it was made.
label() {  # IMAGE NAME
  podman image inspect --format "{{index .Config.Labels \"org.opencontainers.image.$2\"}}" "$1" 2>&1
}
version=$(sed -n 's/^project(kestrel VERSION \([^ )]*\).*/\1/p' "$root/CMakeLists.txt")

# Two builds from this tree with other sources and dates must each carry their own labels,
# though the layer cache serves every step of the second: a cache that hands on an earlier
# build's labels mislabels an image in silence. They run before the namespaces, where
# scripts/image reaches what it may need, and only when the image was built from this very
# tree, so that they are served from its cache (when it was built with
# KESTREL_E2E_SKIP_SLOW=1, as CI builds it; else the first of them runs the build stage again).
rebuilt_labels() {
  local tree name epoch tag log problems want
  tree=$(git -C "$root" rev-parse HEAD 2>/dev/null) || tree="no commit"
  [ -z "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ] || tree+=-dirty
  if [ "$(label "$image" revision)" != "$tree" ] || [[ $tree == *-dirty ]]; then
    local why="labels of rebuilds not checked: $image is of revision $(label "$image" revision), this tree is $tree (a clean tree, the image's, is needed)"
    if [ "${KESTREL_REQUIRE_IMAGE:-}" = 1 ]; then bad "$why"; else echo "note $why"; fi
    return
  fi
  for build in "a 1000000000" "b 1100000000"; do
    read -r name epoch <<< "$build"
    tag=kestrel:smoke-labels-$name log=$(mktemp)
    problems=()
    if ! KESTREL_E2E_SKIP_SLOW=1 KESTREL_SOURCE_URL="https://smoke.example/kestrel-$name" \
      SOURCE_DATE_EPOCH=$epoch "$root/scripts/image" --platform "linux/$arch" "$tag" > "$log" 2>&1; then
      bad "rebuild $name: scripts/image failed" "$(tail -5 "$log")"
      rm -f "$log"
      continue
    fi
    for want in "version=$version" "revision=$tree" "source=https://smoke.example/kestrel-$name" \
      "created=$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)"; do
      [ "$(label "$tag" "${want%%=*}")" = "${want#*=}" ] ||
        problems+=("org.opencontainers.image.${want%%=*} is \"$(label "$tag" "${want%%=*}")\", want \"${want#*=}\"")
    done
    if [ ${#problems[@]} -eq 0 ]; then ok "rebuild $name from the cache carries its own labels"
    else bad "rebuild $name from the cache carries other labels:" "${problems[@]}"; fi
    podman rmi "$tag" > /dev/null 2>&1
    rm -f "$log"
  done
}

if [ -z "${KESTREL_NS_INSIDE:-}" ]; then
  # Inside a user namespace podman would take itself for root and use root's storage.
  [ "$(id -u)" -eq 0 ] || cannot_run "runs as root only (root's podman, from its own namespace)"
  conf=$(mktemp -d)
  pick_engine "$conf" podman && podman image exists "$image"
  found=$?
  [ -z "$engine" ] && { rm -rf "$conf"; cannot_run "no podman that can run here:"$'\n'"$engine_why"; }
  [ "$found" = 0 ] || { rm -rf "$conf"; cannot_run "no image $image (scripts/image builds it)"; }
  arch=$(podman image inspect --format '{{.Architecture}}' "$image")
  rebuilt_labels
  rm -rf "$conf"
  # The cases inside count on from these.
  export KESTREL_SMOKE_COUNTS="$passed $failed"
fi
enter_namespaces tinyproxy podman

# ---- inside the namespaces -------------------------------------------------------------
read -r passed failed <<< "${KESTREL_SMOKE_COUNTS:-0 0}"
prepare_namespace
cd "$work" || exit 1
pick_engine "$work/engine" podman || { echo "FAIL: podman cannot run here:"; echo "$engine_why"; exit 1; }
# The image's own architecture, run under qemu-user where it is not this machine's (through
# binfmt_misc, which scripts/image sets up); saying it keeps podman from warning on stderr.
arch=$(podman image inspect --format '{{.Architecture}}' "$image")

mkca ca && mkcert good ca www.debian.org && mkcert tracker ca salsa.debian.org ||
  { echo "FAIL: could not make test certificates"; exit 1; }
# The two layouts a worker's certificate directory comes in: loose PEM files, and a bundle
# with OpenSSL hash links (what update-ca-certificates makes).
mkdir -p loose hashed && cp ca.pem loose/test-ca.crt && cp ca.pem hashed/test-ca.pem &&
  cp ca.pem hashed/ca-certificates.crt && openssl rehash hashed 2>/dev/null ||
  { echo "FAIL: could not prepare certificate directories"; exit 1; }
compgen -G 'hashed/[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f].0' >/dev/null || { echo "FAIL: openssl rehash made no hash link"; exit 1; }

cp "$data/dsa-2024-05-07.xml" feed.xml
feed_out=$(cat "$data/dsa-2024-05-07.expected.json")
newest=$(grep -o '<dc:date>[0-9-]*</dc:date>' feed.xml | sort | tail -1 | grep -o '[0-9-]\{10\}')
# The security tracker's DSA list for a get with details: an entry for each advisory of the
# newest day, each fixing zlib for bookworm at a version above any (zlib is in every image).
mkdir -p lists && for id in $(grep -B2 "<dc:date>$newest</dc:date>" feed.xml | grep -o '<title>DSA-[0-9]*-[0-9]*' | cut -c8-); do
  printf '[%s] %s linux - security update\n\t{CVE-2024-0001}\n\t[bookworm] - zlib 1:9.9-1\n' \
    "$(LC_ALL=C date -u -d "$newest" '+%d %b %Y')" "$id"
done > lists/DSA
{ nginx_head; cat <<CONF
  server {
    listen 127.0.0.1:443 ssl http2;
    ssl_certificate $work/good.pem; ssl_certificate_key $work/good.key;
    location = /security/dsa-long { default_type application/rdf+xml; alias $work/feed.xml; }
  }
  server {
    listen 127.0.0.2:443 ssl http2;
    ssl_certificate $work/tracker.pem; ssl_certificate_key $work/tracker.key;
    location = /security-tracker-team/security-tracker/-/raw/master/data/DSA/list {
      default_type text/plain; alias $work/lists/DSA;
    }
  }
}
CONF
} > nginx.conf
start_nginx
wait_for nginx "$work/nginx-error.log" 10 port_open 127.0.0.1 443
wait_for nginx "$work/nginx-error.log" 10 port_open 127.0.0.2 443
start_tinyproxy tinyproxy 8888 443
resolve 127.0.0.1

# ---- cases ----
# run NAME WANT_STATUS WANT_STDOUT WANT_STDERR_RE REQUEST [RUN OPTION...] -- COMMAND...
# One container of the image, in this network namespace, the request on its standard input.
run() {
  local name=$1 want_rc=$2 want_out=$3 want_err=$4 request=$5 opts=(); shift 5
  while [ "$1" != -- ]; do opts+=("$1"); shift; done; shift
  printf '%s' "$request" | podman run --rm --arch="$arch" -i --network="ns:/proc/$$/ns/net" \
    --add-host=www.debian.org:127.0.0.1 --add-host=salsa.debian.org:127.0.0.2 "${opts[@]}" \
    "$image" "$@" > out.txt 2> err.txt
  local rc=$? problems=()
  compare_run "$rc" "$want_rc" "$want_out" "$want_err"
  if [ ${#problems[@]} -eq 0 ]; then ok "$name"; else bad "$name" "${problems[@]}"; fi
}

fetch='could not get DSA RDF data: could not fetch Debian Security Announcement RDF: Get "https://www\.debian\.org/security/dsa-long": '
loose=(-v "$work/loose:/etc/ssl/certs:ro")
hashed=(-v "$work/hashed:/etc/ssl/certs:ro")
last='{"source":{},"version":{"date":"'$newest'"}}'

run "check, the CA mounted as loose files" 0 "$feed_out" "" '{"source":{}}' "${loose[@]}" -- /opt/resource/check
expect_log "over HTTP/2 with gzip" '^127\.0\.0\.1 HTTP/2\.0 "GET /security/dsa-long HTTP/2\.0" 200 ua="kestrel/[0-9.]+" ae="gzip"' access.log
run "check, the CA mounted as a bundle with hash links" 0 "$feed_out" "" "$last" "${hashed[@]}" -- /opt/resource/check
run "check without the CA: the image's own store refuses the server" 1 "" \
  "${fetch}SSL certificate problem: unable to get local issuer certificate" "$last" -- /opt/resource/check
run "check as a user that is not root" 0 "$feed_out" "" "$last" --user 65534:65534 "${loose[@]}" -- /opt/resource/check

: > tinyproxy.log
run "check through https_proxy" 0 "$feed_out" "" "$last" -e https_proxy=http://127.0.0.1:8888 "${loose[@]}" -- /opt/resource/check
expect_log "the proxy saw the tunnel" 'CONNECT.*www\.debian\.org:443' tinyproxy.log
run "no_proxy goes direct" 0 "$feed_out" "" "$last" -e https_proxy=http://127.0.0.1:9 -e no_proxy=www.debian.org \
  "${loose[@]}" -- /opt/resource/check
run "https_proxy that is not there, no no_proxy" 1 "" "${fetch}Failed to connect to 127\.0\.0\.1 port 9 .*" "$last" \
  -e https_proxy=http://127.0.0.1:9 "${loose[@]}" -- /opt/resource/check

metadata=$(grep -B2 "<dc:date>$newest</dc:date>" feed.xml | grep -o '<title>[^<]*' | cut -c8- |
  sed 's/.*/{"name":"advisory","value":"&"}/' | paste -sd, -)
count=$(grep -c "<dc:date>$newest</dc:date>" feed.xml)
for who in root user; do
  mkdir -p "get-$who" && chmod 777 "get-$who"
  user=(); [ "$who" = root ] || user=(--user 65534:65534)
  run "get as $who: version and metadata" 0 "{\"version\":{\"date\":\"$newest\"},\"metadata\":[$metadata]}" "" \
    "$last" "${user[@]}" "${loose[@]}" -v "$work/get-$who:/tmp/build/get" -- /opt/resource/in /tmp/build/get
  expect_log "get as $who wrote the date" "^$newest\$" "get-$who/date"
  if [ "$(grep -o '"title":' "get-$who/advisories.json" 2>/dev/null | wc -l)" = "$count" ]; then
    ok "get as $who wrote $count advisories"
  else bad "get as $who wrote advisories.json: $(head -c 300 "get-$who/advisories.json" 2>&1)"; fi
done
# With details and the lists: each advisory's fixed versions, and the list whole.
mkdir -p get-details && chmod 777 get-details
detailed=$(sed 's/},{/}\n{/g' <<< "$metadata" |
  sed 's/$/,{"name":"cves","value":"CVE-2024-0001"},{"name":"fixed","value":"bookworm: zlib 1:9.9-1"}/' | paste -sd, -)
run "get with details and lists: version and metadata" 0 \
  "{\"version\":{\"date\":\"$newest\"},\"metadata\":[$detailed]}" "" \
  '{"source":{},"version":{"date":"'$newest'"},"params":{"details":true,"lists":true}}' \
  --user 65534:65534 "${loose[@]}" -v "$work/get-details:/tmp/build/get" -- /opt/resource/in /tmp/build/get
if [ "$(grep -o '"fixed":\[{"release":"bookworm","package":"zlib","version":"1:9.9-1"}\]' \
  get-details/advisories.json 2>/dev/null | wc -l)" = "$count" ]; then
  ok "get with details wrote the fixed versions of $count advisories"
else bad "get with details wrote advisories.json: $(head -c 400 get-details/advisories.json 2>&1)"; fi
cmp -s lists/DSA get-details/lists/DSA && ok "get with lists wrote the tracker's list whole" ||
  bad "get with lists wrote lists/DSA: $(head -c 300 get-details/lists/DSA 2>&1)"
owner=$(stat -c %u get-user/date 2>&1)
[ "$owner" = 65534 ] && ok "the user's get wrote its files as that user" || bad "get-user/date owned by $owner"
run "out is refused" 1 "" 'resource failed to handle operation: unsupported operation' "$last" \
  "${loose[@]}" -- /opt/resource/out /tmp/build/put

# kestrel-audit on the PATH, run on the image itself: advisories made for its own packages,
# a fix at the installed version of base-files and one above that of zlib.
podman run --rm --arch="$arch" --network=none --entrypoint dpkg-query "$image" \
  -W -f '${db:Status-Abbrev} ${Package} ${Version} ${source:Package} ${source:Version}\n' > image-packages.txt 2>&1
installed=$(awk 'substr($0, 2, 1) ~ /[HUFWti]/' image-packages.txt | wc -l)
read -r _ _ _ _ at < <(awk '$4 == "base-files"' image-packages.txt)
read -r _ zlib_bin zlib_ver _ below < <(awk '$4 == "zlib"' image-packages.txt)
mkdir -p audit &&
  printf '[{"advisory":"DSA-9101-1","fixed":[{"release":"bookworm","package":"base-files","version":"%s"}]},{"advisory":"DSA-9102-1","fixed":[{"release":"bookworm","package":"zlib","version":"%s+1"}]}]\n' \
    "$at" "$below" > audit/advisories.json
podman run --rm --arch="$arch" --network=none -v "$work/audit:/tmp/audit:ro" --entrypoint kestrel-audit "$image" \
  --rootfs / /tmp/audit/advisories.json > out.txt 2> err.txt
rc=$? problems=()
want="DSA-9102-1  $zlib_bin  $zlib_ver  $below+1  affected
checked $installed installed packages against 2 advisories (2 fixes for bookworm): 1 affected, 0 no-fix"
[ -n "$at" ] && [ -n "$below" ] || problems+=("no base-files or zlib in the image: $(head -c 300 image-packages.txt)")
[ "$rc" = 1 ] || problems+=("exit status $rc, want 1")
[ "$(cat out.txt)" = "$want" ] || problems+=("stdout: $(head -c 600 out.txt)" "want: $want")
[ ! -s err.txt ] || problems+=("stderr: $(cat err.txt)")
if [ ${#problems[@]} -eq 0 ]; then ok "kestrel-audit --rootfs / in the image: zlib affected, base-files at its fix"
else bad "kestrel-audit --rootfs / in the image" "${problems[@]}"; fi

# The same against the list that the get with lists wrote: every advisory's fix of zlib.
podman run --rm --arch="$arch" --network=none -v "$work/get-details:/tmp/get:ro" --entrypoint kestrel-audit \
  "$image" --rootfs / --list /tmp/get/lists/DSA > out.txt 2> err.txt
rc=$? problems=()
[ "$rc" = 1 ] || problems+=("exit status $rc, want 1")
[ "$(grep -c "^DSA-[0-9-]* *$zlib_bin  *$zlib_ver  *1:9\.9-1  *affected\$" out.txt)" = "$count" ] ||
  problems+=("stdout: $(head -c 600 out.txt)")
tail -1 out.txt | grep -q "against $count advisories ($count fixes for bookworm): $count affected, 0 no-fix\$" ||
  problems+=("summary: $(tail -1 out.txt)")
[ ! -s err.txt ] || problems+=("stderr: $(cat err.txt)")
if [ ${#problems[@]} -eq 0 ]; then ok "kestrel-audit --list with the get's list: zlib affected by each advisory"
else bad "kestrel-audit --list with the get's list" "${problems[@]}"; fi

# The binaries are built for the image's architecture.
for binary in /opt/resource/check /usr/local/bin/kestrel-audit; do
  podman run --rm --arch="$arch" --network=none --entrypoint cat "$image" "$binary" > binary 2>&1
  got=$(readelf -h binary 2>&1 | sed -n 's/^ *Machine: *//p')
  case $arch in amd64) want="Advanced Micro Devices X86-64" ;; arm64) want=AArch64 ;; *) want="($arch)" ;; esac
  if [ "$got" = "$want" ]; then ok "$binary is a program for $arch ($got)"
  else bad "$binary is not a program for $arch: $(readelf -h binary 2>&1 | head -c 300)"; fi
done

# The image's own labels, whichever build it is.
expect_label() {  # NAME REGEX
  local got; got=$(label "$image" "$1")
  if [[ $got =~ $2 ]]; then ok "label org.opencontainers.image.$1: $got"
  else bad "label org.opencontainers.image.$1 is \"$got\", want /$2/"; fi
}
expect_label version "^${version//./\\.}\$"
expect_label revision '^[0-9a-f]{40}(-dirty)?$'
expect_label source '^[a-z][a-z0-9+.-]*://[^/@]*(/.*)?$'
expect_label created '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$'

# Every library the binary loads is in the image, from a package it installs or the base
# image has; and the image installs nothing the binary does not load.
podman run --rm --arch="$arch" --network=none -v "$here/runtime-libs.sh:/tmp/runtime-libs.sh:ro" \
  -v "$root/scripts/runtime-packages:/tmp/runtime-packages:ro" --entrypoint bash "$image" \
  /tmp/runtime-libs.sh /opt/resource/check /tmp/runtime-packages > libs.txt 2>&1
rc=$?
if [ "$rc" = 0 ]; then ok "every library the binary loads is in the image ($(tail -1 libs.txt))"
else bad "the image's libraries:" "$(grep -v '^ok' libs.txt)"; fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
