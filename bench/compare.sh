#!/usr/bin/env bash
# Compares a check by kestrel with the curl command line (the fetch floor), xmlwf (expat
# alone, the decode floor) and a plain Python check, on the published feed and on a
# synthetic 30,000-item feed, served over TLS by nginx on loopback in a private namespace.
# Runs are interleaved; medians are printed.
#
#   bench/compare.sh [--trust=ca|system|both] BUILD_DIR [ROUNDS_SMALL] [ROUNDS_LARGE]
#   bench/compare.sh --details BUILD_DIR [ROUNDS]
#
# --details compares instead a get with details (the published feed, and the tracker's 858 KB
# DSA list from tests/data with entries for that day's advisories put first, from a second
# host) with the curl command line fetching the same two documents in one run, with the one
# test CA.
#
# Trust: "ca" hands every command the one test CA (SSL_CERT_FILE, curl --cacert); "system"
# mounts over /etc/ssl/certs a copy of it with the test CA added to the bundle and given a
# hash link, the store a real worker has, and runs every command with its own defaults;
# "both" (the default) runs the one-CA comparison and then the system-store one.
#
# --against=OTHER_BUILD_DIR adds a check by that build's kestrel (an earlier commit, say) to
# every comparison of a check, interleaved with the rest.
set -uo pipefail
trust=both details= against=
while :; do
  case "${1:-}" in
    --trust=ca | --trust=system | --trust=both) trust=${1#--trust=}; shift ;;
    --details) details=1; shift ;;
    --against=*) against=$(readlink -f "${1#--against=}"); shift ;;
    *) break ;;
  esac
done
usage="usage: compare.sh [--trust=ca|system|both] [--against=OTHER_BUILD_DIR] BUILD_DIR [ROUNDS_SMALL] [ROUNDS_LARGE]"
build=$(readlink -f "${1:?$usage}")
small=${2:-40} large=${3:-10}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/support/lib.sh"
script=$0 script_args=("--trust=$trust" ${against:+"--against=$against"} "$@")
[ -z "$details" ] || script_args=(--details "$@")
enter_namespaces curl xmlwf python3
prepare_namespace
cd "$work"

mkca ca && mkcert good ca www.debian.org || { echo "could not make certificates"; exit 1; }
cp "$here/../tests/data/dsa-2024-05-07.xml" real.xml
python3 "$here/make-feed.py" 30000 > large.xml
gzip -9 -k real.xml && gzip -6 -k large.xml
printf '{"source":{}}' > request.json
printf '{"source":{},"version":{"date":"2024-05-07"},"params":{"skip_download":true}}' > get.json
printf '{"source":{},"version":{"date":"2024-05-06"}}' > get-day.json
ln -s "$build/kestrel" in && ln -s "$build/kestrel" out
server() {  # address file gzip_static
  cat <<CONF
  server {
    listen $1:443 ssl http2;
    ssl_certificate $work/good.pem; ssl_certificate_key $work/good.key;
    gzip off; gzip_static $3;
    location = /security/dsa-long { default_type application/rdf+xml; alias $work/$2; }
  }
CONF
}
lists=/security-tracker-team/security-tracker/-/raw/master/data
tracker() {  # the tracker's list on salsa.debian.org, for --details
  mkcert tracker ca salsa.debian.org >/dev/null 2>&1 || { echo "could not make certificates" >&2; exit 1; }
  # The day's advisories as the tracker lists them, before the published list of 2023.
  { grep -B2 '<dc:date>2024-05-06</dc:date>' real.xml | grep -o '<title>DSA-[0-9-]* [^ <]*' | cut -c8- |
      while read -r id package; do printf '[06 May 2024] %s %s - security update\n\t{CVE-2024-0001 CVE-2024-0002}\n\t[bookworm] - %s 1.0-1+deb12u1\n' "$id" "$package" "$package"; done
    cat "$here/../tests/data/tracker-dsa-list-2023-03-29.txt"; } > list
  printf '{"source":{},"version":{"date":"2024-05-06"},"params":{"details":true}}' > details.json
  cat <<CONF
  server {
    listen 127.0.0.5:443 ssl http2;
    ssl_certificate $work/tracker.pem; ssl_certificate_key $work/tracker.key;
    gzip off;
    location = $lists/DSA/list { default_type text/plain; alias $work/list; }
  }
CONF
}
{ nginx_head; server 127.0.0.1 real.xml off; server 127.0.0.2 large.xml off
  server 127.0.0.3 real.xml on; server 127.0.0.4 large.xml on
  [ -z "$details" ] || tracker; echo "}"; } > nginx.conf
