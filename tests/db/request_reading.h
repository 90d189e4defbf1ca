#pragma once
// Helpers of the request-reader tests of every store: a reader's error text, and the shape
// errors that every record reader shares.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/json/strict.h"

namespace qm::db::testing {

// Reads `text` as the record T through the argument path (a parsed tree, no positions);
// returns "" on success, else the error text.
template <class T>
std::string read_error(const std::string& text) {
  try {
    (void)qm::json::read<T>(qm::json::parse_strict(text));
    return "";
  } catch (const qm::json::Error& e) {
    return e.what();
  }
}

// One case of a reader's error table: what it shows, the read, and the error text expected
// ("" when the text reads).
struct ErrorCase {
  const char* what;
  std::function<std::string()> run;
  std::string expected;
};

struct ReaderInfo {
  const char* name;
  int fields;
  const char* valid_object;         // a full object that reads
  const char* first_required;       // refused when missing from {} (nullptr: none required)
  const char* duplicated_key;       // a key of the record, given twice in a text
  const char* duplicated_value;     // a value that key accepts
  int empty_array_length;           // position reported for []
};

template <class T>
void check_reader(const ReaderInfo& info) {
  SCOPED_TRACE(info.name);
  EXPECT_EQ(read_error<T>(info.valid_object), "");
  EXPECT_EQ(read_error<T>("5"),
            std::string("invalid type: integer `5`, expected struct ") + info.name);
  EXPECT_EQ(read_error<T>("true"),
            std::string("invalid type: boolean `true`, expected struct ") + info.name);
  EXPECT_EQ(read_error<T>("[]"), "invalid length " + std::to_string(info.empty_array_length) +
                                     ", expected struct " + info.name + " with " +
                                     std::to_string(info.fields) + " elements");
  if (info.first_required)
    EXPECT_EQ(read_error<T>("{}"), std::string("missing field `") + info.first_required + "`");
  else
    EXPECT_EQ(read_error<T>("{}"), "");
  std::string doubled = std::string("{\"") + info.duplicated_key + "\":" + info.duplicated_value +
                        ",\"" + info.duplicated_key + "\":" + info.duplicated_value + "}";
  try {
    (void)qm::json::read_text<T>(doubled);
    ADD_FAILURE() << "doubled key read";
  } catch (const qm::json::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind(std::string("duplicate field `") + info.duplicated_key + "`", 0), 0u)
        << e.what();
  }
}

}  // namespace qm::db::testing
