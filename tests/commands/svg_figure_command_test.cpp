/*
 * Sends prepare_svg_figure through the router and checks the JSON text of its answers, for sources
 * that are accepted and sources that are refused. The request body is put together as text, so a
 * test can add unknown palette members or its own options. The answer has to arrive before
 * route_command returns, and is then parsed and compared.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/router/router.h"
#include "tests/support/app_jobs.h"

namespace qm::router {
namespace {

// The callback stores the answer in a local variable. If it has not run by the time route_command
// returns, the test is marked as failed and an empty response is handed back.
ipc::Response call(AppHandle& app, const std::string& body) {
  ipc::Request r;
  r.command = "prepare_svg_figure";
  r.body = body;
  std::optional<ipc::Response> answer;
  route_command(app, std::move(r), [&](ipc::Response response) { answer = std::move(response); });
  EXPECT_TRUE(answer.has_value());
  return answer.value_or(ipc::Response{});
}

std::string args(const std::string& source, const std::string& palette_extra = "",
                 const std::string& options = "{}") {
  nlohmann::ordered_json palette = {{"fg", "#111"},     {"muted", "#666"},   {"border", "#ccc"},
                                    {"surface", "#fff"}, {"accent", "#3b82f6"}, {"success", "#0a0"},
                                    {"warning", "#a60"}, {"error", "#c00"},   {"isDark", false}};
  std::string p = palette.dump();
  // Extra members go in before the closing brace: {"isDark":false} with "unknown":1 becomes
  // {"isDark":false,"unknown":1}.
  if (!palette_extra.empty()) p = p.substr(0, p.size() - 1) + "," + palette_extra + "}";
  return "{\"source\":" + nlohmann::json(source).dump() + ",\"palette\":" + p + ",\"options\":" + options + "}";
}

TEST(PrepareSvgFigureCommand, AnswersTheFigureWithItsMembersInOrder) {
  AppHandle app;
  auto r = call(app, args("<svg viewBox=\"0 0 40 30\"><rect fill=\"var(--c1)\" onclick=\"x()\"/></svg>",
                          "\"unknown\":1", R"({"streaming":false,"extra":true})"));
  ASSERT_TRUE(r.ok) << r.json;
  // ordered_json keeps the members as the text has them, while plain json would sort the names and
  // hide a wrong order.
  auto j = nlohmann::ordered_json::parse(r.json);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"svg", "width", "height", "animated", "removed"}));
  EXPECT_EQ(j["width"], 40);
  EXPECT_EQ(j["height"], 30);
  EXPECT_EQ(j["animated"], false);
  EXPECT_EQ(j["removed"], 1);  // the event attribute
  EXPECT_EQ(j["svg"].get<std::string>().find("var("), std::string::npos);
}

TEST(PrepareSvgFigureCommand, RejectsWithAKindAndMessageObject) {
  AppHandle app;
  struct Case {
    std::string body;
    nlohmann::json error;
  };
  // The first source is spaces alone yet answers tooLarge, so the size is judged before a root is
  // looked for.
  const Case cases[] = {
      {args(std::string(262'145, ' ')), {{"kind", "tooLarge"}, {"message", "SVG exceeds size limits"}}},
      {args("<svg viewBox=\"0 0", "", R"({"streaming":true})"),
       {{"kind", "incomplete"}, {"message", "SVG root tag is incomplete"}}},
      {args("<html/>"), {{"kind", "noRoot"}, {"message", "Root element is not <svg>"}}},
      {args("<svg viewBox=\"0 0 1 1\"><title/></svg>"), {{"kind", "empty"}, {"message", "SVG has nothing to draw"}}},
      {args("<svg><g/></svg>"), {{"kind", "parse"}, {"message", "Invalid SVG: missing viewBox"}}},
  };
  for (const Case& c : cases) {
    auto r = call(app, c.body);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(nlohmann::json::parse(r.json), c.error) << r.json;
  }
}

}  // namespace
}  // namespace qm::router
