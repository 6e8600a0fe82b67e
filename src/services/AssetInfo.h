#pragma once
// AssetInfo: what the service says about one content package — where to fetch it, the MD5 of
// the whole file (32 lower-case hex digits) and its length in bytes.

#include <boost/describe.hpp>
#include <string>

struct AssetInfo {
  std::string url;
  std::string md5;
  int size = 0;
};
BOOST_DESCRIBE_STRUCT(AssetInfo, (), (url, md5, size))
