#pragma once
// Pictures for the page, fitted by the program: a picture in content that the page cannot read
// itself (at a remote address), the thumbnail of a picked file and a stored attachment's. The page decodes only what
// this answers: one frame, at most the side it asked for, whose size is known before a pixel is
// decoded. A picture larger than the page's budget is answered by its size alone.
//
// A remote picture is fetched as no user asked for it: never from this machine or a private
// network, whatever the address names (the first host too, judged after name resolution, and
// every redirect), and only within a byte limit.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/commands/call.h"

namespace qm::commands::pictures {

// The most bytes of a remote picture taken, declared or received.
inline constexpr std::uint64_t kRemotePictureByteLimit = 10 * 1024 * 1024;
// The most bytes of a picture handed over by the page.
inline constexpr std::uint64_t kGivenPictureByteLimit = 64 * 1024 * 1024;
// The most pixels a picture may have to be drawn at all, the page's own budget.
inline constexpr std::uint64_t kPictureMaxPixels = 4096ull * 4096ull;
// The largest side a fitted picture is asked for.
inline constexpr std::uint32_t kPictureMaxSide = 4096;

// {status: "shown", picture: data address, width, height} for a picture fitted within a square
// of `side` (never enlarged), or {status: "too_large", width, height} for one over the budget.
// Throws CommandError for bytes that are not a PNG, JPEG, GIF or WebP picture the program reads.
nlohmann::ordered_json fit_picture_bytes(std::string_view bytes, std::uint32_t side);

// fit_picture {url | data (base64) | storagePath, side}: the answer of fit_picture_bytes for the
// picture at an http(s) address, for the given bytes, or for a stored attachment; {status: "refused", reason} when it cannot be fetched
// or read. Only arguments out of bounds fail the call.
nlohmann::ordered_json fit_picture(commands::Call& call);

}  // namespace qm::commands::pictures
