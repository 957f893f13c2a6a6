#!/usr/bin/env bash
# Builds the Debian packages from debian/ in a copy of the tree, twice, and
# checks them: lintian says nothing, the two builds give the same .debs, and
# once unpacked into a scratch root keblo runs on the installed examples,
# its man page renders and the version is the project's; libpam-keblo holds
# the module, its lists, man page and pam-auth-update profile.
set -euo pipefail
cd "$(dirname "$0")/../.."
version=$(sed -n 's/^project(keblo VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
work=$(mktemp -d "${TMPDIR:-/tmp}/keblo-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

copy() {  # copy DIR: a fresh copy of the sources in DIR/keblo
  mkdir -p "$1/keblo"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z | xargs -0 cp --parents -t "$1/keblo"
  else  # an unpacked source tarball: it holds what git tracked
    tar -cf - --exclude='./build*' --exclude='./obj-*' . | tar -xf - -C "$1/keblo"
  fi
}
build() {  # build DIR [dpkg-buildpackage OPTION...]: the binary package of a fresh copy of the sources
  copy "$1"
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
# The source package too, with every tag lintian has: none.
copy "$work/source"
(cd "$work/source/keblo" && dpkg-source -b . >"$work/source.log" 2>&1) || tail -5 "$work/source.log"
source_lintian=$(lintian -I -E --pedantic --tag-display-limit 0 "$work"/source/keblo_*.dsc 2>&1 |
  grep -v 'running with root' || true)
expect "lintian on the source package: no tag" test -z "$source_lintian"
[[ -z $source_lintian ]] || printf '%s\n' "$source_lintian"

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
# libpam-keblo, from the same source.
pam_deb=$(ls "$work"/one/libpam-keblo_*.deb)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expect "libpam-keblo: built twice, the same bytes" cmp -s "$pam_deb" "$work/two/$(basename "$pam_deb")"
pam_lintian=$(lintian --tag-display-limit 0 "$pam_deb" 2>&1 || true)
expect "libpam-keblo: lintian, no error, no warning" sh -c "! printf '%s\n' \"\$1\" | grep -qE '^[EW]:'" _ "$pam_lintian"
[[ -z $pam_lintian ]] || printf '%s\n' "$pam_lintian"
pam_root=$work/pam-root
dpkg -x "$pam_deb" "$pam_root"
module=$pam_root/usr/lib/$multiarch/security/pam_keblo.so
expect "libpam-keblo: the module in the multiarch PAM directory, showing only pam_sm_chauthtok" \
  test "$(nm -D --defined-only "$module" | awk '{print $3}')" = pam_sm_chauthtok
expect "libpam-keblo: the lists in /etc/keblo, empty, as conffiles" \
  sh -c "test ! -s '$pam_root/etc/keblo/TCAN' && test ! -s '$pam_root/etc/keblo/PWDCAN' &&
         test \"\$(dpkg-deb -I '$pam_deb' conffiles)\" = '/etc/keblo/PWDCAN
/etc/keblo/TCAN'"
expect "libpam-keblo: a pam-auth-update profile that puts it in the password stack" \
  grep -q 'requisite.*pam_keblo.so tcan=/etc/keblo/TCAN pwdcan=/etc/keblo/PWDCAN' "$pam_root/usr/share/pam-configs/keblo"
expect "libpam-keblo: pam-auth-update registers it, and forgets it on removal" \
  sh -c "dpkg-deb -I '$pam_deb' postinst | grep -q 'pam-auth-update --package' &&
         dpkg-deb -I '$pam_deb' prerm | grep -q 'pam-auth-update --package --remove keblo'"
expect "libpam-keblo: its man page renders without warnings" \
  sh -c "zcat '$pam_root/usr/share/man/man8/pam_keblo.8.gz' | groff -ww -man -Tutf8 -z 2>&1 | (! grep .)"
expect "libpam-keblo: depends on PAM's runtime and keblo" \
  sh -c "dpkg-deb -f '$pam_deb' Depends | grep -q 'libpam-runtime, keblo'"

echo "$((checks - failures)) passed, $failures failed"
((failures == 0))
