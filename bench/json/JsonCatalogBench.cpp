// Reads a generated word catalog of 5 000 records (the shape of the content file: an object from
// word id to {zh, en, level, group_id, group_name, path}, written by our own writer, so Chinese
// text travels as \u escapes) into an ordered map of records, three ways:
//   Tavi      JsonMapper::ToObject straight into the records, no tree
//   Nlohmann  nlohmann::json::parse, then convert the tree into the same records
//   RapidJSON Document::Parse (DOM), then convert into the same records
// and a twitter-like document (TwitterLikeDocument.h) into a tree, three ways:
//   Tavi      JsonMapper::ToObject<JsonData>
//   Nlohmann  nlohmann::json::parse
//   RapidJSON Document::Parse (DOM)
// Throughput is reported in bytes per second; the ratios are computed from the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <stdexcept>
#include <string>

#include "TwitterLikeDocument.h"
#include "json/JsonMapper.h"

namespace benchjson {

using namespace JsonMapper_1_0;

// One catalog record. The defaulted equality compares all six fields, and main relies on it to
// check that the readers agree. A new field must also go into the description below and into both
// hand-written converters, ReadNlohmann and ReadRapidJson.
struct Word {
  std::string zh;
  std::string en;
  int level = 0;
  int group_id = 0;
  std::string group_name;
  std::string path;
  bool operator==(const Word&) const = default;
};
// The empty first list is for base classes, and the second names the members that code working
// from the description can see.
BOOST_DESCRIBE_STRUCT(Word, (), (zh, en, level, group_id, group_name, path))

using Catalog = OrderedMap<std::string, Word>;

// Builds the text on the first call and returns the same string afterwards, so the loops never
// time the generation. The content depends only on the index, so every run of the program reads
// the same input.
const std::string& CatalogText() {
  static const std::string text = [] {
    const char* zh[] = {"苹果", "香蕉", "老虎", "红色", "跑步", "学校", "星期一", "飞机", "冰淇淋", "妈妈"};
    const char* en[] = {"apple", "banana", "tiger", "red", "run", "school", "Monday", "plane", "ice cream", "mother"};
    const char* groups[] = {"水果", "动物", "颜色", "动作", "地点", "时间", "交通", "食物", "家庭"};
    Catalog catalog;
    for (int i = 0; i < 5000; ++i) {
      Word w;
      w.zh = zh[i % 10];
      // Since 7 and 10 share no factor, the step of 7 still reaches all ten words but pairs them
      // differently from zh: i = 3 takes zh[3] and en[21 % 10 = 1], giving "banana 3".
      w.en = std::string(en[(i * 7) % 10]) + " " + std::to_string(i);
      w.level = 1 + i % 5;
      // Forty consecutive words share a group, giving ids 0 to 124. There are only nine names, so
      // they repeat: i = 4999 has group 124 and the name at 124 % 9 = 7.
      w.group_id = i / 40;
      w.group_name = groups[(i / 40) % 9];
      w.path = "g" + std::to_string(i / 400) + "/w" + std::to_string(i) + "/";
      // The keys run from 1000 to 5999, so none occurs twice. All have four digits, so sorting
      // them as strings keeps the numeric order.
      catalog.Add(std::to_string(1000 + i), std::move(w));
    }
    return JsonMapper::ToJson(catalog);
  }();
  return text;
}

Catalog ReadTavi(const std::string& text) { return JsonMapper::ToObject<Catalog>(text); }

// Errors surface as exceptions: parse throws on malformed text, at() on a missing member and
// get_to() on a value of the wrong kind. The tree is local, so its construction and its
// destruction both count towards the measured time.
Catalog ReadNlohmann(const std::string& text) {
  nlohmann::json tree = nlohmann::json::parse(text);
  Catalog catalog;
  for (auto& [key, value] : tree.items()) {
    Word w;
    value.at("zh").get_to(w.zh);
    value.at("en").get_to(w.en);
    value.at("level").get_to(w.level);
    value.at("group_id").get_to(w.group_id);
    value.at("group_name").get_to(w.group_name);
    value.at("path").get_to(w.path);
    catalog.Add(key, std::move(w));
  }
  return catalog;
}

// RapidJSON reports a failed parse through a flag instead of an exception, so the flag and the
// root's type are checked before any member is touched. The helpers throw with the member's name
// as the message.
Catalog ReadRapidJson(const std::string& text) {
  rapidjson::Document tree;
  tree.Parse(text.c_str(), text.size());
  if (tree.HasParseError() || !tree.IsObject()) throw std::runtime_error("RapidJSON parse error");
  Catalog catalog;
  auto text_of = [](const rapidjson::Value& v, const char* name) {
    auto it = v.FindMember(name);
    if (it == v.MemberEnd() || !it->value.IsString()) throw std::runtime_error(name);
    // Passing the length keeps a string whole even if it contains a NUL character.
    return std::string(it->value.GetString(), it->value.GetStringLength());
  };
  auto int_of = [](const rapidjson::Value& v, const char* name) {
    auto it = v.FindMember(name);
    // IsInt holds only for a whole number that fits an int, so 3.0 or 3000000000 is rejected
    // rather than converted.
    if (it == v.MemberEnd() || !it->value.IsInt()) throw std::runtime_error(name);
    return it->value.GetInt();
  };
  // rapidjson's member iterators compare ambiguously under C++20's reversed operators; `<` has
  // no reversed form.
  for (auto member = tree.MemberBegin(); member < tree.MemberEnd(); ++member) {
    const rapidjson::Value& v = member->value;
    if (!v.IsObject()) throw std::runtime_error("record");
    Word w;
    w.zh = text_of(v, "zh");
    w.en = text_of(v, "en");
    w.level = int_of(v, "level");
    w.group_id = int_of(v, "group_id");
    w.group_name = text_of(v, "group_name");
    w.path = text_of(v, "path");
    catalog.Add(std::string(member->name.GetString(), member->name.GetStringLength()), std::move(w));
  }
  return catalog;
}

// The reader is a template argument, so each instantiation is a benchmark of its own around one
// shared loop. The catalog lives inside the loop body, so freeing it is timed along with reading
// it.
template <Catalog (*Read)(const std::string&)>
void BM_ReadCatalog(benchmark::State& state) {
  const std::string& text = CatalogText();
  for (auto _ : state) {
    Catalog catalog = Read(text);
    benchmark::DoNotOptimize(catalog);
  }
  // The total over all iterations gives the library its bytes_per_second counter, which
  // RatioReporter later picks up.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// Walks the tokens without storing any values. Main prints this figure beside the others but
// leaves it out of the ratios.
void BM_TokenizeOnly(benchmark::State& state) {
  const std::string& text = CatalogText();
  for (auto _ : state) {
    JsonReader reader(text);
    int tokens = 0;
    while (reader.Read()) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// --- the twitter-like document as a tree ---------------------------------------------------------

// What a tree holds, counted the same way for every reader, so that they can be compared. Sums of
// string hashes do not depend on member order (nlohmann keeps members sorted).
struct TreeCounts {
  // Keys are counted as members, not as strings, and string_bytes covers string values only.
  std::size_t objects = 0, arrays = 0, members = 0, strings = 0, integers = 0, floatings = 0, bools = 0, nulls = 0;
  std::size_t string_bytes = 0;
  // Unsigned sums wrap modulo 2^64, so they come out the same in any order. A negative integer
  // fits in as well: -1 is added as 2^64 - 1, which lowers the sum by one.
  std::uint64_t integer_sum = 0, string_hash_sum = 0, key_hash_sum = 0;
  double floating_sum = 0;

  static std::uint64_t Hash(const char* s, std::size_t n) {
    std::uint64_t h = 1469598103934665603ULL;
    // The cast matters where char is signed: a byte of UTF-8 text from 0x80 up would otherwise be
    // sign-extended and alter the upper bits of the hash.
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 1099511628211ULL;
    return h;
  }
  void String(const char* s, std::size_t n) {
    ++strings;
    string_bytes += n;
    string_hash_sum += Hash(s, n);
  }
  void Key(const char* s, std::size_t n) {
    ++members;
    key_hash_sum += Hash(s, n);
  }
  // Everything but the floating sum must match exactly. Members visited in another order are added
  // in another order and so round differently, hence the relative tolerance: for a sum of 1000 it
  // is 0.000001, and for a sum of 0 only equality passes.
  bool operator==(const TreeCounts& o) const {
    return objects == o.objects && arrays == o.arrays && members == o.members && strings == o.strings &&
           integers == o.integers && floatings == o.floatings && bools == o.bools && nulls == o.nulls &&
           string_bytes == o.string_bytes && integer_sum == o.integer_sum && string_hash_sum == o.string_hash_sum &&
           key_hash_sum == o.key_hash_sum && std::fabs(floating_sum - o.floating_sum) <= 1e-9 * std::fabs(floating_sum);
  }
  // Members are left out because their values are already counted: {"a": [1, 2]} has four nodes,
  // namely the object, the array and two integers.
  std::size_t Nodes() const { return objects + arrays + strings + integers + floatings + bools + nulls; }
};

// Visits the tree depth first and adds to the caller's totals, so c must start out fresh. The
// three overloads have to sort values into the same kinds, or main's comparison fails; recursion
// goes as deep as the document nests.
void Count(const JsonData& v, TreeCounts& c) {
  switch (v.type) {
    case JsonData::Type::Null: ++c.nulls; break;
    case JsonData::Type::Bool: ++c.bools; break;
    case JsonData::Type::Integer:
      ++c.integers;
      c.integer_sum += static_cast<std::uint64_t>(v.IntegerValue);
      break;
    case JsonData::Type::Floating:
      ++c.floatings;
      c.floating_sum += v.FloatingValue;
      break;
    case JsonData::Type::String: c.String(v.StringValue->data(), v.StringValue->size()); break;
    case JsonData::Type::Array:
      ++c.arrays;
      for (const auto& e : v.ArrayValue) Count(e, c);
      break;
    case JsonData::Type::Object:
      ++c.objects;
      for (const auto& [key, value] : v.ObjectValue) {
        c.Key(key.data(), key.size());
        Count(value, c);
      }
      break;
  }
}

void Count(const rapidjson::Value& v, TreeCounts& c) {
  if (v.IsNull()) {
    ++c.nulls;
  } else if (v.IsBool()) {
    ++c.bools;
  } else if (v.IsInt64() || v.IsUint64()) {
    ++c.integers;
    // GetInt64 serves negative numbers and those up to 2^63 - 1; larger ones are only available
    // through GetUint64.
    c.integer_sum += v.IsInt64() ? static_cast<std::uint64_t>(v.GetInt64()) : v.GetUint64();
  } else if (v.IsDouble()) {
    ++c.floatings;
    c.floating_sum += v.GetDouble();
  } else if (v.IsString()) {
    c.String(v.GetString(), v.GetStringLength());
  } else if (v.IsArray()) {
    ++c.arrays;
    for (const auto& e : v.GetArray()) Count(e, c);
  } else {
    ++c.objects;
    for (const auto& m : v.GetObject()) {
      c.Key(m.name.GetString(), m.name.GetStringLength());
      Count(m.value, c);
    }
  }
}

void Count(const nlohmann::json& v, TreeCounts& c) {
  if (v.is_null()) {
    ++c.nulls;
  } else if (v.is_boolean()) {
    // This test is also true for unsigned numbers, which is how the parser stores non-negative
    // integers. The sum therefore asks again which form is held before reading it.
    ++c.bools;
  } else if (v.is_number_integer()) {
    ++c.integers;
    c.integer_sum += v.is_number_unsigned() ? v.get<std::uint64_t>() : static_cast<std::uint64_t>(v.get<std::int64_t>());
  } else if (v.is_number_float()) {
    ++c.floatings;
    c.floating_sum += v.get<double>();
  } else if (v.is_string()) {
    // Borrows the string held in the tree instead of copying it.
    const auto& s = v.get_ref<const std::string&>();
    c.String(s.data(), s.size());
  } else if (v.is_array()) {
    ++c.arrays;
    for (const auto& e : v) Count(e, c);
  } else {
    ++c.objects;
    for (const auto& [key, value] : v.items()) {
      c.Key(key.data(), key.size());
      Count(value, c);
    }
  }
}

TreeCounts CountTavi(const std::string& text) {
  TreeCounts c;
  // The temporary tree lives until Count has returned.
  Count(JsonMapper::ToObject<JsonData>(text), c);
  return c;
}
TreeCounts CountRapidJson(const std::string& text) {
  rapidjson::Document tree;
  tree.Parse(text.c_str(), text.size());
  if (tree.HasParseError()) throw std::runtime_error("RapidJSON parse error");
  TreeCounts c;
  Count(tree, c);
  return c;
}
TreeCounts CountNlohmann(const std::string& text) {
  TreeCounts c;
  Count(nlohmann::json::parse(text), c);
  return c;
}

void BM_TreeTavi(benchmark::State& state) {
  const std::string& text = TwitterLikeDocument();
  for (auto _ : state) {
    JsonData tree = JsonMapper::ToObject<JsonData>(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// A fresh Document for each iteration means a fresh allocator too, so no iteration profits from
// memory that an earlier one left behind.
void BM_TreeRapidJson(benchmark::State& state) {
  const std::string& text = TwitterLikeDocument();
  for (auto _ : state) {
    rapidjson::Document tree;
    tree.Parse(text.c_str(), text.size());
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_TreeNlohmann(benchmark::State& state) {
  const std::string& text = TwitterLikeDocument();
  for (auto _ : state) {
    nlohmann::json tree = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_TreeTokenizeOnly(benchmark::State& state) {
  const std::string& text = TwitterLikeDocument();
  for (auto _ : state) {
    JsonReader reader(text);
    int tokens = 0;
    while (reader.Read()) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// RatioReporter files results under these names and main looks them up by the same strings. A name
// changed in one place only reads as 0 there, and the ratio line that needs it is not printed.
BENCHMARK(BM_ReadCatalog<ReadTavi>)->Name("Tavi/ToObject")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCatalog<ReadNlohmann>)->Name("Nlohmann/ParseThenConvert")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCatalog<ReadRapidJson>)->Name("RapidJSON/DomThenConvert")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeOnly)->Name("Tavi/TokenizeOnly")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeTavi)->Name("Tree/Tavi/JsonData")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeNlohmann)->Name("Tree/Nlohmann/parse")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeRapidJson)->Name("Tree/RapidJSON/Document::Parse")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeTokenizeOnly)->Name("Tree/Tavi/TokenizeOnly")->Unit(benchmark::kMillisecond);

// Keeps each run's throughput so the ratios come from the same process. With repetitions
// (--benchmark_repetitions=N, best with --benchmark_enable_random_interleaving=true on a busy
// machine) the median of the repetitions is the figure.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Single runs overwrite each other until a median arrives, which then stays: 400, 390 and 410
  // leave 410 until the median sets 400. A name not yet in medians reads as false. Runs without
  // the counter are skipped here but still reach the console.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        throughput[name] = it->second.value;
        medians[name] = true;
      } else if (run.run_type == Run::RT_Iteration && !medians[name]) {
        throughput[name] = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> throughput;
  std::map<std::string, bool> medians;
};

}  // namespace benchjson

// Checks the readers first and returns 1 on a disagreement, before any benchmark has run. Only
// then does it measure, and it prints the ratios last, once the reporter holds the results.
int main(int argc, char** argv) {
  using namespace benchjson;
  const std::string& text = CatalogText();
  Catalog expected = ReadTavi(text);
  if (expected.size() != 5000) return 1;
  // The three readers must agree before their speed means anything (nlohmann sorts members).
  Catalog from_nlohmann = ReadNlohmann(text);
  Catalog from_rapidjson = ReadRapidJson(text);
  for (const auto& [key, word] : expected) {
    if (!(from_nlohmann.at(key) == word) || !(from_rapidjson.at(key) == word)) {
      std::fprintf(stderr, "readers disagree on %s\n", key.c_str());
      return 1;
    }
  }
  std::printf("catalog: %zu records, %zu bytes\n", expected.size(), text.size());

  const std::string& document = TwitterLikeDocument();
  // Tavi's counts are the reference that both other readers are held against.
  TreeCounts counts = CountTavi(document);
  if (!(CountRapidJson(document) == counts) || !(CountNlohmann(document) == counts)) {
    std::fprintf(stderr, "the tree readers disagree on the twitter-like document\n");
    return 1;
  }
  std::printf("twitter-like document: %zu bytes, %zu nodes (%zu objects, %zu arrays, %zu members, %zu strings, "
              "%zu integers, %zu floating, %zu booleans, %zu nulls)\n",
              document.size(), counts.Nodes(), counts.objects, counts.arrays, counts.members, counts.strings,
              counts.integers, counts.floatings, counts.bools, counts.nulls);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // Converts to 10^6 bytes per second. A benchmark without a result, for instance one filtered out
  // on the command line, gives 0.
  auto mbps = [&](const std::string& name) {
    auto it = reporter.throughput.find(name);
    return it == reporter.throughput.end() ? 0.0 : it->second / 1e6;
  };
  double tavi = mbps("Tavi/ToObject"), nlohmann = mbps("Nlohmann/ParseThenConvert"),
         rapid = mbps("RapidJSON/DomThenConvert");
  std::printf("\nthroughput (MB/s): Tavi %.1f  nlohmann %.1f  RapidJSON %.1f  (Tavi tokenizer alone %.1f)\n", tavi,
              nlohmann, rapid, mbps("Tavi/TokenizeOnly"));
  // Needs all three figures, which also keeps a zero out of the divisors. Above 1 means Tavi is
  // faster: 300 against 150 MB/s prints 2.00x.
  if (tavi > 0 && nlohmann > 0 && rapid > 0)
    std::printf("ratios: Tavi/nlohmann %.2fx  Tavi/RapidJSON %.2fx\n", tavi / nlohmann, tavi / rapid);

  double tree = mbps("Tree/Tavi/JsonData"), tree_nlohmann = mbps("Tree/Nlohmann/parse"),
         tree_rapid = mbps("Tree/RapidJSON/Document::Parse");
  std::printf("\ntree of the twitter-like document (MB/s): Tavi JsonData %.1f  nlohmann %.1f  RapidJSON %.1f  "
              "(Tavi tokenizer alone %.1f)\n",
              tree, tree_nlohmann, tree_rapid, mbps("Tree/Tavi/TokenizeOnly"));
  if (tree > 0 && tree_nlohmann > 0 && tree_rapid > 0)
    std::printf("ratios: Tavi/nlohmann %.2fx  Tavi/RapidJSON %.2fx\n", tree / tree_nlohmann, tree / tree_rapid);
  return 0;
}
