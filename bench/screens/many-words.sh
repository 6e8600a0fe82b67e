#!/bin/sh
# A word list of N words (default 2000) for measuring the screens with a large catalog: the
# real list, then its words again with new ids and folders in the same themes, so each theme
# grows and every picture and recording is one the content build already knows.
#   bench/screens/many-words.sh [N] > words.tsv
#   build/default/content/tavi-content build --words words.tsv --out build/default/content-2000
set -eu
n=${1:-2000}
src=$(cd "$(dirname "$0")/../../content" && pwd)/words.tsv
awk -F'\t' -v OFS='\t' -v n="$n" '
  NR == 1 { print; next }
  { row[++rows] = $0 }
  END {
    for (i = 0; i < n; i++) {
      copy = int(i / rows); split(row[i % rows + 1], f, "\t")
      if (copy > 0) { f[1] = f[1] + 100000 * copy; f[7] = f[7] "_" copy }
      line = f[1]; for (k = 2; k <= 9; k++) line = line OFS f[k]
      print line
    }
  }' "$src"
