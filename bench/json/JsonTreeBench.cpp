// JSON trees: our JsonData (JsonMapper::ToObject<JsonData>) beside RapidJSON's DOM and
// nlohmann::json, in one process, on two documents: a twitter-like search result (statuses
// with their users, entities and metadata, the shape of the well-known twitter.json, generated
// here so the bench needs no file) and the word catalog of the content build's shape. Each
// reader builds its whole tree; the trees are checked to agree on a few values first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <rapidjson/document.h>
#include <string>

#include "json/JsonData.h"
#include "json/JsonMapper.h"

namespace benchtree {

using JsonMapper_1_0::JsonData;

std::string Quote(const std::string& s) { return nlohmann::json(s).dump(); }

// About 630 KB: 260 statuses, each with its user, entities and a retweeted status for some,
// Latin and Japanese text, ids as large integers, counts, booleans and nulls.
const std::string& TwitterText() {
  // Generated once, from a fixed seed. Several draws share one chain of + below, and C++ leaves
  // the order of evaluating its operands open, so the text is the same on each run of one binary
  // but may differ between compilers.
  static const std::string text = [] {
    std::mt19937 random(7);
    const char* words[] = {"tavi", "word", "cards", "today", "learn", "apple", "猫", "学习", "単語", "カード",
                           "remote", "television", "children", "picture", "sound"};
    // Joins n random words with single spaces; n = 0 gives an empty string. The 15 must equal the
    // number of entries in words.
    auto sentence = [&](int n) {
      std::string s;
      for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + words[random() % 15];
      return s;
    };
    // id and id_str carry the same number, once as an integer and once as text. The largest i
    // passed in is 1258, which gives 1196237206 and still fits a 32-bit int.
    auto user = [&](int i) {
      std::string u = "{\"id\":" + std::to_string(1186275104 + i * 7919) + ",\"id_str\":\"" +
                      std::to_string(1186275104 + i * 7919) + "\",\"name\":" + Quote(sentence(2)) +
                      ",\"screen_name\":\"user_" + std::to_string(i) + "\",\"location\":" + Quote(sentence(1)) +
                      ",\"description\":" + Quote(sentence(18)) +
                      ",\"url\":null,\"entities\":{\"description\":{\"urls\":[]}},\"protected\":false,"
                      "\"followers_count\":" + std::to_string(random() % 100000) +
                      ",\"friends_count\":" + std::to_string(random() % 5000) +
                      ",\"listed_count\":" + std::to_string(random() % 100) +
                      ",\"created_at\":\"Sun Aug 31 00:29:15 +0000 2014\",\"favourites_count\":" +
                      std::to_string(random() % 10000) +
                      ",\"utc_offset\":null,\"time_zone\":null,\"geo_enabled\":false,\"verified\":false,"
                      "\"statuses_count\":" + std::to_string(random() % 50000) +
                      ",\"lang\":\"ja\",\"contributors_enabled\":false,\"is_translator\":false,"
                      "\"is_translation_enabled\":false,\"profile_background_color\":\"C0DEED\","
                      "\"profile_background_image_url\":\"http://abs.twimg.com/images/themes/theme1/bg.png\","
                      "\"profile_background_tile\":false,\"profile_image_url\":\"http://pbs.twimg.com/profile_images/" +
                      std::to_string(i) + "/normal.jpeg\",\"profile_link_color\":\"0084B4\","
                      "\"profile_sidebar_border_color\":\"C0DEED\",\"profile_use_background_image\":true,"
                      "\"default_profile\":true,\"default_profile_image\":false,\"following\":false,"
                      "\"follow_request_sent\":false,\"notifications\":false}";
      return u;
    };
    // Builds one status as text. The pieces end in commas where another member follows, so moving
    // or removing one means checking the comma next to it.
    auto status = [&](int i, bool nested) {
      std::string s = "{\"metadata\":{\"result_type\":\"recent\",\"iso_language_code\":\"ja\"},"
                      "\"created_at\":\"Sun Aug 31 00:29:15 +0000 2014\",\"id\":" +
                      std::to_string(505874924095815681LL + i) + ",\"id_str\":\"" +
                      std::to_string(505874924095815681LL + i) + "\",\"text\":" + Quote(sentence(20)) +
                      ",\"source\":\"<a href=\\\"http://twitter.com/download/iphone\\\" rel=\\\"nofollow\\\">"
                      "Twitter for iPhone</a>\",\"truncated\":false,\"in_reply_to_status_id\":null,"
                      "\"in_reply_to_user_id\":null,\"in_reply_to_screen_name\":null,\"user\":" +
                      user(i) + ",\"geo\":null,\"coordinates\":null,\"place\":null,\"contributors\":null,";
      // Applies to i = 0, 3, 6 up to 258, so 87 of the 260 statuses carry a retweet. Its user
      // number is shifted by 1000, which keeps it apart from the authors 0 to 259.
      if (!nested && i % 3 == 0) {
        s += "\"retweeted_status\":";
        s += "{\"id\":" + std::to_string(505000000000000000LL + i) + ",\"text\":" + Quote(sentence(15)) +
             ",\"user\":" + user(i + 1000) + ",\"retweet_count\":" + std::to_string(random() % 500) + "},";
      }
      // These members close the status. The score is its floating-point value, written with six
      // decimals: a draw of 100 gives 100 / 7.0, so "14.285714".
      s += "\"retweet_count\":" + std::to_string(random() % 500) + ",\"favorite_count\":" +
           std::to_string(random() % 500) +
           ",\"entities\":{\"hashtags\":[{\"text\":\"tavi\",\"indices\":[0,5]}],\"symbols\":[],\"urls\":[],"
           "\"user_mentions\":[{\"screen_name\":\"user_" + std::to_string(i + 1) +
           "\",\"name\":\"a\",\"id\":12345,\"id_str\":\"12345\",\"indices\":[3,15]}]},"
           "\"favorited\":false,\"retweeted\":false,\"possibly_sensitive\":false,\"lang\":\"ja\","
           "\"score\":" + std::to_string((random() % 1000) / 7.0) + "}";
      return s;
    };
    std::string doc = "{\"statuses\":[";
    // The comma goes before each status except the first. main checks for exactly 260 statuses, so
    // the two numbers must change together.
    for (int i = 0; i < 260; ++i) doc += (i ? "," : "") + status(i, false);
    doc += "],\"search_metadata\":{\"completed_in\":0.087,\"max_id\":505874924095815681,"
           "\"max_id_str\":\"505874924095815681\",\"next_results\":\"?max_id=505874847260352512&q=%E4%B8%80&count=100\","
           "\"query\":\"%E4%B8%80\",\"refresh_url\":\"?since_id=505874924095815681&q=%E4%B8%80\",\"count\":100,"
           "\"since_id\":0,\"since_id_str\":\"0\"}}";
    return doc;
  }();
  return text;
}

// Assembled by hand without Quote, which works because none of these values contains a character
// that needs escaping. Chinese text is raw UTF-8. The last record, i = 4999, has key "5999", level
// 5, group_id 124 and path "g12/w4999/".
const std::string& CatalogText() {
  static const std::string text = [] {
    std::string doc = "{";
    const char* zh[] = {"苹果", "香蕉", "老虎", "红色", "跑步"};
    for (int i = 0; i < 5000; ++i)
      doc += std::string(i ? "," : "") + "\"" + std::to_string(1000 + i) + "\":{\"zh\":\"" + zh[i % 5] +
             "\",\"en\":\"word " + std::to_string(i) + "\",\"level\":" + std::to_string(1 + i % 5) +
             ",\"group_id\":" + std::to_string(i / 40) + ",\"group_name\":\"动物\",\"path\":\"g" +
             std::to_string(i / 400) + "/w" + std::to_string(i) + "/\"}";
    return doc + "}";
  }();
  return text;
}

// The document comes in as a template argument, so one body serves both texts. Text() is called
// before the loop, which keeps generation out of the timing, while building and freeing the tree
// are both inside it.
template <const std::string& (*Text)()>
void BM_Tavi(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    JsonData tree = JsonMapper_1_0::JsonMapper::ToObject<JsonData>(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// A new Document in each pass means its allocator starts empty each time, so the cost of getting
// memory is measured too.
template <const std::string& (*Text)()>
void BM_RapidJson(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    rapidjson::Document tree;
    // Not an in-place parse: the shared text must survive unchanged for the next pass and the
    // other readers.
    tree.Parse(text.c_str(), text.size());
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

template <const std::string& (*Text)()>
void BM_Nlohmann(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    nlohmann::json tree = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(tree);
  }
  // Bytes read over all iterations. The library turns them into the bytes_per_second counter that
  // RatioReporter picks up.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// Each name is the document, a slash and the reader, the same key main puts together for its
// table. Both halves must match there.
BENCHMARK(BM_Tavi<TwitterText>)->Name("twitter/JsonData")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJson<TwitterText>)->Name("twitter/RapidJSON")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann<TwitterText>)->Name("twitter/nlohmann")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tavi<CatalogText>)->Name("catalog/JsonData")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJson<CatalogText>)->Name("catalog/RapidJSON")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann<CatalogText>)->Name("catalog/nlohmann")->Unit(benchmark::kMillisecond);

