/*
 * Builds one large JSON text in memory and hands out that same string to its callers. Make appends
 * statuses through a Printer until the text nears its target size, then closes with metadata that
 * depends on how many were written. One Random is passed by reference through the helpers, so
 * adding, dropping or moving a draw changes everything generated after it. Helpers such as User
 * and Entities write a key together with its value and so must be called inside an open object.
 * The Printer does not check that keys have values or that brackets match.
 */
#include "TwitterLikeDocument.h"

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace benchjson {

namespace {

constexpr std::size_t kTargetBytes = 624 * 1024;

// xorshift64*: a fixed sequence on every platform, unlike the standard distributions.
class Random {
 public:
  // The multiplication shapes only the returned number; the stored state advances by the three
  // shifts alone.
  std::uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 2685821657736338717ULL;
  }
  // Gives 0 to n - 1. n must be positive, since zero would divide by zero.
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
  bool Chance(int percent) { return Below(100) < percent; }
  // N comes from the array type, so lengthening a word list needs no other edit, but it does
  // change which entries later runs pick.
  template <class T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(static_cast<int>(N))];
  }

 private:
  // Must not be zero: shifts and xors of zero stay zero, and each draw would then return 0.
  std::uint64_t state_ = 0x5DEECE66DULL;
};

// A pretty printer that keeps track of commas and indentation, so the generator reads like the
// document it makes.
class Printer {
 public:
  std::string text;

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }

  void Key(std::string_view name) {
    Separate();
    Quote(name, false);
    text += ": ";
    after_key_ = true;
  }
  void Null() { Scalar("null"); }
  void Bool(bool v) { Scalar(v ? "true" : "false"); }
  void Int(std::int64_t v) { Scalar(std::to_string(v)); }
  // Fixed notation keeps trailing zeros, so the number of digits is set by decimals and not by the
  // value.
  void Float(double v, int decimals) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    Scalar(buf);
  }
  // escape_all writes every character outside ASCII as \u escapes (surrogate pairs above the
  // basic plane), as some servers do; otherwise UTF-8 travels as it is.
  void String(std::string_view s, bool escape_all = false) {
    Separate();
    Quote(s, escape_all);
  }

 private:
  void Open(char c) {
    // The separator belongs to the enclosing container, so it is written before the new level is
    // pushed.
    Separate();
    text += c;
    first_.push_back(true);
  }
  void Close(char c) {
    bool empty = first_.back();
    // Popping before NewLine puts the closing bracket at the parent's indentation. An empty
    // container skips the line break and prints as [] or {}. Needs a matching Open, because back
    // and pop_back require an element.
    first_.pop_back();
    if (!empty) NewLine();
    text += c;
  }
  void Scalar(std::string_view s) {
    Separate();
    text += s;
  }
  // Runs before every key, value and opening bracket. In an object, the first key gets a line
  // break, its value gets nothing because after_key_ is set, and the second key gets a comma and a
  // line break. Array elements follow the path of keys.
  void Separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    // The outermost value has no container around it, so nothing precedes it.
    if (first_.empty()) return;
    if (!first_.back()) text += ',';
    first_.back() = false;
    NewLine();
  }
  void NewLine() {
    text += '\n';
    text.append(2 * first_.size(), ' ');
  }
  void Hex(unsigned unit) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", unit);
    text += buf;
  }
  // Expects well-formed UTF-8: with escape_all, the lead byte alone decides how many following
  // bytes are read, with no check against the end of s.
  void Quote(std::string_view s, bool escape_all) {
    text += '"';
    for (std::size_t i = 0; i < s.size();) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"' || c == '\\') {
        text += '\\';
        text += static_cast<char>(c);
      } else if (c == '/' && escape_all) {
        text += "\\/";
      } else if (c == '\n') {
        text += "\\n";
      } else if (c < 0x20) {
        Hex(c);
      } else if (c >= 0x80 && escape_all) {
        int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for sequences of 2,
        // 3 or 4 bytes. For 今, the bytes E4 BB 8A give 4, then 0x13B, then 0x4ECA.
        char32_t cp = c & (0x7F >> n);
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (cp >= 0x10000) {
          cp -= 0x10000;
          Hex(0xD800 + (cp >> 10));
          Hex(0xDC00 + (cp & 0x3FF));
        } else {
          Hex(cp);
        }
        i += n;
        // i already stands after the whole sequence, so the single-byte step below must be
        // skipped.
        continue;
      } else {
        // Without escape_all, the bytes of a multi-byte character pass here one by one and stay in
        // order.
        text += static_cast<char>(c);
      }
      ++i;
    }
    text += '"';
  }

  // One flag per open container, innermost last, true until that container gets its first entry.
  // Its size is also the indentation depth.
  std::vector<bool> first_;
  bool after_key_ = false;
};

