#include "src/chat/turn/turn.h"
#include "src/chat/turn/permission_setup.h"

#include <chrono>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/secrets/registry.h"
#include "src/chat/compaction/compaction.h"
#include "src/chat/title.h"
#include "src/chat/turn/builtin_tools.h"
#include "src/chat/turn/sandbox_setup.h"
#include "src/chat/turn/skill_catalog.h"
#include "src/llm/tools/bash_tool_factories.h"
#include "src/chat/turn/chunks.h"
#include "src/chat/turn/mcp_step.h"
#include "src/chat/turn/prompt_additions.h"
#include "src/chat/turn/save.h"
#include "src/chat/turn/tool_ids.h"
#include "src/chat/turn/tool_results.h"
#include "src/services/logger.h"
#include "src/services/safe_path.h"
#include "src/services/storage.h"
#include "src/mcp/tool_files.h"
#include "src/db/conversations/conversation_settings.h"
#include "src/llm/agent_builder.h"
#include "src/llm/capabilities.h"
#include "src/llm/permission/review_session.h"

namespace qm::chat {
namespace {

constexpr std::string_view kTurnLogTarget = "quillmere_desktop_lib::chat::turn";
using nlohmann::json;

class Emitter {
 public:
  Emitter(const TurnContext& ctx, const std::optional<std::string>& api_key) : sink_(ctx.events), app_(ctx.app) {
    if (api_key) secrets_.push_back(*api_key);
  }
  // The closing events carry error texts, which may quote a provider that echoed the turn's
  // key: that key and every other secret the process knows are redacted from them.
  void operator()(std::string_view event, json payload) const {
    try {
      if (auto it = payload.find("error"); it != payload.end() && it->is_string()) {
        std::vector<std::string_view> keys(secrets_.begin(), secrets_.end());
        *it = qm::log::redact_secrets(it->get_ref<const std::string&>(), keys);
      }
      if (sink_)
        sink_(event, payload.dump());
      else if (app_)
        app_->emit(event, payload.dump());
    } catch (...) {
      // Delivery is never relied on.
    }
  }
  EventSink as_sink() const {
    return [e = *this](std::string_view event, std::string payload_json) {
      try {
        if (e.sink_)
          e.sink_(event, std::move(payload_json));
        else if (e.app_)
          e.app_->emit(event, std::move(payload_json));
      } catch (...) {
      }
    };
  }

 private:
  EventSink sink_;
  std::shared_ptr<AppHandle> app_;
  std::vector<std::string> secrets_;
};

std::string today_local() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%a %b %d %Y", &local);
  return std::string(buf, n);
}

// The saved message in its record form, keys in ascending order as every payload has them.
// Its content, which may be the size of the whole reply, is moved in rather than copied.
json message_payload(db::Message message) {
  std::string content = std::move(message.content);
  message.content.clear();
  json out(message.to_json());
  out["content"] = std::move(content);
  return out;
}

// The model message list as a prompt (the last user entry) and the history before it.
struct PromptAndHistory {
  providers::Message prompt;
  std::vector<providers::Message> history;
};

PromptAndHistory split_messages(const std::vector<TurnMessage>& messages, bool has_system_prompt,
                                std::string_view user_message_text) {
  PromptAndHistory out;
  std::optional<providers::Message> prompt;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    std::optional<providers::Message> shaped;
    if (m.role == "system") {
      if (!has_system_prompt) shaped = llm::build_user_message("[System]: " + m.content, {}, {});
    } else {
      shaped = llm::shape_model_message(m);
    }
    if (!shaped) continue;
    if (i + 1 == messages.size() && m.role == "user")
      prompt = std::move(*shaped);
    else
      out.history.push_back(std::move(*shaped));
  }
  out.prompt = prompt ? std::move(*prompt) : llm::build_user_message(user_message_text, {}, {});
  return out;
}

struct StreamInputs {
  TurnRequest& req;
  const TurnContext& ctx;
  const Emitter& emit;
  TurnClosing& closing;
  rt::CancellationToken cancel;
  bool has_system_prompt;
  std::optional<bool> supports_vision;
  McpToolServers mcp_tool_servers;
};

