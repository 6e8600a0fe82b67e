// The platform pieces under the services: run-time settings, the settings store, sealing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "platform/AndroidBridge.h"
#include "platform/Crypto.h"
#include "platform/Device.h"
#include "platform/Fs.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/SettingsStore.h"
#include "kit/UnsafePlaces.h"

namespace {

using platform::Crypto;
using platform::Settings;
using platform::SettingsStore;

// mkdtemp creates a new directory and writes its name over the X characters in place, so tmpl
// holds the result. The caller removes the directory; a failure throws before a test can write
// elsewhere.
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
  // In turn: no host, a path, a port that is no number, port zero, a user part, a port above 65535
  // and an unclosed bracket. Each throws instead of giving a wrong URL.
  for (const char* bad : {"", "a/b", "host:abc", "host:0", "user@host", "host:70000", "[::1"}) {
    Settings s;
    s.service_host = bad;
    EXPECT_THROW(s.ServiceBaseUrl(), std::invalid_argument) << bad;
  }
}

TEST(SettingsTest, OptionsAreTakenOutOfTheArguments) {
  // Options stand between and after the plain words. Each is removed with its value, so nine
  // arguments shrink to three, in their old order.
  std::vector<std::string> args = {"kv", "--service-host", "h:1", "get", "--ca-file", "/ca.pem", "k",
                                   "--data-dir", "/d"};
  Settings s = Settings::FromArguments(args);
  EXPECT_EQ(args, (std::vector<std::string>{"kv", "get", "k"}));
  EXPECT_EQ(s.service_host, "h:1");
  EXPECT_EQ(s.ca_file, "/ca.pem");
  EXPECT_EQ(s.data_dir, "/d");
  // An option in last place has no value to take.
  std::vector<std::string> missing = {"--ca-file"};
  EXPECT_THROW(Settings::FromArguments(missing), std::invalid_argument);
}

TEST(SettingsStoreTest, IntsStringsAndDeletion) {
  std::string dir = TempDir();
  {
    SettingsStore store(dir + "/settings.db");
    store.SetInt("n", 42);
    // The explicit length keeps the zero byte; built from the literal alone, the string would end
    // after "a".
    store.SetString("s", std::string("a\0b", 3));
    store.SetString("n2", "7");
    EXPECT_EQ(store.GetInt("n"), 42);
    EXPECT_EQ(store.GetString("n"), std::nullopt) << "another kind reads as absent";
    EXPECT_EQ(store.GetString("s"), std::string("a\0b", 3));
    store.DeleteKey("n2");
    EXPECT_FALSE(store.HasKey("n2"));
    store.Flush();
  }
  // The first store was closed with its block, so these values can come only from the file.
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
  // The writer has to be a separate process, as SIGKILL would end the test program too.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    SettingsStore store(dir + "/settings.db");
    // The loop has no end, so the child never returns into the test framework. Each value ends in
    // its own index, so k7 holds the long run followed by "7" and a mixed-up value would show.
    for (int i = 0;; ++i) store.SetString("k" + std::to_string(i), value + std::to_string(i));
  }
  usleep(300000);
  // SIGKILL cannot be caught, so the child gets no chance to finish a write or close its store.
  kill(pid, SIGKILL);
  // Waits until the child is gone, so nothing else has the store open when it is read back.
  waitpid(pid, nullptr, 0);
  SettingsStore store(dir + "/settings.db");
  int present = 0;
  // Keys were written in order, so reading stops at the first absent one; every value before it
  // must be complete.
  for (int i = 0; i < 1000000; ++i) {
    auto v = store.GetString("k" + std::to_string(i));
    if (!v) break;
    ASSERT_EQ(*v, value + std::to_string(i));
    ++present;
  }
  // Without one stored value the test would have proved nothing.
  EXPECT_GT(present, 0);
  // If 40 values are present, k0 to k39 were read and k40 was absent; k41 must be absent too, as a
  // later write must not outlive a lost earlier one.
  EXPECT_FALSE(store.HasKey("k" + std::to_string(present + 1)));
  std::filesystem::remove_all(dir);
}