// The entries with quotes and a backslash make Quote take its escaping branch even when escape_all
// is off.
const char* const kWords[] = {
    "今天",   "天气",   "很好",   "我们",   "一起",   "去",     "公园",   "学习",   "汉语",   "苹果",
    "老虎",   "飞机",   "妈妈",   "朋友",   "快乐",   "今日は", "とても", "楽しい", "ありがとう", "東京",
    "コーヒー", "の",   "morning", "coffee", "with",   "friends", "the",    "new",    "album",  "is",
    "out",    "now",    "RT",     "follow", "me",     "🎉",     "😀",     "🐯",     "❤",      "☕",
    "#TV",    "#学习",  "@kid_tv", "!!",    "…",      "2014",   "123",    "ok",     "\"yes\"", "a\\b",
};

const char* const kNames[] = {"小明", "李华", "さくら", "Tom Lee", "王老师", "たかし", "Anna 🌸", "陈小红", "bob"};
const char* const kPlaces[] = {"北京", "上海", "東京都", "大阪", "London", "深圳 · 中国", "", "New York, NY"};
const char* const kZones[] = {"Beijing", "Tokyo", "Osaka", "London", "Pacific Time (US & Canada)"};
const char* const kColors[] = {"C0DEED", "131516", "FFFFFF", "0084B4", "DDEEF6", "333333", "FF691F"};
const char* const kLangs[] = {"zh", "ja", "en", "und"};
const char* const kSources[] = {
    "<a href=\"http://twitter.com/download/iphone\" rel=\"nofollow\">Twitter for iPhone</a>",
    "<a href=\"http://twitter.com/download/android\" rel=\"nofollow\">Twitter for Android</a>",
    "web",
};
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Both bounds are inclusive: 4 and 30 give 4 + Below(27), so 4 to 30 words. Most gaps get no
// space, and about one text in ten ends with a line break and a link, which Quote writes as \n.
std::string Sentence(Random& rng, int min_words, int max_words) {
  std::string s;
  int n = min_words + rng.Below(max_words - min_words + 1);
  for (int i = 0; i < n; ++i) {
    if (i > 0 && rng.Chance(40)) s += ' ';
    s += rng.Pick(kWords);
  }
  if (rng.Chance(10)) s += "\nhttp://t.co/" + std::to_string(rng.Next() % 100000000);
  return s;
}

std::string Date(Random& rng) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s Aug %02d %02d:%02d:%02d +0000 2014", rng.Pick(kDays), 1 + rng.Below(31),
                rng.Below(24), rng.Below(60), rng.Below(60));
  return buf;
}

// Yields 18-digit values that fit a signed 64-bit integer but lie above 2^53, so a reader that
// goes through double can lose their last digits.
std::int64_t BigId(Random& rng) { return 500000000000000000LL + static_cast<std::int64_t>(rng.Next() % 9999999999999999ULL); }

