#!/usr/bin/env bash
# scripts/setup.sh [--all]: installs the Debian 12 packages that building the
# library, the native host and the example host needs; with --all, also those
# of the tests, the sanitizer and fuzz builds, the Windows host and the
# benchmarks (the test command's set). Idempotent; run as root (or through sudo).
set -euo pipefail

packages=(
  # toolchain (every program links with lld)
  build-essential cmake ninja-build pkg-config lld
  # libraries
  libssl-dev libbotan-2-dev libargon2-dev zlib1g-dev libexpat1-dev libicu-dev libpsl-dev libboost-json1.81-dev
)
case ${1-} in
  "") ;;
  --all)
    packages+=(
      # sanitizer, fuzz and ThreadSanitizer builds; formatting check
      clang libclang-rt-14-dev clang-format git
      # tests and benchmarks
      libgtest-dev libgmock-dev libbenchmark-dev python3 python3-cryptography python3-fido2 python3-argon2 python3-ecdsa
      argon2 keepassxc
      # one-time-code reference
      oathtool
      # KeePass reader tests: databases (version 1 too) written and read back by outside tools
      python3-pykeepass libfile-keepass-perl
      # the Windows native host: cross compiler and a Windows runtime for its tests
      g++-mingw-w64-x86-64-posix wine64
      # outside references of the URL tests: a second public-suffix reader, Node's URL parser
      python3-publicsuffix2 nodejs
    )
    ;;
  *)
    echo "usage: $0 [--all]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
