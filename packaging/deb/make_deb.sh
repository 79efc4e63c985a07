#!/usr/bin/env bash
# Makes the Debian package from a configured and built tree (prefix /usr):
#   make_deb.sh BUILD_DIR OUT_DIR
# installs into a staging directory, adds what a Debian package carries
# (compressed manual pages and changelog, the copyright file, md5sums, the
# control file with the library dependencies) and builds the .deb with
# root as the owner of every file. Prints the package's path.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
version=$(sed -n '1s/^purgatex (\([^)]*\)).*/\1/p' "$here/changelog")
arch=$(dpkg --print-architecture)
stage=$build/deb-stage
rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" --strip > /dev/null

doc=$stage/usr/share/doc/purgatex
install -m 0644 "$here/copyright" "$doc/copyright"
gzip -9n < "$here/changelog" > "$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"
find "$stage/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +

# dpkg-shlibdeps reads the package's name from a debian/control file.
shlib=$build/deb-shlibdeps
rm -rf "$shlib" && mkdir -p "$shlib/debian"
printf 'Source: purgatex\n\nPackage: purgatex\nArchitecture: any\n' > "$shlib/debian/control"
elves=()
for f in "$stage"/usr/lib/purgatex/*; do
  if [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ]; then elves+=("$f"); fi
done
# The compiler's notes are of no use in an installed program.
strip --remove-section=.comment "${elves[@]}"
depends=$(cd "$shlib" && dpkg-shlibdeps -O "${elves[@]}" 2> /dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "make_deb.sh: no library dependencies found" >&2; exit 1; }

# The scheduled scan: its units (the timer off until enabled), its settings
# as a conffile, and the machine's place of the game database, empty.
scan=$here/../scan
install -D -m 0644 "$scan/purgatex-scan.service" "$stage/lib/systemd/system/purgatex-scan.service"
install -D -m 0644 "$scan/purgatex-scan.timer" "$stage/lib/systemd/system/purgatex-scan.timer"
install -D -m 0644 "$scan/scan.conf" "$stage/etc/purgatex/scan.conf"
install -d -m 0755 "$stage/var/lib/purgatex"

mkdir -p "$stage/DEBIAN"
echo /etc/purgatex/scan.conf > "$stage/DEBIAN/conffiles"
install -m 0755 "$here/postinst" "$here/prerm" "$here/postrm" "$stage/DEBIAN/"
size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends, init-system-helpers (>= 1.54~)/" \
  "$here/control.in" > "$stage/DEBIAN/control"
(cd "$stage" && find usr lib -type f -print0 | sort -z | xargs -0 md5sum) > "$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums" "$stage/DEBIAN/conffiles"
find "$stage" -type d -exec chmod 0755 {} +

deb=$out/purgatex_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" > /dev/null
echo "$deb"