void Indices(Printer& p, Random& rng) {
  p.Key("indices");
  p.BeginArray();
  int a = rng.Below(100);
  p.Int(a);
  // The end lies 3 to 22 past the start, so the range is never empty. The numbers are not measured
  // against the text they accompany.
  p.Int(a + 3 + rng.Below(20));
  p.EndArray();
}

void Entities(Printer& p, Random& rng, bool escape) {
  p.Key("entities");
  p.BeginObject();
  p.Key("hashtags");
  p.BeginArray();
  // The count is drawn once, in the loop's initializer, giving 0 to 2 entries.
  for (int i = rng.Below(3); i > 0; --i) {
    p.BeginObject();
    p.Key("text");
    p.String(rng.Pick(kWords), escape);
    Indices(p, rng);
    p.EndObject();
  }
  p.EndArray();
  p.Key("symbols");
  p.BeginArray();
  p.EndArray();
  p.Key("urls");
  p.BeginArray();
  for (int i = rng.Below(2); i > 0; --i) {
    p.BeginObject();
    std::string code = std::to_string(rng.Next() % 1000000000);
    p.Key("url");
    p.String("http://t.co/" + code, escape);
    p.Key("expanded_url");
    p.String("http://example.com/posts/" + code + "?lang=zh", escape);
    p.Key("display_url");
    p.String("example.com/posts/" + code.substr(0, 4) + "…", escape);
    Indices(p, rng);
    p.EndObject();
  }
  p.EndArray();
  p.Key("user_mentions");
  p.BeginArray();
  for (int i = rng.Below(3); i > 0; --i) {
    p.BeginObject();
    std::int64_t id = 100000 + static_cast<std::int64_t>(rng.Next() % 3000000000ULL);
    p.Key("screen_name");
    // Derived from the id, so equal ids give equal names here and in User. It is plain ASCII
    // without slashes, so the escape flag would change nothing.
    p.String("user_" + std::to_string(id % 9973));
    p.Key("name");
    p.String(rng.Pick(kNames), escape);
    p.Key("id");
    p.Int(id);
    p.Key("id_str");
    p.String(std::to_string(id));
    Indices(p, rng);
    p.EndObject();
  }
  p.EndArray();
  p.EndObject();
}

