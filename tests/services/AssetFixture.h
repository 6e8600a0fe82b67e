#pragma once
// Fixture of the download tests: ServicesFixture plus packages published on a reference service,
// files written into the client's cache directory, and counts of the requests the service saw.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Crypto.h"
#include "services/DownloadManager.h"
#include "services/ServicesFixture.h"

namespace services_test {

class AssetFixture : public ServicesFixture {
 protected:
  void SetUp() override {
    ServicesFixture::SetUp();
    DownloadManager::ForgetRunState();
    CacheHelper::SetCacheDirectory("");
    std::filesystem::create_directories(CacheDir());
  }
  void TearDown() override {
    DownloadManager::ForgetRunState();
    ServicesFixture::TearDown();
  }

  std::string CacheDir() const { return data_dir_ + "/cache"; }
  std::string LocalFile(const std::string& path) const { return CacheDir() + "/" + path; }

  // Bytes that differ at every position and between seeds, so a misplaced range shows.
  static std::string Content(size_t size, unsigned seed) {
    std::string out(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : out) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 16);
    }
    return out;
  }

  // Publishes a package on `svc`. The catalog's time stamp is moved on each time, so the
  // service rereads it even when two writes fall in the same clock tick.
  void Publish(service_test::ServiceProcess& svc, const std::string& path, const std::string& bytes) {
    svc.AddAsset(path, bytes);
    TouchCatalog(svc);
  }
  static void TouchCatalog(service_test::ServiceProcess& svc) {
    static int bump = 0;
    auto file = std::filesystem::path(svc.ContentDir()) / "catalog.json";
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() +
                                               std::chrono::seconds(++bump));
  }
  // A catalog of our own: for descriptions that do not match their files.
  static void WriteCatalog(service_test::ServiceProcess& svc, const std::string& path, long size,
                           const std::string& md5) {
    std::ofstream(std::filesystem::path(svc.ContentDir()) / "catalog.json")
        << "{\"assets\":[{\"path\":\"" << path << "\",\"size\":" << size << ",\"md5\":\"" << md5 << "\"}]}";
    TouchCatalog(svc);
  }
  static void WriteContentFile(service_test::ServiceProcess& svc, const std::string& path, const std::string& bytes) {
    auto file = std::filesystem::path(svc.ContentDir()) / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

  void WriteLocal(const std::string& path, const std::string& bytes) {
    auto file = std::filesystem::path(LocalFile(path));
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  static std::string ReadFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // File requests the service answered for `path` with `status`.
  static int CountGets(const service_test::ServiceProcess& svc, const std::string& path, int status) {
    std::string log = svc.Log();
    std::string needle = "GET /assets/" + path + " " + std::to_string(status) + " ";
    int n = 0;
    for (size_t at = 0; (at = log.find(needle, at)) != std::string::npos; ++at) ++n;
    return n;
  }
  // The service writes its log line just after answering: wait until `count()` reaches
  // `expected` (or 2 seconds pass, for counts that must not grow) and return its value then.
  static int Settled(const std::function<int()>& count, int expected) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (count() < expected && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (count() == expected) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return count();
  }
  static int CountInfo(const service_test::ServiceProcess& svc) {
    return CountRequests(svc, "/ott/v2/get_asset_info2");
  }
};

}  // namespace services_test
