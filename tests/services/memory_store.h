#pragma once
// A key store held in memory that keeps what it is given (unlike the test switch's store, which
// keeps nothing), counts the calls it gets and can be told to fail for chosen entries. It
// stands in for the OS store where a test needs the store to misbehave in one precise way.

#include <map>
#include <mutex>
#include <set>

#include "src/services/keychain.h"

namespace qm::test {

class MemoryStore final : public qm::services::KeyStoreBackend {
 public:
  std::map<std::string, std::string> entries;
  std::set<std::string> fail_open, fail_get, fail_set, fail_remove;
  int gets = 0, sets = 0, removes = 0;

  std::expected<void, std::string> open(std::string_view, std::string_view name) override {
    if (fail_open.count(std::string(name))) return std::unexpected(std::string("bad entry"));
    return {};
  }
  std::expected<std::optional<std::string>, std::string> get(std::string_view,
                                                             std::string_view name) override {
    ++gets;
    if (fail_get.count(std::string(name))) return std::unexpected(std::string("store is locked"));
    auto it = entries.find(std::string(name));
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  std::expected<void, std::string> set(std::string_view, std::string_view name,
                                       std::string_view value) override {
    ++sets;
    if (fail_set.count(std::string(name))) return std::unexpected(std::string("store is read-only"));
    entries[std::string(name)] = std::string(value);
    return {};
  }
  std::expected<bool, std::string> remove(std::string_view, std::string_view name) override {
    ++removes;
    if (fail_remove.count(std::string(name))) return std::unexpected(std::string("store is busy"));
    return entries.erase(std::string(name)) > 0;
  }
};

}  // namespace qm::test
