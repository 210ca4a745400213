#!/usr/bin/env bash
# Installs the build into a scratch prefix and runs the installed programs
# (--version, --help, a tiny headless script, the manual pages), then makes
# the Debian package and checks what it holds and what it depends on.
#   tests/install_test.sh BUILD_DIR
set -u
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"; exit 1
fi
velmo=$prefix/bin/velmo
[ -x "$velmo" ] || bad "no $velmo"
[ -f "$prefix/share/man/man1/velmo.1" ] || bad "no velmo(1) under $prefix/share/man/man1"
[ -f "$prefix/share/doc/velmo/README.md" ] || bad "no README under $prefix/share/doc/velmo"

v=$("$velmo" --version) || bad "velmo --version: status $?"
case $v in "velmo "[0-9]*" (commit "*")") ;; *) bad "velmo --version says: $v" ;; esac
"$velmo" --help | grep -q -- "--script FILE|-" || bad "velmo --help lists no --script"

mkdir "$work/dir"
printf 'key 1\nscan 8001234567890\nexpect @3 8001234567890\nkey ESC\nkey #27\n' >"$work/s"
"$velmo" --dir "$work/dir" --script "$work/s" --screens /dev/null || bad "the installed velmo's script run: status $?"
[ "$(cat "$work/dir/LETTURE.TXT" 2>/dev/null)" = $'[8001234567890]1\r' ] || bad "the script run stored no reading"

if [ -f "$build/velmo-receive" ]; then
  receive=$prefix/bin/velmo-receive
  [ -x "$receive" ] || bad "no $receive"
  help=$("$receive" --help 2>&1) || bad "velmo-receive --help: status $?"
  if grep -q -- --version <<<"$help"; then
    "$receive" --version >/dev/null || bad "velmo-receive --version: status $?"
  fi
  if [ -f "$(dirname "$0")/../man/velmo-receive.1" ]; then
    [ -f "$prefix/share/man/man1/velmo-receive.1" ] || bad "no velmo-receive(1) installed"
  fi
fi
if command -v man >/dev/null; then
  MANWIDTH=80 man -l "$prefix/share/man/man1/velmo.1" 2>/dev/null | grep -q "^NAME" || bad "man cannot show velmo(1)"
fi

# The Debian package.
if command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null; then
  (cd "$work" && cpack -G DEB --config "$(cd "$build" && pwd)/CPackConfig.cmake" -B "$work/pkg") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; bad "cpack -G DEB failed"; }
  deb=$(ls "$work"/pkg/velmo_*.deb 2>/dev/null | head -1)
  if [ -z "$deb" ]; then
    bad "no package made"
  else
    info=$(dpkg-deb -f "$deb")
    grep -q '^Depends: .*libc6' <<<"$info" || bad "the package declares no libc6 dependency: $info"
    grep -q '^Recommends: ckermit' <<<"$info" || bad "the package does not recommend ckermit: $info"
    files=$(dpkg-deb -c "$deb")
    for f in ./usr/bin/velmo ./usr/share/man/man1/velmo.1; do
      grep -q " $f\$" <<<"$files" || bad "the package lacks $f"
    done
    dpkg-deb -x "$deb" "$work/unpacked"
    "$work/unpacked/usr/bin/velmo" --version >/dev/null || bad "the packaged velmo --version: status $?"
    # A dynamically linked position-independent program, as a package's
    # programs must be; the text UI's libraries are linked in, so that a
    # headless run neither loads nor resolves them.
    if command -v readelf >/dev/null; then
      elf=$(readelf -h -d "$work/unpacked/usr/bin/velmo")
      grep -q 'Type: *DYN' <<<"$elf" || bad "the packaged velmo is not position-independent"
      grep -q 'NEEDED.*libc\.so' <<<"$elf" || bad "the packaged velmo is not dynamically linked"
      ! grep -Eq 'NEEDED.*(ncurses|tinfo)' <<<"$elf" || bad "the packaged velmo loads the text UI's libraries at start"
    fi
  fi
else
  echo "dpkg-deb or dpkg-shlibdeps missing: the Debian package is not checked"
fi
exit $fail
