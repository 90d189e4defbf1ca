#pragma once
// The read tool's optional services: a URL fetcher, a vision model for image questions, and a
// resolver of conversation references. The application builds them per turn; each is shared and
// immutable, so calls may use one at the same time.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/runtime/cancel.h"

namespace qm::agent::read {

struct FetchedUrl {
  std::string body;
  std::string content_type;  // the response's Content-Type, possibly empty
  std::string url;           // the final URL, shown in result headers
};

class UrlFetcher {
 public:
  virtual ~UrlFetcher() = default;
  // The response of a GET of `url`, or an error text.
  virtual std::expected<FetchedUrl, std::string> fetch(const std::string& url,
                                                       const rt::CancellationToken& cancel) const = 0;
};

class VisionHelper {
 public:
  virtual ~VisionHelper() = default;
  // The vision model's answer about the image, or an error text.
  virtual std::expected<std::string, std::string> ask_about_image(std::string bytes, std::string mime_type,
                                                                  std::string question,
                                                                  const rt::CancellationToken& cancel) const = 0;
};

class ReferenceLookup {
 public:
  virtual ~ReferenceLookup() = default;
  // The local file behind an "attachment://" or "tool-output://" reference, or an error text.
  virtual std::expected<std::filesystem::path, std::string> resolve(const std::string& reference) const = 0;
};

}  // namespace qm::agent::read
