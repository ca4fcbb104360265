#!/usr/bin/env bash
# One batch PDF of report cards and one of credentials for a whole cycle, on
# schools of 18,000 and 40,000 active students (the school of
# bench/apoyo_bench.h, grown), timed, with the process's peak memory and the
# file's size, each also per page: a batch past the 32,767 pages of one page
# list of the PDF library must cost per page what a smaller one does.
#
#   bench/lote_grande.sh [--build DIR] [--alumnos "18000 40000"] [--fotos N] [--work DIR]
#
# Credentials need a photograph each: N of them (500 unless told) are drawn
# and every other student gets a link to one, under a name of its own.
# Each school is made in a folder of --work (a temporary one, removed at the
# end, unless told). Not part of the test suite: it takes several minutes
# and a few GB of disk.
set -euo pipefail

raiz=$(cd "$(dirname "$0")/.." && pwd)
build="$raiz/build"
alumnos="18000 40000"
fotos=500
work=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --alumnos) alumnos=$2; shift 2 ;;
    --fotos) fotos=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "opción desconocida: $1" >&2; exit 2 ;;
  esac
done
bin=$(cd "$build" && pwd)/bin
for b in bench_batch tivoran-setup; do
  [[ -x "$bin/$b" ]] || { echo "No está $bin/$b: compile antes (cmake --build $build)." >&2; exit 2; }
done
if [[ -n "$work" ]]; then
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/tivoran-lote.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
work=$(cd "$work" && pwd)

printf '| documento | alumnos | tiempo | ms por página | memoria máxima | KB por página | archivo |\n'
printf '|---|---:|---:|---:|---:|---:|---:|\n'
for n in $alumnos; do
  escuela="$work/escuela_$n"
  rm -rf "$escuela" && mkdir -p "$escuela"
  (cd "$escuela" && cp -r "$raiz/assets" . &&
    TIVORAN_ADMIN_PASSWORD=bench-lote "$bin/tivoran-setup" >/dev/null &&
    "$bin/bench_batch" --escuela database/tivoran.db "$n" >/dev/null &&
    "$bin/bench_batch" --imagenes database/tivoran.db "$fotos" >/dev/null)
  for tipo in boleta credencial; do
    salida=$(cd "$escuela" && "$bin/bench_batch" database/tivoran.db TODOS TODOS "$tipo")
    hechos=$(grep -o 'generaron [0-9]*' <<<"$salida" | cut -d' ' -f2 || true)
    [[ -n "$hechos" ]] || { echo "falló el lote de $tipo con $n alumnos: $salida" >&2; exit 1; }
    ms=$(sed -n 's/^\([0-9.]*\) ms$/\1/p' <<<"$salida")
    kb=$(sed -n 's/^\([0-9]*\) KB de memoria como máximo$/\1/p' <<<"$salida")
    pdf=$(ls -t "$escuela"/assets/reports/*.pdf | head -1)
    paginas=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
    mb=$(du -m "$pdf" | cut -f1)
    awk -v t="$tipo" -v n="$hechos" -v ms="$ms" -v kb="$kb" -v p="$paginas" -v mb="$mb" 'BEGIN {
      printf "| %s (%d páginas) | %d | %.1f s | %.2f | %.0f MB | %.1f | %d MB |\n", t, p, n, ms / 1000, ms / p, kb / 1024, kb / p, mb }'
    rm -f "$pdf"
  done
  rm -rf "$escuela"
done
