#include "platform/SettingsStore.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "platform/Crypto.h"
#include "platform/Device.h"
#include "platform/Fs.h"
#include "platform/Log.h"
#include "platform/Settings.h"

namespace platform {
namespace {

std::unique_ptr<SettingsStore> g_instance;

// Marks a value sealed with the store's own random key; anything else under a protected key is
// an older form.
constexpr std::string_view kSealedPrefix = "aesgcm2:";
// Values sealed by earlier builds, under a key derived from the machine id and a constant
// salt. Anyone on the machine can derive that key, so such a value is opened once and sealed
// again with the random key.
constexpr std::string_view kDerivedPrefix = "aesgcm1:";
// Salt and info both feed the derived key, so changing either would leave the values under
// kDerivedPrefix unopenable.
constexpr std::string_view kDerivedSalt = "TAVI settings protection salt 2f9c4e1a";
constexpr std::string_view kDerivedInfo = "credential token";
constexpr std::size_t kKeyBytes = 32;

constexpr const char* kKeyFileName = "the key file";

std::optional<std::string> ReadKeyFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string key(kKeyBytes + 1, '\0');
  struct stat st{};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // A key someone else made, or may read, seals nothing from her.
  if (regular && (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)) {
    ::close(fd);
    Fs::RequirePrivateFile(path, kKeyFileName, Fs::FileTrust::Secret);
    throw UnsafeStorage(std::string(kKeyFileName) + " " + path + " is not yours alone");
  }
  ssize_t n = regular ? ::read(fd, key.data(), key.size()) : -1;
  ::close(fd);
  if (n != static_cast<ssize_t>(kKeyBytes)) {
    Log::Warning("settings store: " + path + " is not a key; a new one is made");
    return std::nullopt;
  }
  key.resize(kKeyBytes);
  return key;
}

// Writes a fresh random key beside the store. Made in a temporary file and linked into place,
// so a program starting at the same moment reads a whole key, the same one.
std::string MakeKeyFile(const std::string& path, bool replace) {
  std::string key = Crypto::RandomBytes(kKeyBytes);
  // The temporary file sits in the key's own directory, because link and rename work only within
  // one file system.
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());  // 0600
  if (fd < 0) throw std::runtime_error("settings store: cannot make " + path);
  // Synced before it gets its final name, so a crash should not leave that name on a partly
  // written key.
  bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // link fails if the path already exists, so the loser of a race cannot overwrite the winner's
  // key. rename does overwrite, and is used when something at the path did not yield a key.
  bool placed = written && (replace ? ::rename(tmp.c_str(), path.c_str()) == 0 : ::link(tmp.c_str(), path.c_str()) == 0);
  ::unlink(tmp.c_str());
  if (placed) return key;
  // Another process may have placed its key first; using that one keeps both able to open the same
  // values.
  if (auto theirs = ReadKeyFile(path)) return *theirs;
  throw std::runtime_error("settings store: cannot make " + path);
}

enum class Kind { Int = 0, String = 1 };

// SQLite's words and the system's reason, which tells a full disk from a broken file.
std::string Failure(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  std::string text = "settings store " + std::string(file && *file ? file : "") + ": " + sqlite3_errmsg(db);
  if (int e = sqlite3_system_errno(db)) text += std::string(" (") + std::strerror(e) + ")";
  return text;
}

// One prepared statement, finalised on every path.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      throw std::runtime_error(Failure(db));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement& Bind(int i, const std::string& s) {
    sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int i, long long v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(Failure(db_));
  }
  sqlite3_stmt* get() { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

void SettingsStore::CheckPlace(const std::string& path) {
  auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) Fs::RequirePrivateDirectory(parent.string(), "the data folder");
  Fs::RequirePrivateFile(path, "the settings store", Fs::FileTrust::Private);
  Fs::RequirePrivateFile(path + ".key", kKeyFileName, Fs::FileTrust::Secret);
}

void SettingsStore::CheckDataDirectory(const std::string& data_dir) { CheckPlace(data_dir + "/settings.db"); }

