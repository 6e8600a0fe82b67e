# Sourced by tour and soak scripts: a tiny content build made by tavi-content (four words in two
# themes, plain SVG pictures), so the real home scene package and word packages are served.
#   make_tiny_content TAVI_CONTENT WORK_DIR LOG   -> content in WORK_DIR/content
make_tiny_content() {
  content=$1 work=$2 log=$3
  mkdir -p "$work/art"
  for pic in 1f408:#FFB74D 1f415:#8D6E63 1f34e:#E53935 1f350:#C0CA33; do
    name=${pic%%:*} colour=${pic#*:}
    printf '<svg xmlns="http://www.w3.org/2000/svg" width="36" height="36" viewBox="0 0 36 36"><circle cx="18" cy="18" r="16" fill="%s"/></svg>\n' \
      "$colour" >"$work/art/$name.svg"
  done
  printf 'id\ten\tzh\tlevel\tgroup_id\tgroup_name\tfolder\ttwemoji\n10\tcat\t猫\t1\t0\t动物\tcat\t1f408\n11\tdog\t狗\t1\t0\t动物\tdog\t1f415\n20\tapple\t苹果\t1\t1\t水果\tapple\t1f34e\n21\tpear\t梨\t1\t1\t水果\tpear\t1f350\n' \
    >"$work/words.tsv"
  "$content" build --out "$work/content" --words "$work/words.tsv" --art "$work/art" --cache "$work/cache" --no-progress --jobs "${TAVI_CONTENT_JOBS:-4}" \
    >"$log" 2>&1
}
