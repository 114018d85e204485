#!/usr/bin/env bash
# The desktop program as a user installs it.
#   install: `cmake --install` into a temporary prefix puts the program, its
#            libraries, the icons and a valid menu entry in their places, and
#            the installed program finds the installed libraries.
#   package: `cpack` makes the Debian package from the same rules, with the
#            runtime packages of scripts/install-deps.sh as its dependencies.
# usage: check_install.sh install|package BUILD_DIR SOURCE_DIR
set -euo pipefail
mode=$1 build=$2 source=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/vt-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# The files every installation holds, relative to the prefix; the library
# folder is lib/ or lib/<multiarch>/ depending on the prefix.
check_tree() {
  local root=$1
  [[ -x $root/bin/vantoro ]] || fail "bin/vantoro missing"
  libdir=
  for d in "$root"/lib/vantoro "$root"/lib/*/vantoro; do
    [[ -d $d ]] && { libdir=${d#"$root"/}; break; }
  done
  [[ -n $libdir ]] || fail "lib/vantoro missing"
  for f in "$libdir/libApp.so" "$libdir/libAppCore.so" "$libdir/libplatform.so" share/applications/vantoro.desktop \
           share/icons/hicolor/scalable/apps/vantoro.svg share/icons/hicolor/128x128/apps/vantoro.png; do
    [[ -f $root/$f ]] || fail "$f missing"
  done
  desktop-file-validate "$root/share/applications/vantoro.desktop" || fail "desktop-file-validate"
  local entry=$root/share/applications/vantoro.desktop
  grep -qx 'Name=Vantoro' "$entry" || fail "Name"
  grep -qx 'Exec=vantoro' "$entry" || fail "Exec"
  grep -qx 'Icon=vantoro' "$entry" || fail "Icon"
  grep -qx 'Categories=Office;Finance;' "$entry" || fail "Categories"
  grep -qx 'Comment=Fatture, contabilità e tasse per professionisti e piccole imprese' "$entry" || fail "Comment"
}

# The runtime packages listed in scripts/install-deps.sh (read, not run).
runtime_packages() {
  sed -n '/^RUNTIME_PACKAGES=(/,/^)/p' "$source/scripts/install-deps.sh" | sed '1d;$d;s/#.*//' | tr -s ' \n' '\n' | sed '/^$/d'
}

case $mode in
install)
  cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
  check_tree "$work/prefix"
  # The installed program and library load the installed libraries, not the
  # build folder's: the relative RPATH works wherever the prefix is.
  for elf in "$work/prefix/bin/vantoro" "$work/prefix/$libdir/libApp.so"; do
    ldd "$elf" >"$work/ldd.txt"
    ! grep -q 'not found' "$work/ldd.txt" || { cat "$work/ldd.txt"; fail "$elf: library not found"; }
    ! grep -q "$build" "$work/ldd.txt" || { cat "$work/ldd.txt"; fail "$elf: loads from the build folder"; }
  done
  for lib in libApp.so libAppCore.so libplatform.so; do
    found=$(ldd "$work/prefix/bin/vantoro" | awk -v l="$lib" '$1 == l {print $3}')
    [[ -n $found && $(realpath "$found") == $(realpath "$work/prefix/$libdir/$lib") ]] ||
      fail "$lib loaded from '$found', not from the prefix"
  done
  ;;
package)
  (cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log") ||
    { cat "$work/cpack.log"; fail "cpack"; }
  deb=$(ls "$work"/out/vantoro_*.deb 2>/dev/null | head -1)
  [[ -n $deb ]] || fail "no .deb"
  [[ $(dpkg-deb -f "$deb" Package) == vantoro ]] || fail "Package"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  n=0
  while read -r p; do
    grep -qE "(^|, )$p(\$|,| )" <<<"$depends" || fail "Depends lacks $p"
    n=$((n + 1))
  done < <(runtime_packages)
  [[ $n -gt 0 ]] || fail "no runtime packages read from install-deps.sh"
  dpkg-deb -x "$deb" "$work/root"
  check_tree "$work/root/usr"
  ;;
*) fail "mode $mode" ;;
esac
echo "PASS $mode"