SettingsStore::SettingsStore(const std::string& path) : path_(path) {
  CheckPlace(path);
  // SQLite gives its journal files the database file's mode, so a private file keeps them
  // private too; files an older build made are tightened.
  Fs::MakePrivateFile(path);
  for (const char* side : {"-wal", "-shm", "-journal"}) Fs::RestrictIfPresent(path + side);
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::string msg = db_ ? Failure(db_) : "settings store " + path + ": out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error(msg);
  }
  sqlite3_busy_timeout(db_, 2000);
  Exec("PRAGMA journal_mode=WAL");
  Exec("PRAGMA synchronous=NORMAL");
  Exec("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value)");
}

SettingsStore::~SettingsStore() {
  if (db_) {
    // Calls SQLite directly and ignores the result, because Exec could throw from the destructor.
    sqlite3_exec(db_, "PRAGMA wal_checkpoint(FULL)", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
}

SettingsStore& SettingsStore::Instance() {
  // The path is fixed at first use, so Settings::SetCurrent must come earlier to have an effect on
  // it.
  if (!g_instance) g_instance = std::make_unique<SettingsStore>(Settings::Current().data_dir + "/settings.db");
  return *g_instance;
}

void SettingsStore::SetInstance(std::unique_ptr<SettingsStore> store) { g_instance = std::move(store); }

void SettingsStore::Exec(const char* sql) const {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(Failure(db_));
}

bool SettingsStore::HasKey(const std::string& key) const {
  Statement st(db_, "SELECT 1 FROM settings WHERE key = ?1");
  return st.Bind(1, key).Step();
}

std::optional<long long> SettingsStore::GetInt(const std::string& key) const {
  Statement st(db_, "SELECT value FROM settings WHERE key = ?1 AND kind = 0");
  if (!st.Bind(1, key).Step()) return std::nullopt;
  return sqlite3_column_int64(st.get(), 0);
}

std::optional<std::string> SettingsStore::GetString(const std::string& key) const {
  Statement st(db_, "SELECT value FROM settings WHERE key = ?1 AND kind = 1");
  if (!st.Bind(1, key).Step()) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_blob(st.get(), 0));
  // The length is taken from SQLite, so text with embedded zero bytes comes back whole.
  int n = sqlite3_column_bytes(st.get(), 0);
  return std::string(text ? text : "", static_cast<size_t>(n));
}

void SettingsStore::SetInt(const std::string& key, long long value) {
  // The key alone is the primary key, so this also replaces a string stored under the same name,
  // and with it the kind.
  Statement st(db_, "INSERT OR REPLACE INTO settings (key, kind, value) VALUES (?1, 0, ?2)");
  st.Bind(1, key).Bind(2, value).Step();
}

void SettingsStore::SetString(const std::string& key, const std::string& value) {
  Statement st(db_, "INSERT OR REPLACE INTO settings (key, kind, value) VALUES (?1, 1, ?2)");
  st.Bind(1, key).Bind(2, value).Step();
}

void SettingsStore::DeleteKey(const std::string& key) {
  Statement st(db_, "DELETE FROM settings WHERE key = ?1");
  st.Bind(1, key).Step();
}

void SettingsStore::DeleteKeysWithPrefix(const std::string& prefix) {
  // Not LIKE: "_" and "%" in a prefix are ordinary characters here.
  Statement st(db_, "DELETE FROM settings WHERE substr(key, 1, length(?1)) = ?1");
  st.Bind(1, prefix).Step();
}

void SettingsStore::DeleteAll() { Exec("DELETE FROM settings"); }

void SettingsStore::Flush() {
  try {
    Exec("PRAGMA wal_checkpoint(FULL)");
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("cannot write out ") + e.what());
  }
}

SettingsStore::Transaction::Transaction(SettingsStore& store) : store_(store) {
  // The outermost one takes the write lock at once: one that first reads and later writes could
  // find another program's write in between and fail.
  name_ = "t" + std::to_string(store_.transaction_depth_);
  store_.Exec(store_.transaction_depth_ == 0 ? "BEGIN IMMEDIATE" : ("SAVEPOINT " + name_).c_str());
  ++store_.transaction_depth_;
}

