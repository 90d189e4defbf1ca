#pragma once
// The window bridge's URI schemes. The page lives on "quillmere://localhost/"; the policy's
// "ipc:" and "asset:" sources name the other two.

namespace qm::shell {

inline constexpr const char* kAppScheme = "quillmere";
inline constexpr const char* kAppOrigin = "quillmere://localhost";
inline constexpr const char* kIpcScheme = "ipc";
inline constexpr const char* kAssetScheme = "asset";
inline constexpr const char* kWvfScheme = "quillmere-wvf";

}  // namespace qm::shell
