// A scripted MCP server for tests: over its standard streams (one message per line) or over
// streamable HTTP on 127.0.0.1 ("/mcp"). A JSON script says how it answers each method, what
// it sends after the handshake, and where it records every message it receives.
//
//   fake_mcp_server stdio SCRIPT
//   fake_mcp_server http SCRIPT      (prints "PORT=<n>" once it listens)
//
// Script:
//   "initialize": Response            default: echoes the offered version, tools capability
//   "methods": {"name": [Response...]} taken in order, the last one repeats; unknown: -32601
//   "on_initialized": [Step...]       after notifications/initialized
//   "record": "PATH"                  each received message appended as one line
//   "http_json": true                 answer POSTs with a JSON body instead of an event stream
//   "get_stream": true                GET opens an event stream (405 otherwise)
// Response: {"result": X} | {"error": X} | {"never": true} | {"exit": true} | {"drop": true}
//   (over HTTP, "drop" ends the answer's stream without the answer), with optional
//   "before": [Step...] and "after": [Step...] around the answer, and optional "hold": "PATH":
//   the server takes the request in (and records it) but does nothing more with it, over HTTP
//   not even its status line, until the file PATH exists: the test lets it go by writing that
//   file. A hold never let go ends, after 20 s, with the error "the request was held and never
//   let go" in place of the response. Over HTTP a notification scripted under "methods" with
//   a "hold" is held the same way before its 202 (the rest of its response is not used).
// Step: {"message": M, "delay_ms": N} | {"raw": "TEXT"} | {"raw_hex": "HEX"} | {"endless": true}
//   ("raw_hex" sends bytes a JSON text cannot hold, such as invalid UTF-8)
//   "qm/whoami" answers {env, cwd, pid} of this process.
//   In M, the text "$id" becomes the request's id (as sent) and "$id_text" its text form.

#include <httplib.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

using Json = nlohmann::json;