TurnResult stream_and_save_reply(agent::Agent agent, StreamInputs in) {
  auto& req = in.req;
  const std::string& conv = req.conversation_id;

  if (in.supports_vision == false) {
    std::size_t count = 0;
    for (const auto& m : req.turn_messages) count += m.images.size();
    if (count > 0) {
      qm::log::warn(kTurnLogTarget, "🚫 [agent_streaming] Model '{}' does not support vision; dropping {} image(s) from direct input",
                    req.model.model_id, count);
      in.emit("chat-warning", json{{"conversation_id", conv},
                                   {"warning", "model_no_vision"},
                                   {"images", count},
                                   {"annotated", !req.image_files.empty()}});
    }
    const auto references = collect_image_references(req.image_files);
    const std::string note = build_image_attachment_note(references, !req.tools_disabled);
    for (auto& m : req.turn_messages) m.images.clear();
    if (count > 0 && !references.empty()) {
      for (auto it = req.turn_messages.rbegin(); it != req.turn_messages.rend(); ++it) {
        if (it->role == "user") {
          it->content += "\n\n" + note;
          break;
        }
      }
    }
  }

  auto [prompt, history] = split_messages(req.turn_messages, in.has_system_prompt, req.user_message_text);

  TurnAccumulators acc;
  ChunkHandler handler(in.emit.as_sink(), conv, in.cancel, acc, in.mcp_tool_servers);
  auto streamed = llm::stream_agent(std::move(agent), std::move(prompt), std::move(history), in.cancel,
                                    req.model.provider_type,
                                    [&handler](std::string text, llm::ChunkKind kind) {
                                      return handler(std::move(text), std::move(kind));
                                    },
                                    [&acc] { return std::string_view(acc.reply_text); });

  TurnOutcome outcome;
  if (!streamed) {
    if (in.cancel.is_cancelled()) {
      qm::log::info(kTurnLogTarget, "🛑 [agent_streaming] Generation cancelled (stream returned error)");
    } else {
      qm::log::error(kTurnLogTarget, "❌ [agent_streaming] Stream error: {}", streamed.error());
      outcome.notice = streamed.error();
    }
    // The stream driver fails only when no answer text arrived (text with an error is a
    // partial reply, not a failure), so a failed turn has no content; reasoning may have come.
    outcome.content.clear();
    if (std::string reasoning = acc.reasoning_text(); !reasoning.empty()) outcome.reasoning = std::move(reasoning);
    outcome.stream_failed = true;
  } else {
    outcome.content = std::move(streamed->content);
    outcome.reasoning = std::move(streamed->thinking);
    outcome.notice = std::move(streamed->stream_error);
  }
  outcome.cancelled = in.cancel.is_cancelled();

  if (outcome.cancelled) {
    qm::log::info(kTurnLogTarget, "🛑 [agent_streaming] Cancelled. Content: {} chars, stream_error: {}",
                  outcome.content.size(), outcome.stream_failed);
  } else if (!outcome.notice) {
    qm::log::info(kTurnLogTarget, "✅ [agent_streaming] Response complete: {} chars", outcome.content.size());
  } else {
    qm::log::info(kTurnLogTarget, "⚠️ [agent_streaming] Stream failed after {} chars: {}", outcome.content.size(),
                  *outcome.notice);
  }

  const bool something = !acc.tool_calls.empty() ||
                         (!acc.reasoning_blocks.empty() || !is_blank(acc.reasoning_segment)) ||
                         (!acc.text_blocks.empty() || !is_blank(acc.text_segment())) ||
                         (outcome.reasoning && !outcome.reasoning->empty()) || !acc.generated_images.empty() ||
                         !is_blank(outcome.content);
  TurnResult result;
  if (!something) {
    if (outcome.cancelled) {
      qm::log::info(kTurnLogTarget, "⚠️ [agent_streaming] Cancelled with no data to save");
      in.closing.complete(json{{"message", nullptr}, {"cancelled", true}});
      result.end = TurnEnd::Cancelled;
    } else {
      qm::log::info(kTurnLogTarget, "⚠️ [agent_streaming] Skipping save of empty response");
      in.closing.fail(outcome.notice.value_or("Model returned empty response"));
      result.end = outcome.stream_failed ? TurnEnd::Failed : TurnEnd::Empty;
    }
    return result;
  }

  ReplyOwner owner{in.ctx.attachments_dir, conv, req.user_message_id, req.model_participant_id, req.assistant_id};
  std::expected<db::Message, std::string> saved = std::unexpected(std::string("no database"));
  try {
    if (in.ctx.state.db.main) {
      auto conn = in.ctx.state.db.main->acquire();
      saved = save_reply(*conn, owner, outcome, acc, in.mcp_tool_servers);
    }
  } catch (const std::exception& e) {
    qm::log::error(kTurnLogTarget, "Failed to save assistant message: {}", e.what());
    saved = std::unexpected(std::string(e.what()));
  }
  if (!saved) {
    in.closing.fail("Failed to save message: " + saved.error());
    result.end = TurnEnd::Failed;
    return result;
  }
  result.message_id = saved->id;
  // The conversation's compaction run, once the reply is stored (never when storing it failed);
  // it runs as a job of its own, and the turn never waits for it.
  try {
    spawn_compaction_task(in.ctx.state, req.conversation_id);
  } catch (const std::exception& e) {
    qm::log::warn(kTurnLogTarget, "📦 [compaction] could not start: {}", e.what());
  }
  in.closing.complete(json{{"message", message_payload(std::move(*saved))},
                           {"error", outcome.notice ? json(*outcome.notice) : json(nullptr)}});
  result.end = outcome.cancelled ? TurnEnd::Cancelled : outcome.stream_failed ? TurnEnd::Failed : TurnEnd::Completed;
  return result;
}

}  // namespace

