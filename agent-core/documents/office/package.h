#pragma once
// An opened OOXML package over bytes in memory, and the bounded reading of its parts.

#include <zip.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/documents/office/office.h"

namespace qm::documents::office {

class Package {
 public:
  // Runs the container check, then opens the archive.
  static OfficeResult<Package> open(std::string_view bytes);

  // Entry names in index order.
  std::vector<std::string> names() const;
  // The part's text, read with a bound so that an entry that understates its size cannot make
  // us allocate more than the limit.
  OfficeResult<std::string> read_part(const std::string& name) const;
  bool has(const std::string& name) const;

 private:
  struct Closer {
    void operator()(zip_t* z) const { zip_discard(z); }
  };
  std::shared_ptr<zip_t> zip_;
};

// Opens the archive over `bytes` (not copied; they must outlive the archive), or its reason.
std::expected<zip_t*, std::string> open_zip(std::string_view bytes);

}  // namespace qm::documents::office
