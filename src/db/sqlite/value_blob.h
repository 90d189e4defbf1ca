#pragma once
// Incremental reading and writing of one stored value, text or blob, in place (SQLite's blob
// handles): for values as long as a whole reply, which a query would otherwise copy whole.

#include <cstdint>
#include <string>

#include "src/db/sqlite/db.h"

struct sqlite3_blob;

namespace qm::db {

class ValueBlob {
 public:
  // Opens column `column` of row `rowid` of table `table` (fixed texts of the calling code) in
  // the main database. Failures, here and in read() and write(), are StoreError::inconsistent
  // with `failure` followed by SQLite's reason.
  ValueBlob(Connection& conn, const char* table, const char* column, std::int64_t rowid, bool writable,
            std::string failure);
  ~ValueBlob();
  ValueBlob(const ValueBlob&) = delete;
  ValueBlob& operator=(const ValueBlob&) = delete;

  int size() const;
  void read(char* out, int n, int offset);
  void write(const char* in, int n, int offset);

 private:
  [[noreturn]] void fail(const std::string& why) const;
  sqlite3_blob* blob_ = nullptr;
  std::string failure_;
};

}  // namespace qm::db
