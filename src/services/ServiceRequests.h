/*
 * Each record is a plain aggregate paired with a BOOST_DESCRIBE_STRUCT list, and that list is what
 * the mapper can see: a member added to a struct but not to its list would be left out of the
 * body. Const members rule out assignment, so a record gets its values when it is initialized.
 */
#pragma once
// Bodies of the service calls, written by the JSON mapper in member order. All members are
// const: these records are written, never read.

#include <boost/describe.hpp>
#include <string>

struct LoginUrlRequest {
  const std::string url;
};
BOOST_DESCRIBE_STRUCT(LoginUrlRequest, (), (url))

struct LoginSessionRequest {
  const std::string session;
};
BOOST_DESCRIBE_STRUCT(LoginSessionRequest, (), (session))

struct WeixinLoginRequest {
  const std::string app_tag;
  const std::string weixin_code;
};
BOOST_DESCRIBE_STRUCT(WeixinLoginRequest, (), (app_tag, weixin_code))

struct AccountInfoRequest {
  const std::string session_token;
  const std::string app_tag;
};
BOOST_DESCRIBE_STRUCT(AccountInfoRequest, (), (session_token, app_tag))

struct CheckNewRequest {
  const std::string app_tag;
  const std::string app_version;
  const std::string channel_tag;
  const std::string platform_tag;
};
BOOST_DESCRIBE_STRUCT(CheckNewRequest, (), (app_tag, app_version, channel_tag, platform_tag))

struct SetKeyDataRequest {
  // The four members are all strings, so initializers in the wrong order still compile; keep to
  // this order.
  const std::string session_token;
  const std::string app_tag;
  const std::string key;
  const std::string data;
};
BOOST_DESCRIBE_STRUCT(SetKeyDataRequest, (), (session_token, app_tag, key, data))

struct GetKeyDataRequest {
  const std::string session_token;
  const std::string app_tag;
  const std::string key;
};
BOOST_DESCRIBE_STRUCT(GetKeyDataRequest, (), (session_token, app_tag, key))
