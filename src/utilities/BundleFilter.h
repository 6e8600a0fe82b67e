#pragma once
// One row of the package table: which content package serves the resource paths under a prefix.

#include <string>
#include <string_view>

#include <boost/describe/enum.hpp>

namespace Orrery::Tools {

struct BundleFilter {
  // Where the package lives. The names double as text: the open-package cache is keyed by
  // "<" + name + ">" + url.
  enum class StoreType { StreamingAsset = 0, LocalFile = 1, RemoteFile = 2 };
  BOOST_DESCRIBE_NESTED_ENUM(StoreType, StreamingAsset, LocalFile, RemoteFile)

  std::string prefix;  // lower case, ends in "/"
  StoreType store_type = StoreType::LocalFile;
  std::string url;

  bool operator==(const BundleFilter&) const = default;
};

std::string_view StoreTypeName(BundleFilter::StoreType type);

}  // namespace Orrery::Tools
