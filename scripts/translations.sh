#!/usr/bin/env bash
# Brings the English catalogue translations/quarlen_en.ts up to date with the sources' texts
# (Japanese, the source language): new texts come in unfinished, texts gone are dropped. Fill in
# the new entries' English (Qt Linguist, or by hand), then build; the test suite fails while any
# entry is unfinished.
#   scripts/translations.sh [TS_FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
ts=${1:-translations/quarlen_en.ts}
lupdate=$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)
"$lupdate" -silent -source-language ja -target-language en -locations none -no-obsolete -extensions cpp,h \
    src -ts "$ts"
