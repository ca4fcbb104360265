#!/usr/bin/env bash
# The operations that speak to the store, timed on the embedded file and on
# a PostgreSQL server, on the same school of 20,000 students (see
# bench/apoyo_bench.h), and printed as one Markdown table: the median wall
# time of each on each engine and their ratio. Builds nothing: compile the
# bench_* targets first (cmake --build build --target bench_grades ...).
#
#   bench/motores.sh [--build DIR] [--repeticiones N] [--registros DIR]
#
# The server is a throwaway PostgreSQL cluster that pg_virtualenv
# (postgresql-common) starts for the run and drops afterwards, reached over
# TCP on localhost; the benchmarks make their stores there through
# TIVORAN_PRUEBAS_MOTOR=servidor. pg_virtualenv turns fsync off; it is
# turned on again, since the file commits durably and a school's server
# does too. Each benchmark is repeated N times (3 unless told). The JSON
# and console output of every run stay in --registros DIR when given.
# Not part of the test suite: it takes several minutes.
set -euo pipefail

raiz=$(cd "$(dirname "$0")/.." && pwd)
build="$raiz/build"
repeticiones=3
registros=""
interno=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --repeticiones) repeticiones=$2; shift 2 ;;
    --registros) registros=$2; shift 2 ;;
    --interno) interno=$2; shift 2 ;;  # the server's half, run inside pg_virtualenv
    *) echo "opción desconocida: $1" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
bin="$build/bin"

# executable|filter: one process per executable, so each builds its school once.
pruebas=(
  "bench_grades|^BM_(CargarTabla|GuardarTabla)/20000\$"
  "bench_students|^BM_RegistrarEstudiante/20000\$"
  "bench_dashboard|^BM_RefrescoEscuela/20000\$"
  "bench_documents|^BM_LoteBoletas/20000\$"
  "bench_import|^BM_Importar/2000"
  "bench_backup|^BM_RespaldoConVerificacion"
)

# Runs every benchmark on one engine; results in $2/<engine>-<executable>.json.
correr() {
  local motor=$1 salida=$2 entrada ejecutable filtro
  export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$salida/xdg-$motor"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  for entrada in "${pruebas[@]}"; do
    ejecutable=${entrada%%|*}
    filtro=${entrada#*|}
    echo "[$motor] $ejecutable $filtro" >&2
    if ! (cd "$salida" && "$bin/$ejecutable" --benchmark_filter="$filtro" \
            --benchmark_repetitions="$repeticiones" --benchmark_display_aggregates_only=true \
            --benchmark_out="$salida/$motor-$ejecutable.json" --benchmark_out_format=json \
            >"$salida/$motor-$ejecutable.log" 2>&1); then
      echo "  falló $ejecutable en $motor:" >&2
      tail -5 "$salida/$motor-$ejecutable.log" >&2
    fi
  done
}

if [[ -n "$interno" ]]; then
  [[ "$interno" == servidor ]] || { echo "motor desconocido: $interno" >&2; exit 2; }
  TIVORAN_PRUEBAS_MOTOR=servidor correr servidor "$registros"
  exit 0
fi

for entrada in "${pruebas[@]}"; do
  [[ -x "$bin/${entrada%%|*}" ]] || {
    echo "No está $bin/${entrada%%|*}: compile antes (cmake --build $build --target ${entrada%%|*})." >&2
    exit 2
  }
done
command -v pg_virtualenv >/dev/null || { echo "Falta pg_virtualenv (paquete postgresql-common)." >&2; exit 2; }
command -v python3 >/dev/null || { echo "Falta python3." >&2; exit 2; }

if [[ -n "$registros" ]]; then
  mkdir -p "$registros"
  registros=$(cd "$registros" && pwd)
else
  registros=$(mktemp -d "${TMPDIR:-/tmp}/tivoran-motores.XXXXXX")
  trap 'rm -rf "$registros"' EXIT
fi

TIVORAN_PRUEBAS_MOTOR=archivo correr archivo "$registros"
pg_virtualenv -o fsync=on -- "$0" --interno servidor --build "$build" --repeticiones "$repeticiones" \
  --registros "$registros" >&2

python3 - "$registros" <<'PY'
import glob, json, os, re, sys

carpeta = sys.argv[1]
nombres = [
    ("BM_CargarTabla/20000", "Cargar la tabla de calificaciones del grupo 1A (800 alumnos, 12 asignaturas)"),
    ("BM_GuardarTabla/20000", "Guardar la tabla del grupo 1A (9,600 calificaciones, y recargarla)"),
    ("BM_RegistrarEstudiante/20000", "Registrar un alumno"),
    ("BM_RefrescoEscuela/20000", "Refrescar el tablero (cifras, gráfica y tarjetas)"),
    ("BM_LoteBoletas/20000", "1,000 boletas en un PDF"),
    ("BM_Importar/2000", "Importar un libro de 2,000 filas"),
    ("BM_RespaldoConVerificacion", "Respaldo con verificación (con 1,000 fotos y 20,000 QR)"),
]

# run name -> engine -> ("ms", median) or ("error", text)
resultados = {}
for archivo in sorted(glob.glob(os.path.join(carpeta, "*.json"))):
    motor = os.path.basename(archivo).split("-", 1)[0]
    try:
        with open(archivo, encoding="utf-8") as f:
            datos = json.load(f)
    except (OSError, ValueError) as e:
        print(f"no se pudo leer {archivo}: {e}", file=sys.stderr)
        continue
    for b in datos.get("benchmarks", []):
        nombre = re.sub(r"/(iterations|repeats):\d+", "", b.get("run_name", b["name"]))
        if b.get("error_occurred"):
            resultados.setdefault(nombre, {})[motor] = ("error", b.get("error_message", "error"))
        elif b.get("aggregate_name") == "median" and motor not in resultados.get(nombre, {}):
            factor = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
            resultados.setdefault(nombre, {})[motor] = ("ms", b["real_time"] * factor)

def celda(r):
    if r is None:
        return "sin dato"
    if r[0] == "error":
        return "no medido" if "todavía no" in r[1] else "error"
    ms = r[1]
    return f"{ms:,.1f} ms" if ms < 100 else f"{ms:,.0f} ms"

print("| operación | archivo | servidor | servidor/archivo |")
print("|---|---:|---:|---:|")
notas = []
for clave, texto in nombres:
    r = resultados.get(clave, {})
    a, s = r.get("archivo"), r.get("servidor")
    razon = f"{s[1] / a[1]:.1f}×" if a and s and a[0] == s[0] == "ms" and a[1] > 0 else "—"
    print(f"| {texto} | {celda(a)} | {celda(s)} | {razon} |")
    for motor, valor in (("archivo", a), ("servidor", s)):
        if valor and valor[0] == "error":
            tipo = "sin medir" if "todavía no" in valor[1] else "error"
            notas.append(f"{tipo}: {texto}, {motor}: {valor[1]}")
print()
for n in notas:
    print(f"- {n}")
print("- Mediana del tiempo de reloj: el trabajo del servidor corre en otro proceso, fuera del tiempo de CPU.")
PY
