#!/usr/bin/env bash
# The recogniser's accuracy on recordings it was not tuned on, per voice set, and its time and
# memory. Makes the recordings (flite's voices awb, rms and slt at their own speed and 1.4 times
# slower, kal at 8 kHz, espeak-ng, and with --content the app's own English clips), then runs
# speech_bench over them.
#   bench/speech/accuracy.sh BUILD_DIR [--content DIR] [--sets "awb rms ..."] [--jobs N] [-- BENCH_OPTIONS]
# The settings were tuned on flite's kal16 voice and noise seed 1000 (--tuning runs that set
# alone); every set reported here is another.
set -euo pipefail
build=$1; shift
here=$(cd "$(dirname "$0")" && pwd)
words="$here/../../content/words.tsv"
content="" jobs=6 tuning=0
sets="awb awb_slow rms rms_slow slt slt_slow kal espeak"
while [ $# -gt 0 ]; do
  case $1 in
    --content) content=$2; shift 2 ;;
    --sets) sets=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --tuning) tuning=1; sets="kal16 kal16_slow"; shift ;;
    --) shift; break ;;
    *) echo "accuracy.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
work=${TMPDIR:-/tmp}/tavi-speech-sets
mkdir -p "$work"

# One set: every catalog entry spoken once, as N.wav with list.tsv naming its entry.
make_set() {
  local name=$1 dir=$work/$1
  [ -s "$dir/list.tsv" ] && return 0
  rm -rf "$dir.tmp"; mkdir -p "$dir.tmp"
  awk -F'\t' 'NR > 1 && $1 !~ /^#/ && $2 != "" {print $1 "\t" $2}' "$words" |
    while IFS=$'\t' read -r id en; do
      case $name in
        *_slow) flite -voice "${name%_slow}" --setf duration_stretch=1.4 -t "$en" -o "$dir.tmp/$id.wav" ;;
        espeak) espeak-ng -v en-us -w "$dir.tmp/$id.wav" "$en" ;;
        app)
          folder=$(awk -F'\t' -v id="$id" '$1 == id {print $5 "\t" $7}' "$words")
          group=$(printf '%03d' "${folder%%$'\t'*}")
          unzip -p "$content/TAVI/v1.0.1/words/$group.ab" "${folder#*$'\t'}/aud_en.mp3" >"$dir.tmp/$id.mp3" &&
            lame --quiet --decode "$dir.tmp/$id.mp3" "$dir.tmp/$id.wav" && rm "$dir.tmp/$id.mp3" ;;
        *) flite -voice "$name" -t "$en" -o "$dir.tmp/$id.wav" ;;
      esac
      printf '%s.wav\t%s\n' "$id" "$en" >>"$dir.tmp/list.tsv"
    done
  rm -rf "$dir"; mv "$dir.tmp" "$dir"
}

dirs=()
if [ -n "$content" ]; then sets="$sets app"; fi
for s in $sets; do make_set "$s"; dirs+=("$work/$s"); done
seed=1
if [ $tuning = 1 ]; then seed=1000; fi
"$build/bench/speech/speech_bench" --words "$words" --jobs "$jobs" --noise-seed $seed "$@" "${dirs[@]}"
