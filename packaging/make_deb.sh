#!/bin/sh
# Makes kald_VERSION_ARCH.deb in OUT_DIR (BUILD_DIR without it) from a build: the installation under /usr as
# cmake --install makes it, stripped and compressed as Debian keeps its files, with the
# package's own files from this folder, and the dependencies dpkg-shlibdeps reads from the
# programs.
#   make_deb.sh BUILD_DIR [OUT_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
out=$(cd "${2:-$1}" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
[ -n "$version" ] || { echo "make_deb: $build is not a configured build" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kald-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
# Debian keeps its units in /lib/systemd, where systemd itself looks first.
mkdir -p "$root/lib"
mv "$root/usr/lib/systemd" "$root/lib/systemd"
rmdir --ignore-fail-on-non-empty "$root/usr/lib"
install -D -m 0644 "$here/kald.toml" "$root/etc/kald/kald.toml"
install -D -m 0644 "$here/sysusers.conf" "$root/usr/lib/sysusers.d/kald.conf"
install -D -m 0644 "$here/tmpfiles.conf" "$root/usr/lib/tmpfiles.d/kald.conf"
doc="$root/usr/share/doc/kald"
install -D -m 0644 "$here/copyright" "$doc/copyright"
sed "s/@VERSION@/$version/" "$here/changelog.in" | gzip -9n >"$doc/changelog.gz"
gzip -9n "$doc/README.md"
gzip -9n "$root"/usr/share/man/man1/*.1
for program in "$root"/usr/bin/*; do
  strip --remove-section=.comment --remove-section=.note "$program"
done
# The plugins call the program's own code, which dpkg-shlibdeps finds in no library: kald is
# what they need, and it is in this package.
plugins=$(find "$root/usr/lib" -path '*/kald/*.so' 2>/dev/null || true)
for plugin in $plugins; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$plugin"
  chmod 0644 "$plugin"
done

# dpkg-shlibdeps reads the package's name from a control file of a source tree.
mkdir -p "$work/src/debian"
printf 'Source: kald\n\nPackage: kald\nArchitecture: any\n' >"$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O -xkald "$root"/usr/bin/* $plugins 2>"$work/shlibdeps.err" |
  sed -n 's/^shlibs:Depends=//p') || { cat "$work/shlibdeps.err" >&2; exit 1; }
[ -n "$depends" ] || { cat "$work/shlibdeps.err" >&2; exit 1; }

mkdir -p "$root/DEBIAN"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
  "$here/control.in" >"$root/DEBIAN/control"
echo /etc/kald/kald.toml >"$root/DEBIAN/conffiles"
for script in postinst prerm postrm; do
  install -m 0755 "$here/$script" "$root/DEBIAN/$script"
done
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/conffiles" "$root/DEBIAN/md5sums"
find "$root" -type d -exec chmod 0755 {} +

deb="$out/kald_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
