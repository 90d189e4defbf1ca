#pragma once
// Documents made in the tests: images through the codecs, OOXML packages through libzip, a
// small handwritten PDF with correct cross references, and a short video through ffmpeg.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/documents/images/codec.h"

namespace qm::agent::read::test {

// A gradient so that encoders have something to compress.
documents::images::Image gradient(std::uint32_t w, std::uint32_t h, int channels);
std::string png_of(std::uint32_t w, std::uint32_t h, int channels = 3);
std::string webp_of(std::uint32_t w, std::uint32_t h);
// A PNG with the given header (bit depth, colour type) and `idat` as its one data chunk; a
// palette image gets a two-entry palette.
std::string png_with(std::uint32_t w, std::uint32_t h, int depth, int colour, const std::string& idat);
// An 8-bit greyscale page of `side` by `side`: white, with a black band across the top tenth.
// Its rows are deflated one by one, so no decoded copy of the page is ever made.
std::string grey_scan(std::uint32_t side);

// A ZIP archive of the given entries, in order (deflated).
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries);

std::string docx_of(const std::string& body_xml);
std::string pptx_of(const std::vector<std::string>& slide_texts, const std::map<int, std::string>& notes = {});
std::string xlsx_of(const std::string& sheet_data_xml, const std::vector<std::string>& shared_strings,
                    const std::vector<std::string>& sheet_names = {"Data"});

// A PDF of the given page content streams; a page whose content is empty shows one 200x200
// grey image instead (a scanned page).
std::string pdf_of(const std::vector<std::string>& page_texts);

// Makes a video of `seconds` with ffmpeg's test source at `path`; false when ffmpeg failed.
bool make_video(const std::string& path, int seconds);

}  // namespace qm::agent::read::test
