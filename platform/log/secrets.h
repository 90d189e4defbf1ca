#pragma once
// The secrets this process holds (provider keys and tokens, as they are decrypted or handed to
// a client), so that no log line and no error text shows one. The log front redacts every
// record before its sink sees it; error paths that reach the user redact their texts too.
//
// A provider that refuses a key often prints it back, whole or in part ("Incorrect API key
// provided: sk-abc12***…wxyz"). So not only the whole secret is replaced but any run of at
// least kMinSecretEcho of its characters, in the order the secret has them: what is left
// visible is at most a few characters at each end, never enough to use.
//
//   qm::log::remember_secret(api_key);
//   std::string shown = qm::log::redact_secrets(provider_message);
//
// A secret is remembered in each spelling a text may bring it back in: as given, percent-
// decoded, percent-encoded, form-encoded and JSON-escaped (a server that quotes the request's
// URL or body quotes the encoded form). Where text leaves the program (the log front, the
// events, a command's error answer, a tool's result for the model and the database), every
// remembered secret is masked by its value, whatever shape the text around it has.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace qm::log {

// Shorter secrets are not remembered: redacting them would eat ordinary words.
inline constexpr std::size_t kMinSecretEcho = 8;
// What a redacted run becomes.
inline constexpr std::string_view kRedacted = "[redacted]";

// Adds a secret to the process's registry (kept until exit; a bounded number, the oldest go
// first). Values shorter than kMinSecretEcho are ignored. Thread-safe.
void remember_secret(std::string_view secret) noexcept;

// True when the registry holds anything; a cheap test before redacting.
bool has_secrets() noexcept;

// `text` with every run of kMinSecretEcho or more characters taken from a remembered secret,
// or from one of `extra`, replaced by kRedacted. Thread-safe; linear in the text for secrets
// without long repeats.
std::string redact_secrets(std::string_view text, std::span<const std::string_view> extra = {});

// A JSON text (an event's payload) with every remembered secret masked inside its strings and
// keys, so that it stays valid JSON; the text unchanged (no copy made by the caller) when it
// shows none. A text that is not JSON is masked as plain text.
std::string redact_secrets_in_json(std::string json_text);

// Forgets every remembered secret. For tests.
void forget_secrets() noexcept;

}  // namespace qm::log