std::string build_environment_section(std::string_view provider_type, std::string_view model_id,
                                      const std::optional<std::string>& working_directory) {
  std::string out = fmt::format("\n\nYou are running on model {}/{}\n\n## Environment\n\n- Platform: {}\n- Today's date: {}",
                                provider_type, model_id, "linux", today_local());
  if (working_directory) {
    std::error_code ec;
    const bool git = std::filesystem::exists(std::filesystem::path(*working_directory) / ".git", ec);
    out += fmt::format("\n- Working directory: {}\n- Is directory a git repo: {}", *working_directory,
                       git ? "yes" : "no");
  }
  return out;
}

namespace {

// The tool providers of a turn, in the order they fill the agent configuration. Each reads the
// turn's tool ids and settings and switches on and sets up the tools it offers; the built-in
// tools come first. A subsystem that offers tools (MCP servers, web tools, skills) joins this
// list with its own provider.
using TurnToolProvider = void (*)(const TurnToolInputs& in, llm::AgentConfig& config);
constexpr TurnToolProvider kTurnToolProviders[] = {apply_builtin_tools};

void add_turn_tools(const TurnRequest& request, TurnContext& context, const TurnFacts& facts,
                    const std::optional<std::filesystem::path>& scratch_dir, const rt::CancellationToken& cancel,
                    llm::AgentConfig& config) {
  TurnToolInputs in;
  in.state = &context.state;
  in.conversation_id = request.conversation_id;
  in.user_message_id = request.user_message_id;
  in.cancel = cancel;
  in.settings = facts.settings ? &*facts.settings : nullptr;
  in.turn_tool_ids = facts.tools.turn_tool_ids;
  in.conversation_model = request.model;
  in.model_supports_vision = facts.caps.supports_vision;
  in.tools_allowed = !request.tools_disabled && facts.caps.supports_tool_use.value_or(true);
  in.scratch_dir = scratch_dir;
  for (TurnToolProvider provide : kTurnToolProviders) provide(in, config);
  // What the turn does with every tool's output before the model reads it.
  config.tool_result_hooks.push_back(make_tool_output_images_hook());
}

// The request's system prompt, then the environment section and the additions of the tools
// and skills the turn offers.
std::string compose_system_prompt(const TurnRequest& request, const TurnContext& context, const TurnFacts& facts,
                                  const llm::AgentConfig& config) {
  std::string system_prompt = request.system_prompt.value_or("");
  if (!request.tools_disabled) {
    system_prompt += build_environment_section(request.model.provider_type, request.model.model_id, facts.working_directory());
  }
  PromptAdditionInputs additions;
  additions.tools_disabled = request.tools_disabled;
  additions.turn_tool_ids = facts.tools.turn_tool_ids;
  additions.working_directory = facts.working_directory();
  additions.has_skills = !facts.tools.skill_catalog.empty();
  additions.has_mcp_tool_use = config.mcp_tool_use_context != nullptr;
  std::optional<db::PooledConnection> conn;
  try {
    if (context.state.db.main) conn.emplace(context.state.db.main->acquire());
  } catch (const std::exception&) {
    // Without a connection the render settings keep their defaults.
  }
  append_prompt_additions(system_prompt, additions, conn ? &**conn : nullptr);
  return system_prompt;
}

// The conversation's MCP servers, connected before the agent is built; the gate's hints and the
// reviewer's list of servers come from what connected.
TurnMcp set_up_mcp_servers(const TurnRequest& request, const TurnContext& context, const TurnFacts& facts,
                           const TurnSandbox& sandbox, EventSink events, const TurnPermissions& permissions,
                           const rt::CancellationToken& cancel, llm::AgentConfig& config) {
  TurnMcpInputs in;
  in.state = &context.state;
  in.conversation_id = request.conversation_id;
  in.turn_tool_ids = facts.tools.turn_tool_ids;
  in.working_folder = sandbox.working_folder;
  if (auto root = services::get_tool_outputs_dir())
    if (auto dir = services::join_inside(*root, request.conversation_id)) in.tool_outputs_dir = *dir;
  auto local = services::resolve_app_local_data_dir();
  in.tools_dir = mcp::mcp_tools_dir(local ? std::optional<std::filesystem::path>(*local) : std::nullopt);
  in.emit = std::move(events);
  if (permissions.gate()) in.hints = permissions.gate()->environment().mcp_hints;
  in.cancel = cancel;
  TurnMcp mcp = set_up_turn_mcp(in, config);
  if (permissions.gate())
    if (const auto& reviewer = permissions.gate()->environment().review_session)
      reviewer->set_gate_name_list(mcp.reviewer_names);
  return mcp;
}

// The conversation's title task, once after a successful agent build, before the reply streams;
// it detaches its work, and the turn never waits for it.
void start_turn_title(const TurnRequest& request, const TurnContext& context) {
  try {
    chat::start_title_task(context.app, context.state, request.conversation_id, request.user_message_text,
                           request.model);
  } catch (const std::exception& e) {
    qm::log::warn(kTurnLogTarget, "⚠️ [agent_streaming] Title task did not start: {}", e.what());
  }
}

}  // namespace

