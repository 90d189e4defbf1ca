#pragma once
// Reading the files of a skill folder. Whatever source a skill comes from, its files are read
// from inside its folder only:
// - the folder is opened as it stands in its root: a folder that is itself a symbolic link is
//   not a skill folder;
// - "SKILL.md" may be a link to another file of the same folder, never to anything outside it
//   (a link written as an absolute path counts as outside);
// - the places the read tool keeps closed (credentials, secrets files, the application's own
//   data) stay closed to a skill too, judged where the file really is.
// Everything is opened through file descriptors, so a link swapped in between a check and the
// read cannot redirect it.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/fs/file_open.h"

namespace qm::skills {

inline constexpr std::string_view kSkillFileName = "SKILL.md";
// Why a "SKILL.md" that is not UTF-8 text is not read.
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

struct SkillReadError {
  std::string text;
  // The rule above refused the file (a link out, a linked folder, a blocked place), as
  // against a file that could not be read.
  bool refused = false;
};

// The skill folder `dir` itself, not a link to one.
std::expected<fsys::Fd, SkillReadError> open_skill_folder(const std::filesystem::path& dir);

// The bytes of the skill's "SKILL.md" in the folder `dir` (opened as `folder`).
std::expected<std::string, SkillReadError> read_skill_md(int folder, const std::filesystem::path& dir);
std::expected<std::string, SkillReadError> read_skill_md(const std::filesystem::path& dir);

}  // namespace qm::skills
