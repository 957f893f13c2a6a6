#!/usr/bin/env bash
# Builds the Debian package from debian/ in a copy of the tree, twice, and
# checks it: lintian says nothing, the two builds give the same .deb, and
# once unpacked into a scratch root keblo runs on the installed examples,
# its man page renders and the version is the project's.
set -euo pipefail
cd "$(dirname "$0")/../.."
version=$(sed -n 's/^project(keblo VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
work=$(mktemp -d "${TMPDIR:-/tmp}/keblo-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

build() {  # build DIR [dpkg-buildpackage OPTION...]: the binary package of a fresh copy of the sources
  mkdir -p "$1/keblo"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z | xargs -0 cp --parents -t "$1/keblo"
  else  # an unpacked source tarball: it holds what git tracked
    tar -cf - --exclude='./build*' --exclude='./obj-*' . | tar -xf - -C "$1/keblo"
  fi
  (cd "$1/keblo" && dpkg-buildpackage -us -uc -b "${@:2}" >"$1/build.log" 2>&1) ||
    { tail -30 "$1/build.log"; return 1; }
}
build "$work/one"
# The second time without the tests, as the nocheck profile builds it.
DEB_BUILD_OPTIONS=nocheck build "$work/two" -Pnocheck
deb=$(ls "$work"/one/keblo_*.deb)

failures=0 checks=0
expect() {  # expect NAME COMMAND...: the command must succeed
  checks=$((checks + 1))
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
status_of() { local s=0; "$@" >/dev/null 2>&1 || s=$?; echo $s; }

expect "package name, version and architecture" \
  test "$(basename "$deb")" = "keblo_${version}_$(dpkg --print-architecture).deb"
expect "the version in debian/changelog is the project's" test "$(dpkg-deb -f "$deb" Version)" = "$version"
expect "built twice (once under nocheck), the same bytes" cmp -s "$deb" "$work/two/$(basename "$deb")"
expect "nocheck needs no GoogleTest" grep -q 'libgtest-dev <!nocheck>' debian/control
expect "nocheck builds no tests" sh -c "! grep -q keblo_tests '$work/two/build.log' && grep -q keblo_tests '$work/one/build.log'"
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1 || true)
quiet_lintian() { ! grep -qE '^[EW]:' <<<"$lintian_out"; }
expect "lintian: no error, no warning" quiet_lintian
[[ -z $lintian_out ]] || printf '%s\n' "$lintian_out"

root=$work/root
dpkg -x "$deb" "$root"
keblo=$root/usr/bin/keblo
examples=$root/usr/share/keblo/examples
page=$root/usr/share/man/man1/keblo.1.gz
expect "linked dynamically and stripped" sh -c "file -L '$keblo' | grep -q 'dynamically linked.*stripped' && ! file -L '$keblo' | grep -q 'not stripped'"
expect "machine-readable copyright" grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$root/usr/share/doc/keblo/copyright"
expect "no second licence file" test ! -e "$root/usr/share/doc/keblo/LICENSE"
expect "installed keblo refuses, on the installed examples" \
  test "$(status_of "$keblo" "$examples/TCAN" "$examples/PWDCAN" Password)" = 1
expect "installed keblo passes, on the installed examples" \
  test "$(status_of "$keblo" "$examples/TCAN" "$examples/PWDCAN" Sunshine42)" = 0
expect "installed keblo gives usage" test "$("$keblo" || true)" = "$(printf '%s\n' \
  'Usage: KEBLO <TCAN> <PWDCAN> <word>' 'Errorlevel is 0 if the word is NOT found in TCAN,' "else if found it's 1.")"
expect "installed keblo carries its version" sh -c "strings '$keblo' | grep -qx '@(#)keblo $version'"
expect "man page renders without warnings" sh -c "zcat '$page' | groff -ww -man -Tutf8 -z 2>&1 | (! grep .)"
expect "man keblo shows the version" sh -c "MANPATH='$root/usr/share/man' MANWIDTH=80 man keblo 2>&1 | grep -q 'keblo $version'"
expect "the man page's examples use the installed lists" \
  sh -c "MANPATH='$root/usr/share/man' MANWIDTH=200 man keblo 2>/dev/null | grep -q 'cd /usr/share/keblo/examples'"
keblo_list=$root/usr/bin/keblo-list
expect "installed keblo-list names the entry that refused" \
  test "$("$keblo_list" why "$examples/TCAN" "$examples/PWDCAN" Password || true)" = "$examples/PWDCAN:1: pass"
expect "installed keblo-list finds nothing in the examples" \
  test "$("$keblo_list" check --tcan "$examples/TCAN" --pwdcan "$examples/PWDCAN" | tail -n 1)" = "0 reports in 2 lists"
expect "keblo-list's man page renders without warnings" \
  sh -c "zcat '$root/usr/share/man/man1/keblo-list.1.gz' | groff -ww -man -Tutf8 -z 2>&1 | (! grep .)"
expect "the examples are where programs may rely on them" \
  sh -c "test -f '$root/usr/share/keblo/examples/TCAN' && test ! -e '$root/usr/share/doc/keblo/examples'"
# (Debian compresses a README of over 4 KiB.)
expect "one changelog, and a user's README" \
  sh -c "test -f '$root/usr/share/doc/keblo/changelog.gz' && test ! -e '$root/usr/share/doc/keblo/CHANGELOG.md' &&
         { grep -q '^Exit status' '$root/usr/share/doc/keblo/README' 2>/dev/null ||
           zgrep -q '^Exit status' '$root/usr/share/doc/keblo/README.gz'; }"
expect "the package's own tests pass on it (debian/tests/installed)" \
  sh -c "KEBLO_ROOT='$root' debian/tests/installed >'$work/installed.log' || { cat '$work/installed.log'; false; }"
echo "$((checks - failures)) passed, $failures failed"
((failures == 0))
