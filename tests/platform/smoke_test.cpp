#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

// The toolchain and the JSON library are wired: an ordered object keeps insertion order.
TEST(Toolchain, OrderedJsonKeepsInsertionOrder) {
  nlohmann::ordered_json j;
  j["b"] = 1;
  j["a"] = 2;
  EXPECT_EQ(j.dump(), R"({"b":1,"a":2})");
}
