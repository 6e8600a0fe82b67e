#pragma once
// The pronunciations of the words a recogniser has to know, taken from a pronouncing dictionary
// (CMUdict's text form: "word PH ON ES", variants as "word(2) ..."). Only the lines of the words
// asked for are kept: the whole dictionary is some 134 000 words and a TV box needs a few hundred.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace platform {

class SpeechDictionary {
 public:
  // Reads `path`, keeping the entries of every word of `phrases` (see Words()).
  static Result<SpeechDictionary> Load(const std::string& path, const std::vector<std::string>& phrases);

  // The dictionary words a phrase is said with, in order: lower case, split at spaces; a
  // hyphenated word the dictionary lacks ("yo-yo") is said as its parts. nullopt when a word is
  // missing.
  std::optional<std::vector<std::string>> Words(const std::string& phrase) const;
  // The words of `phrase` (lower case) that the dictionary lacks.
  std::vector<std::string> Missing(const std::string& phrase) const;

  // Every kept entry: word (with "(2)" for a variant) and its phones.
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

  // The lower-case tokens a phrase splits into before the hyphen rule.
  static std::vector<std::string> Tokens(const std::string& phrase);

 private:
  bool Has(const std::string& word) const { return known_.count(word) != 0; }
  std::vector<std::pair<std::string, std::string>> entries_;
  std::map<std::string, int> known_;  // base word -> number of variants
};

}  // namespace platform