// The sealing key is the store's own random key, not anything the machine tells every user: a
// copy of the store without the key file opens nothing, while the machine id plays no part.
TEST(SettingsStoreTest, ProtectedValuesOpenOnlyWithTheStoresOwnKey) {
  std::string dir = TempDir();
  std::ofstream(dir + "/id-a") << "0123456789abcdef0123456789abcdef\n";
  std::ofstream(dir + "/id-b") << "fedcba9876543210fedcba9876543210\n";
  // This setting is shared by the whole process, so the test clears it again at the end.
  platform::Device::SetMachineIdFileForTesting(dir + "/id-a");
  std::string key;
  {
    SettingsStore store(dir + "/tv/settings.db");
    store.SetProtectedString("secret", "the-token");
    // An ordinary read returns the stored form, which must not show the plain text.
    EXPECT_EQ(store.GetString("secret")->find("the-token"), std::string::npos);
    EXPECT_EQ(store.GetProtectedString("secret"), "the-token");
    std::ifstream in(store.KeyPath(), std::ios::binary);
    key.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(key.size(), 32u);
  std::filesystem::create_directories(dir + "/copy");
  // Only the database is copied, and only after the block above has closed it; the key file stays
  // behind.
  std::filesystem::copy_file(dir + "/tv/settings.db", dir + "/copy/settings.db");
  {
    SettingsStore copy(dir + "/copy/settings.db");
    // A value that cannot be opened reads as absent and does not throw.
    EXPECT_EQ(copy.GetProtectedString("secret"), std::nullopt) << "no key file beside the copy";
  }
  platform::Device::SetMachineIdFileForTesting(dir + "/id-b");
  {
    SettingsStore store(dir + "/tv/settings.db");
    EXPECT_EQ(store.GetProtectedString("secret"), "the-token") << "another machine id changes nothing";
  }
  // Two stores open on one file share its key.
  {
    // Both stores are open before the value is sealed, so b has to open something sealed through
    // a.
    SettingsStore a(dir + "/two/settings.db");
    SettingsStore b(dir + "/two/settings.db");
    a.SetProtectedString("secret", "x");
    EXPECT_EQ(b.GetProtectedString("secret"), "x");
  }
  platform::Device::SetMachineIdFileForTesting("");
  std::filesystem::remove_all(dir);
}

// A token sealed by earlier builds under the key derived from the machine id and a constant salt
// opens once and is sealed again with the random key; from then on the derived key opens nothing.
TEST(SettingsStoreTest, ATokenSealedWithTheDerivedKeyIsSealedAgainWithTheRandomKey) {
  std::string dir = TempDir();
  std::ofstream(dir + "/id") << "0123456789abcdef0123456789abcdef\n";
  platform::Device::SetMachineIdFileForTesting(dir + "/id");
  // These inputs must match the ones the store uses for the old form, or the planted token would
  // not open below.
  const std::string derived =
      Crypto::DeriveKey(platform::Device::MachineId(), "TAVI settings protection salt 2f9c4e1a", "credential token", 32);
  {
    SettingsStore store(dir + "/settings.db");
    // SetString stores the text as given, which lets the test plant the old form by hand: its
    // prefix, then the sealed box in Base64.
    store.SetString("credential.token", "aesgcm1:" + Crypto::Base64Encode(Crypto::Seal(derived, "old-token")));
    // This read also writes: it replaces the stored value with the newly sealed one checked next.
    EXPECT_EQ(store.GetProtectedString("credential.token"), "old-token");
    std::string raw = *store.GetString("credential.token");
    ASSERT_EQ(raw.rfind("aesgcm2:", 0), 0u) << raw;
    // The prefix "aesgcm2:" is 8 characters long; the rest is the box.
    auto box = Crypto::Base64Decode(raw.substr(8));
    ASSERT_TRUE(box);
    EXPECT_EQ(Crypto::Open(derived, *box), std::nullopt);
  }
  {
    // A second opening shows that the newly sealed value was saved and can be read without the old
    // form.
    SettingsStore store(dir + "/settings.db");
    EXPECT_EQ(store.GetProtectedString("credential.token"), "old-token");
  }
  platform::Device::SetMachineIdFileForTesting("");
  std::filesystem::remove_all(dir);
}

// Everything under the data directory is its owner's alone, also what an older build left open.
TEST(SettingsStoreTest, TheDataDirectoryAndItsFilesArePrivate) {
  std::string root = TempDir();
  // Under 022 a file created without special care is readable by others (0644). A stricter mask
  // inherited from the environment could hide a missing restriction.
  const mode_t old_mask = ::umask(022);
  // Returns the permission bits, or -1 for a missing file, which can equal no expected mode. lstat
  // looks at a link itself, not at its target.
  auto mode = [](const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  for (bool older_build_first : {false, true}) {
    SCOPED_TRACE(older_build_first ? "files an older build made" : "a new data directory");
    const std::string data = root + (older_build_first ? "/old" : "/new") + "/tavi";
    if (older_build_first) {
      std::filesystem::create_directories(data);
      ::chmod(data.c_str(), 0755);
      for (const char* name : {"/settings.db", "/tavi.log", "/android-bridge.jsonl"}) {
        std::ofstream(data + name).flush();
        ::chmod((data + name).c_str(), 0644);
      }
      std::filesystem::remove(data + "/settings.db");  // an empty file is no database
      { SettingsStore(data + "/settings.db").SetString("k", "v"); }
      // The temporary store above is closed by now, so the -wal and -shm files may be gone; only
      // those present are opened up to others.
      for (const char* name : {"/settings.db", "/settings.db-wal", "/settings.db-shm"})
        if (mode(data + name) >= 0) ::chmod((data + name).c_str(), 0644);
    }
    {
      // The store stays open while the modes are read, because SQLite normally removes its -wal
      // and -shm files when the last connection closes.
      SettingsStore store(data + "/settings.db");
      store.SetProtectedString("secret", "t");
      store.SetString("k", "w");
      platform::Settings s;
      s.data_dir = data;
      // The bridge finds its file through the current settings, so they must be set before
      // CallActivity.
      platform::Settings::SetCurrent(s);
      platform::Log::UseDefaultSinks(data + "/tavi.log");
      platform::Log::Info("a line");
      platform::AndroidBridge::CallActivity("Logout", {});
      // Detaches the log file, so later tests do not write into a directory that has been removed.
      platform::Log::ClearSinks();
      EXPECT_EQ(mode(data), 0700);
      for (const char* name : {"/settings.db", "/settings.db-wal", "/settings.db-shm", "/settings.db.key",
                               "/tavi.log", "/android-bridge.jsonl"})
        EXPECT_EQ(mode(data + name), 0600) << name;
    }
  }
  platform::Settings::SetCurrent(platform::Settings{});
  ::umask(old_mask);
  std::filesystem::remove_all(root);
}

// A data folder, store or key file someone else owns or may write is refused before anything
// is read from it or written to it, by the store and by the programs' check at start.
void ExpectRefused(const std::vector<test_kit::UnsafePlace>& places) {
  std::string root = TempDir();
  for (std::size_t i = 0; i < places.size(); ++i) {
    const auto& place = places[i];
    SCOPED_TRACE(place.name);
    const std::string dir = root + "/" + std::to_string(i);
    // The folder starts out private, so whatever make plants is the only reason for a refusal.
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    place.make(dir);
    const auto before = std::distance(std::filesystem::directory_iterator(dir), {});
    // Caught by hand because the message is checked as well: it must give the reason and name the
    // folder.
    try {
      SettingsStore store(dir + "/settings.db");
      ADD_FAILURE() << "opened";
    } catch (const platform::UnsafeStorage& e) {
      EXPECT_NE(std::string(e.what()).find(place.why), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(dir), std::string::npos) << e.what();
    }
    EXPECT_THROW(SettingsStore::CheckDataDirectory(dir), platform::UnsafeStorage);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), before) << "nothing made there";
  }
  std::filesystem::remove_all(root);
}

