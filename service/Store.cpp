/*
 * Picks a storage backend from the database string's prefix and prices a trace batch in bytes.
 */
#include "service/Store.h"

#include <stdexcept>

#include "service/PostgresStore.h"
#include "service/SqliteStore.h"

namespace service {

int64_t TraceBatchRow::Bytes() const {
  // Adds a flat 64 per batch and 32 per record to the text lengths. Strings of 8, 20 and 12 give
  // 104; one record with 62 bytes of text adds 94, making 198.
  int64_t n = 64 + static_cast<int64_t>(device_id.size() + device_info.size() + app_info.size());
  for (const auto& r : traces) n += 32 + static_cast<int64_t>(r.create_time.size() + r.tags.size() + r.msg.size() + r.att.size());
  return n;
}

std::unique_ptr<Store> Store::Open(const std::string& database) {
  static const std::string kSqlite = "sqlite:";
  if (database.rfind(kSqlite, 0) == 0) {
    std::string path = database.substr(kSqlite.size());
    if (path.empty()) throw std::invalid_argument("--database sqlite: needs a file path");
    return std::make_unique<SqliteStore>(path);
  }
  if (database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0) {
    return std::make_unique<PostgresStore>(database);
  }
  throw std::invalid_argument("--database wants sqlite:PATH or postgresql://…");
}

}  // namespace service
