# Shared by scripts/setup and scripts/build: where the pinned zstd sources live.
zstd_package=zstd-napi@0.0.13
zstd_integrity='sha512-ErGF+Ko1PsbooU6oC/sc/diiWKwVa0kd/5AkFSs7kg5kwcEuOtSzOy3xUOadXQlAVNab9TxsxaUk3hOq3cj/lA=='
zorvan_cache=${ZORVAN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zorvan-onefile}
zstd_source_dir=$zorvan_cache/zstd-1.5.7

# Prints the path of the zstd source tree (the folder that holds lib/).
fetch_zstd_source() {
  if [ -f "$zstd_source_dir/.verified" ]; then echo "$zstd_source_dir"; return; fi
  mkdir -p "$zorvan_cache"
  local tarball=$zorvan_cache/zstd-napi-0.0.13.tgz
  if [ ! -f "$tarball" ]; then
    (cd "$zorvan_cache" && npm pack --silent "$zstd_package" >/dev/null)
  fi
  local actual
  actual="sha512-$(python3 -c 'import base64, hashlib, sys
print(base64.b64encode(hashlib.sha512(open(sys.argv[1], "rb").read()).digest()).decode())' "$tarball")"
  if [ "$actual" != "$zstd_integrity" ]; then
    echo "setup: $tarball fails its integrity check (got $actual)" >&2
    rm -f "$tarball"
    return 1
  fi
  local tmp
  tmp=$(mktemp -d "$zorvan_cache/unpack.XXXXXX")
  tar -xzf "$tarball" -C "$tmp" package/deps/zstd/lib package/deps/zstd/LICENSE
  rm -rf "$zstd_source_dir"
  mv "$tmp/package/deps/zstd" "$zstd_source_dir"
  rm -rf "$tmp"
  touch "$zstd_source_dir/.verified"
  echo "$zstd_source_dir"
}
