/*
 * Writes the facts of a tool call as one line of JSON that can sit inside the reviewer's message
 * without forming a tag. render_review_evidence builds an insertion-ordered object, adding the
 * bash and path parts only when those facts exist, then passes the finished text through
 * escape_angle_brackets.
 */
#include "agent-core/judgment/review/evidence.h"

#include <nlohmann/json.hpp>

#include "platform/json/strict.h"

namespace qm::review {

std::string escape_angle_brackets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else {
      out += c;
    }
  }
  return out;
}

std::string render_review_evidence(const ActionFacts& facts) {
  using OJ = nlohmann::ordered_json;
  try {
    OJ out = OJ::object();
    out["tool"] = facts.tool;
    // The argument view keeps the sorted member order of its object type.
    out["action"] = facts.action.is_null() ? OJ::object() : qm::json::to_ordered(facts.action);
    if (facts.bash) {
      OJ b = OJ::object();
      b["verdict"] = facts.bash->verdict;
      if (facts.bash->warning) b["warning"] = *facts.bash->warning;
      b["analyzed"] = facts.bash->analyzed;
      if (!facts.bash->deletes.empty()) b["deletes"] = facts.bash->deletes;
      if (!facts.bash->writes_outside.empty()) b["writes_outside"] = facts.bash->writes_outside;
      out["bash"] = std::move(b);
    }
    if (facts.path) {
      OJ p = OJ::object();
      p["target"] = facts.path->target;
      p["boundary"] = facts.path->boundary;
      if (facts.path->tier_kind) {
        OJ t = OJ::object();
        t["kind"] = *facts.path->tier_kind;
        t["label"] = facts.path->tier_label.value_or("");
        t["matched"] = facts.path->tier_matched.value_or("");
        p["tier"] = std::move(t);
      }
      out["path"] = std::move(p);
    }
    OJ n = OJ::object();
    const std::string& kind = facts.network.kind;
    // The class is present even without network use, as "none". The kind also picks the name of
    // the extra member: "egress" gives `detail`, the two URL kinds give `url`, and other kinds
    // carry the class alone.
    n["class"] = kind.empty() ? std::string("none") : kind;
    if (kind == "egress") {
      n["detail"] = facts.network.detail.value_or("");
    } else if (kind == "private_network" || kind == "public_fetch") {
      n["url"] = facts.network.detail.value_or("");
    }
    out["network"] = std::move(n);
    out["jail_applies"] = facts.jail_applies;
    return escape_angle_brackets(out.dump());
  } catch (const std::exception&) {
    // dump() throws on a string that is not valid UTF-8, and the whole text then falls back to an
    // empty object rather than a partial one.
    return "{}";
  }
}

}  // namespace qm::review
