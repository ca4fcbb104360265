#!/usr/bin/env bash
# Times the program's heavy jobs side by side with a plain Python script that
# does the same work on the same data, in alternating pairs, and prints the
# median of each side and their ratio per job. Absolute times on a shared
# machine drift from run to run; the ratio of pairs run back to back drifts
# far less.
#
#   bench/compare_peer.sh [--runs N] [--students N] [--rows N] [--peer DIR] [--work DIR] [--build DIR]
#
# --peer is the folder of the Python scripts and their data generators
# (make_store.py, make_workbook.py, peer_*.py), run with Debian's
# /usr/bin/python3 and its packages (python3-reportlab python3-qrcode
# python3-openpyxl python3-pil python3-matplotlib python3-numpy). The
# program's side is the bench executables of --build (default: build).
# --work keeps the generated stores and workbook there for the next run;
# without it they are made in a folder of their own, removed at the end.
# Not part of the test suite: it takes minutes.
set -euo pipefail

raiz=$(cd "$(dirname "$0")/.." && pwd)
runs=3
students=20000
rows=2000
peer="${PEER_DIR:-$raiz/../shared/peer}"
work=""
build="$raiz/build"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --students) students=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    --peer) peer=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "opción desconocida: $1" >&2; exit 2 ;;
  esac
done
bin="$build/bin"
py=/usr/bin/python3
for f in make_store.py make_workbook.py peer_boletas.py peer_import.py peer_dashboard.py; do
  [[ -f "$peer/$f" ]] || { echo "No está $peer/$f (indique la carpeta con --peer)." >&2; exit 2; }
done
for b in bench_batch bench_import bench_dashboard bench_students tivoran-setup; do
  [[ -x "$bin/$b" ]] || { echo "No está $bin/$b: compile antes (cmake --build $build)." >&2; exit 2; }
done
if [[ -n "$work" ]]; then
  mkdir -p "$work"
  echo "Datos en $work"
else
  # Made here, removed here; --work keeps the data for the next run.
  work=$(mktemp -d "${TMPDIR:-/tmp}/tivoran-comparacion.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"
# The store: the script's generator, brought to the program's format.
if [[ ! -f base/database/tivoran.db ]]; then
  mkdir -p base/database
  "$py" "$peer/make_store.py" base/database/tivoran.db --students "$students" >/dev/null
  (cd base && "$bin/tivoran-setup" --upgrade --quiet >/dev/null)
  rm -f base/database/tivoran.db.respaldo-*
fi
# The same store with only the first 1,000 active students in the current
# cycle: the program's batch takes a whole selection, the script a --limit.
if [[ ! -f mil/database/tivoran.db ]]; then
  mkdir -p mil/database
  cp base/database/tivoran.db mil/database/tivoran.db
  sqlite3 mil/database/tivoran.db "UPDATE Estudiantes SET ciclo_escolar = '1900-1901' WHERE id_estudiante NOT IN (
      SELECT id_estudiante FROM Estudiantes WHERE ciclo_escolar = (SELECT valor FROM Parametros WHERE nombre = 'CICLO_ESCOLAR')
      AND estatus IN ('Inscrito', 'Preinscrito') ORDER BY id_estudiante LIMIT 1000)"
  (cd mil && "$bin/bench_batch" --imagenes database/tivoran.db >/dev/null)
fi
[[ -f libro.xlsx ]] || "$py" "$peer/make_workbook.py" libro.xlsx --rows "$rows" >/dev/null