# gzip_static looks for FILE.gz next to the file that alias names.
start_nginx

# The system store: a copy of this machine's /etc/ssl/certs with the test CA appended to its
# bundle and linked under its subject hash, as update-ca-certificates would leave it.
system_store() {
  local hash k=0
  cp -a /etc/ssl/certs "$work/system" 2>/dev/null || mkdir -p "$work/system"
  cat "$work/ca.pem" >> "$work/system/ca-certificates.crt"
  hash=$(openssl x509 -noout -subject_hash -in "$work/ca.pem")
  while [ -e "$work/system/$hash.$k" ]; do k=$((k + 1)); done
  ln -s "$work/ca.pem" "$work/system/$hash.$k"
  mount --bind "$work/system" /etc/ssl/certs
}

if [ -n "$details" ]; then
  printf '127.0.0.1 www.debian.org\n127.0.0.5 salsa.debian.org\n127.0.0.1 localhost\n' > "$work/hosts"
  export SSL_CERT_FILE="$work/ca.pem"
  mkdir -p dest
  echo "== get with details: the published feed ($(stat -c %s real.xml) bytes) and the list ($(stat -c %s list) bytes)"
  python3 "$here/measure.py" "$build/bench_run" "$small" "kestrel get with details=$work/in $work/dest < $work/details.json" \
    "curl, feed and list=curl -fsS --cacert $work/ca.pem -o /dev/null https://www.debian.org/security/dsa-long -o /dev/null https://salsa.debian.org$lists/DSA/list" \
    "kestrel get without=$work/in $work/dest < $work/get-day.json"
  exit 0
fi

kestrel="$build/kestrel < $work/request.json"
other=()
[ -z "$against" ] || other=("kestrel check, $(basename "$(dirname "$against")")/$(basename "$against")=$against/kestrel < $work/request.json")
run() {  # title address file rounds
  resolve "$2"
  echo "== $1 ($(stat -c %s "$3") bytes)"
  python3 "$here/measure.py" "$build/bench_run" "$4" "kestrel check=$kestrel" "${other[@]}" "curl=$curl" \
    "xmlwf=xmlwf $3" "python check=python3 $here/pycheck.py < $work/request.json"
  echo
}

if [ "$trust" != system ]; then
export SSL_CERT_FILE="$work/ca.pem"
curl="curl -fsS --cacert $work/ca.pem -o /dev/null https://www.debian.org/security/dsa-long"
echo "#### one CA: SSL_CERT_FILE and curl --cacert name the test CA alone"
echo
run "published feed, identity" 127.0.0.1 real.xml "$small"
run "synthetic feed, identity" 127.0.0.2 large.xml "$large"
resolve 127.0.0.3
echo "== published feed, served gzip-compressed"
python3 "$here/measure.py" "$build/bench_run" "$small" "kestrel check=$kestrel" "${other[@]}" "curl --compressed=${curl/curl/curl --compressed}"
echo
resolve 127.0.0.4
echo "== synthetic feed, served gzip-compressed"
python3 "$here/measure.py" "$build/bench_run" "$large" "kestrel check=$kestrel" "${other[@]}" "curl --compressed=${curl/curl/curl --compressed}"
echo
echo "== start-up: in with skip_download, out, and a process that only loads the same libraries"
python3 "$here/measure.py" "$build/bench_run" "$small" "in (skip_download)=$work/in $work/dest < $work/get.json" \
  "out!=$work/out" "baseline=$build/bench_baseline"
echo
unset SSL_CERT_FILE
fi

if [ "$trust" != ca ]; then
system_store || { echo "could not mount the system trust store copy"; exit 1; }
unset SSL_CERT_FILE SSL_CERT_DIR
curl="curl -fsS -o /dev/null https://www.debian.org/security/dsa-long"
echo "#### system trust store: /etc/ssl/certs ($(ls /etc/ssl/certs | wc -l) entries, bundle of $(grep -c 'BEGIN CERTIFICATE' /etc/ssl/certs/ca-certificates.crt) certificates), nothing set"
echo
run "published feed, identity" 127.0.0.1 real.xml "$small"
resolve 127.0.0.3
echo "== published feed, served gzip-compressed"
python3 "$here/measure.py" "$build/bench_run" "$small" "kestrel check=$kestrel" "${other[@]}" "curl --compressed=${curl/curl/curl --compressed}"
echo
umount /etc/ssl/certs
fi
