#!/usr/bin/env bash
# End-to-end tests: the unmodified kestrel binary against real servers (nginx with TLS,
# HTTP/2 and gzip; tinyproxy for CONNECT) in a private network and mount namespace where
# www.debian.org resolves to loopback addresses and a test CA made here is the one trusted.
#
#   tests/e2e/e2e.sh BUILD_DIR
#
# The build is installed into a scratch root (cmake --install --prefix) and its
# opt/resource/{check,in,out} are run as Concourse runs them.
#
# Exit status 0 when every case passed, 1 otherwise, 77 when namespaces cannot be made
# (1 then as well when KESTREL_REQUIRE_E2E=1).
# E2E_WRAP, when set, is put in front of every run of the binary, e.g.
#   E2E_WRAP="valgrind -q --error-exitcode=99 --leak-check=full" tests/e2e/e2e.sh build
# KESTREL_E2E_SKIP_SLOW=1 passes over the cases that only wait out libcurl's speed limit
# (60 s each) and names them in the output; CI runs them once, in scripts/test, and passes
# over them in its other runs of this suite. Every other case runs and counts as ever.
set -uo pipefail

build=$(readlink -f "${1:?usage: e2e.sh BUILD_DIR}")
here=$(cd "$(dirname "$0")" && pwd)
data=$(cd "$here/../data" && pwd)

source "$here/../support/lib.sh"
script=$0 script_args=("$@")
enter_namespaces tinyproxy curl

# ---- inside the namespaces -------------------------------------------------------------
prepare_namespace
cd "$work"
cmake --install "$build" --prefix "$work/root" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
res="$work/root/opt/resource"
bin="$res/check"
# Sanitizer runtimes and valgrind keep shadow memory and quarantines, and qemu-user, which
# runs a cross build's binary here (through binfmt_misc), has buffers of its own: memory
# bounds mean nothing there. readelf reads a binary of any architecture, ldd this machine's.
sanitized=$(readelf -d "$bin" | grep -c 'NEEDED.*\(libasan\|libubsan\)')
[ -z "${E2E_WRAP:-}" ] || sanitized=1
machine() { readelf -h "$1" | sed -n 's/^ *Machine: *//p'; }
if [ "$(machine "$bin")" != "$(machine "$BASH")" ]; then
  sanitized=1
  echo "note: the binary is for $(machine "$bin"), run under emulation: memory bounds and the out-of-memory case not checked"
  "$bin" < /dev/null > /dev/null 2>&1
  [ $? != 126 ] || { echo "FAIL: cannot run $(machine "$bin") programs here (binfmt_misc with qemu-user)"; exit 1; }
fi

# ---- certificates ----
mkca ca && mkca otherca && mkcert good ca www.debian.org && mkcert wronghost ca other.example &&
  mkcert stranger otherca www.debian.org || { echo "FAIL: could not make test certificates"; exit 1; }
# An expired certificate: openssl ca is the one tool here that sets a validity in the past.
mkdir -p expca && : > expca/index.txt && echo 01 > expca/serial &&
  printf '[ca]\ndefault_ca=d\n[d]\ndatabase=%s/expca/index.txt\nnew_certs_dir=%s/expca\nserial=%s/expca/serial\ndefault_md=sha256\npolicy=p\ncopy_extensions=copy\n[p]\ncommonName=supplied\n' \
    "$work" "$work" "$work" > expca/ca.cnf &&
  ossl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -subj "/CN=www.debian.org" \
    -addext "subjectAltName=DNS:www.debian.org" -keyout expired.key -out expired.csr &&
  ossl ca -batch -config expca/ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr -out expired.pem \
    -startdate 20200101000000Z -enddate 20200201000000Z || { echo "FAIL: could not make an expired certificate"; exit 1; }
mkdir -p loose hashed && cp ca.pem loose/test-ca.crt && cp ca.pem hashed/ && openssl rehash hashed 2>/dev/null ||
  { echo "FAIL: could not prepare certificate directories"; exit 1; }

# ---- documents ----
cp "$data/dsa-2024-05-07.xml" feed.xml
cat > items500.xml <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/">
<item><dc:date>2023-03-04</dc:date></item><item><dc:date>2023-03-01</dc:date></item><item><dc:date>2023-03-01</dc:date></item>
</rdf:RDF>
XML
printf '<?xml version="1.0"?>\n<error><code>404</code></error>\n' > notfound.xml
printf '<!DOCTYPE html>\n<html><body>Not&nbsp;found</body></html>\n' > page.html
printf '<?xml version="1.0"?>\n<html xmlns="http://www.w3.org/1999/xhtml"><body>Back soon</body></html>\n' > maintenance.xhtml
# Well-formed pages that are not feeds, as a captive portal, a wrong url or a store answers
# them with 200.
cat > signin.xhtml <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Sign in to the network</title></head>
<body><form method="post" action="/login"><input name="user"/><input name="password" type="password"/></form></body></html>
XML
cat > rss2.xml <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:dc="http://purl.org/dc/elements/1.1/"><channel><title>Debian Security</title>
<item><title>DSA-5701-1 openssl - security update</title><link>https://lists.example/5701</link><dc:date>2024-05-07</dc:date></item>
</channel></rss>
XML
printf '<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>NoSuchKey</Code><Message>The specified key does not exist.</Message></Error>\n' > error.xml
: > empty.xml
printf '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns="http://purl.org/rss/1.0/">\n<item><dc:date>2023-03-01T12:00:00Z</dc:date></item></rdf:RDF>\n' > baddate.xml
gzip -9 -c feed.xml > feed.xml.gz
head -c $(( $(stat -c %s feed.xml.gz) - 8 )) feed.xml.gz > cut.gz   # trailer missing
{ cat feed.xml.gz; printf 'junk'; } > junk.gz

# Hostile documents: a body far past the 64 MiB bound (sparse, so it costs no disk), a gzip
# bomb, deep nesting, and an entity expansion attack.
truncate -s 2G huge.xml
head -c 1G /dev/zero | gzip -1 > bomb.gz
# A prolog that never ends, a comment or an internal subset, held by the reader until it ends.
{ printf '<!--'; head -c 100M /dev/zero | tr '\0' x; } | gzip -1 > endless-comment.gz
{ printf '<!DOCTYPE r ['; head -c 100M /dev/zero | tr '\0' ' '; } | gzip -1 > endless-doctype.gz
{ printf '<r xmlns="http://purl.org/rss/1.0/"><item/>'; for _ in $(seq 3000); do printf '<a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a>'; done
  for _ in $(seq 3000); do printf '</a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a>'; done
  printf '</r>\n'; } > nested.xml   # 300,000 levels below the root
cat > laughs.xml <<'XML'
<?xml version="1.0"?>
<!DOCTYPE lolz [
 <!ENTITY lol "lol">
 <!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
 <!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">
 <!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">
 <!ENTITY lol9 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">
]>
<lolz>&lol9;</lolz>
XML

# ---- source settings: a mirror under its own name, and an LTS feed ----
mkcert mirror ca mirror.example || { echo "FAIL: could not make the mirror's certificate"; exit 1; }
# ---- ca_certs: a company CA that only the request names ----
mkca corpca && mkcert corpfeed corpca www.debian.org && mkcert corptracker corpca salsa.debian.org &&
  ossl x509 -in corpca.pem -addreject serverAuth -trustout -out corpca-rejected.pem ||
  { echo "FAIL: could not make the company CA's certificates"; exit 1; }
cat > dla.xml <<'XML'
<?xml version="1.0" encoding="UTF-8" ?>
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/">
<channel rdf:about="https://www.debian.org/lts/security/dla.rdf"><title>Debian LTS Security</title></channel>
<item><title>DLA-4310-1 libxml2 - security update</title><link>https://lists.example/dla-4310-1</link><dc:date>2025-09-27</dc:date><description>libxml2</description></item>
<item><title>DLA-4309-1 python3.9 - security update</title><link>https://lists.example/dla-4309-1</link><dc:date>2025-09-27</dc:date><description>python3.9</description></item>
<item><title>DLA-4301-2 firefox-esr - regression update</title><link>https://lists.example/dla-4301-2</link><dc:date>2025-09-26</dc:date><description>firefox-esr</description></item>
</rdf:RDF>
XML
# The advisory mode's hard cases, newest first: an advisory listed again, a later one with a
# lower number, and a title without an id.
cat > odd.xml <<'XML'
<?xml version="1.0" encoding="UTF-8" ?>
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/">
<item><title>DSA-5701-1 openssl - security update</title><link>https://lists.example/5701-again</link><dc:date>2024-05-08</dc:date><description>again</description></item>
<item><title>DSA-5655-2 cockpit - regression update</title><link>https://lists.example/5655-2</link><dc:date>2024-05-08</dc:date><description>cockpit</description></item>
<item><title>Debian news</title><link>https://lists.example/news</link><dc:date>2024-05-08</dc:date><description>news</description></item>
<item><title>DSA-5701-1 openssl - security update</title><link>https://lists.example/5701</link><dc:date>2024-05-08</dc:date><description>openssl</description></item>
<item><title>DSA-5690-1 linux - security update</title><link>https://lists.example/5690</link><dc:date>2024-05-07</dc:date><description>linux</description></item>
</rdf:RDF>
XML
{ printf '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/">\n'
  for i in $(seq 103); do printf '<item><title>DSA-%d</title><dc:date>2024-05-07</dc:date></item>\n' "$i"; done
  printf '</rdf:RDF>\n'; } > items103.xml

# ---- the get's details: the tracker's lists on salsa.debian.org, feeds of their days ----
mkcert tracker ca salsa.debian.org || { echo "FAIL: could not make the tracker's certificate"; exit 1; }
mkdir -p lists && cp "$data/tracker-dsa-list-2023-03-29.txt" lists/dsa && cp "$data/tracker-dla-list-2023-04-01.txt" lists/dla &&
  gzip -9 -c lists/dsa > lists/dsa.gz || { echo "FAIL: could not prepare the tracker's lists"; exit 1; }
# Lists with the faults a reader must see through, made of the DSA list's first entries
# (DSA-5380-1's first): notes at the margin inside an entry; CRLF with a blank line inside
# one; a CVE line of 80,000 more ids (1.3 MB, past the line bound); a byte that is not
# UTF-8; and a list cut inside a version, which 127.0.0.54 sends without a length.
mkdir -p lists/e2e && { head -2 lists/dsa; printf 'begin claimed by jmm\nNOTE: at the margin\nend claimed by jmm\n'
  sed -n '3,6p' lists/dsa; } > lists/e2e/margin && { head -2 lists/dsa; echo; sed -n '3,$p' lists/dsa; } | sed 's/$/\r/' > lists/e2e/crlf &&
  { head -1 lists/dsa; printf '\t{CVE-2023-1393'; seq -f ' CVE-2099-%g' 100000 179999 | tr -d '\n'; printf '}\n'
    sed -n '3,6p' lists/dsa; } > lists/e2e/long &&
  { head -2 lists/dsa; printf '\t[bullseye] - xorg-server 2:1.20.11-1+deb11u6 (caf\xff)\n'; sed -n '4,6p' lists/dsa; } > lists/e2e/utf8 &&
  head -3 lists/dsa | head -c -12 > lists/e2e/cut || { echo "FAIL: could not prepare the faulty lists"; exit 1; }
# Lists whose wanted entries would hold more than a get may keep, served gzip-encoded (small
# on the wire, 60 MiB or so as read): a CVE line of 30 million one-letter ids, 5.7 million
# short release lines, and a head for each of 940,000 advisories of one day (the costly feed
# on 127.0.0.76 below).
mkdir -p lists/costly && python3 - lists/dsa <<'PY' || { echo "FAIL: could not prepare the costly lists"; exit 1; }
import gzip, sys
head = open(sys.argv[1], "rb").readline()
def write(name, *parts):
    with gzip.open("lists/costly/" + name, "wb", compresslevel=1) as f:
        for p in parts:
            f.write(p)
