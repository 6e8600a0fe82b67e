// Reads a generated word catalog of 5 000 records (the shape of the content file: an object from
// word id to {zh, en, level, group_id, group_name, path}, written by our own writer, so Chinese
// text travels as \u escapes) into an ordered map of records, three ways:
//   Tavi      JsonMapper::ToObject straight into the records, no tree
//   Nlohmann  nlohmann::json::parse, then convert the tree into the same records
//   RapidJSON Document::Parse (DOM), then convert into the same records
// Throughput is reported in bytes per second; the ratios are computed from the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <stdexcept>
#include <string>

#include "json/JsonMapper.h"

namespace benchjson {

using namespace JsonMapper_1_0;

struct Word {
  std::string zh;
  std::string en;
  int level = 0;
  int group_id = 0;
  std::string group_name;
  std::string path;
  bool operator==(const Word&) const = default;
};
BOOST_DESCRIBE_STRUCT(Word, (), (zh, en, level, group_id, group_name, path))

using Catalog = OrderedMap<std::string, Word>;

const std::string& CatalogText() {
  static const std::string text = [] {
    const char* zh[] = {"苹果", "香蕉", "老虎", "红色", "跑步", "学校", "星期一", "飞机", "冰淇淋", "妈妈"};
    const char* en[] = {"apple", "banana", "tiger", "red", "run", "school", "Monday", "plane", "ice cream", "mother"};
    const char* groups[] = {"水果", "动物", "颜色", "动作", "地点", "时间", "交通", "食物", "家庭"};
    Catalog catalog;
    for (int i = 0; i < 5000; ++i) {
      Word w;
      w.zh = zh[i % 10];
      w.en = std::string(en[(i * 7) % 10]) + " " + std::to_string(i);
      w.level = 1 + i % 5;
      w.group_id = i / 40;
      w.group_name = groups[(i / 40) % 9];
      w.path = "g" + std::to_string(i / 400) + "/w" + std::to_string(i) + "/";
      catalog.Add(std::to_string(1000 + i), std::move(w));
    }
    return JsonMapper::ToJson(catalog);
  }();
  return text;
}

Catalog ReadTavi(const std::string& text) { return JsonMapper::ToObject<Catalog>(text); }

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

Catalog ReadRapidJson(const std::string& text) {
  rapidjson::Document tree;
  tree.Parse(text.c_str(), text.size());
  if (tree.HasParseError() || !tree.IsObject()) throw std::runtime_error("RapidJSON parse error");
  Catalog catalog;
  auto text_of = [](const rapidjson::Value& v, const char* name) {
    auto it = v.FindMember(name);
    if (it == v.MemberEnd() || !it->value.IsString()) throw std::runtime_error(name);
    return std::string(it->value.GetString(), it->value.GetStringLength());
  };
  auto int_of = [](const rapidjson::Value& v, const char* name) {
    auto it = v.FindMember(name);
    if (it == v.MemberEnd() || !it->value.IsInt()) throw std::runtime_error(name);
    return it->value.GetInt();
  };
  for (auto& member : tree.GetObject()) {
    const rapidjson::Value& v = member.value;
    if (!v.IsObject()) throw std::runtime_error("record");
    Word w;
    w.zh = text_of(v, "zh");
    w.en = text_of(v, "en");
    w.level = int_of(v, "level");
    w.group_id = int_of(v, "group_id");
    w.group_name = text_of(v, "group_name");
    w.path = text_of(v, "path");
    catalog.Add(std::string(member.name.GetString(), member.name.GetStringLength()), std::move(w));
  }
  return catalog;
}

template <Catalog (*Read)(const std::string&)>
void BM_ReadCatalog(benchmark::State& state) {
  const std::string& text = CatalogText();
  for (auto _ : state) {
    Catalog catalog = Read(text);
    benchmark::DoNotOptimize(catalog);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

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

BENCHMARK(BM_ReadCatalog<ReadTavi>)->Name("Tavi/ToObject")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCatalog<ReadNlohmann>)->Name("Nlohmann/ParseThenConvert")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCatalog<ReadRapidJson>)->Name("RapidJSON/DomThenConvert")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeOnly)->Name("Tavi/TokenizeOnly")->Unit(benchmark::kMillisecond);

// Keeps each run's throughput so the ratios come from the same process.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (run.run_type == Run::RT_Iteration && it != run.counters.end())
        throughput[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> throughput;
};

}  // namespace benchjson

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

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto mbps = [&](const std::string& name) {
    auto it = reporter.throughput.find(name);
    return it == reporter.throughput.end() ? 0.0 : it->second / 1e6;
  };
  double tavi = mbps("Tavi/ToObject"), nlohmann = mbps("Nlohmann/ParseThenConvert"),
         rapid = mbps("RapidJSON/DomThenConvert");
  std::printf("\nthroughput (MB/s): Tavi %.1f  nlohmann %.1f  RapidJSON %.1f  (Tavi tokenizer alone %.1f)\n", tavi,
              nlohmann, rapid, mbps("Tavi/TokenizeOnly"));
  if (tavi > 0 && nlohmann > 0 && rapid > 0)
    std::printf("ratios: Tavi/nlohmann %.2fx  Tavi/RapidJSON %.2fx\n", tavi / nlohmann, tavi / rapid);
  return 0;
}