void User(Printer& p, Random& rng, bool escape) {
  std::int64_t id = 10000 + static_cast<std::int64_t>(rng.Next() % 4000000000ULL);
  // Drawn once and kept, because two keys below must point to the same image.
  std::string image = "http://pbs.twimg.com/profile_images/" + std::to_string(rng.Next() % 1000000000) + "/avatar_normal.jpeg";
  p.Key("user");
  p.BeginObject();
  p.Key("id");
  p.Int(id);
  p.Key("id_str");
  p.String(std::to_string(id));
  p.Key("name");
  p.String(rng.Pick(kNames), escape);
  p.Key("screen_name");
  p.String("user_" + std::to_string(id % 9973));
  p.Key("location");
  p.String(rng.Pick(kPlaces), escape);
  p.Key("description");
  p.String(Sentence(rng, 3, 24), escape);
  p.Key("url");
  if (rng.Chance(30))
    p.String("http://t.co/" + std::to_string(rng.Next() % 100000000), escape);
  else
    p.Null();
  p.Key("entities");
  p.BeginObject();
  p.Key("description");
  p.BeginObject();
  p.Key("urls");
  p.BeginArray();
  p.EndArray();
  p.EndObject();
  p.EndObject();
  p.Key("protected");
  p.Bool(rng.Chance(5));
  p.Key("followers_count");
  p.Int(rng.Below(50000));
  p.Key("friends_count");
  p.Int(rng.Below(5000));
  p.Key("listed_count");
  p.Int(rng.Below(300));
  p.Key("created_at");
  p.String(Date(rng));
  p.Key("favourites_count");
  p.Int(rng.Below(100000));
  p.Key("utc_offset");
  if (rng.Chance(60))
    p.Int(3600 * (rng.Below(24) - 11));
  else
    p.Null();
  p.Key("time_zone");
  if (rng.Chance(60))
    p.String(rng.Pick(kZones));
  else
    p.Null();
  p.Key("geo_enabled");
  p.Bool(rng.Chance(30));
  p.Key("verified");
  p.Bool(rng.Chance(3));
  p.Key("statuses_count");
  p.Int(rng.Below(200000));
  p.Key("lang");
  p.String(rng.Pick(kLangs));
  p.Key("contributors_enabled");
  p.Bool(false);
  p.Key("is_translator");
  p.Bool(false);
  p.Key("is_translation_enabled");
  p.Bool(rng.Chance(10));
  p.Key("profile_background_color");
  p.String(rng.Pick(kColors));
  p.Key("profile_background_image_url");
  p.String("http://abs.twimg.com/images/themes/theme1/bg.png", escape);
  p.Key("profile_background_image_url_https");
  p.String("https://abs.twimg.com/images/themes/theme1/bg.png", escape);
  p.Key("profile_background_tile");
  p.Bool(rng.Chance(20));
  p.Key("profile_image_url");
  p.String(image, escape);
  p.Key("profile_image_url_https");
  // Dropping the first four characters removes "http" and leaves "://" and the rest for the new
  // scheme.
  p.String("https" + image.substr(4), escape);
  p.Key("profile_banner_url");
  p.String("https://pbs.twimg.com/profile_banners/" + std::to_string(id) + "/1409318784", escape);
  p.Key("profile_link_color");
  p.String(rng.Pick(kColors));
  p.Key("profile_sidebar_border_color");
  p.String(rng.Pick(kColors));
  p.Key("profile_sidebar_fill_color");
  p.String(rng.Pick(kColors));
  p.Key("profile_text_color");
  p.String(rng.Pick(kColors));
  p.Key("profile_use_background_image");
  p.Bool(rng.Chance(80));
  p.Key("default_profile");
  p.Bool(rng.Chance(50));
  p.Key("default_profile_image");
  p.Bool(rng.Chance(5));
  p.Key("following");
  p.Bool(false);
  p.Key("follow_request_sent");
  p.Bool(false);
  p.Key("notifications");
  p.Bool(false);
  p.EndObject();
}

