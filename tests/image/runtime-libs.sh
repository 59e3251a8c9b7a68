#!/usr/bin/env bash
# Every shared library that the installed binary loads must come from a package that the
# image's final stage installs (scripts/runtime-packages, with what they depend on) or that
# the Debian base image has (the packages of priority "required"); and every listed package
# that ships shared libraries must ship one that the binary loads (the list holds nothing
# the binary does not need).
#
#   tests/image/runtime-libs.sh BINARY PACKAGE_LIST
#
# Run on a build machine it checks the list against that machine's packages; run inside the
# final image (tests/image/smoke.sh does) it checks that image's own libraries.
set -uo pipefail
bin=${1:?usage: runtime-libs.sh BINARY PACKAGE_LIST}
list=${2:?usage: runtime-libs.sh BINARY PACKAGE_LIST}

mapfile -t wanted < <(sed 's/#.*//' "$list" | xargs -n1)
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

passed=0 failed=0 used=""
while read -r lib path; do
  if [ -z "$path" ] || [ "$path" = "not" ]; then
    echo "FAIL $lib: not found"; failed=$((failed + 1)); continue
  fi
  pkg=$(owner "$path") || { echo "FAIL $lib: no package owns $path"; failed=$((failed + 1)); continue; }
  used+="$pkg"$'\n'
  if grep -qx "$pkg" <<< "$allowed"; then
    echo "ok   $lib from $pkg"; passed=$((passed + 1))
  else
    echo "FAIL $lib from $pkg, which the image does not install"; failed=$((failed + 1))
  fi
done < <(ldd "$bin" | awk '/=>/ { print $1, $3; next } /^\t\// { print $1, $1 }' | grep -v 'linux-vdso')

for pkg in "${wanted[@]}"; do
  grep -qx "$pkg" <<< "$used" && continue
  if dpkg -L "$pkg" 2>/dev/null | grep -q '\.so[.0-9]*$'; then
    echo "FAIL $pkg is listed, but the binary loads none of its libraries"; failed=$((failed + 1))
  elif ! dpkg -L "$pkg" >/dev/null 2>&1; then
    echo "FAIL $pkg is listed, but is not installed here"; failed=$((failed + 1))
  else
    echo "ok   $pkg ships no shared library (data)"; passed=$((passed + 1))
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
