#!/usr/bin/env bash
# Every shared library that the installed binary loads must come from a package that the
# image's final stage installs (scripts/runtime-packages, with what they depend on) or that
# the Debian base image has (the packages of priority "required").
#
#   tests/image/runtime-libs.sh BINARY PACKAGE_LIST
set -uo pipefail
bin=${1:?usage: runtime-libs.sh BINARY PACKAGE_LIST}
list=${2:?usage: runtime-libs.sh BINARY PACKAGE_LIST}

mapfile -t wanted < <(grep -v '^#' "$list" | grep .)
allowed=$(
  {
    printf '%s\n' "${wanted[@]}"
    apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
      --no-replaces --no-enhances "${wanted[@]}" 2>/dev/null | grep -v '^ ' | grep -v '^<'
    dpkg-query -W -f='${Package} ${Priority}\n' | awk '$2 == "required" { print $1 }'
  } | sed 's/:.*//' | sort -u
)

# The package that owns a file, trying the path as given and with /usr in front (usrmerge).
owner() {
  local p
  for p in "$1" "$(readlink -f "$1")" "/usr$1" "${1#/usr}"; do
    dpkg -S "$p" 2>/dev/null | head -1 | cut -d: -f1 && return 0
  done
  return 1
}

passed=0 failed=0
while read -r lib path; do
  if [ -z "$path" ] || [ "$path" = "not" ]; then
    echo "FAIL $lib: not found"; failed=$((failed + 1)); continue
  fi
  pkg=$(owner "$path") || { echo "FAIL $lib: no package owns $path"; failed=$((failed + 1)); continue; }
  if grep -qx "$pkg" <<< "$allowed"; then
    echo "ok   $lib from $pkg"; passed=$((passed + 1))
  else
    echo "FAIL $lib from $pkg, which the image does not install"; failed=$((failed + 1))
  fi
done < <(ldd "$bin" | awk '/=>/ { print $1, $3; next } /^\t\// { print $1, $1 }' | grep -v 'linux-vdso')

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
