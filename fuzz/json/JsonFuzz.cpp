// Feeds arbitrary bytes to the tokenizer and to the mapper. The only acceptable failure is a
// JsonException; anything else (a crash, a sanitizer report, another exception) is a finding.
// What reads successfully must also survive a write and re-read with the same text.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/JsonMapper.h"
#include "platform/Log.h"

namespace fuzzjson {

using namespace JsonMapper_1_0;

enum class Kind { first, second };
BOOST_DESCRIBE_ENUM(Kind, first, second)

struct Leaf {
  int id = 0;
  std::optional<std::string> name;
  double score = 0;
  bool on = false;
  Kind kind = Kind::first;
  std::int16_t small = 0;
};
BOOST_DESCRIBE_STRUCT(Leaf, (), (id, name, score, on, kind, small))

struct Tree {
  std::vector<Leaf> leaves;
  OrderedMap<std::string, std::vector<std::int64_t>> groups;
  std::optional<std::map<std::string, Leaf>> by_name;
  OrderedMap<int, std::string> by_id;
  std::vector<std::optional<std::vector<std::string>>> nested;
  std::shared_ptr<Tree> next;
  JsonData extra;
  std::optional<Bytes> blob;
  std::optional<Tuple<int, std::string>> pair;
};
BOOST_DESCRIBE_STRUCT(Tree, (), (leaves, groups, by_name, by_id, nested, next, extra, blob, pair))

class NullSink : public platform::LogSink {
 public:
  void Write(const platform::LogLine&) override {}
};

template <class T>
void RoundTrip(std::string_view text) {
  std::string written;
  try {
    T value = JsonMapper::ToObject<T>(text);
    written = JsonMapper::ToJson(value);
  } catch (const JsonException&) {
    return;
  }
  T again = JsonMapper::ToObject<T>(written);
  if (JsonMapper::ToJson(again) != written) std::abort();
}

}  // namespace fuzzjson

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::Log::AddSink(std::make_shared<fuzzjson::NullSink>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace JsonMapper_1_0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    JsonReader reader(text);
    while (reader.Read()) {
    }
  } catch (const JsonException&) {
  }
  fuzzjson::RoundTrip<fuzzjson::Tree>(text);
  fuzzjson::RoundTrip<JsonData>(text);
  return 0;
}
