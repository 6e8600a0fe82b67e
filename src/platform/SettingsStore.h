#pragma once
// SettingsStore: the persistent key-value store of integers and strings, one SQLite file under
// the data directory. Every write is its own transaction in a write-ahead log, so after a kill a
// write is either wholly there or not at all; Flush() makes the writes so far durable against
// power loss as well (until then the operating system holds them).
//
// Protected strings (the credential token) are sealed with AES-256-GCM under a random 256-bit
// key made on first use and kept in a file of its own beside the store (path + ".key", 0600),
// so neither the store file alone nor public facts about the machine give the secret away. A
// protected key found holding an older form — a plain value, or one sealed under the key older
// builds derived from the machine id — is still read, and sealed in place with the random key.
//
// The store file, its journal files and the key file are private to their owner (0600). A
// data folder, store or key file that is not the user's alone is refused (UnsafeStorage): a
// key file someone else made is one she can read.
//
// Writes that belong together go in one Transaction: on a full disk they are all stored or none.

#include <memory>
#include <optional>
#include <string>

struct sqlite3;

namespace platform {

class SettingsStore {
 public:
  // Opens or creates the store; throws UnsafeStorage for a folder or file others own or may
  // write (see CheckPlace), std::runtime_error when the file cannot be used.
  explicit SettingsStore(const std::string& path);
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The store of this process: <data dir>/settings.db, opened on first use.
  static SettingsStore& Instance();
  static void SetInstance(std::unique_ptr<SettingsStore> store);
  // The checks the constructor makes before it opens <data dir>/settings.db, for a program
  // that refuses a data folder before it writes anything there (its log): the folder is made
  // 0700 when missing; throws UnsafeStorage when the folder, the store or the key file is not
  // this user's alone.
  static void CheckDataDirectory(const std::string& data_dir);

  // One transaction: the writes made while it is open are stored together at Commit(), or not
  // at all when it ends without one (an exception on the way). Transactions nest; only the
  // outermost one reaches the file.
  class Transaction {
   public:
    explicit Transaction(SettingsStore& store);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // Throws std::runtime_error (then nothing of it is stored) when the file refuses it.
    void Commit();

   private:
    SettingsStore& store_;
    std::string name_;
    bool ended_ = false;
  };

  bool HasKey(const std::string& key) const;
  // A key holding the other kind reads as absent.
  std::optional<long long> GetInt(const std::string& key) const;
  std::optional<std::string> GetString(const std::string& key) const;
  void SetInt(const std::string& key, long long value);
  void SetString(const std::string& key, const std::string& value);
  void DeleteKey(const std::string& key);
  // Every key that starts with `prefix`.
  void DeleteKeysWithPrefix(const std::string& prefix);
  void DeleteAll();
  // Throws std::runtime_error when the file cannot be written (a full disk); what was written
  // before stays stored in the write-ahead log.
  void Flush();

  void SetProtectedString(const std::string& key, const std::string& value);
  // nullopt when absent or when the sealed value does not open on this machine (logged).
  std::optional<std::string> GetProtectedString(const std::string& key);
  // Makes sure the sealing key is at hand (reading or making its file), so that a transaction
  // that seals a value does not fail half-way for want of it. Throws as SetProtectedString.
  void PrepareProtection();

  const std::string& path() const { return path_; }
  // The file of the sealing key.
  std::string KeyPath() const;

 private:
  static void CheckPlace(const std::string& path);
  // Stores a value read in an older form sealed with the store's key.
  void Reseal(const std::string& key, const std::string& plain);
  void Exec(const char* sql) const;
  std::string ProtectionKey();

  std::string path_;
  sqlite3* db_ = nullptr;
  std::string protection_key_;
  int transaction_depth_ = 0;
};

}  // namespace platform
