#!/usr/bin/env bash
# Builds the workbook reader with clang's libFuzzer and AddressSanitizer and
# runs it. Our code is instrumented; Debian's libzip and Qt are not, so
# coverage guidance sees the reader's own parsing of the package.
#   fuzz/run.sh [SECONDS]       (default 300)
# The seed is a small workbook written by fuzz/semilla.c; findings land in
# build-fuzz/hallazgos/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
out=build-fuzz
mkdir -p "$out/semillas" "$out/hallazgos"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc)
flags+=($(pkg-config --cflags Qt6Core libzip))
clang++ "${flags[@]}" -fPIC fuzz/lectura_libro_fuzz.cpp src/modules/lectura_libro.cpp src/core/text.cpp src/core/numbers.cpp \
  -o "$out/lectura_libro_fuzz" $(pkg-config --libs Qt6Core libzip)
cc fuzz/semilla.c -o "$out/semilla" $(pkg-config --cflags --libs xlsxwriter)
"$out/semilla" "$out/semillas/semilla.xlsx"
# Inputs that once crashed, hung or exhausted memory run first, as seeds.
cp fuzz/corregidos/* "$out/semillas/"
# The books of real spreadsheet programs, stored without compression so
# that mutations reach their XML instead of breaking the deflate stream.
python3 - "$out/semillas" tests/fixtures/libros/*.xlsx <<'PY'
import os, sys, zipfile
destino = sys.argv[1]
for ruta in sys.argv[2:]:
    with zipfile.ZipFile(ruta) as origen, zipfile.ZipFile(
            os.path.join(destino, "sin_comprimir_" + os.path.basename(ruta)), "w", zipfile.ZIP_STORED) as copia:
        for parte in origen.infolist():
            copia.writestr(parte.filename, origen.read(parte.filename))
PY
"$out/lectura_libro_fuzz" "$out/semillas" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
  -artifact_prefix="$out/hallazgos/" -print_final_stats=1
