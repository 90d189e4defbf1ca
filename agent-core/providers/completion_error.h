#pragma once
// Failures of a completion or stream. Provider errors keep the status and the body exactly
// as the provider sent them; the display form puts the kind in front ("ProviderError: ...").
// The interface tells why a turn failed by that front alone, and by the words each kind writes
// first from what this library knows itself (libcurl's failure, the decoder's, a real status):
// a message may quote what a service sent, but never before those words.

#include <optional>
#include <string>
#include <string_view>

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
  // An error the provider reported inside an answer it began with a success status (a stream's
  // frame or a whole answer), with the JSON that carried it. Its words are anyone's who can
  // write to the stream, so they follow "Provider reported: " and never begin the text:
  // "Provider answered 401: …" at the front is written only for a real status, and the
  // interface tells a refused key by it.
  static CompletionError reported(std::string_view words, std::string frame) {
    CompletionError e = make(Kind::Provider, "Provider reported: " + std::string(words));
    e.body = std::move(frame);
    return e;
  }
  static CompletionError incomplete(std::string m) { return make(Kind::Incomplete, std::move(m)); }

  // "HttpError: ...", "JsonError: ...", "RequestError: ...", "ResponseError: ...",
  // "ProviderError: ...", "Cancelled: ...", "IncompleteStream: ...".
  std::string display() const;
};

}  // namespace qm::providers
