/*
 * Defines plain records and an enum and describes each to Boost.Describe, so that generic code can
 * walk their members by name. A describe line lists the bases first and then the members; a field
 * missing from it stays invisible to that code, so a new field has to be added in both places.
 */
#pragma once
// Small records and enums shared by the JSON tests.

#include <any>
#include <array>
#include <boost/describe.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/JsonMapper.h"

namespace jsontest {

using namespace JsonMapper_1_0;

struct Credential {
  // The default of -1 tells a field that was never filled from one that was read as 0.
  int account_id = -1;
  std::optional<std::string> token;
};
BOOST_DESCRIBE_STRUCT(Credential, (), (account_id, token))

struct OnlyX {
  int x = 0;
};
BOOST_DESCRIBE_STRUCT(OnlyX, (), (x))

struct WithA {
  int a = 0;
};
BOOST_DESCRIBE_STRUCT(WithA, (), (a))

enum class CardType { today, zhuti };
BOOST_DESCRIBE_ENUM(CardType, today, zhuti)

struct Holder {
  std::any value;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(Holder, (), (value, name))

struct Base {
  int base_id = 0;
};
BOOST_DESCRIBE_STRUCT(Base, (), (base_id))

struct Derived : Base {
  std::string extra;
};
// Naming Base here is what makes base_id reachable through the description of Derived.
BOOST_DESCRIBE_STRUCT(Derived, (Base), (extra))

// Shaped like the key-data load request: written only.
struct KeyDataLoadRequest {
  // Const members get their values when the object is built and cannot be assigned later.
  const std::string session_token;
  const std::string app_tag;
  const std::string key;
};
BOOST_DESCRIBE_STRUCT(KeyDataLoadRequest, (), (session_token, app_tag, key))

struct Everything {
  bool flag = false;
  std::int16_t small = 0;
  std::int64_t big = 0;
  float ratio = 0;
  double exact = 0;
  CardType card = CardType::today;
  std::optional<std::string> text;
  std::optional<Bytes> blob;
  JsonData tree;
  std::optional<Tuple<int, std::string>> pair_tuple;
  std::optional<OrderedMap<std::string, int>> counts;
  std::optional<std::vector<WithA>> items;
  std::pair<int, std::string> kv;
  std::shared_ptr<OnlyX> child;
};
BOOST_DESCRIBE_STRUCT(Everything, (),
                      (flag, small, big, ratio, exact, card, text, blob, tree, pair_tuple, counts, items, kv, child))

}  // namespace jsontest
