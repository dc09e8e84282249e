/*
 * Picks the Store implementation from the prefix of a database string.
 */
#include "Store.h"

#include "PostgresStore.h"
#include "SqliteStore.h"

namespace qm::server {

bool isPostgresUrl(const std::string& database) {
  return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Store> openStore(const std::string& database) {
  if (isPostgresUrl(database)) return std::make_unique<PostgresStore>(database);
  constexpr std::string_view kSqlite = "sqlite:";
  // "sqlite:data/q.db" opens data/q.db. A string with no known prefix is used unchanged as a path.
  if (database.rfind(kSqlite, 0) == 0) return std::make_unique<SqliteStore>(database.substr(kSqlite.size()));
  return std::make_unique<SqliteStore>(database);
}

}  // namespace qm::server