void SettingsStore::Transaction::Commit() {
  if (ended_) return;
  ended_ = true;
  --store_.transaction_depth_;
  try {
    store_.Exec(store_.transaction_depth_ == 0 ? "COMMIT" : ("RELEASE " + name_).c_str());
  } catch (...) {
    // A commit the file refused leaves nothing of it behind.
    if (store_.transaction_depth_ == 0 && !sqlite3_get_autocommit(store_.db_))
      sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

SettingsStore::Transaction::~Transaction() {
  if (ended_) return;
  --store_.transaction_depth_;
  // A write the disk refused may have ended the transaction already.
  if (sqlite3_get_autocommit(store_.db_)) return;
  const std::string sql =
      store_.transaction_depth_ == 0 ? std::string("ROLLBACK") : "ROLLBACK TO " + name_ + "; RELEASE " + name_;
  // A failed rollback is the file's own: SQLite ends the transaction anyway.
  if (sqlite3_exec(store_.db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    Log::Warning(std::string("settings store: rollback: ") + sqlite3_errmsg(store_.db_));
}

std::string SettingsStore::KeyPath() const { return path_ + ".key"; }

std::string SettingsStore::ProtectionKey() {
  if (protection_key_.empty()) {
    const std::string key_path = KeyPath();
    // symlink_status does not follow links, so even a dangling link counts as present and is
    // replaced by rename; link would fail on it.
    const bool present = std::filesystem::exists(std::filesystem::symlink_status(key_path));
    auto key = present ? ReadKeyFile(key_path) : std::nullopt;
    protection_key_ = key ? *key : MakeKeyFile(key_path, present);
  }
  return protection_key_;
}

void SettingsStore::PrepareProtection() { ProtectionKey(); }

void SettingsStore::Reseal(const std::string& key, const std::string& plain) {
  try {
    SetProtectedString(key, plain);
    Flush();
  } catch (const UnsafeStorage&) {
    throw;
  } catch (const std::runtime_error& e) {
    // The value read is right; a disk that takes nothing now gets it sealed at a later try.
    Log::Warning("settings store: " + key + " is not sealed again yet: " + e.what());
  }
}

void SettingsStore::SetProtectedString(const std::string& key, const std::string& value) {
  // The result is an ordinary string row: HasKey and DeleteKey work on it, and GetString returns
  // the sealed text, prefix included.
  SetString(key, std::string(kSealedPrefix) + Crypto::Base64Encode(Crypto::Seal(ProtectionKey(), value)));
}

std::optional<std::string> SettingsStore::GetProtectedString(const std::string& key) {
  auto stored = GetString(key);
  if (!stored) return std::nullopt;
  if (stored->rfind(kDerivedPrefix, 0) == 0) {
    std::string derived = Crypto::DeriveKey(Device::MachineId(), kDerivedSalt, kDerivedInfo, kKeyBytes);
    auto box = Crypto::Base64Decode(std::string_view(*stored).substr(kDerivedPrefix.size()));
    std::optional<std::string> plain = box ? Crypto::Open(derived, *box) : std::nullopt;
    if (!plain) {
      Log::Warning("settings store: the protected value of " + key + " does not open on this machine");
      return std::nullopt;
    }
    Reseal(key, *plain);
    return plain;
  }
  if (stored->rfind(kSealedPrefix, 0) != 0) {
    // A plain value: still the learner's credential, so keep it working, but never leave it
    // readable in the file.
    Reseal(key, *stored);
    return stored;
  }
  auto box = Crypto::Base64Decode(std::string_view(*stored).substr(kSealedPrefix.size()));
  std::optional<std::string> plain = box ? Crypto::Open(ProtectionKey(), *box) : std::nullopt;
  if (!plain) Log::Warning("settings store: the protected value of " + key + " does not open on this machine");
  return plain;
}

}  // namespace platform
