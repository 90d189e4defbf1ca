#pragma once
// The contract between a bridge (window or headless) and the command router.

#include <functional>
#include <map>
#include <string>

namespace qm::ipc {

struct Request {
  std::string command;                        // the command name as the page sent it
  bool raw = false;                           // true: `body` is raw bytes, not JSON
  std::string body;                           // JSON text of the argument object, or the bytes
  std::map<std::string, std::string> headers;  // request headers, lower-case names
  // The page that sent the request, as its bridge names it; what the page holds open (file
  // handles, watches) is closed when the bridge reports the page gone. Empty when the bridge
  // cannot tell (a headless client that names no page).
  std::string page;
};

struct Response {
  bool ok = false;   // success value or error value
  std::string json;  // JSON text of the value (an error is usually a JSON string)
};

// Called exactly once per request, from any thread.
using Reply = std::function<void(Response)>;
using Handler = std::function<void(Request, Reply)>;

}  // namespace qm::ipc
