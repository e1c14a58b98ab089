#!/usr/bin/env bash
# The shipped English catalogue covers the sources' texts exactly: lupdate run over the sources
# changes nothing in it (no text missing, none left over), and no entry is unfinished.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
shipped=$root/translations/quarlen_en.ts
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$shipped" "$scratch/quarlen_en.ts"
"$root/scripts/translations.sh" "$scratch/quarlen_en.ts" 2>/dev/null
status=0
if ! diff -u "$shipped" "$scratch/quarlen_en.ts"; then
    echo "translations/quarlen_en.ts is not up to date with the sources: run scripts/translations.sh" >&2
    status=1
fi
if grep -n -B2 'type="unfinished"' "$scratch/quarlen_en.ts"; then
    echo "untranslated entries (above)" >&2
    status=1
fi
exit $status
