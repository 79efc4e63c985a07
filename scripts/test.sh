#!/usr/bin/env bash
# The whole test run: installs what the tests need, builds both halves,
# runs the native tests, the allocator, OS-layer, database and scan tests
# under the sanitizers (leaks included), the OS-layer tests with the portable
# POSIX forms, a short fuzz run, and the Windows tests under Wine (the
# Windows installer's among them). The Debian package is built, checked,
# installed in a fresh root, run and removed after the native tests, and
# the Ansible playbook is run with it against PCs of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
B=$top/build
jobs=$(nproc)

bash scripts/deps.sh test
make -s all JOBS="$jobs"

echo "== native tests (at ${SECONDS}s)"
ctest --test-dir "$B/native" --output-on-failure -j"$jobs"

echo "== the Debian package (at ${SECONDS}s)"
# Built, checked with lintian, installed, run and removed (as root).
make -s deb JOBS="$jobs" > "$B/make-deb.log" || { cat "$B/make-deb.log"; exit 1; }
deb=$(tail -n 1 "$B/make-deb.log")
python3 packaging/deb/deb_test.py "$deb"
# The playbook over SSH against three PCs of their own, with that package.
python3 deploy/ansible/fleet_test.py --bin "$B/bin" --deb "$deb" --schema engine/scan/report.schema.json \
  --games data/demo_games.json

echo "== sanitizers (at ${SECONDS}s)"
cmake -S . -B "$B/asan" -DCMAKE_BUILD_TYPE=Debug -DPURGA_SANITIZE=ON -DWITH_DOS=OFF \
  -DPURGA_BIN_DIR="$B/asan/bin" > /dev/null
cmake --build "$B/asan" -j"$jobs" --target base_tests run_tests database_tests scan_tests purgadb_tests platform_tests 2>&1 | grep -v '^\[' || true
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$B/asan" --output-on-failure -j"$jobs" -R 'base_tests|run_tests|database_tests|scan_tests|purgadb|platform_tests'

echo "== POSIX fallbacks (at ${SECONDS}s)"
# The platform library once more with the portable forms of the Linux calls.
cmake -S . -B "$B/fallback" -DCMAKE_BUILD_TYPE=Debug -DPURGA_POSIX_FALLBACKS=ON -DWITH_DOS=OFF \
  -DPURGA_BIN_DIR="$B/fallback/bin" > /dev/null
cmake --build "$B/fallback" -j"$jobs" --target platform_tests 2>&1 | grep -v '^\[' || true
ctest --test-dir "$B/fallback" --output-on-failure -j"$jobs" -R platform_tests

echo "== fuzz (at ${SECONDS}s)"
CC=clang CXX=clang++ cmake -S . -B "$B/fuzz" -DCMAKE_BUILD_TYPE=Debug -DPURGA_FUZZ=ON -DWITH_DOS=OFF -DWITH_TESTS=OFF \
  -DPURGA_BIN_DIR="$B/fuzz/bin" > /dev/null
cmake --build "$B/fuzz" -j"$jobs" --target datafile_fuzz dbcheck_fuzz > /dev/null
for target in datafile_fuzz dbcheck_fuzz; do
  mkdir -p "$B/fuzz/corpus-$target"
  "$B/fuzz/tests/$target" -max_total_time=12 -max_len=4096 "$B/fuzz/corpus-$target" 2>&1 | tail -n 2
done

echo "== Windows tests under Wine (at ${SECONDS}s)"
BUILD=$B bash scripts/wine_tests.sh
