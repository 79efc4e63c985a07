#!/usr/bin/env bash
# Installs the Debian packages the build (deps.sh build) or the tests
# (deps.sh test) need; packages already there are not fetched again.
set -euo pipefail
build_pkgs="g++ cmake make pkg-config libncurses-dev nlohmann-json3-dev libsqlite3-dev libarchive-dev g++-mingw-w64-x86-64 libgtest-dev python3"
# The manual pages (scdoc), the Debian package (dpkg-dev) and the Windows
# installer (nsis) are made by the build.
build_pkgs="$build_pkgs scdoc dpkg-dev nsis"
test_pkgs="$build_pkgs cups printer-driver-cups-pdf poppler-utils clang libclang-rt-14-dev tmux zip unzip arj lhasa unrar-free wine wine64 xvfb xauth fd-find python3-jsonschema sqlite3 ansible"
# Rendering the manual pages and checking the Debian package.
test_pkgs="$test_pkgs man-db lintian"
# The fleet page opened in a real browser.
test_pkgs="$test_pkgs chromium chromium-driver python3-selenium"
# The fleet test's PCs (sshd, sudo for become, apt's Python module) and the
# playbook's linter.
test_pkgs="$test_pkgs openssh-server sudo python3-apt ansible-lint"
case "${1:-build}" in
  build) pkgs=$build_pkgs ;;
  test) pkgs=$test_pkgs ;;
  *) echo "usage: deps.sh build|test" >&2; exit 2 ;;
esac
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" != 0 ]; then echo "deps.sh: run as root to install:$missing" >&2; exit 1; fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq $missing > /dev/null
fi