// Everything a turn holds between its two steps.
struct ChatTurn::State {
  TurnRequest request;
  TurnContext context;
  std::shared_ptr<TurnClosing> closing;
  std::optional<Emitter> emit;
  rt::CancellationToken cancel;
  std::optional<std::stop_callback<std::function<void()>>> stop_link;
  TurnFacts facts;
  std::optional<std::filesystem::path> scratch_dir;
  llm::AgentConfig config;
  std::optional<llm::BashTurnCleanup> bash_cleanup;
  TurnMode mode;
  bool reviewed = false;
  std::optional<TurnSandbox> sandbox;
  std::optional<TurnPermissions> permissions;
  std::optional<TurnMcp> mcp;
  std::optional<rt::CancellationToken::Registration> withdraw;

  // The shell's confinement, the gate and the servers.
  void confine_and_connect() {
    const std::string& conv = request.conversation_id;
    sandbox.emplace(
        setup_turn_sandbox(context.state, conv, facts.working_directory(), mode.name(), scratch_dir, config));
    permissions.emplace(set_up_turn_permissions(request, context, mode, emit->as_sink(), cancel, config, &*sandbox));
    mcp.emplace(set_up_mcp_servers(request, context, facts, *sandbox, emit->as_sink(), *permissions, cancel, config));
    // A stopped turn withdraws the servers' questions still open for the user; the calls still
    // waiting tell their servers themselves, as their waits end.
    withdraw.emplace(cancel.on_cancel([this] { withdraw_turn_server_requests(*mcp); }));
  }

  void set_up() {
    qm::log::info(kTurnLogTarget, "✅ [agent_streaming] Using {} provider with agent API", request.model.provider_type);
    // Resolved once: the shell's working folder and the sandbox's second folder are the same one.
    scratch_dir = services::get_sandbox_scratch_dir(request.conversation_id);
    bash_cleanup.emplace(config);
    add_turn_tools(request, context, facts, scratch_dir, cancel, config);
    hand_over_skill_catalog(facts.tools, config);
    config.sampling = request.sampling;
    // Yolo mode never confines the shell. The gate is built after the shell's settings, since it
    // needs the sandbox's facts, and then becomes the shell's escalation handler.
    mode = choose_turn_mode(request, context, facts.settings, cancel);
    // The shell's confinement, the gate and the servers need nothing a send stores, so they are
    // set up while the send stores its user message (what they show waits for it). A reviewer
    // reads the conversation as stored with that message, so a judged turn sets them up later.
    reviewed = mode.gate == permission::GateMode::Judged;
    if (!reviewed) confine_and_connect();
  }

