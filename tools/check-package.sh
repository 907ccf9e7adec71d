#!/usr/bin/env bash
# Builds the Debian package from debian/ in a scratch copy of the source, runs
# lintian on it, unpacks it into a scratch root and runs the program from there
# with no controlling terminal. Nothing is installed on this system, nothing is
# written beside the checkout, and two runs at once do not meet.
# Given a folder, it leaves there the five files of an upload: the package, its
# source package (.dsc and .tar.xz), and their .changes and .buildinfo.
set -euo pipefail
keep=${1:-}
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
[ "$jobs" -le 6 ] || jobs=6
name=nightcisterns-ad

scratch=$(mktemp -d "${TMPDIR:-/tmp}/$name-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "package check: $*" >&2
  exit 1
}

# The source as the checkout has it, without build folders: git's files, tracked
# or new, when it is a git checkout.
mkdir "$scratch/$name"
if git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$here" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
    tar --null -T - -cf -) | tar -C "$scratch/$name" -xf -
else
  tar -C "$here" --exclude='./build' --exclude='./build-*' --exclude='./obj-*' -cf - . |
    tar -C "$scratch/$name" -xf -
fi

version=$(cd "$scratch/$name" && dpkg-parsechangelog -S Version)
cmake_version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
[ "$version" = "$cmake_version" ] || fail "debian/changelog says $version, CMakeLists.txt $cmake_version"

# The source package first, from the clean copy; then the binary one.
if ! (cd "$scratch" && dpkg-source -b "$name" && cd "$name" && dpkg-buildpackage -us -uc -b -j"$jobs") \
  >"$scratch/build.log" 2>&1; then
  cat "$scratch/build.log"
  fail "dpkg-buildpackage failed"
fi
if grep -n 'warning:' "$scratch/build.log"; then
  fail "the package build gave warnings"
fi
arch=$(dpkg --print-architecture)
deb=$scratch/${name}_${version}_$arch.deb
[ -f "$deb" ] || fail "no $(basename "$deb")"

# Every tag, pedantic, informational and experimental ones included; the only
# other line lintian may print is its advice not to run as root, as CI does.
# Its working files go in the scratch folder too.
lint=$(TMPDIR=$scratch lintian --pedantic -I -E "$scratch/${name}_${version}_$arch.changes" "$scratch/${name}_$version.dsc" 2>&1 |
  grep -v '^running with root privileges is not recommended!$' || true)
[ -z "$lint" ] || { echo "$lint"; fail "lintian has something to say"; }

root=$scratch/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/games/$name
page=$root/usr/share/man/man6/$name.6.gz
for file in "$program" "$page" "$root/usr/share/doc/$name/copyright" "$root/usr/share/doc/$name/changelog.gz"; do
  [ -f "$file" ] || fail "the package lacks ${file#"$root"}"
done
[ ! -e "$root/usr/bin" ] || fail "the package has /usr/bin: a game goes in /usr/games"
[ "$(dpkg-deb -f "$deb" Section)" = games ] || fail "the package is not in section games"

