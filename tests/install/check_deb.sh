#!/bin/sh
# Builds the Debian package, checks it with lintian, installs it with apt-get as a shop would,
# checks the programs, the unit, the user and the folder, then removes and purges it. The
# machine is left as it was found, whatever fails on the way. Needs root, apt and lintian;
# without them, or with a kald package already installed, it is skipped (77).
#   check_deb.sh SOURCE_DIR BUILD_DIR VERSION
set -u
source=$1
build=$2
version=$3
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null || ! command -v lintian >/dev/null; then
  echo "check_deb: needs root, apt-get and lintian" >&2
  exit 77
fi
if dpkg-query -W -f='${Status}' kald 2>/dev/null | grep -q "ok installed"; then
  echo "check_deb: a kald package is installed already" >&2
  exit 77
fi
had_user=$(getent passwd kald >/dev/null && echo yes)
had_state=$([ -e /var/lib/kald ] && echo yes)
had_config=$([ -e /etc/kald ] && echo yes)
failed=0
fail() {
  echo "check_deb: $*" >&2
  failed=1
}
apt() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@" >/dev/null; }
# What apt-get installs beside kald for it, on a machine that lacked it, is purged with it.
brought=""
restore() {
  dpkg-query -W kald >/dev/null 2>&1 && apt purge kald
  [ -z "$brought" ] || apt purge $brought
  [ -n "$had_user" ] || ! getent passwd kald >/dev/null || userdel kald
  [ -n "$had_state" ] || rm -rf /var/lib/kald
  [ -n "$had_config" ] || rm -rf /etc/kald
  rm -rf "$out"
}
out=$(mktemp -d "${TMPDIR:-/tmp}/kald-deb-test-XXXXXX") || exit 1
trap restore EXIT
deb=$("$source/packaging/make_deb.sh" "$build" "$out") || exit 1
trap 'exit 1' INT TERM
[ "$deb" = "$out/kald_${version}_$(dpkg --print-architecture).deb" ] || fail "the package is $deb"

lintian --fail-on error "$deb" >"$out/lintian.log" 2>&1 || fail "lintian: $(grep -v '^running with root' "$out/lintian.log")"
brought=$(apt-get -s install "$deb" 2>/dev/null | sed -n 's/^Inst \([^ ]*\) .*/\1/p' | grep -vx kald | tr '\n' ' ')
apt install "$deb" || { fail "apt-get install $deb failed"; exit 1; }

/usr/bin/kald --version | grep -qx "kald $version" || fail "/usr/bin/kald --version does not say kald $version"
/usr/bin/kald serve --help >/dev/null || fail "kald serve --help failed"
/usr/bin/kald-ncsim --help >/dev/null || fail "kald-ncsim --help failed"
man -w kald >/dev/null 2>&1 || fail "man kald finds no page"
verify=$(systemd-analyze verify /lib/systemd/system/kald.service 2>&1) || fail "systemd-analyze verify: $verify"
getent passwd kald >/dev/null || fail "no user kald"
id -nG kald | tr ' ' '\n' | grep -qx dialout || fail "the user kald is not in dialout"
[ "$(stat -c %U:%G /var/lib/kald 2>/dev/null)" = kald:kald ] || fail "/var/lib/kald is not the kald user's"
dpkg-query -W -f='${Conffiles}' kald | grep -q "/etc/kald/kald.toml" || fail "/etc/kald/kald.toml is not a conffile"
# The plugins come with it, their libraries among its dependencies, and the installed kald loads them.
depends=$(dpkg-query -W -f='${Depends}' kald)
for library in libpq5 libgensio libcpp-httplib libmosquitto1 libcurl4 libncursesw6 libicu libsystemd0; do
  printf '%s\n' "$depends" | grep -q "$library" || fail "the package does not depend on $library: $depends"
done
said=$(/usr/bin/kald journal --journal postgresql://kald@127.0.0.1:1/none 2>&1)
printf '%s\n' "$said" | grep -q "cannot be loaded" && fail "/usr/bin/kald cannot load its PostgreSQL plugin: $said"

# Removed, the program goes and the shop's configuration stays; purged, the configuration goes
# too, and the programs the server kept in /var/lib/kald stay.
echo "# the shop's own" >>/etc/kald/kald.toml
touch /var/lib/kald/O1234.NC
apt remove kald || fail "apt-get remove failed"
[ ! -e /usr/bin/kald ] || fail "/usr/bin/kald is still there after a remove"
grep -q "the shop's own" /etc/kald/kald.toml 2>/dev/null || fail "a remove took the shop's /etc/kald/kald.toml"
apt purge kald || fail "apt-get purge failed"
[ ! -e /etc/kald ] || fail "/etc/kald is still there after a purge"
[ -e /var/lib/kald/O1234.NC ] || fail "a purge took the programs in /var/lib/kald"
exit $failed
