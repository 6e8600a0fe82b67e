#pragma once
// A search-result document shaped like a social network's public API answer: a list of statuses,
// each with its author (a large flat object), entities, some replies and retweets nested one level,
// and the search metadata at the end. Made from a fixed seed, so every run and every machine reads
// the same bytes; about 624 KiB, pretty-printed with two-space indents.
//
// The text mixes what such answers hold: raw UTF-8 Chinese, Japanese and emoji, the same written as
// \u escapes (emoji as surrogate pairs), escaped quotes, slashes and line breaks, 32-bit counts,
// 64-bit ids, floating coordinates and scores, booleans and many nulls.

#include <string>

namespace benchjson {

const std::string& TwitterLikeDocument();

}  // namespace benchjson
