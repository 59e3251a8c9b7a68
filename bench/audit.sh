#!/usr/bin/env bash
# kestrel-audit --list over the tracker's 858 KB DSA list (tests/data) against a copy of this
# machine's package database, beside dpkg-query reading the same database alone
# (dpkg-query -W --admindir), interleaved, medians printed; then, for scale, the README's
# shell task (jq and dpkg) over the same fixes and the same database, a few rounds.
#
#   bench/audit.sh BUILD_DIR [ROUNDS] [SHELL_ROUNDS]      (defaults 100 and 3)
#
# The list of 2023 names no bookworm fix: the release audited is bullseye (410 fixes), so
# every fix of it is compared with this machine's packages of their sources.
set -euo pipefail
build=$(readlink -f "${1:?usage: bench/audit.sh BUILD_DIR [ROUNDS] [SHELL_ROUNDS]}")
rounds=${2:-100} shell_rounds=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
list="$here/../tests/data/tracker-dsa-list-2023-03-29.txt"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/var/lib/dpkg" "$work/root/etc"
cp /var/lib/dpkg/status "$work/root/var/lib/dpkg/status"
printf 'VERSION_CODENAME=bullseye\n' > "$work/root/etc/os-release"
echo "database: $(grep -c '^Package:' "$work/root/var/lib/dpkg/status") stanzas," \
  "$(wc -c < "$work/root/var/lib/dpkg/status") bytes; list: $(wc -c < "$list") bytes"

python3 "$here/measure.py" "$build/bench_run" "$rounds" \
  "kestrel-audit --list=$build/kestrel-audit --rootfs $work/root --list $list" \
  "dpkg-query -W --admindir=dpkg-query -W --admindir $work/root/var/lib/dpkg" \
  "kestrel-audit --help (start)=$build/kestrel-audit --help" \
  "dpkg-query --version (start)=dpkg-query --version"

# The README's task, reading the same database (--admindir) and release; SHELL_ROUNDS 0
# passes over it.
[ "$shell_rounds" -gt 0 ] || exit 0
python3 "$here/list-to-advisories.py" "$list" > "$work/advisories.json"
cat > "$work/task.sh" <<'TASK'
admin=$1 VERSION_CODENAME=bullseye
jq -r --arg r "$VERSION_CODENAME" \
  '.[] | .fixed[]? | select(.release == $r and .version != null) | "\(.package) \(.version)"' \
  "$2" |
while read -r source fixed; do
  dpkg-query --admindir "$admin" -W -f='${source:Package} ${source:Version} ${Package}\n' |
    awk -v s="$source" '$1 == s' |
    while read -r _ installed binary; do
      if dpkg --compare-versions "$installed" lt "$fixed"; then
        echo "$binary $installed is older than the fix $fixed of $source"; exit 1
      fi
    done
done
TASK
python3 "$here/measure.py" "$build/bench_run" "$shell_rounds" \
  "the README's shell task=sh $work/task.sh $work/root/var/lib/dpkg $work/advisories.json"
