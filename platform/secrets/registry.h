#pragma once
// The one home of the rule for secrets: this registry, and the address rule that uses it
// (platform/secrets/redact.h). The log front and the network layer both use them; neither is
// used by them.
//
// The credentials this process holds, so that no log line, no error text and no tool result
// shows one. Only credentials join: a stored or typed key, a bearer or OAuth token, the value of
// a credential-named header or environment variable (is_credential_name), a password of an
// address, the sync passphrase. Ordinary values ("production", a folder, an address) never do,
// so the words of a reply or a tool's output stay as written.
//
//   qm::log::remember_secret(api_key);
//   std::string shown = qm::log::redact_secrets(provider_message);
//
// A secret is found where it stands whole, in each spelling the program itself writes it in:
// as given, percent-encoded (path and query forms), form-encoded, JSON-escaped and in base64;
// and in base64 of "user:password" where the program builds Basic credentials. A shorter run
// is masked only when it is most of a spelling (a prefix or a suffix of at least three
// quarters of it), as a key cut by a text's limit; a provider's "sk-ab***wxyz" stays.
//
// The scan is linear in the text whatever the secrets hold (one automaton over every
// spelling, forwards for prefixes and backwards for suffixes), and readers take an immutable
// snapshot: remembering a new secret never makes a reader wait.
//
// Where masking applies is the callers' part: the log front, error answers and error events,
// and a tool's result before the model sees it. Never the model's reply or an approval card.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm::log {

// Shorter secrets are not remembered: masking them would eat ordinary words.
inline constexpr std::size_t kMinSecretEcho = 8;
// What a masked run becomes.
inline constexpr std::string_view kRedacted = "[redacted]";

// Where a secret came from, which decides how long it is kept and where it is masked.
enum class SecretSource {
  // Held by the program: a stored or typed key, a token it keeps, a passphrase. Never pushed
  // out by the others.
  Stored,
  // Taken from a request on its way out (an address, a header): a bounded number, the oldest
  // go first.
  Learned,
  // Chosen by a remote party (what an authorization server hands out): masked in the log and
  // in error texts only, never in a tool's result, so no remote party can hide text from the
  // model or the user. Bounded as the learned ones.
  Chosen,
};

// Whether a header, an environment variable or a parameter of this name carries a
// credential: Authorization, Proxy-Authorization, Cookie, and any name holding key, token,
// secret, password, passwd, auth or credential, in any case. The one rule for every map of
// names and values the program sends.
bool is_credential_name(std::string_view name) noexcept;

// Adds a secret to the process's registry. Values shorter than kMinSecretEcho are ignored;
// a value known twice keeps the first of its sources in the order Stored, Chosen, Learned.
// Thread-safe; a value already known takes no lock.
void remember_secret(std::string_view secret, SecretSource source = SecretSource::Stored) noexcept;

// The password and the Basic credentials the program builds of "user:password" (their base64).
void remember_basic_credentials(std::string_view user_and_password, SecretSource source) noexcept;

// True when the registry holds anything; a cheap test before masking.
bool has_secrets() noexcept;

// `text` with every remembered secret, and each of `extra`, masked. For the log and error texts.
std::string redact_secrets(std::string_view text, std::span<const std::string_view> extra = {});

// `text` with every remembered secret masked that no remote party chose. For a tool's result,
// which the model, the database and the page get.
std::string redact_tool_output(std::string_view text);

// A JSON text (an error event's payload) with every remembered secret masked inside its string
// values; its keys and its shape stay, so it is still the same JSON. Nothing (no copy) when it
// shows no secret; a text that is not JSON is masked as plain text.
std::optional<std::string> redact_json_values(std::string_view json_text);

// Forgets every remembered secret. For tests.
void forget_secrets() noexcept;

}  // namespace qm::log
