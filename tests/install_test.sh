#!/usr/bin/env bash
# Installs into a temporary prefix and checks that the installed programs take
# their images from the installed share folder and keep the school's data in
# the user's data folder (or the one the settings file names), whatever the
# working directory. Runs under a temporary HOME: never the real one.
# Also the store's life with the setup program: private from the start,
# leftovers of a killed run removed, an older store upgraded once, a backup
# taken and restored.
set -euo pipefail
build_dir=$1
fixtures="$(cd "$(dirname "$0")" && pwd)/fixtures"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build_dir" --prefix "$tmp/prefix" >/dev/null
share="$tmp/prefix/share/tivoran"
export HOME="$tmp/home"
unset XDG_DATA_HOME XDG_CONFIG_HOME
data="$HOME/.local/share/Tivoran"
setup="$tmp/prefix/bin/tivoran-setup"
test -x "$tmp/prefix/bin/tivoran"
test -x "$setup"
# Both programs tell the build's version, without a display.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
test -n "$version"
test "$(env -u DISPLAY -u WAYLAND_DISPLAY "$tmp/prefix/bin/tivoran" --version)" = "Tivoran $version"
test "$("$setup" --version)" = "tivoran-setup $version"
test -f "$share/assets/images/logo.png"
test -f "$share/assets/images/varn9sec.ico"
test ! -e "$share/database"
mkdir -p "$tmp/work"
cd "$tmp/work"
# What a setup killed half-way leaves behind goes at the next run; nothing else does.
mkdir -p "$data/database"
touch "$data/database/tivoran.db.tmp-12345" "$data/database/tivoran.db.tmp-12345-journal" "$data/database/notas.tmp-1"
umask 000
TIVORAN_ADMIN_PASSWORD=Prueba-Instalada-1 "$setup" | grep -q "$data/database/tivoran.db"
test -f "$data/database/tivoran.db"
test ! -e "$tmp/work/database"
test ! -e "$data/database/tivoran.db.tmp-12345"
test ! -e "$data/database/tivoran.db.tmp-12345-journal"
test -e "$data/database/notas.tmp-1"
# Private to the account that ran the setup, even under a permissive umask.
test "$(stat -c %a "$data")" = 700
test "$(stat -c %a "$data/database")" = 700
test "$(stat -c %a "$data/database/tivoran.db")" = 600
# A second run refuses and leaves the store as it was.
sum=$(sha256sum "$data/database/tivoran.db")
if "$setup" >/dev/null 2>&1; then echo "second setup should fail"; exit 1; fi
test "$(sha256sum "$data/database/tivoran.db")" = "$sum"
# A current store: nothing to upgrade, said once, silent with --quiet, untouched.
"$setup" --upgrade | grep -q "no hay nada que actualizar"
test -z "$("$setup" --upgrade --quiet)"
test "$(sha256sum "$data/database/tivoran.db")" = "$sum"
# A store made before format numbers (with a world-readable mode) is upgraded
# once, with a private copy kept beside it.
rm "$data/database/tivoran.db"
cat "$fixtures/schema_v1.sql" "$source_dir/db/seed.sql" | sqlite3 "$data/database/tivoran.db"
sqlite3 "$data/database/tivoran.db" "INSERT INTO Estudiantes (folio, curp, cct) VALUES ('F1', 'C1', 'X'), ('F2', 'C2', 'X')"
chmod 644 "$data/database/tivoran.db"
"$setup" --upgrade | grep -q "del formato 1 al 3"
test "$(sqlite3 "$data/database/tivoran.db" "PRAGMA user_version; SELECT COUNT(*) FROM Estudiantes")" = $'3\n2'
test "$(stat -c %a "$data/database/tivoran.db")" = 600
backups=("$data/database/tivoran.db.respaldo-v1-"*)
test "${#backups[@]}" = 1
test "$(stat -c %a "${backups[0]}")" = 600
test -z "$("$setup" --upgrade --quiet)"
# Backup and restore from the command line: photos included, the data as at
# the backup, the replaced data kept as an automatic backup.
mkdir -p "$data"/assets/fotos "$data"/assets/qr
echo foto1 > "$data"/assets/fotos/F1_foto.jpg
"$setup" --backup "$tmp/r.zip" | grep -q "Respaldo guardado y verificado"
test "$(stat -c %a "$tmp/r.zip")" = 600
sqlite3 "$data/database/tivoran.db" "DELETE FROM Estudiantes"
rm "$data"/assets/fotos/F1_foto.jpg
echo otra > "$data"/assets/fotos/F9_foto.jpg
"$setup" --restore "$tmp/r.zip" | grep -q "Respaldo restaurado"
test "$(sqlite3 "$data/database/tivoran.db" "SELECT COUNT(*) FROM Estudiantes")" = 2
test "$(cat "$data"/assets/fotos/F1_foto.jpg)" = foto1
test ! -e "$data"/assets/fotos/F9_foto.jpg
ls "$data/database/respaldos/seguridad/"Respaldo_Tivoran_*__antes_de_restaurar.zip >/dev/null
# A file that is not a backup is refused and changes nothing.
echo no > "$tmp/no.zip"
sum=$(sha256sum "$data/database/tivoran.db")
if "$setup" --restore "$tmp/no.zip" 2>"$tmp/err"; then echo "bad backup restored"; exit 1; fi
grep -q "no es un respaldo de Tivoran" "$tmp/err"
test "$(sha256sum "$data/database/tivoran.db")" = "$sum"
# A backup never goes over the store, among the photos or QR images, nor
# over something that is not a file: each is refused and stays as it was.
echo qr1 > "$data"/assets/qr/F1_qr.png
sum=$(sha256sum "$data/database/tivoran.db")
mkfifo "$tmp/tuberia"
for dest in "$data/database/tivoran.db" "$data"/assets/qr/F1_qr.png "$data"/assets/fotos/r.zip "$tmp/tuberia"; do
  if "$setup" --backup "$dest" >/dev/null 2>"$tmp/err"; then echo "backup written over $dest"; exit 1; fi
  grep -q "No se guardó el respaldo" "$tmp/err"
