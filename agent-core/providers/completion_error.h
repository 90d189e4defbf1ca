#pragma once
// Failures of a completion or stream. Provider errors keep the status and the body exactly
// as the provider sent them; the display form puts the kind in front ("ProviderError: ...").

#include <optional>
#include <string>

namespace qm::providers {

struct CompletionError {
  enum class Kind {
    Http,       // the request could not be sent or the connection broke
    Json,       // a response or chunk could not be decoded
    Request,    // the request could not be converted for this provider
    Response,   // the provider answered with something this dialect cannot use
    Provider,   // the provider answered with an error status
    Cancelled,  // the caller's token was cancelled
    Incomplete, // the stream ended before the dialect's end of an answer: the reply is cut off
  };
  Kind kind = Kind::Http;
  std::string message;
  int status = 0;                         // Provider: the HTTP status
  std::string body;                       // Provider: the body as received
  std::optional<std::string> request_id;  // Provider: the provider's request id header

  static CompletionError make(Kind kind, std::string m) {
    CompletionError e;
    e.kind = kind;
    e.message = std::move(m);
    return e;
  }
  static CompletionError http(std::string m) { return make(Kind::Http, std::move(m)); }
  static CompletionError json(std::string m) { return make(Kind::Json, std::move(m)); }
  static CompletionError request(std::string m) { return make(Kind::Request, std::move(m)); }
  static CompletionError response(std::string m) { return make(Kind::Response, std::move(m)); }
  static CompletionError cancelled() { return make(Kind::Cancelled, "request cancelled"); }
  static CompletionError provider(std::string m) { return make(Kind::Provider, std::move(m)); }
  static CompletionError incomplete(std::string m) { return make(Kind::Incomplete, std::move(m)); }

  // "HttpError: ...", "JsonError: ...", "RequestError: ...", "ResponseError: ...",
  // "ProviderError: ...", "Cancelled: ...", "IncompleteStream: ...".
  std::string display() const;
};

}  // namespace qm::providers
