#!/usr/bin/env bash
# Makes the Debian package from a build folder and checks that it carries the
# program and its man page; as root, also that dpkg installs and removes it cleanly.
set -euo pipefail
build=${1:?usage: check-package.sh BUILD-FOLDER}
if ! log=$(cd "$build" && cpack -G DEB 2>&1); then
  echo "$log"
  exit 1
fi
package=$(ls "$build"/nightcisterns-ad_*.deb | head -n 1)
contents=$(dpkg-deb -c "$package")
for file in ./usr/bin/nightcisterns-ad ./usr/share/man/man6/nightcisterns-ad.6.gz; do
  grep -q " $file\$" <<<"$contents" || { echo "the package lacks $file"; exit 1; }
done
if [ "$(id -u)" -eq 0 ] && ! dpkg-query -W nightcisterns-ad >/dev/null 2>&1; then
  dpkg -i "$package" >/dev/null
  test "$(nightcisterns-ad </dev/null | head -c 6 | od -An -c | tr -d ' ')" = '\r\n\r\n\r\n'
  test -f /usr/share/man/man6/nightcisterns-ad.6.gz
  dpkg -r nightcisterns-ad >/dev/null
  test ! -e /usr/bin/nightcisterns-ad
  test ! -e /usr/share/man/man6/nightcisterns-ad.6.gz
  echo "package $(basename "$package"): installed, ran and removed cleanly"
else
  echo "package $(basename "$package"): contents checked"
fi
