#include "src/db/sqlite/value_blob.h"

#include <sqlite3.h>

#include "src/db/sqlite/store_error.h"

namespace qm::db {

ValueBlob::ValueBlob(Connection& conn, const char* table, const char* column, std::int64_t rowid, bool writable,
                     std::string failure)
    : failure_(std::move(failure)) {
  if (sqlite3_blob_open(conn.handle(), "main", table, column, rowid, writable ? 1 : 0, &blob_) != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(conn.handle());
    sqlite3_blob_close(blob_);
    blob_ = nullptr;
    fail(why);
  }
}

ValueBlob::~ValueBlob() { sqlite3_blob_close(blob_); }

int ValueBlob::size() const { return sqlite3_blob_bytes(blob_); }

void ValueBlob::read(char* out, int n, int offset) {
  if (n == 0) return;
  if (const int rc = sqlite3_blob_read(blob_, out, n, offset); rc != SQLITE_OK) fail(sqlite3_errstr(rc));
}

void ValueBlob::write(const char* in, int n, int offset) {
  if (n == 0) return;
  if (const int rc = sqlite3_blob_write(blob_, in, n, offset); rc != SQLITE_OK) fail(sqlite3_errstr(rc));
}

void ValueBlob::fail(const std::string& why) const { throw StoreError::inconsistent(failure_ + why); }

}  // namespace qm::db
