#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root and checks what
# it installs: the binary works, the man page renders without warnings.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
(cd build && rm -f keblo_*.deb && cpack -G DEB >/dev/null)
deb=$(ls build/keblo_*.deb)
root=$(mktemp -d "${TMPDIR:-/tmp}/keblo-root.XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"

failures=0 checks=0
expect() {  # expect NAME COMMAND...: the command must succeed
  checks=$((checks + 1))
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
status_of() { local s=0; "$@" >/dev/null 2>&1 || s=$?; echo $s; }
keblo=$root/usr/bin/keblo
page=$root/usr/share/man/man1/keblo.1.gz

expect "package name, version and architecture" \
  test "$(basename "$deb")" = "keblo_$(dpkg-deb -f "$deb" Version)_$(dpkg --print-architecture).deb"
expect "metadata" sh -c "dpkg-deb -f '$deb' Maintainer Description Section | grep -q 'keblo developers'"
expect "licence installed" test -s "$root/usr/share/doc/keblo/copyright"
expect "installed keblo refuses" test "$(status_of "$keblo" examples/TCAN examples/PWDCAN Password)" = 1
expect "installed keblo passes" test "$(status_of "$keblo" examples/TCAN examples/PWDCAN Sunshine42)" = 0
expect "installed keblo gives usage" test "$("$keblo" || true)" = "$(printf '%s\n' \
  'Usage: KEBLO <TCAN> <PWDCAN> <word>' 'Errorlevel is 0 if the word is NOT found in TCAN,' "else if found it's 1.")"
expect "man page is compressed" gzip -t "$page"
expect "man page renders without warnings" sh -c "zcat '$page' | groff -ww -man -Tutf8 -z 2>&1 | (! grep .)"
expect "man -l shows it" sh -c "MANWIDTH=80 man -l '$page' 2>&1 | grep -q 'IF ERRORLEVEL'"
echo "$((checks - failures)) passed, $failures failed"
((failures == 0))
