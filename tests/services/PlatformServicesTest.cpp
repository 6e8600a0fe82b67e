// The platform pieces under the services: run-time settings, the settings store, sealing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/Crypto.h"
#include "platform/Device.h"
#include "platform/Settings.h"
#include "platform/SettingsStore.h"

namespace {

using platform::Crypto;
using platform::Settings;
using platform::SettingsStore;

std::string TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavi-platform-services-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  return tmpl;
}

TEST(SettingsTest, ServiceBaseUrlFromTheHostSetting) {
  struct Case {
    const char* host;
    const char* url;
  };
  const Case good[] = {{"127.0.0.1", "https://127.0.0.1:4430"},
                       {"tavi.example", "https://tavi.example:4430"},
                       {"127.0.0.1:44321", "https://127.0.0.1:44321"},
                       {"::1", "https://[::1]:4430"},
                       {"[::1]:9000", "https://[::1]:9000"}};
  for (const auto& c : good) {
    Settings s;
    s.service_host = c.host;
    EXPECT_EQ(s.ServiceBaseUrl(), c.url) << c.host;
  }
  for (const char* bad : {"", "a/b", "host:abc", "host:0", "user@host", "host:70000", "[::1"}) {
    Settings s;
    s.service_host = bad;
    EXPECT_THROW(s.ServiceBaseUrl(), std::invalid_argument) << bad;
  }
}

TEST(SettingsTest, OptionsAreTakenOutOfTheArguments) {
  std::vector<std::string> args = {"kv", "--service-host", "h:1", "get", "--ca-file", "/ca.pem", "k",
                                   "--data-dir", "/d"};
  Settings s = Settings::FromArguments(args);
  EXPECT_EQ(args, (std::vector<std::string>{"kv", "get", "k"}));
  EXPECT_EQ(s.service_host, "h:1");
  EXPECT_EQ(s.ca_file, "/ca.pem");
  EXPECT_EQ(s.data_dir, "/d");
  std::vector<std::string> missing = {"--ca-file"};
  EXPECT_THROW(Settings::FromArguments(missing), std::invalid_argument);
}

TEST(SettingsStoreTest, IntsStringsAndDeletion) {
  std::string dir = TempDir();
  {
    SettingsStore store(dir + "/settings.db");
    store.SetInt("n", 42);
    store.SetString("s", std::string("a\0b", 3));
    store.SetString("n2", "7");
    EXPECT_EQ(store.GetInt("n"), 42);
    EXPECT_EQ(store.GetString("n"), std::nullopt) << "another kind reads as absent";
    EXPECT_EQ(store.GetString("s"), std::string("a\0b", 3));
    store.DeleteKey("n2");
    EXPECT_FALSE(store.HasKey("n2"));
    store.Flush();
  }
  SettingsStore again(dir + "/settings.db");
  EXPECT_EQ(again.GetInt("n"), 42);
  again.DeleteAll();
  EXPECT_FALSE(again.HasKey("n"));
  EXPECT_FALSE(again.HasKey("s"));
  std::filesystem::remove_all(dir);
}

// A writer killed in the middle leaves every value either whole or absent.
TEST(SettingsStoreTest, WritesSurviveAKillWholeOrNotAtAll) {
  std::string dir = TempDir();
  const std::string value(20000, 'v');
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    SettingsStore store(dir + "/settings.db");
    for (int i = 0;; ++i) store.SetString("k" + std::to_string(i), value + std::to_string(i));
  }
  usleep(300000);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  SettingsStore store(dir + "/settings.db");
  int present = 0;
  for (int i = 0; i < 1000000; ++i) {
    auto v = store.GetString("k" + std::to_string(i));
    if (!v) break;
    ASSERT_EQ(*v, value + std::to_string(i));
    ++present;
  }
  EXPECT_GT(present, 0);
  EXPECT_FALSE(store.HasKey("k" + std::to_string(present + 1)));
  std::filesystem::remove_all(dir);
}

TEST(SettingsStoreTest, ProtectedValuesOpenOnlyOnTheMachineThatSealedThem) {
  std::string dir = TempDir();
  std::ofstream(dir + "/id-a") << "0123456789abcdef0123456789abcdef\n";
  std::ofstream(dir + "/id-b") << "fedcba9876543210fedcba9876543210\n";
  platform::Device::SetMachineIdFileForTesting(dir + "/id-a");
  {
    SettingsStore store(dir + "/settings.db");
    store.SetProtectedString("secret", "the-token");
    EXPECT_EQ(store.GetString("secret")->find("the-token"), std::string::npos);
    EXPECT_EQ(store.GetProtectedString("secret"), "the-token");
  }
  platform::Device::SetMachineIdFileForTesting(dir + "/id-b");
  {
    SettingsStore store(dir + "/settings.db");
    EXPECT_EQ(store.GetProtectedString("secret"), std::nullopt);
  }
  platform::Device::SetMachineIdFileForTesting("");
  std::filesystem::remove_all(dir);
}

TEST(CryptoTest, SealedBoxesRefuseChangesAndOtherKeys) {
  std::string key = Crypto::DeriveKey("machine", "salt", "info", 32);
  EXPECT_EQ(key.size(), 32u);
  EXPECT_NE(key, Crypto::DeriveKey("machine2", "salt", "info", 32));
  std::string box = Crypto::Seal(key, "hello");
  EXPECT_EQ(Crypto::Open(key, box), "hello");
  EXPECT_NE(Crypto::Seal(key, "hello"), box) << "a fresh nonce each time";
  std::string bent = box;
  bent[bent.size() / 2] ^= 1;
  EXPECT_EQ(Crypto::Open(key, bent), std::nullopt);
  EXPECT_EQ(Crypto::Open(Crypto::DeriveKey("other", "salt", "info", 32), box), std::nullopt);
  const std::pair<std::string, std::string> b64[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}};
  for (const auto& [plain, text] : b64) {
    EXPECT_EQ(Crypto::Base64Encode(plain), text);
    EXPECT_EQ(Crypto::Base64Decode(text), plain);
  }
  EXPECT_EQ(Crypto::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