void Status(Printer& p, Random& rng, int depth) {
  // One choice covers the status, its user and its entities; a nested status draws its own.
  bool escape = rng.Chance(35);
  std::int64_t id = BigId(rng);
  p.BeginObject();
  p.Key("metadata");
  p.BeginObject();
  p.Key("result_type");
  p.String("recent");
  p.Key("iso_language_code");
  p.String(rng.Pick(kLangs));
  p.EndObject();
  p.Key("created_at");
  p.String(Date(rng));
  p.Key("id");
  p.Int(id);
  p.Key("id_str");
  p.String(std::to_string(id));
  p.Key("text");
  p.String(Sentence(rng, 4, 30), escape);
  p.Key("source");
  p.String(rng.Pick(kSources), escape);
  p.Key("truncated");
  p.Bool(false);
  bool reply = rng.Chance(25);
  // Drawn even when the status is no reply, so both cases use the same number of draws. The five
  // keys below are either all filled from this value or all null.
  std::int64_t reply_to = BigId(rng);
  p.Key("in_reply_to_status_id");
  reply ? p.Int(reply_to) : p.Null();
  p.Key("in_reply_to_status_id_str");
  reply ? p.String(std::to_string(reply_to)) : p.Null();
  p.Key("in_reply_to_user_id");
  reply ? p.Int(reply_to % 3000000000LL) : p.Null();
  p.Key("in_reply_to_user_id_str");
  reply ? p.String(std::to_string(reply_to % 3000000000LL)) : p.Null();
  p.Key("in_reply_to_screen_name");
  reply ? p.String("user_" + std::to_string(reply_to % 9973)) : p.Null();
  User(p, rng, escape);
  bool located = rng.Chance(20);
  // Also drawn whether or not they are used. Latitude runs from 20 to 44.99999 and longitude from
  // 100 to 139.99999, which five decimals can show in full.
  double lat = 20 + rng.Below(2500000) / 100000.0, lon = 100 + rng.Below(4000000) / 100000.0;
  p.Key("geo");
  if (located) {
    p.BeginObject();
    p.Key("type");
    p.String("Point");
    p.Key("coordinates");
    p.BeginArray();
    p.Float(lat, 5);
    p.Float(lon, 5);
    p.EndArray();
    p.EndObject();
  } else {
    p.Null();
  }
  p.Key("coordinates");
  if (located) {
    p.BeginObject();
    p.Key("type");
    p.String("Point");
    p.Key("coordinates");
    p.BeginArray();
    // Longitude comes first here, the reverse of the order under "geo".
    p.Float(lon, 5);
    p.Float(lat, 5);
    p.EndArray();
    p.EndObject();
  } else {
    p.Null();
  }
  p.Key("place");
  p.Null();
  p.Key("contributors");
  p.Null();
  // The depth test stops the recursion after one level, and being first it also spares a nested
  // status the draw.
  if (depth == 0 && rng.Chance(30)) {
    p.Key("retweeted_status");
    Status(p, rng, depth + 1);
  }
  p.Key("retweet_count");
  // Skewed on purpose of size: about 70 percent of counts have one digit, the others range up to
  // 99999.
  p.Int(rng.Chance(70) ? rng.Below(10) : rng.Below(100000));
  p.Key("favorite_count");
  p.Int(rng.Below(500));
  Entities(p, rng, escape);
  p.Key("favorited");
  p.Bool(false);
  p.Key("retweeted");
  p.Bool(false);
  if (rng.Chance(15)) {
    p.Key("possibly_sensitive");
    p.Bool(false);
    p.Key("possibly_sensitive_score");
    p.Float(rng.Below(1000000) / 1e6, 6);
  }
  p.Key("lang");
  p.String(rng.Pick(kLangs));
  p.EndObject();
}

std::string Make() {
  Random rng;
  Printer p;
  p.text.reserve(kTargetBytes + 16 * 1024);
  p.BeginObject();
  p.Key("statuses");
  p.BeginArray();
  int count = 0;
  // Size is checked only between statuses, so the last one may run past the 632976-byte threshold;
  // the 6000 bytes held back leave room for it and the metadata. The final size is therefore near
  // the target, not equal to it.
  while (p.text.size() < kTargetBytes - 6000) {
    Status(p, rng, 0);
    ++count;
  }
  p.EndArray();
  p.Key("search_metadata");
  p.BeginObject();
  p.Key("completed_in");
  p.Float(0.087, 3);
  p.Key("max_id");
  p.Int(505874924095815681LL);
  p.Key("max_id_str");
  p.String("505874924095815681");
  p.Key("next_results");
  p.String("?max_id=505874873961308160&q=%E4%B8%80&count=" + std::to_string(count) + "&include_entities=1", true);
  p.Key("query");
  p.String("%E4%B8%80");
  p.Key("refresh_url");
  p.String("?since_id=505874924095815681&q=%E4%B8%80&include_entities=1", true);
  p.Key("count");
  // Counts the entries of the outer array; nested retweets are not included.
  p.Int(count);
  p.Key("since_id");
  p.Int(0);
  p.Key("since_id_str");
  p.String("0");
  p.EndObject();
  p.EndObject();
  p.text += '\n';
  // text is a member and not a local variable, so without the move the return would copy the whole
  // document.
  return std::move(p.text);
}

}  // namespace

const std::string& TwitterLikeDocument() {
  // Built on the first call, which bears the full cost of generation; later calls return the same
  // object. Initialization of a local static is thread-safe, and the reference stays valid until
  // static objects are destroyed at exit.
  static const std::string text = Make();
  return text;
}

}  // namespace benchjson
