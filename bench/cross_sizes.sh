#!/usr/bin/env bash
# Stripped size of each program of the cross trees (scripts/build armhf,
# scripts/build arm64): bench/cross_sizes.sh [armhf|arm64 ...]
set -euo pipefail
cd "$(dirname "$0")/.."
archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=(armhf arm64)
for arch in "${archs[@]}"; do
  case "$arch" in
    armhf) strip=arm-linux-gnueabihf-strip ;;
    arm64) strip=aarch64-linux-gnu-strip ;;
    *) echo "usage: bench/cross_sizes.sh [armhf|arm64 ...]" >&2; exit 2 ;;
  esac
  tmp=$(mktemp)
  for p in sipagent ata mg webd syscfg zeqctl; do
    f=build-$arch/bin/$p
    [ -f "$f" ] || continue
    "$strip" -o "$tmp" "$f"
    stat -c %s "$tmp" | awk -v a="$arch" -v p="$p" '{printf "%-6s %-9s %9d bytes  %6.1f KiB\n", a, p, $1, $1 / 1024}'
  done
  rm -f "$tmp"
done
