#!/usr/bin/env bash
# Installs those of the named Debian packages that are missing, as root or with sudo.
# With --check first, installs nothing: the status says whether any is missing.
set -euo pipefail
check=false
if [ "${1:-}" = --check ]; then
  check=true
  shift
fi
missing=()
for package in "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
command -v make >/dev/null 2>&1 || missing+=(make)
[ ${#missing[@]} -gt 0 ] || exit 0
! $check || exit 1
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
# Some packages are servers whose programs the tests run themselves (sshd on a port of
# their own): none of their services may start, or stay enabled, on this machine. A
# policy refuses every start while they install (unless the machine has its own), and
# the units they brought are disabled after.
policy=/usr/sbin/policy-rc.d
placed=false
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# placed by the test command while it installs packages\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  placed=true
fi
status=0
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
! $placed || $sudo rm -f "$policy"
units=()
for package in "${missing[@]}"; do
  while IFS= read -r file; do
    case $file in */systemd/system/*.service | */systemd/system/*.socket) units+=("$(basename "$file")") ;; esac
  done < <(dpkg-query -L "$package" 2>/dev/null || true)
done
if [ ${#units[@]} -gt 0 ] && command -v systemctl >/dev/null 2>&1; then
  $sudo systemctl disable --quiet "${units[@]}" 2>/dev/null || true
fi
exit "$status"
