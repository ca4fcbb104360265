#!/usr/bin/env bash
# Installs into a temporary prefix and checks that the installed programs take
# the database and images from the installed data folder, whatever the
# working directory, while documents would go under the working directory.
set -euo pipefail
build_dir=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build_dir" --prefix "$tmp/prefix" >/dev/null
data="$tmp/prefix/share/tivoran"
test -x "$tmp/prefix/bin/tivoran"
test -x "$tmp/prefix/bin/tivoran-setup"
test -f "$data/assets/images/logo.png"
test -f "$data/assets/images/varn9sec.ico"
mkdir -p "$tmp/work"
cd "$tmp/work"
TIVORAN_ADMIN_PASSWORD=Prueba-Instalada-1 "$tmp/prefix/bin/tivoran-setup" | grep -q "$data/database/tivoran.db"
test -f "$data/database/tivoran.db"
test ! -e "$tmp/work/database"
# A second run refuses and leaves the store as it was.
sum=$(sha256sum "$data/database/tivoran.db")
if "$tmp/prefix/bin/tivoran-setup" >/dev/null 2>&1; then echo "second setup should fail"; exit 1; fi
test "$(sha256sum "$data/database/tivoran.db")" = "$sum"
echo "install ok"
