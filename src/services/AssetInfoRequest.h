#pragma once
// The body of the asset-information call, written by the JSON mapper in member order.

#include <boost/describe.hpp>
#include <string>

struct AssetInfoRequest {
  const std::string app_version;
  const std::string deviceModel;
  const std::string operatingSystem;
  const std::string asset_path;
};
BOOST_DESCRIBE_STRUCT(AssetInfoRequest, (), (app_version, deviceModel, operatingSystem, asset_path))