TEST(SettingsStoreTest, AFolderOrFileOthersMayWriteOrAKeyOthersMayReadIsRefused) {
  ExpectRefused(test_kit::UnsafePlaces(test_kit::Maker::TheUser));
  // A key file that turns up open to others after the store was opened seals nothing either.
  std::string root = TempDir();
  {
    SettingsStore store(root + "/late/settings.db");
    // The folder was in order when the store opened, so only a check made at sealing time can
    // catch this file.
    test_kit::PlantKeyFile(root + "/late", 0644, false);
    EXPECT_THROW(store.SetProtectedString("secret", "t"), platform::UnsafeStorage);
    // The refusal comes before anything is stored, so no unsealed or half-written value remains.
    EXPECT_FALSE(store.HasKey("secret"));
  }
  std::filesystem::remove_all(root);
}

TEST(SettingsStoreTest, AFolderOrFileAnotherUserMadeIsRefused) {
  // Where the process cannot act as another user the test is skipped with the reason, not passed.
  if (auto why = test_kit::CannotActAsAnotherUser(); !why.empty()) GTEST_SKIP() << why;
  ExpectRefused(test_kit::UnsafePlaces(test_kit::Maker::AnotherUser));
}

// The writes of one transaction are stored together or not at all; an inner one that ends
// without its commit takes only its own writes back.
TEST(SettingsStoreTest, ATransactionIsStoredWholeOrNotAtAll) {
  std::string dir = TempDir();
  {
    SettingsStore store(dir + "/settings.db");
    try {
      SettingsStore::Transaction t(store);
      store.SetInt("a", 1);
      SettingsStore::Transaction inner(store);
      store.SetString("b", "2");
      // An inner commit only hands its writes to the outer transaction. The exception then ends
      // the outer one uncommitted, so "b" is lost along with "a".
      inner.Commit();
      throw std::runtime_error("the disk is full");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(store.HasKey("a"));
    EXPECT_FALSE(store.HasKey("b"));
    {
      SettingsStore::Transaction t(store);
      store.SetInt("a", 1);
      {
        // Its block ends before t.Commit(), without an inner commit, so "b" is taken back while
        // "a" stays in the outer transaction.
        SettingsStore::Transaction inner(store);
        store.SetString("b", "2");
      }
      t.Commit();
    }
  }
  // Reopening checks what reached the file, not what the first store remembers.
  SettingsStore again(dir + "/settings.db");
  EXPECT_EQ(again.GetInt("a"), 1);
  EXPECT_FALSE(again.HasKey("b"));
  std::filesystem::remove_all(dir);
}

// The desktop bridge file starts again past its fixed size, keeping one previous file.
TEST(AndroidBridgeFileTest, RotatesAtAFixedSize) {
  std::string dir = TempDir();
  platform::Settings s;
  s.data_dir = dir;
  platform::Settings::SetCurrent(s);
  using platform::AndroidBridge;
  // The path depends on the data directory, so the settings above must already be current.
  const std::string path = AndroidBridge::DesktopLogPath();
  const std::string big(64 * 1024, 'x');
  // The added one is the line break that the file holds after each line.
  const auto line_size = AndroidBridge::DesktopLine("OnEventValue", {big}).size() + 1;
  // Enough whole lines to fill the file twice, plus three: if 10 lines fit, 23 calls are made, so
  // it rotates more than once.
  const long long calls = AndroidBridge::kDesktopLogMaxBytes / static_cast<long long>(line_size) * 2 + 3;
  for (long long i = 0; i < calls; ++i) AndroidBridge::CallActivity("OnEventValue", {big});
  // A short line unlike the others, so the end of the current file can be recognised.
  AndroidBridge::CallActivity("Logout", {});
  EXPECT_LE(std::filesystem::file_size(path), static_cast<std::uintmax_t>(AndroidBridge::kDesktopLogMaxBytes));
  EXPECT_LE(std::filesystem::file_size(path + ".1"), static_cast<std::uintmax_t>(AndroidBridge::kDesktopLogMaxBytes));
  // More than half full means the file was rotated because of its size and not early.
  EXPECT_GT(std::filesystem::file_size(path + ".1"), static_cast<std::uintmax_t>(AndroidBridge::kDesktopLogMaxBytes) / 2);
  EXPECT_FALSE(std::filesystem::exists(path + ".2"));
  // The newest call is the last line of the current file.
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  EXPECT_EQ(last, AndroidBridge::DesktopLine("Logout", {}));
  platform::Settings::SetCurrent(platform::Settings{});
  std::filesystem::remove_all(dir);
}

TEST(CryptoTest, SealedBoxesRefuseChangesAndOtherKeys) {
  std::string key = Crypto::DeriveKey("machine", "salt", "info", 32);
  EXPECT_EQ(key.size(), 32u);
  EXPECT_NE(key, Crypto::DeriveKey("machine2", "salt", "info", 32));
  std::string box = Crypto::Seal(key, "hello");
  EXPECT_EQ(Crypto::Open(key, box), "hello");
  EXPECT_NE(Crypto::Seal(key, "hello"), box) << "a fresh nonce each time";
  // One flipped bit in the middle is enough: the box is authenticated, so it must fail to open and
  // not yield altered text.
  std::string bent = box;
  bent[bent.size() / 2] ^= 1;
  EXPECT_EQ(Crypto::Open(key, bent), std::nullopt);
  EXPECT_EQ(Crypto::Open(Crypto::DeriveKey("other", "salt", "info", 32), box), std::nullopt);
  // Covers each padding case: one byte gives two equal signs, two bytes give one, three give none,
  // and empty stays empty.
  const std::pair<std::string, std::string> b64[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}};
  for (const auto& [plain, text] : b64) {
    EXPECT_EQ(Crypto::Base64Encode(plain), text);
    EXPECT_EQ(Crypto::Base64Decode(text), plain);
  }
  EXPECT_EQ(Crypto::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