  // From here on the turn writes (the mode's pin) and reads the conversation as stored with its
  // user message (the message list, the reviewer's transcript), then builds the agent.
  TurnResult run() {
    pin_turn_mode(request, context, mode);
    if (reviewed) confine_and_connect();
    if (std::string system_prompt = compose_system_prompt(request, context, facts, config); !system_prompt.empty())
      config.system_prompt = std::move(system_prompt);

    auto agent = llm::build_provider_client(request.model, config);
    if (!agent) {
      qm::log::error(kTurnLogTarget, "❌ [agent_streaming] Failed to create agent: {}", agent.error());
      closing->fail("Failed to create agent: " + agent.error());
      return TurnResult{TurnEnd::BuildFailed, std::nullopt};
    }
    start_turn_title(request, context);

    const bool has_system_prompt = request.system_prompt.has_value();
    return stream_and_save_reply(std::move(*agent), StreamInputs{request, context, *emit, *closing, cancel,
                                                                 has_system_prompt, facts.caps.supports_vision,
                                                                 mcp->tool_servers});
  }

  // Runs one step; nothing of the turn may escape into its caller, the user still gets one
  // closing event.
  template <class F>
  bool guarded(F&& step) {
    try {
      step();
      return true;
    } catch (const std::exception& e) {
      qm::log::error(kTurnLogTarget, "❌ [agent_streaming] Turn failed: {}", e.what());
      if (closing) closing->fail(e.what());
    } catch (...) {
      qm::log::error(kTurnLogTarget, "❌ [agent_streaming] Turn failed");
    }
    return false;
  }
};

ChatTurn::ChatTurn(TurnRequest request, TurnFacts facts, TurnContext context) : s_(std::make_unique<State>()) {
  State& s = *s_;
  s.request = std::move(request);
  s.facts = std::move(facts);
  s.context = std::move(context);
  s.closing = s.context.closing;
  ok_ = s.guarded([&s] {
    // The turn's key is a secret from here on, in every log line and error text of the process.
    if (s.request.model.api_key) qm::log::remember_secret(*s.request.model.api_key);
    s.emit.emplace(s.context, s.request.model.api_key);
    if (!s.closing)
      s.closing = std::make_shared<TurnClosing>(s.emit->as_sink(), s.request.conversation_id, s.context.generation);
    if (s.request.model.api_key) s.closing->add_secret(*s.request.model.api_key);
    // The stop command requests stop on the registered handle, and exit cancels the job's
    // token; the stream watches this token.
    s.cancel = s.context.job ? s.context.job->child() : rt::CancellationToken();
    const std::stop_token stop = s.context.generation ? s.context.generation->token().get_token() : std::stop_token();
    s.stop_link.emplace(stop, std::function<void()>([cancel = s.cancel] { cancel.cancel(); }));
  });
}

ChatTurn::~ChatTurn() {
  State& s = *s_;
  // What the turn set up goes first (its cards and arms closed), then the conversation leaves
  // the registry and the one closing event goes out.
  s.withdraw.reset();
  s.mcp.reset();
  s.permissions.reset();
  s.sandbox.reset();
  s.bash_cleanup.reset();
  s.stop_link.reset();
  if (s.closing) s.closing->close();
}

bool ChatTurn::set_up() {
  ok_ = ok_ && s_->guarded([this] { s_->set_up(); });
  return ok_;
}

TurnRequest& ChatTurn::request() { return s_->request; }

TurnResult ChatTurn::run() {
  TurnResult result{TurnEnd::Failed, std::nullopt};
  if (ok_) s_->guarded([&] { result = s_->run(); });
  ok_ = false;
  return result;
}

TurnResult run_chat_turn(TurnRequest request, TurnFacts facts, TurnContext context) {
  ChatTurn turn(std::move(request), std::move(facts), std::move(context));
  if (!turn.set_up()) return TurnResult{TurnEnd::Failed, std::nullopt};
  return turn.run();
}

}  // namespace qm::chat
