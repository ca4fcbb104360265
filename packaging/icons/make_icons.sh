#!/usr/bin/env bash
# Made once from the program's icon (its 256-pixel frame); the PNG files are committed.
set -euo pipefail
cd "$(dirname "$0")"
for s in 16 32 48 64 128 256; do
  convert "../../assets/images/varn9sec.ico[0]" -resize "${s}x${s}" -depth 8 -strip "tivoran-$s.png"
done
