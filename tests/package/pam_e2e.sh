#!/usr/bin/env bash
# pam_keblo end to end, in a scratch Debian (a debootstrap root, with /proc
# and /dev/pts mounted): installs the keblo and libpam-keblo packages,
# enables the module with pam-auth-update, and drives the real passwd as a
# user through a pseudo-terminal and chpasswd as root: a listed password is
# refused with its message and /etc/shadow stays as it was; a good one is
# accepted and /etc/shadow changes. Needs root.
#   tests/package/pam_e2e.sh ROOT KEBLO_DEB LIBPAM_KEBLO_DEB
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$1
mkdir -p "$root/tmp/keblo-e2e"
cp "$2" "$3" "$root/tmp/keblo-e2e/"
g++ -O2 -static -o "$root/tmp/keblo-e2e/answer_prompts" tests/package/answer_prompts.cc 2>/dev/null
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb /bin/bash -s <<'IN_ROOT'
set -euo pipefail
cd /tmp/keblo-e2e
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq ./keblo_*.deb ./libpam-keblo_*.deb >/dev/null
pam-auth-update --enable keblo
printf 'dragon\r\nLetMeIn\r\n' >/etc/keblo/TCAN
printf 'batter\r\n' >/etc/keblo/PWDCAN
id alice >/dev/null 2>&1 || useradd -m alice
echo 'alice:Old-Pass-4711' | chpasswd
hash() { getent shadow alice | cut -d: -f2; }
failures=0
expect() {  # expect NAME COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
grep -q 'pam_keblo.so tcan=/etc/keblo/TCAN pwdcan=/etc/keblo/PWDCAN' /etc/pam.d/common-password &&
  grep -q 'pam_unix.so .*use_authtok' /etc/pam.d/common-password &&
  echo "ok: pam-auth-update put pam_keblo before pam_unix" ||
  { echo "FAILED: pam-auth-update"; cat /etc/pam.d/common-password; failures=$((failures + 1)); }
as_alice() { ./answer_prompts "$@" -- setpriv --reuid=alice --regid=alice --init-groups passwd; }

before=$(hash)
status=0
out=$(as_alice Old-Pass-4711 DRAGON DRAGON xBatterx xBatterx letmein letmein) || status=$?
expect "passwd refuses a listed password, saying so" grep -q 'BAD PASSWORD: it is a listed password' <<<"$out"
expect "passwd refuses a fragment, naming it" grep -q 'BAD PASSWORD: it holds "batter", which no password may hold' <<<"$out"
expect "passwd fails after three refusals" test "$status" != 0
expect "/etc/shadow as it was" test "$(hash)" = "$before"

status=0
out=$(as_alice Old-Pass-4711 Fine-Choice-2027 Fine-Choice-2027) || status=$?
expect "passwd takes a good password" test "$status" = 0
expect "/etc/shadow changed" test "$(hash)" != "$before"
[[ $failures == 0 ]] || printf '%s\n' "$out"

before=$(hash)
expect "chpasswd as root: a listed password only warned" sh -c "echo alice:dragon | chpasswd 2>/dev/null"
expect "... and set" test "$(hash)" != "$before"
sed -i 's|pam_keblo.so tcan=/etc/keblo/TCAN pwdcan=/etc/keblo/PWDCAN|& enforce_for_root|' /etc/pam.d/common-password
before=$(hash)
expect "chpasswd as root, enforce_for_root: a listed password refused" sh -c "! echo alice:letmein | chpasswd 2>/dev/null"
expect "... and /etc/shadow as it was" test "$(hash)" = "$before"
expect "chpasswd as root, enforce_for_root: a good one set" sh -c "echo alice:Other-Fine-99 | chpasswd"
expect "... and /etc/shadow changed" test "$(hash)" != "$before"
echo "pam_keblo end to end: $failures failed"
((failures == 0))
IN_ROOT
