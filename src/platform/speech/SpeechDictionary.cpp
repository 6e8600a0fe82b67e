/*
 * Loads from a pronouncing dictionary the entries that a given set of phrases may need, then
 * splits phrases into words it knows or reports the tokens it cannot cover. Loading and lookup
 * share Tokens and Parts, so both split text alike. A phrase that was not given to Load can lack
 * words that the file does hold.
 */
#include "platform/speech/SpeechDictionary.h"

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

namespace platform {

// The added space flushes the last token, and runs of blanks yield no empty ones: "Turn  Left"
// gives "turn", "left". The cast to unsigned char is needed because tolower is undefined for
// negative values other than EOF.
std::vector<std::string> SpeechDictionary::Tokens(const std::string& phrase) {
  std::vector<std::string> out;
  std::string token;
  for (char c : phrase + " ") {
    if (c == ' ' || c == '\t') {
      if (!token.empty()) out.push_back(token);
      token.clear();
    } else {
      token += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

namespace {

// "x-ray" gives "x" and "ray"; a token without hyphens comes back as its single part.
std::vector<std::string> Parts(const std::string& token) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : token + "-") {
    if (c == '-') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  return parts;
}

}  // namespace

Result<SpeechDictionary> SpeechDictionary::Load(const std::string& path, const std::vector<std::string>& phrases) {
  std::set<std::string> wanted;
  for (const auto& phrase : phrases) {
    for (const auto& token : Tokens(phrase)) {
      // Both the whole token and its parts are kept, because Words tries the whole first and falls
      // back to the parts.
      wanted.insert(token);
      for (const auto& part : Parts(token)) wanted.insert(part);
    }
  }
  std::ifstream in(path);
  if (!in) return Result<SpeechDictionary>::Fail("cannot read the pronouncing dictionary " + path);
  SpeechDictionary dict;
  std::string line;
  while (std::getline(in, line)) {
    size_t space = line.find(' ');
    if (space == std::string::npos || space == 0) continue;
    std::string word = line.substr(0, space);
    std::string base = word;
    // A variant such as "read(2)" is matched and counted under "read" but stored under its full
    // spelling. Matching is case-sensitive against lowercased tokens.
    if (size_t paren = base.find('('); paren != std::string::npos) base = base.substr(0, paren);
    if (!wanted.count(base)) continue;
    size_t phones = line.find_first_not_of(' ', space);
    if (phones == std::string::npos) continue;
    // Comments after the phones ("# ...") are not part of the pronunciation.
    std::string pron = line.substr(phones);
    // The comment is cut before trimming, so the blanks that stood before '#' go too, as does the
    // '\r' of a CRLF line.
    if (size_t hash = pron.find('#'); hash != std::string::npos) pron = pron.substr(0, hash);
    while (!pron.empty() && (pron.back() == ' ' || pron.back() == '\r')) pron.pop_back();
    if (pron.empty()) continue;
    dict.entries_.emplace_back(word, pron);
    ++dict.known_[base];
  }
  return dict;
}

// All or nothing: one uncovered token fails the whole phrase, as does a phrase with no tokens.
std::optional<std::vector<std::string>> SpeechDictionary::Words(const std::string& phrase) const {
  std::vector<std::string> words;
  for (const auto& token : Tokens(phrase)) {
    if (Has(token)) {
      words.push_back(token);
      continue;
    }
    auto parts = Parts(token);
    // With fewer than two parts there is no compound to fall back on.
    if (parts.size() < 2) return std::nullopt;
    for (const auto& part : parts) {
      if (!Has(part)) return std::nullopt;
      words.push_back(part);
    }
  }
  if (words.empty()) return std::nullopt;
  return words;
}

// Tests each token as a phrase of its own, so a hyphenated token covered by its parts is not
// missing. Repeated tokens are listed again. A blank phrase gives an empty list although Words
// gives nullopt for it.
std::vector<std::string> SpeechDictionary::Missing(const std::string& phrase) const {
  std::vector<std::string> missing;
  for (const auto& token : Tokens(phrase)) {
    if (Words(token)) continue;
    missing.push_back(token);
  }
  return missing;
}

}  // namespace platform