# One timed run: "seconds peak-KB" of the whole process.
medir() {
  local salida=$1; shift
  /usr/bin/time -f "%e %M" -o "$salida.time" "$@" >"$salida.out" 2>"$salida.err" || {
    echo "falló: $*" >&2; cat "$salida.err" >&2; return 1; }
  cat "$salida.time" | tail -1
}
mediana() { sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

printf "\n%-44s %12s %12s %8s %10s %10s\n" "trabajo" "programa s" "script s" "razón" "prog. MB" "script MB"
informar() {  # name, program "s KB" lines, script "s KB" lines
  local nombre=$1 prog=$2 peer_=$3
  local ps pm ss sm
  ps=$(cut -d' ' -f1 <<<"$prog" | mediana); pm=$(cut -d' ' -f2 <<<"$prog" | mediana)
  if [[ -n "$peer_" ]]; then
    ss=$(cut -d' ' -f1 <<<"$peer_" | mediana); sm=$(cut -d' ' -f2 <<<"$peer_" | mediana)
    printf "%-44s %12.2f %12.2f %7.1fx %10.0f %10.0f\n" "$nombre" "$ps" "$ss" "$(awk -v a="$ss" -v b="$ps" 'BEGIN{print a/b}')" \
      "$((pm / 1024))" "$((sm / 1024))"
  else
    printf "%-44s %12.2f %12s %8s %10.0f %10s\n" "$nombre" "$ps" "-" "-" "$((pm / 1024))" "-"
  fi
}

# Report cards: 1,000 in one PDF, and the whole cycle.
p="" s=""
for ((i = 0; i < runs; i++)); do
  p+=$(cd mil && medir ../r "$bin/bench_batch" database/tivoran.db TODOS TODOS boleta)$'\n'
  s+=$(medir r "$py" "$peer/peer_boletas.py" base/database/tivoran.db peer.pdf --limit 1000)$'\n'
done
informar "1,000 boletas en un PDF" "${p%$'\n'}" "${s%$'\n'}"

p="" s=""
for ((i = 0; i < runs; i++)); do
  p+=$(cd base && medir ../r "$bin/bench_batch" database/tivoran.db TODOS TODOS boleta)$'\n'
  s+=$(medir r "$py" "$peer/peer_boletas.py" base/database/tivoran.db peer.pdf)$'\n'
done
informar "ciclo completo en un PDF ($(grep -o 'generaron [0-9]*' r.out | tail -1 | cut -d' ' -f2 || true) boletas)" \
  "${p%$'\n'}" "${s%$'\n'}"

# The report card record alone: the script prints the time of its records.
p="" s=""
for ((i = 0; i < runs; i++)); do
  "$bin/bench_batch" --registros base/database/tivoran.db 1000 >r.out
  p+="$(awk '{print $(NF-3)}' r.out) 0"$'\n'
  "$py" "$peer/peer_boletas.py" base/database/tivoran.db peer.pdf --limit 1000 >r.out
  s+="$(grep -o 'records=[0-9.]*' r.out | cut -d= -f2) 0"$'\n'  # seconds for 1,000: ms for one
done
informar "registro de boleta (ms, no s, por registro)" "${p%$'\n'}" "${s%$'\n'}"

# 1,000 credentials with photos and QR images (no script does them).
p=""
for ((i = 0; i < runs; i++)); do
  p+=$(cd mil && medir ../r "$bin/bench_batch" database/tivoran.db TODOS TODOS credencial)$'\n'
done
informar "1,000 credenciales con foto y QR" "${p%$'\n'}" ""
echo "  archivo: $(du -m mil/assets/reports/Reporte_credencial_TODOS_Todos_TODOS.pdf | cut -f1) MB"

# Import: each run on a fresh copy of the store.
p="" s=""
for ((i = 0; i < runs; i++)); do
  rm -rf imp && mkdir -p imp/database && cp base/database/tivoran.db imp/database/
  p+=$(cd imp && medir ../r "$bin/bench_import" database/tivoran.db ../libro.xlsx)$'\n'
  rm -rf imp && mkdir -p imp/database && cp base/database/tivoran.db imp/database/
  s+=$(medir r "$py" "$peer/peer_import.py" imp/database/tivoran.db libro.xlsx --qr-dir imp/qr)$'\n'
done
informar "importar $rows filas" "${p%$'\n'}" "${s%$'\n'}"

# One student registered through the registry, durable each time, against
# the script's import of the same workbook, row by row (ms per row).
p="" s=""
for ((i = 0; i < runs; i++)); do
  rm -rf reg && mkdir -p reg && cp base/database/tivoran.db reg/reg.db
  (cd reg && "$bin/bench_students" reg.db 500 >../r.out)
  p+="$(grep -o '[0-9.]* ms por alumno' r.out | cut -d' ' -f1) 0"$'\n'
  rm -rf imp && mkdir -p imp/database && cp base/database/tivoran.db imp/database/
  "$py" "$peer/peer_import.py" imp/database/tivoran.db libro.xlsx --qr-dir imp/qr >r.out
  s+="$(grep -o 'rows=[0-9]* seconds=[0-9.]*' r.out | awk -F'[= ]' '{print 1000 * $4 / $2}') 0"$'\n'
done
informar "registrar un alumno (ms, no s, por alumno)" "${p%$'\n'}" "${s%$'\n'}"

# The dashboard's four figures and per-subject report, without the chart:
# the median of repeated refreshes, timed inside each process (ms).
p="" s=""
for ((i = 0; i < runs; i++)); do
  "$bin/bench_dashboard" base/database/tivoran.db 9 >r.out 2>/dev/null
  p+="$(grep -o 'cifras: .*median=[0-9.]*' r.out | grep -o 'median=[0-9.]*' | cut -d= -f2) 0"$'\n'
  "$py" "$peer/peer_dashboard.py" base/database/tivoran.db --no-chart --repeat 5 >r.out
  s+="$(grep -o 'refresh_median=[0-9.]*' r.out | cut -d= -f2 | awk '{print 1000 * $1}') 0"$'\n'
done
informar "cifras del tablero (ms, no s)" "${p%$'\n'}" "${s%$'\n'}"
echo "  con la gráfica, el programa: $("$bin/bench_dashboard" base/database/tivoran.db 9 2>/dev/null | grep 'refresco con gráfica')"