namespace {

Json g_script;
std::mutex g_mu;
std::map<std::string, std::size_t> g_taken;
std::string g_record;

void record(const std::string& line) {
  if (g_record.empty()) return;
  std::lock_guard lock(g_mu);
  std::ofstream(g_record, std::ios::app) << line << "\n";
}

Json substitute(const Json& v, const Json& id) {
  if (v.is_string()) {
    if (v == "$id") return id;
    if (v == "$id_text") return id.is_string() ? id : Json(id.dump());
    return v;
  }
  if (v.is_array() || v.is_object()) {
    Json out = v;
    for (auto it = out.begin(); it != out.end(); ++it) *it = substitute(*it, id);
    return out;
  }
  return v;
}

extern "C" char** environ;

Json next_response(const std::string& method, const Json& params) {
  if (method == "qm/whoami") {
    Json env = Json::object();
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      env[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
    }
    char cwd[4096] = {0};
    if (!::getcwd(cwd, sizeof cwd)) cwd[0] = 0;
    return {{"result", {{"env", env}, {"cwd", cwd}, {"pid", ::getpid()}}}};
  }
  if (method == "initialize" && !g_script.contains("initialize")) {
    return {{"result",
             {{"protocolVersion", params.value("protocolVersion", "2025-11-25")},
              {"capabilities", {{"tools", Json::object()}}},
              {"serverInfo", {{"name", "fake"}, {"version", "1.0"}}}}}};
  }
  if (method == "initialize") return g_script["initialize"];
  if (!g_script.contains("methods") || !g_script["methods"].contains(method))
    return {{"error", {{"code", -32601}, {"message", "Method not found: " + method}}}};
  const Json& list = g_script["methods"][method];
  std::lock_guard lock(g_mu);
  std::size_t& n = g_taken[method];
  const Json& r = list.at(std::min(n, list.size() - 1));
  ++n;
  return r;
}

// The output side: stdout lines, or the pieces of one HTTP answer.
struct Out {
  virtual ~Out() = default;
  virtual void message(const Json& m) = 0;
  virtual void raw(const std::string& text) = 0;
  virtual void endless() = 0;
};

void run_steps(Out& out, const Json& steps, const Json& id) {
  if (!steps.is_array()) return;
  for (const auto& s : steps) {
    if (s.contains("delay_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(s["delay_ms"].get<int>()));
    if (s.contains("message")) out.message(substitute(s["message"], id));
    if (s.contains("raw")) out.raw(s["raw"].get<std::string>());
    if (s.contains("raw_hex")) {
      const std::string hex = s["raw_hex"].get<std::string>();
      std::string bytes;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      out.raw(bytes);
    }
    if (s.contains("endless")) out.endless();
  }
}

// Waits until the file `path` exists, watching its folder for it; false when it has not come
// within `limit`.
bool wait_until_let_go(const std::string& path, std::chrono::milliseconds limit) {
  namespace fs = std::filesystem;
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  // The watch comes before the first look, so a file written in between is seen either way.
  const std::string folder = fs::path(path).parent_path().string();
  bool let_go = false;
  if (::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      std::error_code ec;
      if (fs::exists(path, ec)) {
        let_go = true;
        break;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
        char events[4096];
        while (::read(fd, events, sizeof events) > 0) {
        }
      }
    }
  }
  ::close(fd);
  return let_go;
}

// Handles one received message; false when the script says to exit.
bool handle(Out& out, const Json& m) {
  if (!m.is_object() || !m.contains("method")) return true;
  const std::string method = m["method"].get<std::string>();
  if (!m.contains("id")) {
    if (method == "notifications/initialized") run_steps(out, g_script.value("on_initialized", Json::array()), Json());
    return true;
  }
  const Json id = m["id"];
  Json r = next_response(method, m.value("params", Json::object()));
  if (r.contains("hold") && !wait_until_let_go(r["hold"].get<std::string>(), std::chrono::seconds(20)))
    r = {{"error", {{"code", -32000}, {"message", "the request was held and never let go"}}}};
  run_steps(out, r.value("before", Json::array()), id);
  if (r.value("exit", false)) return false;
  if (r.value("never", false) || r.value("drop", false)) return true;
  Json answer = {{"jsonrpc", "2.0"}, {"id", id}};
  if (r.contains("error")) answer["error"] = substitute(r["error"], id);
  else answer["result"] = substitute(r.value("result", Json::object()), id);
  out.message(answer);
  run_steps(out, r.value("after", Json::array()), id);
  return true;
}

struct StdOut : Out {
  std::mutex mu;
  void message(const Json& m) override { raw(m.dump()); }
  void raw(const std::string& text) override {
    std::lock_guard lock(mu);
    std::string line = text + "\n";
    (void)!::write(1, line.data(), line.size());
  }
  void endless() override {
    std::lock_guard lock(mu);
    std::string chunk(1 << 16, 'x');
    while (::write(1, chunk.data(), chunk.size()) > 0) {
    }
  }
};

int run_stdio() {
  StdOut out;
  std::string line;
  std::vector<std::thread> workers;
  while (std::getline(std::cin, line)) {
    record(line);
    Json m = Json::parse(line, nullptr, false);
    if (m.is_discarded()) continue;
    // Steps may wait; the reader goes on meanwhile (a listen request and the calls after it).
    bool keep = true;
    if (m.contains("method") && m["method"] == "notifications/initialized") {
      workers.emplace_back([&out, m] { handle(out, m); });
    } else {
      keep = handle(out, m);
    }
    if (!keep) break;
  }
  for (auto& w : workers) w.join();
  std::fflush(stdout);
  return 0;
}

// Collects one HTTP answer's messages.
struct Collect : Out {
  std::vector<std::string> items;
  bool endless_ = false;
  void message(const Json& m) override { items.push_back(m.dump()); }
  void raw(const std::string& text) override { items.push_back(text); }
  void endless() override { endless_ = true; }
};

int run_http() {
  httplib::Server server;
  // A real server keeps a connection for many requests; the library's default closes it after
  // five, which would make the client's connection reuse depend on which requests met where.
  server.set_keep_alive_max_count(1000);
  auto record_http = [](const httplib::Request& req) {
    Json h = Json::object();
    for (const auto& [k, v] : req.headers) h[k] = v;
    // The client's port tells which connection carried the request.
    Json entry = {{"http", req.method}, {"headers", h}, {"port", req.remote_port}};
    if (!req.body.empty()) entry["body"] = Json::parse(req.body, nullptr, false);
    record(entry.dump());
  };
  server.Post("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    record_http(req);
    Json m = Json::parse(req.body, nullptr, false);
    res.set_header("Mcp-Session-Id", "fake-session-1");
    if (m.is_discarded() || !m.contains("id") || !m.contains("method")) {
      if (!m.is_discarded() && m.contains("method") && m["method"].is_string() && g_script.contains("methods") &&
          g_script["methods"].contains(m["method"].get<std::string>())) {
        Json r = next_response(m["method"].get<std::string>(), Json::object());
        if (r.contains("hold")) (void)wait_until_let_go(r["hold"].get<std::string>(), std::chrono::seconds(20));
      }
      res.status = 202;
      if (!m.is_discarded() && m.value("method", "") == "notifications/initialized") {
        std::thread([m] {
          Collect c;  // messages after the handshake go nowhere without a GET stream
          handle(c, m);
        }).detach();
      }
      return;
    }
    auto c = std::make_shared<Collect>();
    Json r = next_response(m["method"].get<std::string>(), m.value("params", Json::object()));
    g_mu.lock();
    g_taken[m["method"].get<std::string>()]--;  // handle() takes it again
    g_mu.unlock();
    const bool never = r.value("never", false);
    handle(*c, m);
    if (g_script.value("http_json", false) && !never && !c->endless_ && c->items.size() == 1) {
      res.set_content(c->items.front(), "application/json");
      return;
    }
    res.set_chunked_content_provider("text/event-stream", [c, never](size_t, httplib::DataSink& sink) {
      for (const auto& item : c->items) {
        std::string ev = "event: message\ndata: " + item + "\n\n";
        if (!sink.write(ev.data(), ev.size())) return false;
      }
      if (c->endless_) {
        std::string chunk = "data: " + std::string(1 << 16, 'x');
        for (int i = 0; i < 4096; ++i)
          if (!sink.write(chunk.data(), chunk.size())) return false;
      }
      if (never) {
        for (int i = 0; i < 600 && sink.is_writable(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return false;
      }
      sink.done();
      return true;
    });
  });
  server.Get("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    record_http(req);
    if (!g_script.value("get_stream", false)) {
      res.status = 405;
      return;
    }
    res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 600 && sink.is_writable(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return false;
    });
  });
  server.Delete("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    record_http(req);
    res.status = 200;
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 2;
  std::printf("PORT=%d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fake_mcp_server stdio|http SCRIPT\n");
    return 2;
  }
  std::ifstream in(argv[2]);
  g_script = Json::parse(in, nullptr, false);
  if (g_script.is_discarded()) return 2;
  g_record = g_script.value("record", "");
  return std::string(argv[1]) == "http" ? run_http() : run_stdio();
}