// Prints the usual console output and also keeps each throughput for the table that main prints at
// the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Stores iteration runs only and skips aggregates such as mean or median. With repetitions, the
  // last one reported is the figure that stays.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (run.run_type == Run::RT_Iteration && it != run.counters.end())
        throughput[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Bytes per second by full benchmark name. Options such as arguments or a minimum time add a
  // suffix to that name, and main's lookup would then no longer find it.
  std::map<std::string, double> throughput;
};

}  // namespace benchtree

// Compares the trees of the twitter-like document first and returns 1 if they differ. Only then
// are the benchmarks run and the table filled from the reporter.
int main(int argc, char** argv) {
  using namespace benchtree;
  // The trees must agree before their speed means anything.
  JsonData ours = JsonMapper_1_0::JsonMapper::ToObject<JsonData>(TwitterText());
  rapidjson::Document rapid;
  rapid.Parse(TwitterText().c_str(), TwitterText().size());
  nlohmann::json nl = nlohmann::json::parse(TwitterText());
  const JsonData& statuses = ours.ObjectValue.at("statuses");
  // The order of these tests matters: the parse flag and the three sizes come first, and || stops
  // at the first failure, so elements 5 and 7 are read only when they exist. The id of status 5 is
  // 505874924095815686, too large for a double to hold exactly, so comparing it also shows that
  // both readers keep 64-bit integers intact.
  if (rapid.HasParseError() || statuses.ArrayValue.size() != 260 || rapid["statuses"].Size() != 260 ||
      nl["statuses"].size() != 260 ||
      statuses.ArrayValue[5].ObjectValue.at("id").IntegerValue != rapid["statuses"][5]["id"].GetInt64() ||
      *statuses.ArrayValue[7].ObjectValue.at("text").StringValue != nl["statuses"][7]["text"].get<std::string>()) {
    std::fprintf(stderr, "the trees disagree\n");
    return 1;
  }
  // Printing the sizes also generates the catalog text, so it is ready before the first benchmark.
  std::printf("twitter-like document: %zu bytes; catalog: %zu bytes\n", TwitterText().size(), CatalogText().size());
  // Takes the library's own flags out of argv, so options such as a filter work from the command
  // line.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n| document | JsonData MB/s | RapidJSON MB/s | nlohmann MB/s | JsonData / RapidJSON | JsonData / nlohmann |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  for (const char* doc : {"twitter", "catalog"}) {
    // Builds the key from the row's document and a reader, for example "twitter/JsonData". A
    // benchmark that was filtered out gives 0. MB is 10^6 bytes.
    auto mbps = [&](const char* who) {
      auto it = reporter.throughput.find(std::string(doc) + "/" + who);
      return it == reporter.throughput.end() ? 0.0 : it->second / 1e6;
    };
    double t = mbps("JsonData"), r = mbps("RapidJSON"), n = mbps("nlohmann");
    // A ratio above 1 means JsonData is faster: 300 MB/s against 200 prints 1.50x. When the peer
    // has no figure the ratio prints as 0.00x instead of dividing by zero.
    std::printf("| %s | %.1f | %.1f | %.1f | %.2fx | %.2fx |\n", doc, t, r, n, r > 0 ? t / r : 0, n > 0 ? t / n : 0);
  }
  return 0;
}
