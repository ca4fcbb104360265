#!/usr/bin/env bash
# The Debian package, as a school installs it: unpacked into a throwaway
# root, its programs started from an unrelated folder under a fresh HOME.
# Checks the files a desktop needs, that the first start makes a private
# data folder there, that the program then opens on the school tivoran-setup
# prepared with its installed logo, the versions, and that lintian finds no
# errors.
set -euo pipefail
build_dir=$(cd "$1" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
deb="$build_dir/tivoran_${version}_$(dpkg --print-architecture).deb"
test -f "$deb"
tmp=$(mktemp -d)
app=
trap '[[ -n $app ]] && kill "$app" 2>/dev/null; rm -rf "$tmp"' EXIT
dpkg -x "$deb" "$tmp/root"
root="$tmp/root"
for f in usr/bin/tivoran usr/bin/tivoran-setup usr/share/applications/tivoran.desktop \
  usr/share/icons/hicolor/48x48/apps/tivoran.png usr/share/icons/hicolor/256x256/apps/tivoran.png \
  usr/share/man/man1/tivoran.1.gz usr/share/man/man1/tivoran-setup.1.gz usr/share/doc/tivoran/copyright \
  usr/share/tivoran/assets/images/logo.png usr/share/tivoran/assets/images/varn9sec.ico; do
  test -f "$root/$f" || { echo "missing in the package: $f"; exit 1; }
done
file "$root/usr/bin/tivoran" | grep -q "stripped" && ! file "$root/usr/bin/tivoran" | grep -q "not stripped"
grep -qx "Exec=tivoran" "$root/usr/share/applications/tivoran.desktop"
dpkg-deb -f "$deb" Depends | grep -q "libhpdf-2.3.0 (<< 2.3.1~)"
if dpkg-deb -f "$deb" Depends | grep -q -- "-dev"; then echo "depends on a -dev package"; exit 1; fi

export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" QT_QPA_PLATFORM=offscreen
unset XDG_DATA_HOME XDG_CONFIG_HOME
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$tmp/elsewhere"
chmod 700 "$XDG_RUNTIME_DIR"
data="$HOME/.local/share/Tivoran"
cd "$tmp/elsewhere"
test "$("$root/usr/bin/tivoran-setup" --version)" = "tivoran-setup $version"
test "$("$root/usr/bin/tivoran" --version)" = "Tivoran $version"

# Starts the installed program, waits until `path` appears, lets it settle
# a second, then ends it; its console goes to `log`.
start_until() {  # path log
  "$root/usr/bin/tivoran" >"$2" 2>&1 &
  app=$!
  for _ in $(seq 100); do [[ -e "$1" ]] && break; sleep 0.1; done
  sleep 1
  kill "$app"
  wait "$app" 2>/dev/null || true
  app=
  test -e "$1"
}

# First start: the user's private data folder, where the program asks
# whether to bring in a school or prepare a new one (a window; not answered here).
start_until "$data/database" "$tmp/first.log"
test "$(stat -c %a "$data")" = 700
test ! -e "$data/database/tivoran.db"
test -z "$(ls -A "$tmp/elsewhere")"
TIVORAN_ADMIN_PASSWORD=Paquete-Prueba-1 "$root/usr/bin/tivoran-setup" | grep -q "$data/database/tivoran.db"

# A later start opens the login window on that school, with the installed logo and icon.
start_until "$data/database/tivoran.db.lock" "$tmp/second.log"
if grep -E "logo|ícono|Error" "$tmp/second.log"; then echo "the installed program missed its images"; exit 1; fi
test -z "$(ls -A "$tmp/elsewhere")"

lintian --fail-on error "$deb" 2>&1 | grep -v "running with root privileges" || true
lintian --fail-on error "$deb" >/dev/null 2>&1
echo "package ok: $(basename "$deb"), $(stat -c %s "$deb") bytes"