done
test "$(sha256sum "$data/database/tivoran.db")" = "$sum"
test "$(cat "$data"/assets/qr/F1_qr.png)" = qr1
test ! -e "$data"/assets/fotos/r.zip
test -p "$tmp/tuberia"
# While the program is open, --recover-admin refuses and changes nothing.
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$tmp" "$tmp/prefix/bin/tivoran" >/dev/null 2>&1 &
app=$!
for _ in $(seq 100); do [[ -e "$data/database/tivoran.db.lock" ]] && break; sleep 0.1; done
sum=$(sha256sum "$data/database/tivoran.db")
if TIVORAN_ADMIN_PASSWORD=Otra-Clave-2026 "$setup" --recover-admin admin >/dev/null 2>"$tmp/err"; then
  kill "$app"; echo "recover-admin ran while the program was open"; exit 1
fi
kill "$app"; wait "$app" 2>/dev/null || true
grep -q "Tivoran está abierto con esta base de datos" "$tmp/err"
test "$(sha256sum "$data/database/tivoran.db")" = "$sum"
# A file named relative on the command line is where the command was typed.
"$setup" --backup rel.zip | grep -q "Respaldo guardado y verificado"
test -f "$tmp/work/rel.zip"
test ! -e "$data/rel.zip"
sum=$(sha256sum "$data/database/tivoran.db")
# The settings file may name another data folder, for a school that keeps
# its data on a second disk; it is made private like the default one.
mkdir -p "$HOME/.config/Tivoran"
printf '[General]\ncarpeta_datos=%s\n' "$tmp/disco2/Escuela" >"$HOME/.config/Tivoran/tivoran.ini"
TIVORAN_ADMIN_PASSWORD=Prueba-Instalada-2 "$setup" | grep -q "$tmp/disco2/Escuela/database/tivoran.db"
test "$(stat -c %a "$tmp/disco2/Escuela")" = 700
test "$(sha256sum "$data/database/tivoran.db")" = "$sum"
# A school kept in a source tree's folder is brought into an empty data folder,
# verified, and the folder itself is left exactly as it was.
mkdir -p "$tmp/clon"
cp -a "$data/database" "$data/assets" "$tmp/clon/"
rm -f "$tmp/clon/database/tivoran.db.lock"
antes=$(cd "$tmp/clon" && find . -type f -exec sha256sum {} + | sort)
if "$setup" --import-folder "$tmp/clon" >/dev/null 2>"$tmp/err"; then echo "imported over a school"; exit 1; fi
grep -q "Ya hay una escuela en la carpeta de datos" "$tmp/err"
printf '[General]\ncarpeta_datos=%s\n' "$tmp/disco3/Escuela" >"$HOME/.config/Tivoran/tivoran.ini"
(cd "$tmp" && "$setup" --import-folder clon) | grep -q "Escuela importada desde $tmp/clon: .*2 estudiantes, 1 fotos"
test "$(sqlite3 "$tmp/disco3/Escuela/database/tivoran.db" "SELECT COUNT(*) FROM Estudiantes")" = 2
test "$(cat "$tmp/disco3/Escuela/assets/fotos/F1_foto.jpg")" = foto1
test "$(cd "$tmp/clon" && find . -type f -exec sha256sum {} + | sort)" = "$antes"
test ! -e "$tmp/disco3/Escuela/database/.importacion.zip"
# A school's store on a PostgreSQL server (the test run provides one through
# pg_virtualenv's PG* variables): prepared once on an empty database, with
# the password never taken from the command line, and no local file made.
if [[ -n ${PGHOST:-} ]]; then
  base="tivoran_instalacion_$$"
  createdb "$base"
  trap 'dropdb --if-exists "$base" >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
  antes_datos=$(find "$HOME" -type f | sort)
  TIVORAN_ADMIN_PASSWORD=Prueba-Servidor-1 "$setup" --server "dbname=$base" >"$tmp/out"
  grep -q "Base de datos preparada en el servidor: dbname=$base" "$tmp/out"
  test "$(psql -Atq -d "$base" -c "SELECT username FROM usuarios")" = admin
  test "$(psql -Atq -d "$base" -c "SELECT formato FROM formatoalmacen")" -ge 3
  test "$(find "$HOME" -type f | sort)" = "$antes_datos"
  if "$setup" --server "dbname=$base" >/dev/null 2>"$tmp/err"; then echo "prepared a server twice"; exit 1; fi
  grep -q "ya tiene las tablas de Tivoran" "$tmp/err"
  if "$setup" --server "postgresql://u:secreta@localhost/$base" >/dev/null 2>"$tmp/err"; then
    echo "took a password on the command line"; exit 1
  fi
  grep -q "~/.pgpass" "$tmp/err"
  ! grep -q secreta "$tmp/err"
fi
echo "install ok"
