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
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
