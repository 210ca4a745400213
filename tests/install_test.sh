#!/usr/bin/env bash
# Installs the build into a scratch prefix and runs the installed programs
# (--version, --help, a tiny headless script, the manual pages), then makes
# the Debian package and checks what it holds and what it depends on.
#   tests/install_test.sh BUILD_DIR [--no-package]
# --no-package: the installation only (a sanitized build, whose package is
# never shipped).
set -u
build=$(cd "$1" && pwd)
package=yes
[ "${2-}" = --no-package ] && package=no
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
# The interactive terminal is its own program; the installed velmo finds it
# (here it refuses to start without a terminal, as it says).
[ -x "$prefix/libexec/velmo/velmo-interactive" ] || bad "no $prefix/libexec/velmo/velmo-interactive"
refusal=$("$velmo" --dir "$work" </dev/null 2>&1)
grep -q "needs a terminal on standard input" <<<"$refusal" ||
  bad "the installed velmo does not hand an interactive run to velmo-interactive: $refusal"
[ -f "$prefix/share/man/man1/velmo.1.gz" ] || bad "no velmo(1) under $prefix/share/man/man1"
doc=$prefix/share/doc/velmo
for f in README.md ARCHITECTURE.md LICENSE copyright changelog.Debian.gz; do
  [ -f "$doc/$f" ] || bad "no $f under $doc"
done

# Every relative link of the installed documentation leads to an installed
# file (the docs keep the source tree's shape).
while IFS= read -r md; do
  while IFS= read -r target; do
    target=${target%%#*}
    [ -z "$target" ] && continue
    case $target in *://*|mailto:*) continue ;; esac
    [ -e "$(dirname "$md")/$target" ] || bad "${md#$doc/} links to $target, which is not installed"
  done < <(grep -o '\]([^)]*)' "$md" | sed 's/^](//; s/)$//')
done < <(find "$doc" -name '*.md')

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
    [ -f "$prefix/share/man/man1/velmo-receive.1.gz" ] || bad "no velmo-receive(1) installed"
  fi
fi
if command -v man >/dev/null; then
  MANWIDTH=80 man -l "$prefix/share/man/man1/velmo.1.gz" 2>/dev/null | grep -q "^NAME" || bad "man cannot show velmo(1)"
fi

# The version the programs report is the one the manual pages and the
# package's changelog name.
version=${v#velmo }; version=${version%% *}
for page in velmo velmo-receive; do
  th=$(gzip -dc "$prefix/share/man/man1/$page.1.gz" 2>/dev/null | head -1)
  case $th in *"\"Velmo $version\""*) ;; *) bad "$page(1) names another version than $version: $th" ;; esac
done
top=$(gzip -dc "$doc/changelog.Debian.gz" | head -1)
case $top in "velmo ($version-"*") "*) ;; *) bad "the changelog's last entry is not $version: $top" ;; esac

# The Debian package.
if [ $package = no ]; then
  echo "the Debian package is checked in the normal build"
elif command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null; then
  (cd "$work" && cpack -G DEB --config "$(cd "$build" && pwd)/CPackConfig.cmake" -B "$work/pkg") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; bad "cpack -G DEB failed"; }
  deb=$(ls "$work"/pkg/velmo_*.deb 2>/dev/null | head -1)
  if [ -z "$deb" ]; then
    bad "no package made"
  else
    info=$(dpkg-deb -f "$deb")
    grep -q '^Depends: .*libc6' <<<"$info" || bad "the package declares no libc6 dependency: $info"
    grep -q '^Depends: .*libncursesw6' <<<"$info" || bad "the package declares no ncurses dependency (velmo-interactive): $info"
    grep -q '^Recommends: ckermit' <<<"$info" || bad "the package does not recommend ckermit: $info"
    files=$(dpkg-deb -c "$deb")
    for f in ./usr/bin/velmo ./usr/bin/velmo-receive ./usr/libexec/velmo/velmo-interactive ./usr/share/man/man1/velmo.1.gz \
             ./usr/share/man/man1/velmo-receive.1.gz ./usr/share/doc/velmo/copyright \
             ./usr/share/doc/velmo/changelog.Debian.gz; do
      grep -q " $f\$" <<<"$files" || bad "the package lacks $f"
    done
    dpkg-deb -x "$deb" "$work/unpacked"
    "$work/unpacked/usr/bin/velmo" --version >/dev/null || bad "the packaged velmo --version: status $?"
    # A dynamically linked position-independent program, as a package's
    # programs must be, that does not load the text UI's libraries: a
    # headless run neither loads nor resolves them (velmo-interactive does).
    if command -v readelf >/dev/null; then
      elf=$(readelf -h -d "$work/unpacked/usr/bin/velmo")
      grep -q 'Type: *DYN' <<<"$elf" || bad "the packaged velmo is not position-independent"
      grep -q 'NEEDED.*libc\.so' <<<"$elf" || bad "the packaged velmo is not dynamically linked"
      ! grep -Eq 'NEEDED.*(ncurses|tinfo)' <<<"$elf" || bad "the packaged velmo loads the text UI's libraries at start"
    fi
    # Debian's package checker: no error and no warning.
    if command -v lintian >/dev/null; then
      lintian --info --pedantic "$deb" >"$work/lintian.log" 2>&1
      grep -v '^running with root privileges' "$work/lintian.log" | grep -E '^[EW]: ' &&
        bad "lintian finds errors or warnings in the package (above)"
      grep -E '^[IP]: ' "$work/lintian.log" | sed 's/^/lintian note: /'
    else
      echo "lintian missing: the package is not checked by it"
    fi
  fi
else
  echo "dpkg-deb or dpkg-shlibdeps missing: the Debian package is not checked"
fi
exit $fail
