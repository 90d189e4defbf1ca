/*
 * Turns a server's question into a prompt for the host, waits for the user's outcome and screens
 * it before it goes back to the server. handle_elicitation_request drives the path: it builds the
 * prompt, hands it to the handler, waits on the pending question, and for an accepted form runs
 * the schema check and then the path check. Those checks report a problem as a text and success as
 * nullopt, and the handler turns any such text into a bare decline. The helpers at the top read
 * single schema keywords and keep no state between calls.
 */
#include "agent-core/mcp/elicitation.h"

#include <cmath>
#include <vector>

#include "agent-core/mcp/path_checks.h"
#include "platform/log/log.h"

namespace qm::mcp {
namespace {

constexpr const char* kElicitationLog = "quillmere_agent_core::mcp::elicitation";

// Characters (Unicode scalar values) of a UTF-8 text: every byte that does not continue one.
std::size_t char_count(const std::string& s) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for them. "é" is
  // the bytes C3 A9: C3 is counted, A9 is not, giving 1.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The "const" values of the object entries of `list`.
std::vector<Json> consts_of(const Json& list) {
  std::vector<Json> out;
  for (const auto& e : list)
    if (e.is_object())
      if (auto c = e.find("const"); c != e.end()) out.push_back(*c);
  return out;
}

// The values a definition allows: "enum" (even empty), else the consts of "oneOf", else of
// "anyOf"; none when it names no such list.
std::optional<std::vector<Json>> allowed_values(const Json& def) {
  // An empty "enum" still returns an engaged, empty vector, so every value is refused; nullopt
  // would mean no restriction at all.
  if (auto e = def.find("enum"); e != def.end() && e->is_array()) return std::vector<Json>(e->begin(), e->end());
  for (const char* key : {"oneOf", "anyOf"}) {
    if (auto l = def.find(key); l != def.end() && l->is_array()) {
      auto consts = consts_of(*l);
      // A list without a single const restricts nothing here, and the search moves on to "anyOf".
      if (!consts.empty()) return consts;
    }
  }
  return std::nullopt;
}

bool is_allowed(const std::vector<Json>& allowed, const Json& v) {
  // Json equality compares numbers by value, so an allowed 1 also matches an answer of 1.0.
  for (const auto& a : allowed)
    if (a == v) return true;
  return false;
}

// A non-negative whole number of the JSON; none for anything else.
std::optional<std::uint64_t> length_limit(const Json& def, const char* key) {
  auto it = def.find(key);
  if (it == def.end() || !it->is_number_integer()) return std::nullopt;
  // The unsigned case must come first: a limit above the int64 range would not survive the signed
  // read below. A limit written as 3.0 is a float, was turned away above, and so sets no limit.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  auto n = it->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

std::optional<double> bound(const Json& def, const char* key) {
  auto it = def.find(key);
  if (it == def.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Returns the first problem found, or nullopt when the value fits. The order is type, then allowed
// values, then lengths or bounds, so the later steps can rely on the value's kind.
std::optional<std::string> check_member(const std::string& name, const Json& def, const Json& v) {
  // A definition without a textual "type" is checked as a string, so the answer 5 against {} gives
  // "must be a string".
  const std::string type = def.contains("type") && def["type"].is_string() ? def["type"].get<std::string>() : "string";
  const std::string wrong_type = "'" + name + "' must be a " + type;
  const std::string not_allowed = "'" + name + "' is not one of the allowed values";
  const auto allowed = allowed_values(def);
  if (type == "string") {
    if (!v.is_string()) return wrong_type;
    if (allowed && !is_allowed(*allowed, v)) return not_allowed;
    const std::size_t n = char_count(v.get<std::string>());
    if (auto lo = length_limit(def, "minLength"); lo && n < *lo) return "'" + name + "' is too short";
    if (auto hi = length_limit(def, "maxLength"); hi && n > *hi) return "'" + name + "' is too long";
    return std::nullopt;
  }
  if (type == "number" || type == "integer") {
    if (!v.is_number()) return wrong_type;
    const double x = v.get<double>();
    // Integers are judged by value and not by how they were written: 3.0 passes, 3.5 does not.
    if (type == "integer" && x != std::trunc(x)) return wrong_type;
    if (allowed && !is_allowed(*allowed, v)) return not_allowed;
    if (auto lo = bound(def, "minimum"); lo && x < *lo) return "'" + name + "' is below the minimum";
    if (auto hi = bound(def, "maximum"); hi && x > *hi) return "'" + name + "' is above the maximum";
    return std::nullopt;
  }
  if (type == "boolean") {
    if (!v.is_boolean()) return wrong_type;
    if (allowed && !is_allowed(*allowed, v)) return not_allowed;
    return std::nullopt;
  }
  if (type == "array") {
    if (!v.is_array()) return wrong_type;
    // The list is held against each element, not the array as a whole. An element must also pass
    // the list under "items" when there is one, and an empty array passes both.
    if (allowed)
      for (const auto& e : v)
        if (!is_allowed(*allowed, e)) return not_allowed;
    if (auto items = def.find("items"); items != def.end() && items->is_object())
      if (auto item_values = allowed_values(*items))
        for (const auto& e : v)
          if (!is_allowed(*item_values, e)) return "'" + name + "' contains a value that is not allowed";
    return std::nullopt;
  }
  // Any other type name, such as "object", refuses every value.
  return wrong_type;
}

// The block reason for one text that looks like a path: the same screen and the same policy
// as a tool's arguments.
std::optional<std::string> path_text_block_reason(const std::string& text) {
  return check_path_argument(text, gate_path_policy());
}

// The pointers refer to strings inside `v`, which must stay alive and unchanged while `out` is in
// use.
void collect_texts(const Json& v, std::vector<const std::string*>& out) {
  if (v.is_string()) out.push_back(v.get_ptr<const std::string*>());
  else if (v.is_array() || v.is_object())
    for (const auto& e : v) collect_texts(e, out);  // object members come in name order
}

Json action(const char* a) { return Json{{"action", a}}; }

}  // namespace

McpConnectionBuilder with_elicitation_handler(McpConnectionBuilder builder,
                                              std::shared_ptr<McpElicitationHandler> handler) {
  builder.elicitation_handler = std::move(handler);
  return builder;
}

ElicitationPrompt elicitation_prompt_from_request(const Json& params) {
  ElicitationPrompt p;
  if (!params.is_object()) return p;
  if (auto m = params.find("message"); m != params.end() && m->is_string()) p.message = m->get<std::string>();
  if (auto mode = params.find("mode"); mode != params.end() && *mode == "url") {
    p.mode = ElicitationPrompt::Mode::Url;
    if (auto u = params.find("url"); u != params.end() && u->is_string()) p.url = u->get<std::string>();
    // Returning here leaves the schema null for a link, even if the request carried one.
    return p;
  }
  if (auto s = params.find("requestedSchema"); s != params.end()) p.schema = *s;
  return p;
}

std::optional<std::string> validate_elicitation_answer(const Json& schema, const Json& answer) {
  if (!answer.is_object()) return "the answer must be an object";
  // Stands in when the schema has no usable "properties": any member is then refused as not
  // requested, while an empty object can still pass.
  const Json no_properties = Json::object();
  const Json* properties = &no_properties;
  if (schema.is_object())
    if (auto p = schema.find("properties"); p != schema.end() && p->is_object()) properties = &*p;
  for (const auto& [name, v] : answer.items()) {
    auto def = properties->find(name);
    if (def == properties->end()) return "'" + name + "' was not requested";
    if (!def->is_object()) return "'" + name + "' has no usable definition";
    if (auto reason = check_member(name, *def, v)) return reason;
  }
  // Runs after the member checks, so an unrequested member is reported before a missing one. A
  // name listed in "required" but not in "properties" can't be satisfied: sent, it was not
  // requested; left out, it is required.
  if (schema.is_object())
    if (auto req = schema.find("required"); req != schema.end() && req->is_array())
      for (const auto& entry : *req)
        if (entry.is_string() && !answer.contains(entry.get<std::string>()))
          return "'" + entry.get<std::string>() + "' is required";
  return std::nullopt;
}

std::optional<std::string> find_protected_path_in_answer(const Json& answer) {
  std::vector<const std::string*> texts;
  collect_texts(answer, texts);
  for (const auto* t : texts)
    if (auto reason = path_text_block_reason(*t)) return reason;
  return std::nullopt;
}

Json handle_elicitation_request(std::chrono::milliseconds limit, const std::string& server_name,
                                const Json& params, const CancellationToken& caller,
                                const std::shared_ptr<McpElicitationHandler>& handler) {
  if (!handler) return action("decline");
  ElicitationPrompt prompt = elicitation_prompt_from_request(params);
  const bool is_form = prompt.mode == ElicitationPrompt::Mode::Form;
  // The schema must be copied before the prompt is moved into elicit, because the answer is
  // checked against it later.
  Json schema = is_form ? prompt.schema : Json();
  // Separate from `caller`: the caller's stop ends only the wait below, and the host's token is
  // cancelled explicitly afterwards.
  CancellationToken broker_token;
  auto pending = handler->elicit(server_name, std::move(prompt), broker_token.child());
  if (!pending) return action("decline");
  // The limit counts from the moment the user sees the question.
  CancellationToken stop = caller.child(rt::deadline_in(limit));
  std::optional<ElicitationOutcome> outcome = pending->wait(stop);
  // Withdraws the question if it is still open; the host announces that.
  pending.reset();
  // No outcome means `stop` fired, through either the time limit or the caller; both end in a
  // decline.
  if (!outcome) {
    broker_token.cancel();
    log::info(kElicitationLog, "MCP elicitation from '{}' closed without an answer; declining", server_name);
    return action("decline");
  }
  switch (outcome->action) {
    case ElicitationOutcome::Action::Decline:
      return action("decline");
    case ElicitationOutcome::Action::Cancel:
      return action("cancel");
    case ElicitationOutcome::Action::Accept:
      break;
  }
  // A link has no form content to check, so whatever the host put in `content` is left out of the
  // result.
  if (!is_form) return action("accept");
  std::optional<std::string> reason = validate_elicitation_answer(schema, outcome->content);
  // The path check runs only on content that already fits the schema, so a schema problem is the
  // one logged.
  if (!reason) reason = find_protected_path_in_answer(outcome->content);
  if (reason) {
    // The reason goes to the log only; the server sees a plain decline, the same as when the user
    // refuses.
    log::warn(kElicitationLog, "MCP elicitation answer for '{}' rejected: {}", server_name, *reason);
    return action("decline");
  }
  return Json{{"action", "accept"}, {"content", std::move(outcome->content)}};
}

}  // namespace qm::mcp
