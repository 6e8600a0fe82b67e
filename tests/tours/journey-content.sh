# Sourced by tour scripts: the journeys' content build of real words from the word list (the
# whole first theme, which has more than two rows of cards, and the first words of the next
# two) with their Twemoji pictures and recordings, and the full home scene.
#   make_journey_content TAVI_CONTENT WORK_DIR OUT_DIR   -> content in WORK_DIR/content
journey_words=$(cd "$(dirname "$0")/../../content" && pwd)
make_journey_content() {
  content=$1 work=$2 logs=$3 src=$journey_words
  "$src/fetch-art" >"$logs/fetch-art.log" 2>&1
  awk -F'\t' 'NR == 1 || $5 == 0 || ($5 == 1 && n1++ < 5) || ($5 == 2 && n2++ < 4)' "$src/words.tsv" >"$work/words.tsv"
  "$content" build --out "$work/content" --words "$work/words.tsv" --cache "$work/content-cache" --no-progress --jobs "${TAVI_CONTENT_JOBS:-4}" \
    >"$logs/content.log" 2>&1
}