# The door's units ship, and installing the package neither enables nor starts them.
mkdir "$scratch/control"
dpkg-deb -e "$deb" "$scratch/control"
for unit in "$here"/door/*.service "$here"/door/*.service.in "$here"/door/*.socket; do
  [ -e "$unit" ] || continue
  unit=$(basename "$unit" .in)
  [ -f "$root/lib/systemd/system/$unit" ] || fail "the package lacks the unit $unit"
done
# The door's service, the inetd line and the ssh example start the program where the
# package puts it; the examples ship for a sysop to copy.
examples="$root/usr/share/doc/$name/examples"
for example in inetd.conf sshd_config.conf; do
  [ -f "$examples/$example" ] || fail "the package lacks the example $example"
done
grep -q "^[[:space:]]*ForceCommand /usr/games/$name\$" "$examples/sshd_config.conf" ||
  fail "the ssh example does not force /usr/games/$name"
for started in "$root/lib/systemd/system/$name@.service" "$examples/inetd.conf"; do
  grep -q "/usr/games/$name\b" "$started" || fail "${started#"$root"} does not start /usr/games/$name"
done

# The web page: its files, node-xterm's modules wrapped beside it, libjs-xterm's style
# sheet linked beside it (a relative link, to where libjs-xterm puts it), and the
# bridge's unit serving it from there through the bridge.
web=/usr/share/$name/web
for file in index.html door.js telnet.js door.css icon.svg xterm-modules.js; do
  [ -f "$root$web/$file" ] || fail "the package lacks $web/$file"
done
grep -q "kSources.set('public/Terminal'" "$root$web/xterm-modules.js" || fail "xterm-modules.js holds no xterm.js"
[ -f "$root/usr/share/$name/web-bridge.py" ] || fail "the package lacks /usr/share/$name/web-bridge.py"
target=$(readlink "$root$web/xterm.css") || fail "$web/xterm.css is no link"
[[ $target != /* ]] || fail "$web/xterm.css links absolutely, to $target"
[ "$(realpath -m "$web/$target")" = /usr/share/javascript/xterm/xterm.css ] || fail "$web/xterm.css links to $target"
grep -q "^ExecStart=/usr/bin/python3 /usr/share/$name/web-bridge.py --per-source 4 --inetd --web $web " \
  "$root/lib/systemd/system/$name-web.service" || fail "$name-web.service does not serve $web through the bridge"
for package in libjs-xterm websockify; do
  dpkg-deb -f "$deb" Suggests | grep -q "\b$package\b" || fail "the package does not suggest $package"
done
dpkg-deb -f "$deb" Built-Using | grep -q "^node-xterm (= " || fail "the package does not say it is built using node-xterm"
if [ -f "$scratch/control/postinst" ]; then
  ! grep -q 'deb-systemd-invoke \(start\|restart\)' "$scratch/control/postinst" ||
    fail "installing the package starts a unit"
  [ "$(grep -c 'deb-systemd-helper enable' "$scratch/control/postinst")" -le \
    "$(grep -c 'deb-systemd-helper debian-installed' "$scratch/control/postinst")" ] ||
    fail "installing the package enables a unit"
fi

# The program from the scratch root, in a session of its own with no terminal:
# redirected, it writes the title as text and ends at the end of its input.
run() {
  local status=0
  setsid -w "$program" "$@" </dev/null >"$scratch/out" 2>"$scratch/err" || status=$?
  [ "$status" -eq 0 ] || fail "'$name $*' from the package ended with status $status: $(cat "$scratch/err")"
  [ ! -s "$scratch/err" ] || fail "'$name $*' from the package wrote to standard error: $(cat "$scratch/err")"
}
run
[ "$(head -c 6 "$scratch/out" | od -An -tx1 | tr -d ' \n')" = 0d0a0d0a0d0a ] || fail "the title did not start as it should"
[ "$(wc -c <"$scratch/out")" -gt 1000 ] || fail "the title is missing from the output"
run --version
[ "$(cat "$scratch/out")" = "$name $version" ] || fail "--version says '$(cat "$scratch/out")', not '$name $version'"
run --help
grep -q "man 6 $name" "$scratch/out" || fail "--help does not name the man page"

# The man page as installed: readable, in section 6, of this version.
header=$(gzip -dc "$page" | grep -m 1 '^\.TH')
[[ $header == ".TH NIGHTCISTERNS-AD 6 "*"\"$name $version\""* ]] || fail "the man page's header is $header"
if command -v man >/dev/null 2>&1; then
  text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>&1) || fail "man cannot show the page"
  grep -q "Escape" <<<"$text" || fail "the man page as shown does not mention Escape"
fi

# What a packager uploads: the source package, the binary one, and the changes and
# build information that describe them.
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  cp "$deb" "$scratch/${name}_$version.dsc" "$scratch/${name}_$version.tar.xz" \
    "$scratch/${name}_${version}_$arch.changes" "$scratch/${name}_${version}_$arch.buildinfo" "$keep"/
fi
echo "package $(basename "$deb"): built, lintian-clean, unpacked into a scratch root, ran without a terminal, the web page in place"
