#pragma once
// A completion model that speaks its dialect as one JSON POST per call. Each dialect says
// where the request goes, how its body is built, how a whole answer is read and how a
// streamed one is framed and decoded; sending and streaming are the same for all of them.

#include <expected>
#include <memory>
#include <string>

#include "agent-core/providers/completion_model.h"

namespace qm::providers {

struct ProviderCall;
class StreamDecoder;
class ByteSource;
enum class Framing;

class Dialect {
 public:
  virtual ~Dialect() = default;
  // The request URL; only a dialect with a separate streaming endpoint looks at `stream`.
  virtual std::string url(bool stream) const = 0;
  virtual ProviderCall call(bool stream) const = 0;
  virtual std::expected<Json, CompletionError> body(const CompletionRequest& request, bool stream) const = 0;
  virtual CompletionResult decode(Json raw) const = 0;
  virtual Framing framing() const = 0;
  virtual std::unique_ptr<StreamDecoder> stream_decoder() const = 0;
};

class DialectModel : public CompletionModel {
 public:
  Pending<CompletionResult> completion(CompletionRequest request, CancelToken token) const override;
  Pending<StreamResult> stream(CompletionRequest request, CancelToken token) const override;

  // The whole request URL.
  std::string endpoint_url() const;
  // The request body as it would go out (without the streaming fields unless `stream`).
  std::expected<Json, CompletionError> request_body(const CompletionRequest& request, bool stream) const;
  // The text of that body as a streamed request sends it: dump()'s bytes of request_body().
  std::expected<std::string, CompletionError> request_text(CompletionRequest request, bool stream) const;

  // What completion() and stream() do with the provider's bytes, for bytes from elsewhere (a
  // recorded answer, a replayed stream). Neither throws: an answer or frame that does not
  // decode becomes a JSON error.
  CompletionResult decode_answer(Json raw) const;
  std::unique_ptr<CompletionStream> read_stream(std::unique_ptr<ByteSource> source) const;

 protected:
  explicit DialectModel(std::shared_ptr<const Dialect> dialect) : dialect_(std::move(dialect)) {}
  const Dialect& dialect() const { return *dialect_; }

 private:
  // Shared with calls still pending, so a call outlives the model that made it.
  std::shared_ptr<const Dialect> dialect_;
};

}  // namespace qm::providers