write("ids", head, b"\t{", b"a " * (30 << 20), b"}\n")
write("releases", head, b"\t[a] - b c\n" * ((60 << 20) // 11))
write("heads", b"".join(b"[06 May 2024] DSA-%d-1 p\n" % i for i in range(940000)))
PY
item() { printf '<item><title>%s</title><link>https://lists.example/%s</link><dc:date>%s</dc:date><description>d</description></item>\n' "$1" "${1%% *}" "$2"; }
{ printf '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/">\n'
  item "DSA-6002-1 node-sha.js - security update" 2023-03-30
  item "DSA-5380-1 xorg-server - security update" 2023-03-29; item "Debian Security notice" 2023-03-29
  item "DSA-5379-1 dino-im - security update" 2023-03-27
  item "DSA-1304 kernel-source-2.6.8 - several" 2007-06-16
  printf '</rdf:RDF>\n'; } > feed2023.xml
{ printf '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/">\n'
  item "DLA-3380-1 firmware-nonfree - security update" 2023-04-01; item "DLA-3379-1 intel-microcode - security update" 2023-04-01
  printf '</rdf:RDF>\n'; } > dla2023.xml
lists='/security-tracker-team/security-tracker/-/raw/master/data'

# ---- servers ----
# Each address is one kind of server for www.debian.org:443.
redirects() {  # count: /security/dsa-long -> /r/1 -> ... -> /r/(count-1) -> /final, count responses
  local n=$1 i
  echo "location = /security/dsa-long { return 302 /r/1; }"
  for ((i = 1; i < n - 1; i++)); do echo "location = /r/$i { return 302 /r/$((i + 1)); }"; done
  echo "location = /r/$((n - 1)) { return 302 https://www.debian.org/final; }"
  echo "location = /final { default_type application/rdf+xml; alias $work/feed.xml; }"
}
server() {  # address cert extra-listen-flags body...
  local addr=$1 cert=$2 flags=$3; shift 3
  cat <<CONF
  server {
    listen $addr:443 ssl $flags;
    server_name _;
    ssl_certificate $work/$cert.pem;
    ssl_certificate_key $work/$cert.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    $*
  }
CONF
}
feed_here="location = /security/dsa-long { default_type application/rdf+xml; alias $work/feed.xml; }"
{ nginx_head; cat <<CONF
$(server 127.0.0.1 good http2 "$feed_here")
$(server 127.0.0.2 good http2 "$(redirects 9)")
$(server 127.0.0.3 good http2 "$(redirects 10)")
$(server 127.0.0.4 good http2 "location / { default_type text/xml; return 404 '$(cat notfound.xml)'; }")
$(server 127.0.0.5 good http2 "location / { return 500; } error_page 500 /items500.xml; location = /items500.xml { internal; default_type application/rdf+xml; alias $work/items500.xml; }")
$(server 127.0.0.6 wronghost http2 "$feed_here")
$(server 127.0.0.7 stranger http2 "$feed_here")
$(server 127.0.0.8 good "" "$feed_here")
$(server 127.0.0.9 good http2 "location / { return 301 http://www.debian.org/plain; }")
  server { listen 127.0.0.9:80; location = /plain { default_type application/rdf+xml; alias $work/feed.xml; } }
$(server 127.0.0.10 good http2 "location / { return 418; error_page 418 =302 /items500.xml; } location = /items500.xml { internal; default_type application/rdf+xml; alias $work/items500.xml; }")
$(server 127.0.0.11 good http2 "location = /security/dsa-long { default_type text/html; alias $work/page.html; }")
$(server 127.0.0.12 good http2 "gzip off; location = /security/dsa-long { default_type application/rdf+xml; add_header Content-Encoding gzip; alias $work/cut.gz; }")
$(server 127.0.0.13 good http2 "gzip off; location = /security/dsa-long { default_type application/rdf+xml; add_header Content-Encoding gzip; alias $work/junk.gz; }")
$(server 127.0.0.14 good http2 "gzip off; location = /security/dsa-long { default_type application/rdf+xml; add_header Content-Encoding GZIP; alias $work/feed.xml.gz; }")
$(server 127.0.0.15 good http2 "location = /security/dsa-long { default_type application/rdf+xml; alias $work/baddate.xml; }")
$(server 127.0.0.16 good http2 "location / { default_type text/plain; return 200 ''; }")
$(server 127.0.0.17 good http2 "location / { return 302 /security/dsa-long; }")
$(for h in 77:signin.xhtml 78:rss2.xml 79:error.xml; do
    server "127.0.0.${h%%:*}" good http2 "location = /security/dsa-long { default_type text/xml; alias $work/${h#*:}; }"
  done)
$(server 127.0.0.18 good "" "location / { return 503; } error_page 503 /maintenance.xhtml; location = /maintenance.xhtml { internal; default_type application/xhtml+xml; alias $work/maintenance.xhtml; }")
$(server 127.0.0.31 good "" "gzip off; location = /security/dsa-long { default_type application/rdf+xml; add_trailer Content-Encoding gzip; alias $work/feed.xml; }")
$(server 127.0.0.32 good http2 "location = /security/dsa-long { default_type application/rdf+xml; add_trailer Content-Encoding identity; alias $work/feed.xml; }")
$(server 127.0.0.33 good http2 "location = /security/dsa-long { return 418; error_page 418 =302 /empty.xml; } location = /empty.xml { internal; default_type text/xml; add_trailer Location /moved always; alias $work/empty.xml; } $(echo "$feed_here" | sed 's|/security/dsa-long|/moved|')")
$(server 127.0.0.24 good http2 "gzip off; location = /security/dsa-long { default_type application/rdf+xml; alias $work/huge.xml; }")
$(server 127.0.0.30 good "" "gzip off; location = /security/dsa-long { default_type application/rdf+xml; alias $work/huge.xml; }")
$(server 127.0.0.25 good http2 "gzip off; location = /security/dsa-long { default_type application/rdf+xml; add_header Content-Encoding gzip; alias $work/bomb.gz; }")
$(for h in 34:comment 35:doctype; do
    server "127.0.0.${h%%:*}" good http2 "gzip off; location = /security/dsa-long { default_type application/rdf+xml; add_header Content-Encoding gzip; alias $work/endless-${h#*:}.gz; }"
  done)
$(server 127.0.0.26 good http2 "location = /security/dsa-long { default_type application/rdf+xml; alias $work/nested.xml; }")
$(server 127.0.0.27 good http2 "location = /security/dsa-long { default_type application/rdf+xml; alias $work/laughs.xml; }")
  server {
    listen 127.0.0.28:443 ssl;
    ssl_certificate $work/good.pem; ssl_certificate_key $work/good.key;
    ssl_protocols TLSv1 TLSv1.1; ssl_ciphers DEFAULT:@SECLEVEL=0;
    $feed_here
  }
$(server 127.0.0.29 expired http2 "$feed_here")
$(server 127.0.0.50 good http2 "$feed_here location = /lts/security/dla-long { default_type application/rdf+xml; alias $work/dla.xml; }")
$(server 127.0.0.52 tracker http2 "location = $lists/DSA/list { default_type text/plain; alias $work/lists/dsa; } location = $lists/DLA/list { default_type text/plain; alias $work/lists/dla; } location = /gz/list { gzip off; default_type text/plain; add_header Content-Encoding gzip; alias $work/lists/dsa.gz; } location = /html { default_type text/html; alias $work/page.html; } location = /huge { gzip off; default_type text/plain; alias $work/huge.xml; } location = /moved { return 302 $lists/DSA/list; } location /e2e/ { default_type text/plain; alias $work/lists/e2e/; } location /costly/ { gzip off; default_type text/plain; add_header Content-Encoding gzip; alias $work/lists/costly/; }")
$(server 127.0.0.54 tracker "" "gzip_types text/plain; chunked_transfer_encoding off; location /e2e/ { default_type text/plain; alias $work/lists/e2e/; }")
$(server 127.0.0.90 good "" "location / { return 418; error_page 418 =206 /part.xml; } location = /part.xml { internal; default_type application/rdf+xml; alias $work/feed.xml; }")
$(server 127.0.0.91 tracker http2 "location / { return 418; error_page 418 =206 /part; } location = /part { internal; default_type text/plain; alias $work/lists/dsa; }")
$(server 127.0.0.53 good http2 "location = /security/dsa-long { default_type application/rdf+xml; alias $work/feed2023.xml; } location = /lts/security/dla-long { default_type application/rdf+xml; alias $work/dla2023.xml; }")
$(server 127.0.0.80 corpfeed http2 "$feed_here location = /moved { return 302 https://www.debian.org/security/dsa-long; }")
$(server 127.0.0.81 corptracker http2 "location = $lists/DSA/list { default_type text/plain; alias $work/lists/dsa; }")
$(server 127.0.0.82 corpfeed http2 "location = /security/dsa-long { default_type application/rdf+xml; alias $work/feed2023.xml; }")
$(server 127.0.0.51 mirror http2 "location = /mirror/dsa-long { default_type application/rdf+xml; alias $work/feed.xml; } location = /mirror/moved { return 302 https://www.debian.org/lts/security/dla-long; } location = /mirror/odd { default_type application/rdf+xml; alias $work/odd.xml; }")
$(for h in 70:items 71:nested 72:attributes 73:namespaces 74:scopes 75:day 76:advisories; do
    server "127.0.0.${h%%:*}" good http2 "gzip off; location = /security/dsa-long { default_type application/rdf+xml; add_header Content-Encoding gzip; alias $work/costly-${h#*:}.xml.gz; }"
  done)
$(server 127.0.0.40 good http2 'location / { return 302 "https://tok3n@exa mple.org/"; }')
$(server 127.0.0.41 good http2 "location = /security/dsa-long { default_type application/rdf+xml; alias $work/items103.xml; }")
$(server 127.0.0.42 good http2 "location / { return 302 http://tok3n@www.debian.org/plain; }")
$(server 127.0.0.45 good http2 "gzip off; location = /security/dsa-long { default_type application/rdf+xml; add_header Content-Encoding gzip; alias $work/oom.xml.gz; }")
$(server 127.0.0.44 good http2 "location / { $(for i in $(seq 100); do printf 'add_header X-H%d "%s"; ' "$i" "$(printf '%4000s' '' | tr ' ' a)"; done) return 200 'x'; }")
}
CONF
} > nginx.conf
start_nginx

# One proxy that tunnels to port 443, one that wants a password, one that allows no
# CONNECT to port 443.
start_tinyproxy tinyproxy 8888 443
start_tinyproxy tinyproxy-auth 8889 443 'BasicAuth kestrel s3cret'
start_tinyproxy tinyproxy-deny 8890 8443

# Servers that stall, reset or cut the body short, for as long as the cases below need them.
hostile=(stall-head:127.0.0.20 stall-body:127.0.0.21 reset-body:127.0.0.22 short-body:127.0.0.23
  big-head:127.0.0.43 paused-title:127.0.0.46)
for h in "${hostile[@]}"; do
  python3 "$here/hostile_server.py" "${h#*:}" good.pem good.key "${h%%:*}" 400 > "hostile-${h%%:*}.log" 2>&1 &
done
for h in "${hostile[@]}"; do
  wait_for "hostile server ${h%%:*}" "hostile-${h%%:*}.log" 10 grep -q ready "hostile-${h%%:*}.log"
done

# ---- cases ----
feed_out=$(cat "$data/dsa-2024-05-07.expected.json")
# check NAME ADDRESS REQUEST WANT_STATUS WANT_STDOUT WANT_STDERR_RE [VAR=VALUE...]
# WANT_STDERR_RE is matched against the whole of standard error, after the date and time.
# The command is "${run[@]}", the installed check unless a case sets it.
run=("$bin")
check() {
  local name=$1 addr=$2 request=$3 want_rc=$4 want_out=$5 want_err=$6; shift 6
  resolve "$addr"
  printf '%s' "$request" > request.json
  env -u HTTPS_PROXY -u https_proxy -u HTTP_PROXY -u http_proxy -u NO_PROXY -u no_proxy \
    SSL_CERT_FILE="$work/ca.pem" "$@" /usr/bin/time -o usage.txt -f '%M %e' \
    ${E2E_WRAP:-} "${run[@]}" < request.json > out.txt 2> err.txt
  local rc=$? problems=()
  read -r rss_kb seconds < <(tail -1 usage.txt)
  compare_run "$rc" "$want_rc" "$want_out" "$want_err"
  if [ -n "${max_rss_mb:-}" ] && [ "$sanitized" = 0 ] && [ "$rss_kb" -gt $((max_rss_mb * 1024)) ]; then
    problems+=("peak memory $((rss_kb / 1024)) MiB, bound $max_rss_mb MiB")
  fi
  if [ ${#problems[@]} -eq 0 ]; then
    ok "$name ($((rss_kb / 1024)) MiB, ${seconds} s)"
    [ -z "${E2E_SHOW:-}" ] || sed 's/^/       /' err.txt
  else
    bad "$name" "${problems[@]}"
  fi
}
# slow_check: check, for a case that only waits out libcurl's speed limit; passed over, and
# named, when KESTREL_E2E_SKIP_SLOW=1.
passed_over=0
slow_check() {
  if [ "${KESTREL_E2E_SKIP_SLOW:-}" = 1 ]; then
    passed_over=$((passed_over + 1))
    echo "passed over: $1 (KESTREL_E2E_SKIP_SLOW=1: it only waits out libcurl's speed limit)"
  else
    check "$@"
  fi
}

fetch='could not get DSA RDF data: could not fetch Debian Security Announcement RDF: Get "https://www\.debian\.org/security/dsa-long": '
read_fail='could not get DSA RDF data: could not read RDF data from response: '
parse='could not get DSA RDF data: could not parse RDF data: '
v='{"source":{},"version":{"date":"2024-05-01"}}'

check "the published feed over HTTP/2 with gzip" 127.0.0.1 '{"source":{}}' 0 "$feed_out" ""
expect_log "HTTP/2, our headers only" '^127\.0\.0\.1 HTTP/2\.0 "GET /security/dsa-long HTTP/2\.0" 200 ua="kestrel/[0-9.]+" ae="gzip" accept="-"$' access.log
# A reader of standard output that has gone: the broken-pipe signal ends the run, no line.
resolve 127.0.0.1
printf '{}' > request.json
SSL_CERT_FILE="$work/ca.pem" "$bin" < request.json 2> err.txt | (exec 0<&-; sleep 1)
rc=${PIPESTATUS[0]}
if [ "$rc" = 141 ] && [ ! -s err.txt ]; then passed=$((passed + 1)); echo "ok   a closed standard output ends the run by SIGPIPE"
else failed=$((failed + 1)); echo "FAIL a closed standard output: status $rc, stderr: $(cat err.txt)"; fi
check "a version never narrows the answer" 127.0.0.1 "$v" 0 "$feed_out" ""
check "HTTP/1.1 when the server offers no HTTP/2" 127.0.0.8 "$v" 0 "$feed_out" ""
expect_log "HTTP/1.1 request" '^127\.0\.0\.8 HTTP/1\.1 "GET /security/dsa-long HTTP/1\.1" 200 ua="kestrel/' access.log
check "nine redirects are followed" 127.0.0.2 "$v" 0 "$feed_out" ""
check "a tenth redirect is refused" 127.0.0.3 "$v" 1 "" \
  'could not get DSA RDF data: could not fetch Debian Security Announcement RDF: Get "https://www\.debian\.org/final": stopped after 10 redirects'
check "a redirect to plain http is refused" 127.0.0.9 "$v" 1 "" \
  'could not get DSA RDF data: could not fetch Debian Security Announcement RDF: Get "http://www\.debian\.org/plain": a redirect from https to http is refused'
if grep -q 'GET /plain' access.log; then failed=$((failed + 1)); echo "FAIL the plain-http target was fetched"
else passed=$((passed + 1)); echo "ok   no plain-http request was made"; fi
check "a redirect loop ends at the limit" 127.0.0.17 "$v" 1 "" "${fetch}stopped after 10 redirects"
# Only a 2xx answer is read: an error page, XML or not, is a failure that names the status
# (the server's reason phrase over HTTP/1.1, the standard one over HTTP/2, which has none).
check "a redirect without a Location fails" 127.0.0.10 "$v" 1 "" "${fetch}the server answered 302 Found with no Location"
check "404 with an XML body fails" 127.0.0.4 "$v" 1 "" "${fetch}the server answered 404 Not Found"
check "500 with items fails" 127.0.0.5 "$v" 1 "" "${fetch}the server answered 500 Internal Server Error"
check "an XHTML maintenance page over HTTP/1.1 fails" 127.0.0.18 "$v" 1 "" \
  "${fetch}the server answered 503 Service Temporarily Unavailable"
mkdir -p "$work/get/notfound" && run=("$res/in" "$work/get/notfound")
check "get of a 404 fails" 127.0.0.4 '{"version":{"date":"2024-05-07"}}' 1 "" "${fetch}the server answered 404 Not Found"
[ -z "$(ls -A "$work/get/notfound")" ] && { passed=$((passed + 1)); echo "ok   the get of a 404 wrote nothing"; } ||
  { failed=$((failed + 1)); echo "FAIL the get of a 404 wrote: $(ls -A "$work/get/notfound")"; }
run=("$bin")
# Trailer fields do not change the head (RFC 9110 section 6.5).
check "a gzip trailer on a plain chunked body" 127.0.0.31 "$v" 0 "$feed_out" ""
check "an identity trailer on a gzip HTTP/2 body" 127.0.0.32 "$v" 0 "$feed_out" ""
check "a Location in a trailer is not followed" 127.0.0.33 "$v" 1 "" "${fetch}the server answered 302 Found with no Location"
if grep -q 'GET /moved' access.log; then failed=$((failed + 1)); echo "FAIL the trailer's Location was fetched"
else passed=$((passed + 1)); echo "ok   the trailer's Location was not fetched"; fi
check "an HTML error page" 127.0.0.11 "$v" 1 "" "${parse}XML syntax error on line 2: undefined entity"
# A well-formed page that is no feed, served with 200, fails the check and the get, which
# writes nothing (no empty advisories.json).
not_feed="${parse}not an RSS 1.0 feed: the root element "
pages=("127.0.0.77 an XHTML sign-in page|\"html\" \\(namespace \"http://www\\.w3\\.org/1999/xhtml\"\\)"
  "127.0.0.78 an RSS 2.0 document|\"rss\" \\(no namespace\\)"
  "127.0.0.79 an <Error> document|\"Error\" \\(no namespace\\)")
for page in "${pages[@]}"; do
  addr=${page%% *} name=${page#* } root=${page#*|} name=${name%%|*}
  run=("$bin")
  check "$name served with 200" "$addr" "$v" 1 "" "${not_feed}${root} holds no RSS 1.0 channel or item"
  mkdir -p "$work/get/page-$addr" && run=("$res/in" "$work/get/page-$addr")
  check "get of $name served with 200" "$addr" '{"version":{"date":"2024-05-07"}}' 1 "" \
    "${not_feed}${root} holds no RSS 1.0 channel or item"
  [ -z "$(ls -A "$work/get/page-$addr")" ] && { passed=$((passed + 1)); echo "ok   the get of $name wrote nothing"; } ||
    { failed=$((failed + 1)); echo "FAIL the get of $name wrote: $(ls -A "$work/get/page-$addr")"; }
done
run=("$bin")
check "an empty body" 127.0.0.16 "$v" 1 "" "${parse}EOF"
check "an item date with a time of day" 127.0.0.15 "$v" 1 "" \
  "${parse}could not parse date: parsing time \"2023-03-01T12:00:00Z\": extra text: \"T12:00:00Z\""
check "gzip without its trailer" 127.0.0.12 "$v" 1 "" "${read_fail}gzip: unexpected EOF"
check "gzip with junk after it" 127.0.0.13 "$v" 1 "" "${read_fail}gzip: incorrect header check"
check "Content-Encoding in capitals" 127.0.0.14 "$v" 0 "$feed_out" ""
check "certificate for another host" 127.0.0.6 "$v" 1 "" "${fetch}SSL: no alternative certificate subject name matches target host name 'www\.debian\.org'"
check "certificate from an unknown CA" 127.0.0.7 "$v" 1 "" "${fetch}SSL certificate problem: unable to get local issuer certificate"
check "the system store does not know the test CA" 127.0.0.1 "$v" 1 "" \
  "${fetch}SSL certificate problem: unable to get local issuer certificate" SSL_CERT_FILE=
check "SSL_CERT_DIR with loose PEM files" 127.0.0.1 "$v" 0 "$feed_out" "" \
  SSL_CERT_FILE=/nonexistent SSL_CERT_DIR="/nonexistent:$work/loose"
check "SSL_CERT_DIR with hash links" 127.0.0.1 "$v" 0 "$feed_out" "" \
  SSL_CERT_FILE=/nonexistent SSL_CERT_DIR="$work/hashed"
check "no loadable certificate at all" 127.0.0.1 "$v" 1 "" \
  "${fetch}SSL certificate problem: unable to get local issuer certificate \(could not use SSL_CERT_FILE \"/nonexistent\": No such file or directory, SSL_CERT_DIR entry \"/nonexistent\": No such file or directory\)" \
  SSL_CERT_FILE=/nonexistent SSL_CERT_DIR=/nonexistent
check "through a CONNECT proxy" 127.0.0.1 "$v" 0 "$feed_out" "" HTTPS_PROXY=http://127.0.0.1:8888
expect_log "the proxy saw the tunnel" 'CONNECT.*www\.debian\.org:443' tinyproxy.log
: > tinyproxy.log
check "https_proxy when HTTPS_PROXY is empty, host:port form" 127.0.0.1 "$v" 0 "$feed_out" "" \
  HTTPS_PROXY= https_proxy=127.0.0.1:8888
expect_log "the proxy saw the second tunnel" 'CONNECT.*www\.debian\.org:443' tinyproxy.log
check "NO_PROXY goes direct" 127.0.0.1 "$v" 0 "$feed_out" "" \
  HTTPS_PROXY=http://127.0.0.1:9 NO_PROXY=example.org,.debian.org
check "no_proxy when NO_PROXY is unset" 127.0.0.1 "$v" 0 "$feed_out" "" \
  HTTPS_PROXY=http://127.0.0.1:9 no_proxy=www.debian.org
check "a proxy that is not there" 127.0.0.1 "$v" 1 "" "${fetch}Failed to connect to 127\.0\.0\.1 port 9 .*" \
  HTTPS_PROXY=http://user:secret@127.0.0.1:9
check "no secret in the message" 127.0.0.1 "$v" 1 "" "[^@]*" \
  HTTPS_PROXY=http://user:secret@127.0.0.1:9
check "HTTP_PROXY is not for https" 127.0.0.1 "$v" 0 "$feed_out" "" HTTP_PROXY=http://127.0.0.1:9
check "nothing listens for the feed" 127.0.0.99 "$v" 1 "" "${fetch}Failed to connect to www\.debian\.org port 443 .*"
check "a bad request makes no request" 127.0.0.1 '{"version":{"date":"2023-02-30"}}' 1 "" \
  'could not interpret version from Concourse as date: could not parse date: parsing time "2023-02-30": day out of range'

# ---- hostile servers and documents: one clear line, bounded memory ----
max_rss_mb=100
check "a body past the 64 MiB bound" 127.0.0.24 "$v" 1 "" "${read_fail}response body exceeds 64 MiB"
check "a body past the 64 MiB bound over HTTP/1.1" 127.0.0.30 "$v" 1 "" "${read_fail}response body exceeds 64 MiB"
check "a gzip bomb" 127.0.0.25 "$v" 1 "" "${read_fail}response body exceeds 64 MiB"
check "a comment before the root that never ends" 127.0.0.34 "$v" 1 "" "${read_fail}response body exceeds 64 MiB"
check "a document type declaration that never ends" 127.0.0.35 "$v" 1 "" "${read_fail}response body exceeds 64 MiB"
check "300,000 nested elements" 127.0.0.26 "$v" 0 "[]" ""
# 61 MiB of members that are not settings: a check keeps none of them (a get names 100).
many_members=$(python3 -c 'import sys; sys.stdout.write("{\"source\":{" + ",".join("\"m%d\":0" % i for i in range(4800000)) + "}}")')
check "a request of 4.8 million members that are not settings" 127.0.0.1 "$many_members" 0 "$feed_out" ""
unset many_members
check "an entity expansion attack" 127.0.0.27 "$v" 1 "" "${parse}XML syntax error on line 9: undefined entity"
check "a proxy that wants a password" 127.0.0.1 "$v" 1 "" "${fetch}CONNECT tunnel failed, response 407" \
  HTTPS_PROXY=http://127.0.0.1:8889
check "a proxy password is sent and never shown" 127.0.0.1 "$v" 0 "$feed_out" "" \
  HTTPS_PROXY=http://kestrel:s3cret@127.0.0.1:8889
check "a proxy that refuses the tunnel" 127.0.0.1 "$v" 1 "" "${fetch}CONNECT tunnel failed, response 403" \
  HTTPS_PROXY=http://127.0.0.1:8890
check "a server that speaks only TLS 1.1" 127.0.0.28 "$v" 1 "" "${fetch}OpenSSL/[0-9.]+: error:0A00042E:SSL routines::tlsv1 alert protocol version"
check "an expired certificate" 127.0.0.29 "$v" 1 "" "${fetch}SSL certificate problem: certificate has expired"
check "a connection reset mid-body" 127.0.0.22 "$v" 1 "" "${read_fail}Recv failure: Connection reset by peer"
check "a feed paused inside a title the decoder passes over" 127.0.0.46 \
  '{"source":{},"version":{"date":"2024-01-01"}}' 0 '[{"date":"2024-01-01"},{"date":"2024-01-02"}]' ""
check "a body shorter than announced" 127.0.0.23 "$v" 1 "" "${read_fail}transfer closed with 99500 bytes remaining to read"
# These two wait out the 60 s limit on silence.
slow_check "a server that never answers" 127.0.0.20 "$v" 1 "" "${fetch}Operation too slow\. Less than 1 bytes/sec transferred the last 60 seconds"
slow_check "a server that stalls mid-body" 127.0.0.21 "$v" 1 "" "${read_fail}Operation too slow\. Less than 1 bytes/sec transferred the last 60 seconds"
max_rss_mb=

# ---- as Concourse drives the installed resource ----
newest=$(grep -o '<dc:date>[0-9-]*</dc:date>' feed.xml | sort | tail -1 | grep -o '[0-9-]\{10\}')
count=$(grep -c "<dc:date>$newest</dc:date>" feed.xml)
first_title=$(grep -B2 "<dc:date>$newest</dc:date>" feed.xml | grep -o '<title>[^<]*' | head -1 | cut -c8-)
last='{"source":{},"version":{"date":"'$newest'"}}'
check "first check, source null" 127.0.0.1 '{"source":null}' 0 "$feed_out" ""
check "check with the last version" 127.0.0.1 "$last" 0 "$feed_out" ""

run=("$res/in" "$work/get/newest")
check "get of the newest version" 127.0.0.1 "$last" 0 \
  "$(printf '{"version":{"date":"%s"},"metadata":[' "$newest"; grep -B2 "<dc:date>$newest</dc:date>" feed.xml | grep -o '<title>[^<]*' | cut -c8- | sed 's/.*/{"name":"advisory","value":"&"}/' | paste -sd, - | tr -d '\n'; printf ']}')" ""
expect_log "the get wrote the date" "^$newest\$" "$work/get/newest/date"
if [ "$(grep -o '"title":' "$work/get/newest/advisories.json" | wc -l)" = "$count" ]; then
  passed=$((passed + 1)); echo "ok   the get wrote $count advisories"
else failed=$((failed + 1)); echo "FAIL the get wrote $(cat "$work/get/newest/advisories.json")"; fi
expect_log "advisories.json holds the first title" "\"title\":\"$first_title\"" "$work/get/newest/advisories.json"
run=("$res/in" "$work/get/gone")
check "get of a day no longer in the feed fails" 127.0.0.1 '{"version":{"date":"2001-01-01"}}' 1 "" \
  "could not get the version's advisories: the feed no longer holds 2001-01-01, so which advisories the day had is unknown; params\\.details reads them from the tracker's list"
[ ! -e "$work/get/gone" ] && ok "nothing written for the day" || bad "nothing written for the day" "it wrote: $(ls -A "$work/get/gone")"
run=("$res/in" "$work/get/skip")
check "get with skip_download makes no request" 127.0.0.99 \
  '{"version":{"date":"2024-05-07"},"params":{"skip_download":true}}' 0 \
  '{"version":{"date":"2024-05-07"},"metadata":[]}' ""
[ ! -e "$work/get/skip/advisories.json" ] && [ -f "$work/get/skip/date" ] &&
  { passed=$((passed + 1)); echo "ok   skip_download wrote the date only"; } ||
  { failed=$((failed + 1)); echo "FAIL skip_download wrote: $(ls "$work/get/skip")"; }
# A member that is not a setting is named, and the get goes on as without it.
run=("$res/in" "$work/get/misspelt")
check "get names a source member that is not a setting" 127.0.0.99 \
  '{"source":{"pakages":["linux"]},"version":{"date":"2024-05-07"},"params":{"skip_download":true}}' 0 \
  '{"version":{"date":"2024-05-07"},"metadata":[]}' \
  'source member "pakages" is not a setting \(did you mean "packages"\?\)'
check "get names a params member that is not a setting" 127.0.0.99 \
  '{"version":{"date":"2024-05-07"},"params":{"skip_download":true,"skip-download":false}}' 0 \
  '{"version":{"date":"2024-05-07"},"metadata":[]}' \
  'params member "skip-download" is not a setting \(did you mean "skip_download"\?\)'
check "get without a version" 127.0.0.1 '{"source":{}}' 1 "" \
  'could not interpret version from Concourse as date: the request carries no version date'
check "get with a bad date" 127.0.0.1 '{"version":{"date":"24-05-07"}}' 1 "" \
  'could not interpret version from Concourse as date: could not parse date: parsing time "24-05-07": cannot parse "24-05-07" as year \(four digits\)'
check "get when the feed fails" 127.0.0.99 "$last" 1 "" "${fetch}Failed to connect to .*"
run=("$res/in")
check "get without a destination" 127.0.0.1 "$last" 1 "" \
  'resource failed to handle operation: get needs the destination directory as its first argument'
run=("$res/out" "$work/put")
check "put is refused" 127.0.0.1 "$last" 1 "" 'resource failed to handle operation: unsupported operation'

# ---- source settings: versions, packages, feed, url ----
# mirror.example resolves to the mirror on 127.0.0.51 in these cases.
resolve() { printf '%s www.debian.org\n127.0.0.51 mirror.example\n127.0.0.1 localhost\n' "$1" > "$work/hosts"; }
run=("$bin")
src() { printf '{"source":%s,"version":{"date":"2024-05-06"}}' "$1"; }
advisories_out=$(cat "$data/dsa-2024-05-07.advisories.json")
check "no settings: other members change nothing, in silence" 127.0.0.50 \
  "$(src '{"other":{"versions":"advisory"},"versions":null,"feed":null,"pakages":["linux"]}')" 0 "$feed_out" ""
check "versions advisory: one version per advisory" 127.0.0.50 "$(src '{"versions":"advisory"}')" 0 \
  "$advisories_out" ""
check "packages: the days of linux and chromium" 127.0.0.50 "$(src '{"packages":["linux","chrom?um"]}')" 0 \
  '[{"date":"2024-04-03"},{"date":"2024-04-11"},{"date":"2024-04-13"},{"date":"2024-04-20"},{"date":"2024-04-26"},{"date":"2024-05-02"},{"date":"2024-05-06"}]' ""
check "advisories of the openjdk packages" 127.0.0.50 \
  "$(src '{"versions":"advisory","packages":["openjdk-*"]}')" 0 \
  '[{"date":"2024-04-22","advisory":"DSA-5671-1"},{"date":"2024-04-22","advisory":"DSA-5672-1"}]' ""
odd='"url":"https://mirror.example/mirror/odd","versions":"advisory"'
check "advisory versions in order of publication, none lost" 127.0.0.99 "$(src "{$odd}")" 0 \
  '[{"date":"2024-05-07","advisory":"DSA-5690-1"},{"date":"2024-05-08","advisory":"DSA-5701-1"},{"date":"2024-05-08","advisory":"Debian news"},{"date":"2024-05-08","advisory":"DSA-5655-2"}]' ""
check "a title without an id counts under a filter" 127.0.0.99 "$(src "{$odd,\"packages\":[\"linux\"]}")" 0 \
  '[{"date":"2024-05-07","advisory":"DSA-5690-1"},{"date":"2024-05-08","advisory":"Debian news"}]' ""
: > access.log
check "feed dla" 127.0.0.50 "$(src '{"feed":"dla","versions":"advisory"}')" 0 \
  '[{"date":"2025-09-26","advisory":"DLA-4301-2"},{"date":"2025-09-27","advisory":"DLA-4309-1"},{"date":"2025-09-27","advisory":"DLA-4310-1"}]' ""
expect_log "feed dla asks for the LTS feed" '^127\.0\.0\.50 HTTP/2\.0 "GET /lts/security/dla-long HTTP/2\.0" 200 ua="kestrel/' access.log
check "url: a mirror under another name" 127.0.0.99 "$(src '{"url":"https://mirror.example/mirror/dsa-long"}')" 0 \
  "$feed_out" ""
expect_log "url asks the mirror for its path" '^127\.0\.0\.51 HTTP/2\.0 "GET /mirror/dsa-long HTTP/2\.0" 200 ua="kestrel/' access.log
check "url: a redirect is followed" 127.0.0.50 "$(src '{"url":"https://mirror.example/mirror/moved","feed":"dsa"}')" 0 \
  '[{"date":"2025-09-26"},{"date":"2025-09-27"}]' ""
: > tinyproxy.log
check "url: through a CONNECT proxy" 127.0.0.99 "$(src '{"url":"https://mirror.example/mirror/dsa-long"}')" 0 \
  "$feed_out" "" HTTPS_PROXY=http://127.0.0.1:8888
expect_log "the proxy saw the tunnel to the mirror" 'CONNECT.*mirror\.example:443' tinyproxy.log
check "url: the mirror's certificate is checked" 127.0.0.99 "$(src '{"url":"https://mirror.example/mirror/dsa-long"}')" 1 "" \
  'could not get DSA RDF data: could not fetch Debian Security Announcement RDF: Get "https://mirror\.example/mirror/dsa-long": SSL certificate problem: unable to get local issuer certificate \(could not use SSL_CERT_FILE "/nonexistent": No such file or directory\)' \
  SSL_CERT_FILE=/nonexistent
# The LTS feed's failures name the DLA feed that was fetched (the DSA feed's read as before,
# above): its address refused by the trust store, for a check and for a get.
dla_fetch='could not get DLA RDF data: could not fetch Debian LTS Security Announcement RDF: Get "https://www\.debian\.org/lts/security/dla-long": SSL certificate problem: unable to get local issuer certificate \(could not use SSL_CERT_FILE "/nonexistent": No such file or directory\)'
check "feed dla: a failed check names the LTS feed" 127.0.0.50 "$(src '{"feed":"dla"}')" 1 "" \
  "$dla_fetch" SSL_CERT_FILE=/nonexistent
run=("$res/in" "$work/get/dla-failed")
check "feed dla: a failed get names the LTS feed" 127.0.0.50 \
  '{"source":{"feed":"dla"},"version":{"date":"2025-09-26"}}' 1 "" "$dla_fetch" SSL_CERT_FILE=/nonexistent
run=("$bin")
: > access.log
check "url: plain http is refused before any request" 127.0.0.50 \
  "$(src '{"url":"http://mirror.example/mirror/dsa-long"}')" 1 "" \
  'invalid source: url: want an https URL, got "http://mirror\.example/mirror/dsa-long"'
check "versions: an unknown word" 127.0.0.50 "$(src '{"versions":"every"}')" 1 "" \
  'invalid source: versions: want "day" or "advisory", got "every"'
check "packages: an empty list" 127.0.0.50 "$(src '{"packages":[]}')" 1 "" \
  'invalid source: packages: want a non-empty list of package names, got \[\]'
check "packages: a name that can never match" 127.0.0.50 "$(src '{"packages":["openssl","OpenSSL"]}')" 1 "" \
  'invalid source: packages\[1\]: "OpenSSL" can never match a source package name'
check "feed: an unknown word" 127.0.0.50 "$(src '{"feed":"lts"}')" 1 "" \
  'invalid source: feed: want "dsa" or "dla", got "lts"'
if [ ! -s access.log ]; then passed=$((passed + 1)); echo "ok   bad settings made no request"
else failed=$((failed + 1)); echo "FAIL bad settings made requests: $(cat access.log)"; fi

a5680='{"date":"2024-05-06","advisory":"DSA-5680-1"}'
run=("$res/in" "$work/get/advisory")
check "get of one advisory" 127.0.0.50 '{"source":{"versions":"advisory"},"version":'"$a5680"'}' 0 \
  '{"version":'"$a5680"',"metadata":[{"name":"advisory","value":"DSA-5680-1 linux - security update"},{"name":"package","value":"linux"},{"name":"link","value":"https://lists.debian.org/debian-security-announce/2024/msg00089.html"}]}' ""
expect_log "the get wrote the advisory" '^DSA-5680-1$' "$work/get/advisory/advisory"
expect_log "the get wrote the date" '^2024-05-06$' "$work/get/advisory/date"
expect_log "advisories.json holds that advisory alone" \
  '^\[\{"title":"DSA-5680-1 linux - security update","link":"https://lists\.debian\.org/debian-security-announce/2024/msg00089\.html","description":".*","date":"2024-05-06","advisory":"DSA-5680-1","package":"linux"\}\]$' \
  "$work/get/advisory/advisories.json"
run=("$res/in" "$work/get/advisory-title")
check "get of an advisory by its title" 127.0.0.99 \
  '{"source":{'"$odd"',"packages":["linux"]},"version":{"date":"2024-05-08","advisory":"Debian news"}}' 0 \
  '{"version":{"date":"2024-05-08","advisory":"Debian news"},"metadata":[{"name":"advisory","value":"Debian news"},{"name":"link","value":"https://lists.example/news"}]}' ""
expect_log "the get wrote the title as the advisory" '^Debian news$' "$work/get/advisory-title/advisory"
expect_log "advisories.json holds that item alone" \
  '^\[\{"title":"Debian news","link":"https://lists\.example/news","description":"news","date":"2024-05-08","advisory":null,"package":null\}\]$' \
  "$work/get/advisory-title/advisories.json"
run=("$res/in" "$work/get/advisory-gone")
check "get of an advisory that left the feed" 127.0.0.50 \
  '{"source":{"versions":"advisory"},"version":{"date":"2001-01-01","advisory":"DSA-1-1"}}' 0 \
  '{"version":{"date":"2001-01-01","advisory":"DSA-1-1"},"metadata":[{"name":"advisory","value":"DSA-1-1"}]}' \
  "DSA-1-1 of 2001-01-01 is no longer in the feed: advisories\\.json holds what the version says, its day and advisory \\(params\\.details reads it from the tracker's list\\)"
expect_log "what the version says of it" '^\[\{"title":"DSA-1-1","link":null,"description":null,"date":"2001-01-01","advisory":"DSA-1-1","package":null\}\]$' \
  "$work/get/advisory-gone/advisories.json"
run=("$res/in" "$work/get/advisory-none")
check "get of the advisory mode needs an advisory" 127.0.0.50 \
  '{"source":{"versions":"advisory"},"version":{"date":"2024-05-06"}}' 1 "" \
  'could not interpret version from Concourse as advisory: the request carries no version advisory'
[ ! -e "$work/get/advisory-none" ] && { passed=$((passed + 1)); echo "ok   nothing written for it"; } ||
  { failed=$((failed + 1)); echo "FAIL it wrote: $(ls "$work/get/advisory-none")"; }
run=("$res/in" "$work/get/linux")
check "get of a day under a filter" 127.0.0.50 \
  '{"source":{"packages":["less"]},"version":{"date":"2024-05-03"}}' 0 \
  '{"version":{"date":"2024-05-03"},"metadata":[{"name":"advisory","value":"DSA-5679-1 less - security update"}]}' ""
expect_log "its advisories carry id and package" '^\[\{"title":"DSA-5679-1 less - security update",.*"date":"2024-05-03","advisory":"DSA-5679-1","package":"less"\}\]$' \
  "$work/get/linux/advisories.json"
: > access.log
run=("$res/in" "$work/get/dla")
check "get from the LTS feed" 127.0.0.50 \
  '{"source":{"feed":"dla","versions":"advisory"},"version":{"date":"2025-09-26","advisory":"DLA-4301-2"}}' 0 \
  '{"version":{"date":"2025-09-26","advisory":"DLA-4301-2"},"metadata":[{"name":"advisory","value":"DLA-4301-2 firefox-esr - regression update"},{"name":"package","value":"firefox-esr"},{"name":"link","value":"https://lists.example/dla-4301-2"}]}' ""
expect_log "the get asked for the LTS feed" '^127\.0\.0\.50 HTTP/2\.0 "GET /lts/security/dla-long HTTP/2\.0" 200' access.log
run=("$res/in" "$work/get/mirror")
check "get from a mirror" 127.0.0.99 \
  '{"source":{"url":"https://mirror.example/mirror/dsa-long"},"version":{"date":"2024-05-06"}}' 0 \
  '{"version":{"date":"2024-05-06"},"metadata":[{"name":"advisory","value":"DSA-5681-1 linux - security update"},{"name":"advisory","value":"DSA-5680-1 linux - security update"}]}' ""
expect_log "the get asked the mirror" '^127\.0\.0\.51 HTTP/2\.0 "GET /mirror/dsa-long HTTP/2\.0" 200' access.log
run=("$res/in" "$work/get/bad")
check "get with a bad setting" 127.0.0.50 '{"source":{"url":7},"version":{"date":"2024-05-06"}}' 1 "" \
  'invalid source: url: want an https URL, got a number'

# ---- the get's details ----
# salsa.debian.org resolves to the tracker's server on 127.0.0.52 in these cases.
resolve() { printf '%s www.debian.org\n%s salsa.debian.org\n127.0.0.1 localhost\n' "$1" "${salsa:-127.0.0.52}" > "$work/hosts"; }
# nothing_new NAME DIR: a failed get left DIR as it was, the old date alone.
nothing_new() {
  if [ "$(ls "$2")" = date ] && [ "$(cat "$2/date")" = 2001-01-01 ]; then passed=$((passed + 1)); echo "ok   $1 wrote nothing new"
  else failed=$((failed + 1)); echo "FAIL $1 left: $(ls "$2")"; fi
}
details='"params":{"details":true}'
xorg='{"name":"advisory","value":"DSA-5380-1 xorg-server - security update"},{"name":"cves","value":"CVE-2023-1393"},{"name":"fixed","value":"bullseye: xorg-server 2:1.20.11-1+deb11u6"}'
: > access.log
run=("$res/in" "$work/get/details-day")
check "details: a day of the DSA feed" 127.0.0.53 '{"source":{},"version":{"date":"2023-03-29"},'"$details"'}' 0 \
  '{"version":{"date":"2023-03-29"},"metadata":['"$xorg"',{"name":"advisory","value":"Debian Security notice"}]}' ""
expect_log "details: each entry with its CVE ids and fixed versions" \
  '^\[\{"title":"DSA-5380-1 xorg-server - security update",.*"advisory":"DSA-5380-1","package":"xorg-server","cves":\["CVE-2023-1393"\],"fixed":\[\{"release":"bullseye","package":"xorg-server","version":"2:1\.20\.11-1\+deb11u6"\}\]\},\{"title":"Debian Security notice",.*"advisory":null,"package":null,"cves":null,"fixed":null\}\]$' \
  "$work/get/details-day/advisories.json"
expect_log "details: the tracker's DSA list was asked for" "^127\.0\.0\.52 HTTP/2\.0 \"GET $lists/DSA/list HTTP/2\.0\" 200 ua=\"kestrel/[0-9.]+\" ae=\"gzip\"" access.log
run=("$res/in" "$work/get/details-old")
check "details: an old title without a revision" 127.0.0.53 '{"source":{},"version":{"date":"2007-06-16"},'"$details"'}' 0 \
  '{"version":{"date":"2007-06-16"},"metadata":[{"name":"advisory","value":"DSA-1304 kernel-source-2.6.8 - several"},{"name":"cves","value":"CVE-2005-4811 CVE-2006-4814 CVE-2006-4623 CVE-2006-5753 CVE-2006-5754 CVE-2006-5757 CVE-2006-6053 CVE-2006-6056 CVE-2006-6060 CVE-2006-6106 CVE-2006-6535 CVE-2007-0958 CVE-2007-1357 CVE-2007-1592"},{"name":"fixed","value":"sarge: kernel-source-2.6.8 2.6.8-16sarge7"}]}' ""
run=("$res/in" "$work/get/details-advisory")
check "details: one advisory" 127.0.0.53 \
  '{"source":{"versions":"advisory"},"version":{"date":"2023-03-27","advisory":"DSA-5379-1"},'"$details"'}' 0 \
  '{"version":{"date":"2023-03-27","advisory":"DSA-5379-1"},"metadata":[{"name":"advisory","value":"DSA-5379-1 dino-im - security update"},{"name":"package","value":"dino-im"},{"name":"link","value":"https://lists.example/DSA-5379-1"},{"name":"cves","value":"CVE-2023-28686"},{"name":"fixed","value":"bullseye: dino-im 0.2.0-3+deb11u1"}]}' ""
: > access.log
run=("$res/in" "$work/get/details-dla")
check "details: a day of the LTS feed" 127.0.0.53 '{"source":{"feed":"dla"},"version":{"date":"2023-04-01"},'"$details"'}' 0 \
  '{"version":{"date":"2023-04-01"},"metadata":[{"name":"advisory","value":"DLA-3380-1 firmware-nonfree - security update"},{"name":"cves","value":"CVE-2020-12362 CVE-2020-12363 CVE-2020-12364 CVE-2020-24586 CVE-2020-24587 CVE-2020-24588 CVE-2021-23168 CVE-2021-23223 CVE-2021-37409 CVE-2021-44545 CVE-2022-21181"},{"name":"fixed","value":"buster: firmware-nonfree 20190114+really20220913-0+deb10u1"},{"name":"advisory","value":"DLA-3379-1 intel-microcode - security update"},{"name":"cves","value":"CVE-2022-21216 CVE-2022-21233 CVE-2022-33196 CVE-2022-33972 CVE-2022-38090"},{"name":"fixed","value":"buster: intel-microcode 3.20230214.1~deb10u1"}]}' ""
expect_log "details: the tracker's DLA list was asked for" "^127\.0\.0\.52 HTTP/2\.0 \"GET $lists/DLA/list HTTP/2\.0\" 200" access.log
run=("$res/in" "$work/get/details-dla-advisory")
check "details: one LTS advisory" 127.0.0.53 \
  '{"source":{"feed":"dla","versions":"advisory"},"version":{"date":"2023-04-01","advisory":"DLA-3379-1"},'"$details"'}' 0 \
  '{"version":{"date":"2023-04-01","advisory":"DLA-3379-1"},"metadata":[{"name":"advisory","value":"DLA-3379-1 intel-microcode - security update"},{"name":"package","value":"intel-microcode"},{"name":"link","value":"https://lists.example/DLA-3379-1"},{"name":"cves","value":"CVE-2022-21216 CVE-2022-21233 CVE-2022-33196 CVE-2022-33972 CVE-2022-38090"},{"name":"fixed","value":"buster: intel-microcode 3.20230214.1~deb10u1"}]}' ""
: > tinyproxy.log
run=("$res/in" "$work/get/details-proxy")
check "details: through a CONNECT proxy" 127.0.0.53 '{"source":{},"version":{"date":"2023-03-29"},'"$details"'}' 0 \
  '{"version":{"date":"2023-03-29"},"metadata":['"$xorg"',{"name":"advisory","value":"Debian Security notice"}]}' "" \
  HTTPS_PROXY=http://127.0.0.1:8888
expect_log "details: the proxy saw the tunnel to the tracker" 'CONNECT.*salsa\.debian\.org:443' tinyproxy.log
: > access.log
run=("$res/in" "$work/get/details-gzip")
check "details: tracker_url, gzip-encoded" 127.0.0.53 \
  '{"source":{"tracker_url":"https://salsa.debian.org/gz/list"},"version":{"date":"2023-03-29"},'"$details"'}' 0 \
  '{"version":{"date":"2023-03-29"},"metadata":['"$xorg"',{"name":"advisory","value":"Debian Security notice"}]}' ""
expect_log "details: tracker_url was asked for" '^127\.0\.0\.52 HTTP/2\.0 "GET /gz/list HTTP/2\.0" 200' access.log
run=("$res/in" "$work/get/details-moved")
check "details: a redirect is followed" 127.0.0.53 \
  '{"source":{"tracker_url":"https://salsa.debian.org/moved"},"version":{"date":"2023-03-27"},'"$details"'}' 0 \
  '{"version":{"date":"2023-03-27"},"metadata":[{"name":"advisory","value":"DSA-5379-1 dino-im - security update"},{"name":"cves","value":"CVE-2023-28686"},{"name":"fixed","value":"bullseye: dino-im 0.2.0-3+deb11u1"}]}' ""
# The refusals: one line each, and the destination as it was.
tracked='could not get tracker details: '
refuse() {  # name tracker_url date want_stderr_re [VAR=VALUE...]
  local name=$1 url=$2 date=$3 err=$4; shift 4
  rm -rf "$work/get/refused" && mkdir -p "$work/get/refused" && echo 2001-01-01 > "$work/get/refused/date"
  run=("$res/in" "$work/get/refused")
  check "details: $name" 127.0.0.53 \
    '{"source":{"tracker_url":'"$url"'},"version":{"date":"'"$date"'"},'"$details"'}' 1 "" "$tracked$err" "$@"
  nothing_new "details: $name" "$work/get/refused"
}
refuse "an HTML page" '"https://salsa.debian.org/html"' 2023-03-29 \
  "could not parse the tracker's list: not a tracker list: no line starts an advisory's entry"
refuse "a 404" '"https://salsa.debian.org/nothing-here"' 2023-03-29 \
  "could not fetch the security tracker's list: Get \"https://salsa\\.debian\\.org/nothing-here\": the server answered 404 Not Found"
max_rss_mb=100
refuse "a list past the 64 MiB bound" '"https://salsa.debian.org/huge"' 2023-03-29 \
  "could not read the tracker's list from response: response body exceeds 64 MiB"
past="takes the wanted entries past their bound of 16 MiB"
refuse "an entry of 30 million one-letter ids" '"https://salsa.debian.org/costly/ids"' 2023-03-29 \
  "could not parse the tracker's list: line 2 of the list \\(the entry of DSA-5380-1\\) $past"
refuse "an entry of 5.7 million release lines" '"https://salsa.debian.org/costly/releases"' 2023-03-29 \
  "could not parse the tracker's list: line 121573 of the list \\(the entry of DSA-5380-1\\) $past"
max_rss_mb=
refuse "an advisory missing from the list" null 2023-03-30 \
  "DSA-6002-1 is not in the tracker's list yet \\(https://salsa\\.debian\\.org$lists/DSA/list\\)"
refuse "the tracker cannot be reached" '"https://salsa.debian.org/html"' 2023-03-29 \
  "could not fetch the security tracker's list: Get \"https://salsa\\.debian\\.org/html\": Failed to connect to 127\\.0\\.0\\.1 port 9 .*" \
  HTTPS_PROXY=http://127.0.0.1:9 NO_PROXY=www.debian.org
rm -rf "$work/get/refused" && mkdir -p "$work/get/refused" && echo 2001-01-01 > "$work/get/refused/date"
run=("$res/in" "$work/get/refused")
: > access.log
check "details: a tracker_url that is not https" 127.0.0.53 \
  '{"source":{"tracker_url":"http://salsa.debian.org/html"},"version":{"date":"2023-03-29"},'"$details"'}' 1 "" \
  'invalid source: tracker_url: want an https URL, got "http://salsa\.debian\.org/html"'
nothing_new "details: a tracker_url that is not https" "$work/get/refused"
if [ ! -s access.log ]; then passed=$((passed + 1)); echo "ok   details: a bad tracker_url made no request"
else failed=$((failed + 1)); echo "FAIL details: a bad tracker_url made requests: $(cat access.log)"; fi
# The faulty lists: read as the lists they are, or refused.
for l in margin:"notes at the margin inside an entry" crlf:"a CRLF list with a blank line inside an entry"; do
  run=("$res/in" "$work/get/details-${l%%:*}")
  check "details: ${l#*:}" 127.0.0.53 \
    '{"source":{"tracker_url":"https://salsa.debian.org/e2e/'"${l%%:*}"'"},"version":{"date":"2023-03-29"},'"$details"'}' 0 \
    '{"version":{"date":"2023-03-29"},"metadata":['"$xorg"',{"name":"advisory","value":"Debian Security notice"}]}' ""
done
run=("$res/in" "$work/get/details-long")
check "details: a CVE line past the line bound is read whole" 127.0.0.53 \
  '{"source":{"tracker_url":"https://salsa.debian.org/e2e/long"},"version":{"date":"2023-03-29"},'"$details"'}' 0 \
  '{"version":{"date":"2023-03-29"},"metadata":[{"name":"advisory","value":"DSA-5380-1 xorg-server - security update"},{"name":"cves","value":"CVE-2023-1393'"$(seq -f ' CVE-2099-%g' 100000 100018 | tr -d '\n')"' and 79981 more"},{"name":"fixed","value":"bullseye: xorg-server 2:1.20.11-1+deb11u6"},{"name":"advisory","value":"Debian Security notice"}]}' ""
cves=$(python3 -c 'import json, sys; c = json.load(open(sys.argv[1]))[0]["cves"]; print(len(c), c[0], c[-1])' \
  "$work/get/details-long/advisories.json" 2>&1)
if [ "$cves" = "80001 CVE-2023-1393 CVE-2099-179999" ]; then ok "details: all 80,001 CVE ids in advisories.json"
else bad "details: all 80,001 CVE ids in advisories.json" "got: $cves"; fi
: > access.log
run=("$res/in" "$work/get/details-lts-mirror")
check "details: a mirror of the LTS feed named by url alone reads the DLA list" 127.0.0.53 \
  '{"source":{"url":"https://www.debian.org/lts/security/dla-long","versions":"advisory"},"version":{"date":"2023-04-01","advisory":"DLA-3379-1"},'"$details"'}' 0 \
  '{"version":{"date":"2023-04-01","advisory":"DLA-3379-1"},"metadata":[{"name":"advisory","value":"DLA-3379-1 intel-microcode - security update"},{"name":"package","value":"intel-microcode"},{"name":"link","value":"https://lists.example/DLA-3379-1"},{"name":"cves","value":"CVE-2022-21216 CVE-2022-21233 CVE-2022-33196 CVE-2022-33972 CVE-2022-38090"},{"name":"fixed","value":"buster: intel-microcode 3.20230214.1~deb10u1"}]}' ""
expect_log "details: the mirror's get asked the DLA list" "^127\.0\.0\.52 HTTP/2\.0 \"GET $lists/DLA/list HTTP/2\.0\" 200" access.log
refuse "a line that is not UTF-8" '"https://salsa.debian.org/e2e/utf8"' 2023-03-29 \
  "could not parse the tracker's list: line 3 of the list \\(the entry of DSA-5380-1\\) is not UTF-8: invalid byte \\\\xff at column 51"
: > access.log
salsa=127.0.0.54 refuse "a list cut short, sent without a length" '"https://salsa.debian.org/e2e/cut"' 2023-03-29 \
  "could not read the tracker's list from response: the list was cut short: its last line has no line feed"
expect_log "details: the cut list came over HTTP/1.1, gzip-encoded" '^127\.0\.0\.54 HTTP/1\.1 "GET /e2e/cut HTTP/1\.1" 200 .*ae="gzip"' access.log
head=$(curl -sS --noproxy '*' --http1.1 -H 'Accept-Encoding: gzip' -D - -o /dev/null --cacert ca.pem \
  --resolve salsa.debian.org:443:127.0.0.54 https://salsa.debian.org/e2e/cut 2>&1 | tr -d '\r')
if grep -q '^Content-Encoding: gzip$' <<< "$head" && ! grep -qi '^content-length:\|^transfer-encoding:' <<< "$head"; then
  ok "details: the cut list's answer has no length, the connection's end is its end"
else bad "details: the cut list's answer has no length, the connection's end is its end" "$head"; fi
# ---- the get: versions that have left the feed, the tracker's lists whole, a destination kept ----
# The feed of 7 May 2024 on 127.0.0.1 no longer holds March 2023; the tracker's list does.
salsa_url="https://salsa\\.debian\\.org$lists/DSA/list"
run=("$res/in" "$work/get/left-advisory")
check "left the feed: an advisory from the tracker's list" 127.0.0.1 \
  '{"source":{"versions":"advisory"},"version":{"date":"2023-03-29","advisory":"DSA-5380-1"},'"$details"'}' 0 \
  '{"version":{"date":"2023-03-29","advisory":"DSA-5380-1"},"metadata":[{"name":"advisory","value":"DSA-5380-1 xorg-server - security update"},{"name":"package","value":"xorg-server"},{"name":"cves","value":"CVE-2023-1393"},{"name":"fixed","value":"bullseye: xorg-server 2:1.20.11-1+deb11u6"}]}' \
  "DSA-5380-1 of 2023-03-29 is no longer in the feed: taken from the tracker's list \\($salsa_url\\)"
expect_log "left the feed: the advisory with its fixes" \
  '^\[\{"title":"DSA-5380-1 xorg-server - security update","link":null,"description":null,"date":"2023-03-29","advisory":"DSA-5380-1","package":"xorg-server","cves":\["CVE-2023-1393"\],"fixed":\[\{"release":"bullseye","package":"xorg-server","version":"2:1\.20\.11-1\+deb11u6"\}\]\}\]$' \
  "$work/get/left-advisory/advisories.json"
run=("$res/in" "$work/get/left-day")
check "left the feed: a day from the heads of the tracker's list" 127.0.0.1 \
  '{"version":{"date":"2023-03-25"},'"$details"'}' 0 \
  '{"version":{"date":"2023-03-25"},"metadata":[{"name":"advisory","value":"DSA-5378-1 xen - security update"},{"name":"cves","value":"CVE-2022-23824 CVE-2022-42331 CVE-2022-42332 CVE-2022-42333 CVE-2022-42334"},{"name":"fixed","value":"bullseye: xen 4.14.5+94-ge49571868d-1"}]}' \
  "2023-03-25 is no longer in the feed: its 1 advisory taken from the tracker's list \\($salsa_url\\)"
mkdir -p "$work/get/refused" && rm -rf "$work/get/refused"/* && echo 2001-01-01 > "$work/get/refused/date"
run=("$res/in" "$work/get/refused")
check "left the feed: a day that the list lacks too" 127.0.0.1 '{"version":{"date":"2023-03-28"},'"$details"'}' 1 "" \
  "could not get tracker details: 2023-03-28 is no longer in the feed, and the tracker's list holds no advisory of that day \\($salsa_url\\)"
nothing_new "left the feed: a day that the list lacks too" "$work/get/refused"
: > access.log
run=("$res/in" "$work/get/lists")
check "lists: the DSA list whole, with details, fetched once" 127.0.0.53 \
  '{"version":{"date":"2023-03-27"},"params":{"details":true,"lists":true}}' 0 \
  '{"version":{"date":"2023-03-27"},"metadata":[{"name":"advisory","value":"DSA-5379-1 dino-im - security update"},{"name":"cves","value":"CVE-2023-28686"},{"name":"fixed","value":"bullseye: dino-im 0.2.0-3+deb11u1"}]}' ""
cmp -s lists/dsa "$work/get/lists/lists/DSA" && ok "lists: lists/DSA is the list as served" ||
  bad "lists: lists/DSA is the list as served" "$(ls -l "$work/get/lists/lists" 2>&1)"
[ "$(grep -c "GET $lists/DSA/list" access.log)" = 1 ] && ok "lists: the list was asked for once" ||
  bad "lists: the list was asked for once" "$(cat access.log)"
run=("$res/in" "$work/get/lists")
check "lists: tracker_url, gzip-encoded, under the feed's prefix" 127.0.0.53 \
  '{"source":{"feed":"dla","tracker_url":"https://salsa.debian.org/gz/list"},"version":{"date":"2023-04-01"},"params":{"lists":true}}' 0 \
  '{"version":{"date":"2023-04-01"},"metadata":[{"name":"advisory","value":"DLA-3380-1 firmware-nonfree - security update"},{"name":"advisory","value":"DLA-3379-1 intel-microcode - security update"}]}' ""
cmp -s lists/dsa "$work/get/lists/lists/DLA" && [ ! -e "$work/get/lists/lists/DSA" ] &&
  ok "lists: lists/DLA is the list decoded, lists/DSA of the version before gone" ||
  bad "lists: lists/DLA is the list decoded, lists/DSA of the version before gone" "$(ls -l "$work/get/lists/lists" 2>&1)"
run=("$res/in" "$work/get/refused")
salsa=127.0.0.54 check "lists: a list cut short is written nowhere" 127.0.0.53 \
  '{"source":{"tracker_url":"https://salsa.debian.org/e2e/cut"},"version":{"date":"2023-03-29"},"params":{"lists":true}}' 1 "" \
  "could not get the tracker's list: could not read the tracker's list from response: the list was cut short: its last line has no line feed"
nothing_new "lists: a list cut short" "$work/get/refused"
# A directory named advisory in the way: the get fails, and what it had changed is undone.
for request in '{"version":{"date":"2023-03-29"},"params":{"skip_download":true}}' \
               '{"source":{"versions":"advisory"},"version":{"date":"2023-03-29","advisory":"DSA-5380-1"}}'; do
  rm -rf "$work/get/kept" && mkdir -p "$work/get/kept/advisory" && echo 2001-01-01 > "$work/get/kept/date" &&
    echo old > "$work/get/kept/advisories.json"
  run=("$res/in" "$work/get/kept")
  check "a directory in the way: $request" 127.0.0.53 "$request" 1 "" \
    "resource failed to handle operation: could not write version files: (remove|rename into) \"$work/get/kept/advisory\": Is a directory"
  [ "$(ls -A "$work/get/kept" | paste -sd' ')" = "advisories.json advisory date" ] &&
    [ "$(cat "$work/get/kept/advisories.json")" = old ] && [ "$(cat "$work/get/kept/date")" = 2001-01-01 ] &&
    ok "a directory in the way: the destination as it was" ||
    bad "a directory in the way: the destination as it was" "$(ls -A "$work/get/kept" | paste -sd' '): $(cat "$work/get/kept/advisories.json")"
done


# ---- the wire's end: a body that only the connection's end ends, and a part for the whole ----
# The list, sent with neither a length nor chunks, is read as whole only when the server ends
# TLS with close_notify: a FIN, which anyone on the path can send, ends it as well, and there
# it is cut at a line's end inside DSA-5380-1's entry (its release line lost). A whole gzip
# stream is held to the same. The feed needs none: its root's end tag ends it.
head -2 lists/dsa > lists/unmarked-cut && head -6 lists/dsa > lists/unmarked-whole &&
  gzip -9 -c lists/unmarked-cut > lists/unmarked-cut.gz && mkcert localproxy ca localhost ||
  { echo "FAIL: could not prepare the unmarked lists"; exit 1; }
unmarked=(unmarked-fin:127.0.0.92:unmarked-cut unmarked-notify:127.0.0.93:unmarked-whole
  unmarked-fin:127.0.0.94:unmarked-whole unmarked-fin:127.0.0.95:unmarked-cut.gz)
for u in "${unmarked[@]}"; do
  IFS=: read -r mode addr list <<< "$u"
  python3 "$here/hostile_server.py" "$addr" tracker.pem tracker.key "$mode" 300 "lists/$list" > "unmarked-$addr.log" 2>&1 &
done
python3 "$here/hostile_server.py" 127.0.0.97 good.pem good.key unmarked-fin 300 feed.xml > unmarked-feed.log 2>&1 &
python3 "$here/tls_proxy.py" 127.0.0.1 8443 localproxy.pem localproxy.key 300 > tls-localproxy.log 2>&1 &
python3 "$here/tls_proxy.py" 127.0.0.1 8444 localproxy.pem localproxy.key 300 notify > tls-notifyproxy.log 2>&1 &
for log in unmarked-127.0.0.9{2,3,4,5}.log unmarked-feed.log tls-localproxy.log tls-notifyproxy.log; do
  wait_for "server of $log" "$log" 10 grep -q ready "$log"
done
no_notify="could not read the tracker's list from response: the connection ended without TLS close_notify, so the body may be cut short"
salsa=127.0.0.92 refuse "a list cut by a FIN at a line's end, sent without a length" '"https://salsa.debian.org/list"' 2023-03-29 "$no_notify"
salsa=127.0.0.94 refuse "a whole list ended by a FIN, sent without a length" '"https://salsa.debian.org/list"' 2023-03-29 "$no_notify"
salsa=127.0.0.95 refuse "a whole gzip stream ended by a FIN, sent without a length" '"https://salsa.debian.org/list"' 2023-03-29 "$no_notify"
salsa=127.0.0.92 refuse "a list cut by a FIN, through an https proxy" '"https://salsa.debian.org/list"' 2023-03-29 "$no_notify" \
  HTTPS_PROXY=https://localhost:8443 NO_PROXY=www.debian.org
# The proxy's close_notify ends only its own TLS, not the server's inside it.
salsa=127.0.0.92 refuse "a list cut by a FIN, through an https proxy that then sends close_notify" \
  '"https://salsa.debian.org/list"' 2023-03-29 "$no_notify" HTTPS_PROXY=https://localhost:8444 NO_PROXY=www.debian.org
expect_log "details: that proxy carried the list" '^CONNECT salsa\.debian\.org:443$' tls-notifyproxy.log
for via in "direct:" "through an https proxy:HTTPS_PROXY=https://localhost:8443"; do
  run=("$res/in" "$work/get/unmarked-${via%%:*}")
  salsa=127.0.0.93 check "details: a whole list ended by close_notify, sent without a length, ${via%%:*}" 127.0.0.53 \
    '{"source":{"tracker_url":"https://salsa.debian.org/list"},"version":{"date":"2023-03-29"},'"$details"'}' 0 \
    '{"version":{"date":"2023-03-29"},"metadata":['"$xorg"',{"name":"advisory","value":"Debian Security notice"}]}' "" \
    ${via#*:} NO_PROXY=www.debian.org
done
expect_log "details: the https proxy carried the list" '^CONNECT salsa\.debian\.org:443$' tls-localproxy.log
: > access.log
run=("$res/in" "$work/get/unmarked-nginx")
salsa=127.0.0.54 check "details: a whole list from nginx, gzip-encoded without a length, ended by close_notify" 127.0.0.53 \
  '{"source":{"tracker_url":"https://salsa.debian.org/e2e/margin"},"version":{"date":"2023-03-29"},'"$details"'}' 0 \
  '{"version":{"date":"2023-03-29"},"metadata":['"$xorg"',{"name":"advisory","value":"Debian Security notice"}]}' ""
expect_log "details: nginx sent that list over HTTP/1.1, gzip-encoded" '^127\.0\.0\.54 HTTP/1\.1 "GET /e2e/margin HTTP/1\.1" 200 .*ae="gzip"' access.log
run=("$bin")
check "a feed ended by a FIN, sent without a length: its end tag ends it" 127.0.0.97 "$v" 0 "$feed_out" ""
# kestrel sends no Range: a 206 is a part of the document, and refused like any other answer
# that is not the document (over HTTP/1.1 with the server's reason phrase, over HTTP/2 without).
check "a 206 for the feed" 127.0.0.90 "$v" 1 "" "${fetch}the server answered 206 Partial Content"
mkdir -p "$work/get/part" && run=("$res/in" "$work/get/part")
check "get of a 206 for the feed" 127.0.0.90 '{"version":{"date":"2024-05-07"}}' 1 "" "${fetch}the server answered 206 Partial Content"
[ -z "$(ls -A "$work/get/part")" ] && ok "the get of a 206 wrote nothing" || bad "the get of a 206 wrote" "$(ls -A "$work/get/part")"
salsa=127.0.0.91 refuse "a 206 for the list" '"https://salsa.debian.org/list"' 2023-03-29 \
  "could not fetch the security tracker's list: Get \"https://salsa\\.debian\\.org/list\": the server answered 206 Partial Content"
run=("$bin")

# ---- trust layouts: where the trusted certificates come from ----
# A chain through an intermediate, https proxies, and directories in the layouts a worker
# may have; at the end the system store itself, as Concourse mounts it, with nothing set.
ossl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -subj "/CN=kestrel test intermediate" \
  -keyout inter.key -out inter.csr &&
  printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' > inter.ext &&
  ossl x509 -req -in inter.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -extfile inter.ext -out inter.pem &&
  mkcert viainter inter www.debian.org && cat viainter.pem inter.pem > chain.pem && cp viainter.key chain.key &&
  for p in 61:ca 63:otherca; do
    ossl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -subj "/CN=127.0.0.${p%%:*}" \
      -keyout "proxy${p%%:*}.key" -out "proxy${p%%:*}.csr" &&
    printf 'subjectAltName=IP:127.0.0.%s\nbasicConstraints=CA:FALSE\n' "${p%%:*}" > "proxy${p%%:*}.ext" &&
    ossl x509 -req -in "proxy${p%%:*}.csr" -CA "${p#*:}.pem" -CAkey "${p#*:}.key" -CAcreateserial -days 30 \
      -extfile "proxy${p%%:*}.ext" -out "proxy${p%%:*}.pem" || exit 1
  done || { echo "FAIL: could not make the trust-layout certificates"; exit 1; }
hash=$(openssl x509 -noout -subject_hash -in ca.pem)
t="$work/trust"
mkdir -p "$t"/{both,other-hashed,wrong-link,bad-loose,other-loose,leaf-loose,fifo-hashed,empty}
cat otherca.pem ca.pem > "$t/both/ca-certificates.crt" && cp ca.pem otherca.pem "$t/both/" &&
  cp otherca.pem "$t/other-hashed/" && openssl rehash "$t/both" "$t/other-hashed" 2>/dev/null &&
  cp otherca.pem "$t/wrong-link/$hash.0" &&
  printf 'Put CA certificates here, each as\n-----BEGIN CERTIFICATE-----\n...\n' > "$t/bad-loose/README" &&
  printf -- '-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n' > "$t/bad-loose/broken.crt" &&
  mkfifo "$t/bad-loose/fifo.crt" "$t/fifo-hashed/$hash.0" "$t/fifo" && ln -s /dev/zero "$t/bad-loose/zero.crt" &&
  truncate -s 256M "$t/bad-loose/huge.crt" && cp ca.pem "$t/bad-loose/test-ca.crt" &&
  cp otherca.pem "$t/other-loose/" && cp good.pem "$t/leaf-loose/server.crt" &&
  cp ca.pem "$t/fifo-hashed/$hash.1" ||
  { echo "FAIL: could not prepare the trust layouts"; exit 1; }
# Trust settings as openssl x509 -trustout writes them: the test CA rejected for serverAuth or
# trusted for email only, the intermediate and the other CA rejected; and a certificate block
# encrypted with a pass phrase nobody knows, before the test CA.
ossl x509 -in ca.pem -addreject serverAuth -trustout -out ca-rejected.pem &&
  ossl x509 -in ca.pem -addtrust emailProtection -trustout -out ca-email.pem &&
  ossl x509 -in inter.pem -addreject serverAuth -trustout -out inter-rejected.pem &&
  ossl x509 -in otherca.pem -addreject serverAuth -trustout -out otherca-rejected.pem &&
  mkdir -p "$t"/{loose-rejected,rejected-hashed} && cp ca-rejected.pem "$t/loose-rejected/" &&
  cp ca-rejected.pem "$t/rejected-hashed/$hash.0" &&
  cat otherca.pem ca-rejected.pem > ca-rejected.crt && cat ca.pem otherca-rejected.pem > otherca-rejected.crt &&
  cat ca.pem otherca.pem > ca-otherca.crt && iv=$(openssl rand -hex 16) &&
  { printf -- '-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,%s\n\n' "${iv^^}"
    openssl x509 -in otherca.pem -outform DER |
      openssl enc -aes-128-cbc -K "$(openssl rand -hex 16)" -iv "$iv" | base64 -w 64
    printf -- '-----END CERTIFICATE-----\n'; cat ca.pem; } > encrypted.crt ||
  { echo "FAIL: could not prepare the trust settings"; exit 1; }
# The system store as a worker has it: a copy of /etc/ssl/certs, the test CA added to the
# bundle and given a hash link; in a second copy the CA is added to the bundle rejected.
for s in system system-rejected; do
  cp -a /etc/ssl/certs "$t/$s" 2>/dev/null || mkdir -p "$t/$s"
  k=0; while [ -e "$t/$s/$hash.$k" ]; do k=$((k + 1)); done; ln -s "$work/ca.pem" "$t/$s/$hash.$k"
done
cat ca.pem >> "$t/system/ca-certificates.crt"
cat ca-rejected.pem >> "$t/system-rejected/ca-certificates.crt"

{ nginx_head | sed "s|$work/nginx.pid|$work/nginx-trust.pid|"
  server 127.0.0.60 chain http2 "$feed_here"; server 127.0.0.62 viainter http2 "$feed_here"; echo "}"; } > nginx-trust.conf
nginx -p "$work" -c "$work/nginx-trust.conf" 2>nginx-trust.log || { echo "FAIL: nginx (trust) did not start:"; cat nginx-trust.log; exit 1; }
for p in 61 63; do
  python3 "$here/tls_proxy.py" 127.0.0.$p 8443 "proxy$p.pem" "proxy$p.key" 300 > "tls-proxy$p.log" 2>&1 &
done
for p in 61 63; do
  wait_for "TLS proxy 127.0.0.$p" "tls-proxy$p.log" 10 grep -q ready "tls-proxy$p.log"
done

run=("$bin")
deny="${fetch}SSL certificate problem: unable to get local issuer certificate"
none='could not use SSL_CERT_FILE \"/nonexistent\": No such file or directory'
check "trust: bundle and hashed directory" 127.0.0.1 "$v" 0 "$feed_out" "" \
  SSL_CERT_FILE="$t/both/ca-certificates.crt" SSL_CERT_DIR="$t/both"
check "trust: bundle only" 127.0.0.1 "$v" 0 "$feed_out" "" \
  SSL_CERT_FILE="$t/both/ca-certificates.crt" SSL_CERT_DIR="$t/empty"
check "trust: the CA only in the bundle, a hashed directory beside it" 127.0.0.1 "$v" 0 "$feed_out" "" \
  SSL_CERT_DIR="$t/other-hashed"
check "trust: the CA only in a hashed directory, a bundle beside it" 127.0.0.1 "$v" 0 "$feed_out" "" \
  SSL_CERT_FILE="$work/otherca.pem" SSL_CERT_DIR="$work/hashed"
check "trust: the CA only in a loose directory, a bundle beside it" 127.0.0.1 "$v" 0 "$feed_out" "" \
  SSL_CERT_FILE="$work/otherca.pem" SSL_CERT_DIR="$work/loose"
check "trust: a loose directory keeps the bundle" 127.0.0.1 "$v" 0 "$feed_out" "" SSL_CERT_DIR="$t/other-loose"
# libcurl verifies partial chains: a server's own certificate, its CA nowhere, is an anchor.
check "trust: a server certificate alone in a loose directory is trusted as itself" 127.0.0.1 "$v" 0 \
  "$feed_out" "" SSL_CERT_FILE=/nonexistent SSL_CERT_DIR="$t/leaf-loose"
check "trust: bad loose files passed over, a large one searched in pieces, none waited on" 127.0.0.1 "$v" 0 "$feed_out" "" \
  SSL_CERT_FILE=/nonexistent SSL_CERT_DIR="$t/bad-loose"
check "trust: a FIFO among the hash links" 127.0.0.1 "$v" 0 "$feed_out" "" \
  SSL_CERT_FILE=/nonexistent SSL_CERT_DIR="$t/fifo-hashed"
check "trust: a hash link to a different CA" 127.0.0.1 "$v" 1 "" "$deny \\($none\\)" \
  SSL_CERT_FILE=/nonexistent SSL_CERT_DIR="$t/wrong-link"
check "trust: a hash link to a different CA, the CA in the bundle" 127.0.0.1 "$v" 0 "$feed_out" "" \
  SSL_CERT_DIR="$t/wrong-link"
check "trust: only other CAs" 127.0.0.1 "$v" 1 "" "$deny" \
  SSL_CERT_FILE="$work/otherca.pem" SSL_CERT_DIR="$t/other-hashed"
check "trust: a FIFO as SSL_CERT_FILE is named, not waited on" 127.0.0.1 "$v" 1 "" \
  "$deny \\(could not use SSL_CERT_FILE \"$t/fifo\": not a regular file\\)" \
  SSL_CERT_FILE="$t/fifo" SSL_CERT_DIR="$t/other-hashed"
check "trust: a directory as SSL_CERT_FILE" 127.0.0.1 "$v" 1 "" \
  "$deny \\(could not use SSL_CERT_FILE \"$t\": not a regular file\\)" \
  SSL_CERT_FILE="$t" SSL_CERT_DIR="$t/other-hashed"
check "trust: SSL_CERT_DIR empty means the usual directories" 127.0.0.1 "$v" 0 "$feed_out" "" SSL_CERT_DIR=
check "trust: a server that sends its intermediate" 127.0.0.60 "$v" 0 "$feed_out" "" \
  SSL_CERT_FILE="$work/otherca.pem" SSL_CERT_DIR="$work/hashed"
check "trust: a server that leaves its intermediate out" 127.0.0.62 "$v" 1 "" "$deny" \
  SSL_CERT_FILE="$work/otherca.pem" SSL_CERT_DIR="$work/hashed"
check "trust: an https proxy verified against the trust store" 127.0.0.1 "$v" 0 "$feed_out" "" \
  HTTPS_PROXY=https://127.0.0.61:8443
expect_log "the https proxy saw the tunnel" '^CONNECT www\.debian\.org:443$' tls-proxy61.log
check "trust: an https proxy with a certificate from an unknown CA" 127.0.0.1 "$v" 1 "" "$deny" \
  HTTPS_PROXY=https://127.0.0.63:8443

# A distrust written in the bundle or a loose file holds whatever the hashed directories
# hold (openssl verify and curl say "certificate rejected" too); one written in a hashed
# directory holds over a plain copy in the bundle.
rejected="${fetch}SSL certificate problem: certificate rejected"
check "trust: the CA rejected in the bundle, plain among hash links" 127.0.0.1 "$v" 1 "" "$rejected" \
  SSL_CERT_FILE="$work/ca-rejected.crt" SSL_CERT_DIR="$work/hashed"
check "trust: the CA trusted for email only in the bundle, plain among hash links" 127.0.0.1 "$v" 1 "" \
  "$rejected" SSL_CERT_FILE="$work/ca-email.pem" SSL_CERT_DIR="$work/hashed"
check "trust: the intermediate the server sends rejected in the bundle" 127.0.0.60 "$v" 1 "" "$rejected" \
  SSL_CERT_FILE="$work/inter-rejected.pem" SSL_CERT_DIR="$work/hashed"
check "trust: the CA rejected in a loose file, plain among hash links" 127.0.0.1 "$v" 1 "" \
  "$rejected \\($none\\)" SSL_CERT_FILE=/nonexistent SSL_CERT_DIR="$work/hashed:$t/loose-rejected"
check "trust: the CA rejected among hash links, plain in the bundle" 127.0.0.1 "$v" 1 "" "$rejected" \
  SSL_CERT_FILE="$work/ca.pem" SSL_CERT_DIR="$t/rejected-hashed"
check "trust: an https proxy under a CA the bundle rejects" 127.0.0.1 "$v" 1 "" "$rejected" \
  HTTPS_PROXY=https://127.0.0.63:8443 SSL_CERT_FILE="$work/otherca-rejected.crt" SSL_CERT_DIR="$t/other-hashed"
if grep -q '^CONNECT' tls-proxy63.log; then failed=$((failed + 1)); echo "FAIL the rejected proxy was asked for a tunnel"
else passed=$((passed + 1)); echo "ok   the rejected proxy was asked for no tunnel"; fi
check "trust: the same proxy, its CA not rejected" 127.0.0.1 "$v" 0 "$feed_out" "" \
  HTTPS_PROXY=https://127.0.0.63:8443 SSL_CERT_FILE="$work/ca-otherca.crt" SSL_CERT_DIR="$t/other-hashed"
expect_log "the proxy under a CA not rejected saw the tunnel" '^CONNECT www\.debian\.org:443$' tls-proxy63.log
# Without a terminal a pass-phrase prompt would go to standard error and read standard input.
run=(setsid -w "$bin")
check "trust: an encrypted block in the bundle is passed over, asking nothing" 127.0.0.1 "$v" 0 "$feed_out" "" \
  SSL_CERT_FILE="$work/encrypted.crt" SSL_CERT_DIR="$t/empty"
run=("$bin")

# What fails closed, each with curl on the same files as the oracle (curl reads no
# SSL_CERT_FILE or SSL_CERT_DIR: it is given them): a distrust past the bound for files read
# whole, after a byte-order mark, a restricted copy of the CA (the same subject and key) in
# the bundle while the hash links hold the plain one, and a bundle that cannot be read.
# curl_agrees NAME ERE [CURL_ARGS...]: curl fails the same fetch with a message that matches.
curl_agrees() {
  local name=$1 want=$2; shift 2
  resolve 127.0.0.1
  local got
  got=$("${curl_run[@]}" curl -sS -o /dev/null "$@" https://www.debian.org/security/dsa-long 2>&1)
  if [ $? -ne 0 ] && grep -Eq "$want" <<< "$got"; then passed=$((passed + 1)); echo "ok   curl agrees: $name"
  else failed=$((failed + 1)); echo "FAIL curl disagrees: $name: $got"; fi
}
curl_run=()
{ cat ca-rejected.pem; printf '#%.0s' $(seq 4300000) | tr -d '\n'; printf '\n'; cat otherca.pem; } > big-rejected.crt &&
  { printf '\xEF\xBB\xBF'; cat ca-rejected.pem; } > bom-rejected.crt &&
  ossl req -x509 -new -key ca.key -subj "/CN=kestrel test ca" -days 30 -out ca-constrained.pem \
    -addext "basicConstraints=critical,CA:TRUE" -addext "nameConstraints=critical,permitted;DNS:.example.org" &&
  cp ca.pem unreadable.crt && chmod 000 unreadable.crt ||
  { echo "FAIL: could not prepare the closed-failing layouts"; exit 1; }
check "trust: a distrust in a bundle past 4 MiB, plain among hash links" 127.0.0.1 "$v" 1 "" "$rejected" \
  SSL_CERT_FILE="$work/big-rejected.crt" SSL_CERT_DIR="$work/hashed"
curl_agrees "a distrust in a bundle past 4 MiB" 'certificate rejected' --cacert big-rejected.crt --capath hashed
check "trust: a distrust after a byte-order mark, plain among hash links" 127.0.0.1 "$v" 1 "" "$rejected" \
  SSL_CERT_FILE="$work/bom-rejected.crt" SSL_CERT_DIR="$work/hashed"
curl_agrees "a distrust after a byte-order mark" 'certificate rejected' --cacert bom-rejected.crt --capath hashed
constrained="${fetch}SSL certificate problem: permitted subtree violation"
check "trust: a name-constrained copy of the CA in the bundle, the plain one among hash links" 127.0.0.1 "$v" 1 "" \
  "$constrained" SSL_CERT_FILE="$work/ca-constrained.pem" SSL_CERT_DIR="$work/hashed"
curl_agrees "a name-constrained copy in the bundle" 'permitted subtree violation' --cacert ca-constrained.pem --capath hashed
# The same layout with the https proxy's CA in the bundle too, so that the proxy's handshake
# reads the bundle first: the same verdict, and the plain copy there verifies. libcurl words
# the refusal of a server behind an https proxy as SSL_ERROR_SYSCALL (curl does): sending the
# handshake's alert through the proxy's TLS clears the thread's OpenSSL error queue, and
# SSL_get_error then finds no error to name. kestrel names what the verification refused.
cat otherca.pem ca-constrained.pem > proxy-constrained.crt && cat otherca.pem ca.pem > proxy-plain.crt ||
  { echo "FAIL: could not prepare the proxy's bundles"; exit 1; }
# curl_trusts NAME [CURL_ARGS...]: curl fetches the same feed.
curl_trusts() {
  local name=$1; shift
  resolve 127.0.0.1
  local got
  if got=$("${curl_run[@]}" curl -sS -o /dev/null "$@" https://www.debian.org/security/dsa-long 2>&1); then
    ok "curl agrees: $name"
  else
    bad "curl disagrees: $name" "$got"
  fi
}
# tunnelled COPY: the proxy's own handshake passed in the last case (it was asked for a
# tunnel), so the server's was the one judged.
tunnels() { grep -c '^CONNECT www\.debian\.org:443$' tls-proxy63.log; }
tunnelled() {
  if [ "$(tunnels)" -gt "$asked" ]; then ok "the https proxy tunnelled for the $1 copy"
  else bad "the https proxy was asked for no tunnel for the $1 copy"; fi
}
curl_via_proxy=(--proxy https://127.0.0.63:8443 --proxy-capath hashed --capath hashed)
asked=$(tunnels)
check "trust: the constrained copy, through an https proxy whose CA only the bundle holds" 127.0.0.1 "$v" 1 "" \
  "$constrained" \
  HTTPS_PROXY=https://127.0.0.63:8443 SSL_CERT_FILE="$work/proxy-constrained.crt" SSL_CERT_DIR="$work/hashed"
tunnelled constrained
curl_agrees "the constrained copy through the https proxy" \
  '^curl: \(35\) OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to www\.debian\.org:443 $' \
  "${curl_via_proxy[@]}" --proxy-cacert proxy-constrained.crt --cacert proxy-constrained.crt
asked=$(tunnels)
check "trust: the plain copy, through an https proxy whose CA only the bundle holds" 127.0.0.1 "$v" 0 "$feed_out" "" \
  HTTPS_PROXY=https://127.0.0.63:8443 SSL_CERT_FILE="$work/proxy-plain.crt" SSL_CERT_DIR="$work/hashed"
tunnelled plain
curl_trusts "the plain copy through the https proxy" "${curl_via_proxy[@]}" --proxy-cacert proxy-plain.crt \
  --cacert proxy-plain.crt
# Not readable for a process without root's power over files: root (or a user namespace's
# mapped root) with the capabilities that pass over file modes dropped.
curl_run=(setpriv --inh-caps=-all --bounding-set=-dac_override,-dac_read_search)
run=("${curl_run[@]}" "$bin")
check "trust: a bundle that cannot be read fails, named" 127.0.0.1 "$v" 1 "" \
  "${fetch}cannot use the trust store: \"$work/unreadable\\.crt\": Permission denied" \
  SSL_CERT_FILE="$work/unreadable.crt" SSL_CERT_DIR="$work/hashed"
curl_agrees "a bundle that cannot be read" 'error setting certificate file' --cacert unreadable.crt --capath hashed
run=("$bin")
curl_run=()
# A worker's store with the restricted copy added to its bundle, the plain CA hash-linked.
cp -a /etc/ssl/certs "$t/system-constrained" 2>/dev/null || mkdir -p "$t/system-constrained"
k=0; while [ -e "$t/system-constrained/$hash.$k" ]; do k=$((k + 1)); done
ln -s "$work/ca.pem" "$t/system-constrained/$hash.$k"
cat ca-constrained.pem >> "$t/system-constrained/ca-certificates.crt"

# Nothing set: the system store, with the test CA in its bundle and among its hash links.
if mount --bind "$t/system" /etc/ssl/certs; then
  run=(env -u SSL_CERT_FILE -u SSL_CERT_DIR "$bin")
  check "trust: the system store, nothing set" 127.0.0.1 "$v" 0 "$feed_out" ""
  check "trust: the system store, a server that sends its intermediate" 127.0.0.60 "$v" 0 "$feed_out" ""
  check "trust: the system store, an https proxy" 127.0.0.1 "$v" 0 "$feed_out" "" \
    HTTPS_PROXY=https://127.0.0.61:8443
  check "trust: the system store, a CA it does not hold" 127.0.0.7 "$v" 1 "" "$deny"
  run=("$bin")
  umount /etc/ssl/certs
else
  failed=$((failed + 1)); echo "FAIL could not mount the system trust store copy"
fi
# The same with the test CA rejected in the system bundle, plain among its hash links.
if mount --bind "$t/system-rejected" /etc/ssl/certs; then
  run=(env -u SSL_CERT_FILE -u SSL_CERT_DIR "$bin")
  check "trust: the system store rejecting the CA in its bundle" 127.0.0.1 "$v" 1 "" "$rejected"
  check "trust: the same, a server that sends its intermediate" 127.0.0.60 "$v" 1 "" "$rejected"
  run=("$bin")
  umount /etc/ssl/certs
else
  failed=$((failed + 1)); echo "FAIL could not mount the rejecting system trust store copy"
fi
if mount --bind "$t/system-constrained" /etc/ssl/certs; then
  run=(env -u SSL_CERT_FILE -u SSL_CERT_DIR "$bin")
  check "trust: the system store with a name-constrained copy of the CA in its bundle" 127.0.0.1 "$v" 1 "" \
    "$constrained"
  run=("$bin")
  curl_agrees "the system store with a name-constrained copy" 'permitted subtree violation'
  umount /etc/ssl/certs
else
  failed=$((failed + 1)); echo "FAIL could not mount the constrained system trust store copy"
fi
# ---- trust by OpenSSL's notion of a name: an issuer written otherwise than its CA's subject ----
# OpenSSL compares names in a canonical form, in which an RDN with no attribute (SET {})
# vanishes and a BIT STRING's unused bits are masked, so a leaf whose issuer is written so
# still names its CA, and what the bundle holds of that CA decides (a distrust, a constrained
# copy, or the one copy there is). Each case is judged by curl and by openssl verify on the
# same files too. Names as DER: the CAs' own, and as their leaves' issuers write them.
read -r name_odd inter_odd bits_name bits_odd < <(python3 - <<'PY'
def tlv(tag, body): return bytes([tag, len(body)]) + body
def cn(s): return tlv(0x31, tlv(0x30, bytes.fromhex("0603550403") + tlv(0x0C, s.encode())))
def uid(bits): return tlv(0x31, tlv(0x30, bytes.fromhex("060355042d") + bytes.fromhex(bits)))  # x500UniqueIdentifier
print(tlv(0x30, tlv(0x31, b"") + cn("kestrel test nameca")).hex(),
      tlv(0x30, tlv(0x31, b"") + cn("kestrel test nameinter")).hex(),
      tlv(0x30, cn("kestrel test bitsca") + uid("030204f0")).hex(),
      tlv(0x30, cn("kestrel test bitsca") + uid("030204ff")).hex())
PY
)
rename() { python3 "$here/rename_cert.py" "$@"; }
mkca nameca && mkca bitsca &&
  rename bitsca.pem --subject "$bits_name" --issuer "$bits_name" --sign bitsca.key > bitsca-named.pem &&
  mv bitsca-named.pem bitsca.pem &&
  rename nameca.pem --subject "$name_odd" --issuer "$name_odd" > nameca-odd.pem && cp nameca.key nameca-odd.key &&
  rename bitsca.pem --subject "$bits_odd" --issuer "$bits_odd" > bitsca-odd.pem && cp bitsca.key bitsca-odd.key &&
  ossl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -subj "/CN=kestrel test nameinter" \
    -keyout nameinter.key -out nameinter.csr &&
  ossl x509 -req -in nameinter.csr -CA nameca.pem -CAkey nameca.key -CAcreateserial -days 30 -extfile inter.ext \
    -out nameinter.pem &&
  rename nameinter.pem --subject "$inter_odd" > nameinter-odd.pem && cp nameinter.key nameinter-odd.key &&
  mkcert nameleaf nameca-odd www.debian.org && mkcert bitsleaf bitsca-odd www.debian.org &&
  mkcert namesent nameinter-odd www.debian.org && cat namesent.pem nameinter.pem > namesent-chain.pem &&
  cp namesent.key namesent-chain.key &&
  mkcert namemirror nameca-odd mirror.example && mkcert nameplain nameca www.debian.org &&
  for c in nameca nameinter bitsca; do ossl x509 -in $c.pem -addreject serverAuth -trustout -out $c-rejected.pem || exit 1; done &&
  for p in constrained:.example.org mirror:mirror.example; do
    ossl req -x509 -new -key nameca.key -subj "/CN=kestrel test nameca" -days 30 -out "nameca-${p%%:*}.pem" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "nameConstraints=critical,permitted;DNS:${p#*:}" || exit 1
  done &&
  mkdir -p names-hashed && cp nameca.pem bitsca.pem names-hashed/ && openssl rehash names-hashed 2>/dev/null ||
  { echo "FAIL: could not make the certificates of the name cases"; exit 1; }
{ nginx_head | sed "s|$work/nginx.pid|$work/nginx-names.pid|"
  server 127.0.0.110 nameleaf http2 "$feed_here"; server 127.0.0.111 namesent-chain http2 "$feed_here"
  server 127.0.0.112 bitsleaf http2 "$feed_here"; server 127.0.0.114 nameplain http2 "$feed_here"
  server 127.0.0.113 namemirror http2 "$feed_here location = /moved { return 302 https://www.debian.org/security/dsa-long; }"
  echo "}"; } > nginx-names.conf
nginx -p "$work" -c "$work/nginx-names.conf" 2>nginx-names.log || { echo "FAIL: nginx (names) did not start:"; cat nginx-names.log; exit 1; }
resolve() { printf '%s www.debian.org\n127.0.0.113 mirror.example\n127.0.0.1 localhost\n' "$1" > "$work/hosts"; }
# names_agree NAME ADDRESS URL WANT LEAF UNTRUSTED CAFILE: curl fetches URL (WANT "ok") or
# fails saying WANT, given CAFILE and names-hashed (or $names_dir); openssl verify judges the
# leaf (with the UNTRUSTED certificates the server sends, if any) alike.
names_agree() {
  local name=$1 addr=$2 url=$3 want=$4 leaf=$5 untrusted=$6 cafile=$7 got rc
  resolve "$addr"
  got=$(curl -sS -o /dev/null --cacert "$cafile" --capath "${names_dir:-names-hashed}" "$url" 2>&1); rc=$?
  if { [ "$want" = ok ] && [ $rc -eq 0 ]; } || { [ "$want" != ok ] && [ $rc -ne 0 ] && grep -q "$want" <<< "$got"; }
  then ok "curl agrees: $name"; else bad "curl disagrees: $name" "$got"; fi
  got=$(openssl verify -purpose sslserver -partial_chain -CAfile "$cafile" -CApath "${names_dir:-names-hashed}" \
    ${untrusted:+-untrusted "$untrusted"} "$leaf" 2>&1); rc=$?
  if { [ "$want" = ok ] && [ $rc -eq 0 ]; } || { [ "$want" != ok ] && [ $rc -ne 0 ] && grep -q "$want" <<< "$got"; }
  then ok "openssl verify agrees: $name"; else bad "openssl verify disagrees: $name" "$got"; fi
}
dsa=https://www.debian.org/security/dsa-long
names() {  # NAME ADDRESS WANT(ok or the refusal) LEAF UNTRUSTED CAFILE
  if [ "$3" = ok ]; then
    check "trust: $1" "$2" "$v" 0 "$feed_out" "" SSL_CERT_FILE="$work/$6" \
      SSL_CERT_DIR="$work/${names_dir:-names-hashed}"
  else
    check "trust: $1" "$2" "$v" 1 "" "${fetch}SSL certificate problem: $3" \
      SSL_CERT_FILE="$work/$6" SSL_CERT_DIR="$work/${names_dir:-names-hashed}"
  fi
  names_agree "$1" "$2" "$dsa" "$3" "$4" "$5" "$6"
}
names "an issuer with an empty RDN, its CA rejected in the bundle, plain among hash links" 127.0.0.110 \
  "certificate rejected" nameleaf.pem "" nameca-rejected.pem
names "an issuer with an empty RDN, a name-constrained copy of its CA in the bundle" 127.0.0.110 \
  "permitted subtree violation" nameleaf.pem "" nameca-constrained.pem
names "an issuer with an empty RDN, the intermediate the server sends rejected in the bundle" 127.0.0.111 \
  "certificate rejected" namesent.pem nameinter.pem nameinter-rejected.pem
names "an issuer whose BIT STRING has other unused bits, its CA rejected in the bundle" 127.0.0.112 \
  "certificate rejected" bitsleaf.pem "" bitsca-rejected.pem
names_dir=names-none
mkdir -p names-none
names "an issuer with an empty RDN, its CA plain in the bundle alone" 127.0.0.110 ok nameleaf.pem "" nameca.pem
names "an issuer whose BIT STRING has other unused bits, its CA plain in the bundle alone" 127.0.0.112 ok \
  bitsleaf.pem "" bitsca.pem
names_dir=
# What a connection is given for a name does not depend on an earlier one: the bundle's copy
# of the CA permits mirror.example alone, whose leaf writes its issuer with an empty RDN; after
# its redirect, a plain chain of the same CA for www.debian.org is refused, as it is alone.
mirror=https://mirror.example/security/dsa-long
check "trust: the odd issuer's server, under the CA's copy that permits it" 127.0.0.114 \
  '{"source":{"url":"'"$mirror"'"},"version":{"date":"2024-05-01"}}' 0 "$feed_out" "" \
  SSL_CERT_FILE="$work/nameca-mirror.pem" SSL_CERT_DIR="$work/names-hashed"
names_agree "the odd issuer's server, under the CA's copy that permits it" 127.0.0.114 "$mirror" ok \
  namemirror.pem "" nameca-mirror.pem
check "trust: a plain chain of the same CA, alone" 127.0.0.114 "$v" 1 "" \
  "${fetch}SSL certificate problem: permitted subtree violation" \
  SSL_CERT_FILE="$work/nameca-mirror.pem" SSL_CERT_DIR="$work/names-hashed"
check "trust: the same chain after a redirect from the odd issuer's server" 127.0.0.114 \
  '{"source":{"url":"https://mirror.example/moved"},"version":{"date":"2024-05-01"}}' 1 "" \
  "${fetch}SSL certificate problem: permitted subtree violation" \
  SSL_CERT_FILE="$work/nameca-mirror.pem" SSL_CERT_DIR="$work/names-hashed"
names_agree "a plain chain of the same CA" 127.0.0.114 "$dsa" "permitted subtree violation" nameplain.pem "" \
  nameca-mirror.pem
resolve() { printf '%s www.debian.org\n127.0.0.51 mirror.example\n127.0.0.1 localhost\n' "$1" > "$work/hosts"; }
# ---- ca_certs: CAs trusted beside the system store, for every connection of the run ----
# The feed's servers and the tracker on 127.0.0.80 to .82 and an https proxy on .83 have
# certificates from a CA that only ca_certs holds; SSL_CERT_FILE trusts the test CA alone.
ossl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -subj "/CN=127.0.0.83" \
  -keyout proxy83.key -out proxy83.csr &&
  printf 'subjectAltName=IP:127.0.0.83\nbasicConstraints=CA:FALSE\n' > proxy83.ext &&
  ossl x509 -req -in proxy83.csr -CA corpca.pem -CAkey corpca.key -CAcreateserial -days 30 \
    -extfile proxy83.ext -out proxy83.pem || { echo "FAIL: could not make the proxy's certificate"; exit 1; }
python3 "$here/tls_proxy.py" 127.0.0.83 8443 proxy83.pem proxy83.key 300 > tls-proxy83.log 2>&1 &
wait_for "TLS proxy 127.0.0.83" tls-proxy83.log 10 grep -q ready tls-proxy83.log
salsa=127.0.0.52
resolve() { printf '%s www.debian.org\n%s salsa.debian.org\n127.0.0.1 localhost\n' "$1" "$salsa" > "$work/hosts"; }
corp=$(python3 -c 'import json, sys; print(json.dumps(open(sys.argv[1]).read()))' corpca.pem)
run=("$bin")
check "ca_certs: a check of a server whose CA only ca_certs holds" 127.0.0.80 \
  '{"source":{"ca_certs":['"$corp"']},"version":{"date":"2024-05-01"}}' 0 "$feed_out" ""
check "ca_certs: the same check without it" 127.0.0.80 "$v" 1 "" "$deny"
check "ca_certs: each redirect" 127.0.0.80 \
  '{"source":{"ca_certs":['"$corp"'],"url":"https://www.debian.org/moved"}}' 0 "$feed_out" ""
expect_log "ca_certs: the redirect was followed" '^127\.0\.0\.80 HTTP/2\.0 "GET /moved HTTP/2\.0" 302' access.log
check "ca_certs: an https proxy whose CA only ca_certs holds" 127.0.0.1 '{"source":{"ca_certs":['"$corp"']}}' \
  0 "$feed_out" "" HTTPS_PROXY=https://127.0.0.83:8443
expect_log "ca_certs: the https proxy saw the tunnel" '^CONNECT www\.debian\.org:443$' tls-proxy83.log
check "ca_certs: the same proxy without it" 127.0.0.1 "$v" 1 "" "$deny" HTTPS_PROXY=https://127.0.0.83:8443
check "ca_certs: the system bundle's distrust of the CA holds" 127.0.0.80 \
  '{"source":{"ca_certs":['"$corp"']}}' 1 "" "$rejected" SSL_CERT_FILE="$work/corpca-rejected.pem"
# The same written in a second hashed directory, the first holding a twin of the CA (its
# subject, another key), which OpenSSL would try first.
corphash=$(openssl x509 -noout -subject_hash -in corpca.pem)
mkdir -p corp-twin corp-rejected && cp corpca-rejected.pem "corp-rejected/$corphash.0" &&
  ossl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -days 30 \
    -subj "/CN=kestrel test corpca" -keyout corp-twin/key -out "corp-twin/$corphash.0" ||
  { echo "FAIL: could not prepare the company CA's hashed directories"; exit 1; }
check "ca_certs: a distrust of the CA in a second hashed directory holds" 127.0.0.80 \
  '{"source":{"ca_certs":['"$corp"']}}' 1 "" "$rejected" SSL_CERT_DIR="$work/corp-twin:$work/corp-rejected"
# A distrust written in ca_certs itself holds where the system holds the CA too, plain among
# its hash links or in its bundle, as curl refuses the same block beside the same directory.
corp_rejected=$(python3 -c 'import json, sys; print(json.dumps(open(sys.argv[1]).read()))' corpca-rejected.pem)
mkdir -p corp-plain && cp corpca.pem "corp-plain/$corphash.0" ||
  { echo "FAIL: could not prepare the company CA's plain hashed directory"; exit 1; }
check "ca_certs: its own distrust of the CA holds, the CA plain among the system's hash links" 127.0.0.80 \
  '{"source":{"ca_certs":['"$corp_rejected"']}}' 1 "" "$rejected" SSL_CERT_DIR="$work/corp-plain"
check "ca_certs: its own distrust of the CA holds, the CA plain in the system's bundle" 127.0.0.80 \
  '{"source":{"ca_certs":['"$corp_rejected"']}}' 1 "" "$rejected" SSL_CERT_FILE="$work/corpca.pem"
resolve 127.0.0.80
if got=$(curl -sS -o /dev/null --cacert corpca-rejected.pem --capath corp-plain https://www.debian.org/security/dsa-long 2>&1) ||
  ! grep -q 'certificate rejected' <<< "$got"; then bad "curl disagrees: a distrust beside the CA's hash link" "$got"
else ok "curl agrees: a distrust beside the CA's hash link"; fi
check "ca_certs: a text that is not PEM certificates is refused" 127.0.0.80 \
  '{"source":{"ca_certs":['"$corp"',"-----BEGIN CERTIFICATE-----\nnot base64\n"]}}' 1 "" \
  'invalid source: ca_certs\[1\]: not one or more PEM certificates: block 1 cannot be read \(bad end line\)'
salsa=127.0.0.81
run=("$res/in" "$work/get/ca-details")
check "ca_certs: a get with details, the feed and the tracker under the CA" 127.0.0.82 \
  '{"source":{"ca_certs":['"$corp"']},"version":{"date":"2023-03-29"},'"$details"'}' 0 \
  '{"version":{"date":"2023-03-29"},"metadata":['"$xorg"',{"name":"advisory","value":"Debian Security notice"}]}' ""
run=("$res/in" "$work/get/ca-details-without")
check "ca_certs: the tracker without it" 127.0.0.53 '{"source":{},"version":{"date":"2023-03-29"},'"$details"'}' 1 "" \
  "could not get tracker details: could not fetch the security tracker's list: Get \"https://salsa\\.debian\\.org$lists/DSA/list\": SSL certificate problem: unable to get local issuer certificate"
salsa=127.0.0.52 run=("$bin")

# ---- documents that cost memory to decode, each under the 64 MiB bound, served compressed:
# a check or a get stays within 256 MiB, or refuses the document with one line ----
python3 - <<'PY' || { echo "FAIL: could not make the costly documents"; exit 1; }
import gzip
def write(name, *parts):
    with gzip.open("costly-%s.xml.gz" % name, "wb", compresslevel=1) as f:
        for p in parts:
            f.write(p)
rss = b'<r xmlns="http://purl.org/rss/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/">'
write("items", rss, b"<item/>" * 9000000, b"</r>")
write("nested", b"<a>" * 9000000, b"</a>" * 9000000)
write("attributes", b"<r", b"".join(b' a%d=""' % i for i in range(4000000)), b"/>")
write("namespaces", b"<r", b"".join(b' xmlns:p%d="u%d"' % (i, i) for i in range(2000000)), b"/>")
write("scopes", rss, b"<item/>", b"".join(b'<a xmlns:p="u%d"/>' % i for i in range(2000000)), b"</r>")
write("day", rss, b"<item><dc:date>2024-05-06</dc:date></item>" * 1500000, b"</r>")
write("advisories", rss, b"".join(b"<item><title>DSA-%d-1 p</title><dc:date>2024-05-06</dc:date></item>" % i
                                  for i in range(940000)), b"</r>")
PY
refused="${parse}XML document refused on line 1: "
run=("$bin") max_rss_mb=256
check "9 million empty items" 127.0.0.70 "$v" 0 "[]" ""
check "9 million nested elements" 127.0.0.71 "$v" 1 "" "${refused}elements nested deeper than 500000"
check "4 million attributes" 127.0.0.72 "$v" 1 "" "${refused}it needs more than 128 MiB of parser memory"
check "2 million namespace declarations in one tag" 127.0.0.73 "$v" 1 "" \
  "${refused}it needs more than 128 MiB of parser memory"
check "2 million elements declaring a namespace each" 127.0.0.74 "$v" 0 "[]" ""
check "a check of 1.5 million items of one day" 127.0.0.75 "$v" 0 '[{"date":"2024-05-06"}]' ""
check "a check of 940,000 advisories in the advisory mode" 127.0.0.76 '{"source":{"versions":"advisory"}}' 1 "" \
  "${parse}the feed lists more than 500000 advisories"
run=("$res/in" "$work/get/details-many")
check "a get with details of 940,000 advisories of one day" 127.0.0.76 \
  '{"source":{"tracker_url":"https://salsa.debian.org'"$lists"'/DSA/list"},"version":{"date":"2024-05-06"},'"$details"'}' 1 "" \
  "could not get tracker details: DSA-0-1 is not in the tracker's list yet \\(https://salsa\\.debian\\.org$lists/DSA/list\\)"
check "a get with details of 940,000 advisories of one day, a list that holds them all" 127.0.0.76 \
  '{"source":{"tracker_url":"https://salsa.debian.org/costly/heads"},"version":{"date":"2024-05-06"},'"$details"'}' 1 "" \
  "could not get tracker details: could not parse the tracker's list: line 89778 of the list \\(the entry of DSA-89777-1\\) $past"
run=("$bin")
# The get's output is checked by its parts: the number of advisories and the peak memory.
resolve 127.0.0.75
printf '%s' '{"version":{"date":"2024-05-06"}}' > request.json
SSL_CERT_FILE="$work/ca.pem" /usr/bin/time -o usage.txt -f '%M %e' ${E2E_WRAP:-} "$res/in" "$work/get/day" \
  < request.json > out.txt 2> err.txt
rc=$?
read -r rss_kb seconds < <(tail -1 usage.txt)
got=$(grep -o '"title":' "$work/get/day/advisories.json" | wc -l)
if [ "$rc" = 0 ] && [ ! -s err.txt ] && [ "$got" = 1500000 ] &&
  grep -q '^{"version":{"date":"2024-05-06"},"metadata":\[{"name":"advisory","value":""}' out.txt &&
  { [ "$sanitized" != 0 ] || [ "$rss_kb" -le $((256 * 1024)) ]; }; then
  passed=$((passed + 1)); echo "ok   a get of 1.5 million items of one day ($((rss_kb / 1024)) MiB, ${seconds} s)"
else
  failed=$((failed + 1)); echo "FAIL a get of 1.5 million items: status $rc, $got advisories, $((rss_kb / 1024)) MiB, stderr: $(cat err.txt)"
fi
max_rss_mb=

# ---- hardening: proxy values, user information, downgrades, memory, the get's files ----
run=("$bin")
secret_free() {  # NAME: the last case's standard error shows no user information
  if grep -q 'pa.ss\|s3cret\|tok3n\|user:' err.txt; then failed=$((failed + 1)); echo "FAIL $1: $(cat err.txt)"
  else passed=$((passed + 1)); echo "ok   $1"; fi
}
proxy_bad="${fetch}malformed proxy URL "
check "a proxy password with an unencoded #" 127.0.0.1 "$v" 1 "" \
  "${proxy_bad}\"http://xxxxx@proxy:3128\" in HTTPS_PROXY: the user information holds a character that must be percent-encoded .*" \
  HTTPS_PROXY='http://user:pa#ss@proxy:3128'
secret_free "the # password is not shown"
check "a proxy password with an unencoded / and a blank" 127.0.0.1 "$v" 1 "" \
  "${proxy_bad}\"http://xxxxx@proxy:3128\" in https_proxy: the user information holds a character that must be percent-encoded .*" \
  https_proxy='http://user:pa/s s@proxy:3128'
secret_free "the / password is not shown"
check "a proxy port beyond 65535" 127.0.0.1 "$v" 1 "" \
  "${proxy_bad}\"http://xxxxx@proxy:65536\" in HTTPS_PROXY: malformed port: want a number from 1 to 65535" \
  HTTPS_PROXY='http://user:s3cret@proxy:65536'
check "a proxy IPv6 address without its bracket" 127.0.0.1 "$v" 1 "" \
  "${proxy_bad}\"http://\[::1\" in HTTPS_PROXY: an IPv6 address without its closing \"\]\"" HTTPS_PROXY='http://[::1'
check "an unknown proxy scheme" 127.0.0.1 "$v" 1 "" \
  "${proxy_bad}\"socks9://xxxxx@proxy:1\" in HTTPS_PROXY: unsupported proxy scheme \"socks9\"" HTTPS_PROXY='socks9://tok3n@proxy:1'
check "a percent-encoded proxy password is sent" 127.0.0.1 "$v" 0 "$feed_out" "" \
  HTTPS_PROXY=http://kestrel:s3%63ret@127.0.0.1:8889
check "a token in a malformed Location is not shown" 127.0.0.40 "$v" 1 "" \
  "${fetch}malformed Location header \"https://xxxxx@exa mple\.org/\""
secret_free "the Location's token is not shown"
check "a redirect to plain http with a token" 127.0.0.42 "$v" 1 "" \
  'could not get DSA RDF data: could not fetch Debian Security Announcement RDF: Get "http://xxxxx@www\.debian\.org/plain": a redirect from https to http is refused'
check "a response head line of 1 MiB" 127.0.0.43 "$v" 1 "" \
  "${fetch}response head too large \(a header line longer than 100 KiB\)"
check "a response head of 400 KB over HTTP/2" 127.0.0.44 "$v" 1 "" "${fetch}response head too large \(more than 128 KiB over HTTP/2\) or malformed"
if [ "$sanitized" = 0 ]; then
  # A get of a day with a million advisories, in too little address space for its
  # advisories.json: one dated line and status 1, no abort, and nothing written.
  python3 -c '
import gzip
with gzip.open("oom.xml.gz", "wb", compresslevel=1) as f:
    f.write(b"<r xmlns=\"http://purl.org/rss/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">")
    f.write(b"".join(b"<item><title>DSA-%d-1 p</title><dc:date>2024-05-07</dc:date></item>" % i for i in range(1000000)))
    f.write(b"</r>")' || { failed=$((failed + 1)); echo "FAIL could not make oom.xml.gz"; }
  run=(bash -c 'ulimit -v 100000 && exec "$0" "$1"' "$res/in" "$work/get/oom")
  check "out of memory" 127.0.0.45 '{"version":{"date":"2024-05-07"}}' 1 "" 'resource failed to handle operation: out of memory'
  [ -z "$(ls -A "$work/get/oom" 2>/dev/null)" ] && { passed=$((passed + 1)); echo "ok   out of memory wrote nothing"; } ||
    { failed=$((failed + 1)); echo "FAIL out of memory left: $(ls -A "$work/get/oom")"; }
fi
run=("$res/in" "$work/get/many")
check "get of a day with 103 advisories" 127.0.0.41 '{"version":{"date":"2024-05-07"}}' 0 \
  "$(printf '{"version":{"date":"2024-05-07"},"metadata":['; seq 100 | sed 's/.*/{"name":"advisory","value":"DSA-&"}/' | paste -sd, - | tr -d '\n'; printf ',{"name":"more","value":"3 more advisories in advisories.json"}]}')" ""
mkdir -p "$work/get/pair/advisories.json" && echo 2024-05-06 > "$work/get/pair/date"
run=("$res/in" "$work/get/pair")
check "get when advisories.json cannot be replaced" 127.0.0.1 "$last" 1 "" \
  "resource failed to handle operation: could not write version files: rename into \"$work/get/pair/advisories\.json\": Is a directory"
expect_log "the old date stays" '^2024-05-06$' "$work/get/pair/date"
rmdir "$work/get/pair/advisories.json" && echo '[]' > "$work/get/pair/advisories.json"
check "get with skip_download removes a stale advisories.json" 127.0.0.99 \
  '{"version":{"date":"2024-05-07"},"params":{"skip_download":true}}' 0 \
  '{"version":{"date":"2024-05-07"},"metadata":[]}' ""
[ "$(ls -A "$work/get/pair")" = date ] && { passed=$((passed + 1)); echo "ok   only the new date is left"; } ||
  { failed=$((failed + 1)); echo "FAIL the destination holds: $(ls -A "$work/get/pair")"; }
run=(bash -c 'exec "$0" "$1" > /dev/full' "$res/in" "$work/get/full")
check "get whose answer cannot be written" 127.0.0.99 \
  '{"version":{"date":"2024-05-07"},"params":{"skip_download":true}}' 1 "" \
  'resource failed to handle operation: could not write output for Concourse: could not write the response to standard output: write: No space left on device'
run=("$bin")

# ---- kestrel-audit: a get's details, and lists, against made root file systems ----
audit_bin="$work/root/bin/kestrel-audit"
# audit NAME WANT_STATUS WANT_STDOUT WANT_STDERR ARGS...: stderr compared whole (the audit
# writes its one line undated).
audit() {
  local name=$1 want_rc=$2 want_out=$3 want_err=$4; shift 4
  ${E2E_WRAP:-} "$audit_bin" "$@" > out.txt 2> err.txt
  local rc=$? problems=()
  [ "$rc" = "$want_rc" ] || problems+=("exit status $rc, want $want_rc")
  [ "$(cat out.txt)" = "$want_out" ] || problems+=("stdout: $(head -c 600 out.txt)")
  [ "$(cat err.txt)" = "$want_err" ] || problems+=("stderr: $(cat err.txt)")
  if [ ${#problems[@]} -eq 0 ]; then ok "audit: $name"; else bad "audit: $name" "${problems[@]}"; fi
}
stanza() {  # PACKAGE VERSION [SOURCE [STATUS]]
  printf 'Package: %s\nStatus: %s\nArchitecture: amd64\nVersion: %s\n' "$1" "${4:-install ok installed}" "$2"
  [ -z "${3:-}" ] || printf 'Source: %s\n' "$3"
  printf 'Description: made for the audit\n more text\n\n'
}
day="$work/get/details-day/advisories.json"  # DSA-5380-1: xorg-server, bullseye 2:1.20.11-1+deb11u6
mkdir -p rootfs-a/var/lib/dpkg rootfs-a/etc rootfs-b/var/lib/dpkg/status.d rootfs-b/usr/lib rootfs-b/etc
{
  stanza xserver-xorg-core 2:1.20.11-1+deb11u5 xorg-server
  stanza xserver-common 2:1.20.11-1+deb11u1 xorg-server 'deinstall ok config-files'  # rc: not installed
  stanza libcurl4 7.74.0-1.3+deb11u7+b1 'curl (7.74.0-1.3+deb11u7)'                  # a binNMU
  stanza libtiff5 1:4.2.0-1+deb11u3 'tiff (4.2.0-1+deb11u3)'                         # an epoch of its own
  stanza linux-image-5.10.0-20-amd64 5.10.158-2 'linux-signed-amd64 (5.10.158+2)'    # a signed kernel
  stanza openssl 1.1.1n-0+deb11u4
} > rootfs-a/var/lib/dpkg/status
printf 'PRETTY_NAME="Debian GNU/Linux 11 (bullseye)"\nVERSION_CODENAME=bullseye\n' > rootfs-a/etc/os-release
# Distroless: status.d only, and os-release an absolute link, another release.
stanza xserver-xorg-core 2:1.20.11-1+deb11u5 xorg-server | grep -v '^Status' > rootfs-b/var/lib/dpkg/status.d/xserver-xorg-core
echo 'd41d8cd98f00b204e9800998ecf8427e  usr/bin/X' > rootfs-b/var/lib/dpkg/status.d/xserver-xorg-core.md5sums
stanza openssl 3.0.11-1~deb12u2 | grep -v '^Status' > rootfs-b/var/lib/dpkg/status.d/openssl
printf 'VERSION_CODENAME=bookworm\n' > rootfs-b/usr/lib/os-release && ln -s /usr/lib/os-release rootfs-b/etc/os-release

audit "a get's details, one affected" 1 \
  "DSA-5380-1  xserver-xorg-core  2:1.20.11-1+deb11u5  2:1.20.11-1+deb11u6  affected
checked 5 installed packages against 1 advisory (1 fix for bullseye): 1 affected, 0 no-fix; 1 entry without an advisory id passed over" "" \
  --rootfs rootfs-a --json report-a.json "$day"
expect_log "audit: --json names the finding" \
  '^\{"release":"bullseye","findings":\[\{"advisory":"DSA-5380-1","source":"xorg-server","package":"xserver-xorg-core","installed":"2:1\.20\.11-1\+deb11u5","source_version":"2:1\.20\.11-1\+deb11u5","fixed":"2:1\.20\.11-1\+deb11u6","verdict":"affected"\}\],"not_compared":\[\],"checked":\{"packages":5,"advisories":1,"fixes":1,"markers":0,"without_id":1\}\}$' report-a.json
audit "another release's root" 0 \
  "checked 2 installed packages against 1 advisory (0 fixes for bookworm): 0 affected, 0 no-fix; 1 entry without an advisory id passed over" "" \
  --rootfs rootfs-b "$day"
audit "status.d, named as bullseye" 1 \
  "DSA-5380-1  xserver-xorg-core  2:1.20.11-1+deb11u5  2:1.20.11-1+deb11u6  affected
checked 2 installed packages against 1 advisory (1 fix for bullseye): 1 affected, 0 no-fix; 1 entry without an advisory id passed over" "" \
  --release bullseye --rootfs rootfs-b "$day"
# The whole DSA list: the kernel through linux, the binary with its own epoch through tiff;
# the binNMU of curl's last fix and the rc package are no finding.
audit "the DSA list, every entry" 1 \
  "DSA-5324-1  linux-image-5.10.0-20-amd64  5.10.158-2           5.10.162-1           affected
DSA-5361-1  libtiff5                     1:4.2.0-1+deb11u3    4.2.0-1+deb11u4      affected
DSA-5380-1  xserver-xorg-core            2:1.20.11-1+deb11u5  2:1.20.11-1+deb11u6  affected
checked 5 installed packages against 5406 advisories (410 fixes for bullseye): 3 affected, 0 no-fix" "" \
  --rootfs rootfs-a --list "$data/tracker-dsa-list-2023-03-29.txt"
printf '[01 Apr 2023] DSA-9001-1 xorg-server - security update\n\t[bookworm] - xorg-server <unfixed>\n\t[bookworm] - openssl <not-affected> (Vulnerable code not present)\n' > marker-list
audit "a marker is a no-fix finding" 0 \
  "DSA-9001-1  xserver-xorg-core  2:1.20.11-1+deb11u5  <unfixed>  no-fix
checked 2 installed packages against 1 advisory (0 fixes and 2 markers for bookworm): 0 affected, 1 no-fix" "" \
  --rootfs rootfs-b --list marker-list
audit "--strict fails on it" 1 \
  "DSA-9001-1  xserver-xorg-core  2:1.20.11-1+deb11u5  <unfixed>  no-fix
checked 2 installed packages against 1 advisory (0 fixes and 2 markers for bookworm): 0 affected, 1 no-fix" "" \
  --strict --rootfs rootfs-b --list marker-list
audit "a get without details" 2 "" \
  "kestrel-audit: \"$work/get/newest/advisories.json\": $(grep -o '"advisory":"[^"]*"' "$work/get/newest/advisories.json" | head -1 | cut -d'"' -f4) has no fixed versions: get the advisories with params: {details: true}" \
  --rootfs rootfs-a "$work/get/newest/advisories.json"
audit "a root without a package database" 2 "" \
  "kestrel-audit: no package database: neither \"rootfs-b/etc/var/lib/dpkg/status\" nor \"rootfs-b/etc/var/lib/dpkg/status.d\" is there" \
  --rootfs rootfs-b/etc "$day"
audit "a list that is no list" 2 "" \
  "kestrel-audit: could not read the tracker list \"feed.xml\": not a tracker list: no line starts an advisory's entry" \
  --rootfs rootfs-a --list feed.xml
# A list that names no fix or marker for the release: a misspelt release, or a list older
# than the root's release, is no pass.
audit "a misspelt release against the DSA list" 2 "" \
  "kestrel-audit: no entry of the lists names a fix or a marker for bulleye: did you mean bullseye?" \
  --release bulleye --rootfs rootfs-a --list "$data/tracker-dsa-list-2023-03-29.txt"
audit "a list older than the root's release" 2 "" \
  "kestrel-audit: no entry of the lists names a fix or a marker for bookworm: is a list older than the release? They name bullseye, buster, etch, jessie, lenny, sarge, squeeze, stretch, wheezy, woody" \
  --rootfs rootfs-b --list "$data/tracker-dsa-list-2023-03-29.txt"

# This machine's own database: one fix at the installed version of a source, one above it.
if [ -s /var/lib/dpkg/status ] && command -v dpkg-query >/dev/null; then
  mkdir -p rootfs-host/var/lib/dpkg rootfs-host/etc && cp /var/lib/dpkg/status rootfs-host/var/lib/dpkg/ &&
    printf 'VERSION_CODENAME=hostrelease\n' > rootfs-host/etc/os-release
  dpkg-query -W -f '${db:Status-Abbrev} ${binary:Package} ${Version} ${source:Package} ${source:Version}\n' |
    awk 'substr($0, 2, 1) ~ /[HUFWti]/' > host-packages.txt
  read -r _ _ _ src1 ver1 < <(grep ' dpkg ' host-packages.txt | head -1)
  read -r _ _ _ src2 ver2 < <(grep -v " $src1 " host-packages.txt | head -1)
  printf '[{"advisory":"DSA-9002-1","fixed":[{"release":"hostrelease","package":"%s","version":"%s"}]},{"advisory":"DSA-9003-1","fixed":[{"release":"hostrelease","package":"%s","version":"%s+1"}]}]\n' \
    "$src1" "$ver1" "$src2" "$ver2" > host-advisories.json
  "$audit_bin" --rootfs rootfs-host host-advisories.json > out.txt 2> err.txt
  rc=$?
  want_lines=$(awk -v s="$src2" '$4 == s' host-packages.txt | wc -l)
  if [ "$rc" = 1 ] && [ ! -s err.txt ] && ! grep -q '^DSA-9002-1' out.txt &&
     [ "$(grep -c '^DSA-9003-1 .* affected$' out.txt)" = "$want_lines" ] &&
     grep -q "^checked $(wc -l < host-packages.txt) installed packages against 2 advisories (2 fixes for hostrelease): $want_lines affected, 0 no-fix$" out.txt
  then ok "audit: a copy of this machine's database ($(wc -l < host-packages.txt) packages, $src1 at its version, $src2 below the fix)"
  else bad "audit: a copy of this machine's database" "exit status $rc" "$(cat err.txt out.txt)"; fi
else
  echo "passed over: audit of this machine's database (no /var/lib/dpkg/status or dpkg-query here)"
fi

if [ "$passed_over" -eq 0 ]; then echo "$passed passed, $failed failed"
else echo "$passed passed, $failed failed, $passed_over passed over (KESTREL_E2E_SKIP_SLOW=1)"; fi
[ "$failed" -eq 0 ]
