#!/usr/bin/env bash
# Builds the out-of-tree project in cmake_package/ with the installed
# ZorvanOnefile package, checks the executable's entries, runs it under Wine,
# then changes a packed data file and checks that the build packs again.
# Usage: cmake_package_test.sh PREFIX TOOLCHAIN WINE_RUN WORK_DIR
set -euo pipefail
prefix=$1 toolchain=$2 wine_run=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
# A copy, so the test can change a data file without touching the tree.
cp -r "$here/cmake_package" "$work/src"
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }
exe=$work/build/packed.exe
[ -f "$exe" ] || fail "no packed.exe"

list=$("$prefix/bin/zorvan-pack" list "$exe")
echo "$list"
first=$(printf '%s\n' "$list" | head -n1 | cut -f2)
[ "$first" = "app_main.dll" ] || fail "first entry is '$first', not app_main.dll"
names=$(printf '%s\n' "$list" | cut -f2 | sort | tr '\n' ' ')
expected='app_main.dll assets\hello.txt assets\sub\deeper.txt extra.dll notes.txt '
[ "$names" = "$expected" ] || fail "entries are '$names', expected '$expected'"

set +e
output=$("$wine_run" "$exe" 2>"$work/run.err")
code=$?
set -e
printf '%s\n' "$output"
[ "$code" = 42 ] || { cat "$work/run.err"; fail "exit code $code, expected 42 (run_code's result)"; }
wanted=$'notes: packed by the function\nassets: hello\nassets: deeper\nextra says 7'
[ "$(printf '%s' "$output" | tr -d '\r')" = "$wanted" ] || fail "unexpected output"

# A changed file below a DIRECTORIES item packs again.
before=$(sha256sum "$exe")
printf 'assets: hello, changed\n' >"$work/src/assets/hello.txt"
cmake --build "$work/build" >"$work/rebuild.log" 2>&1 || { cat "$work/rebuild.log"; fail "rebuild"; }
[ "$(sha256sum "$exe")" != "$before" ] || fail "changing assets/hello.txt did not pack again"
"$prefix/bin/zorvan-pack" list "$exe" | grep -qx $'23\tassets\\\\hello.txt' || fail "new size not listed"
echo "cmake package test: passed"
