/*
 * Finds network clients in a command's text and names the hosts they would contact, and separately
 * tells whether a host or URL is local or private. network_destinations cuts the command into
 * segments, looks up the program's base name in a table, collects its operands and reads hosts
 * from them in the way that fits the program's family. is_local_host, which covers loopback and
 * unspecified addresses, drops hosts from that report. The private checks cover wider address
 * ranges and name suffixes, and answer yes for a host that is empty or cannot be read. Addresses
 * are judged from their written form, without any name lookup.
 */
#include "agent-core/judgment/bash/network_commands.h"

#include "agent-core/judgment/bash/bash_security.h"
#include "agent-core/providers/text_util.h"
#include "platform/text/ascii.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace qm::bash {

namespace {

// Selects how network_destinations reads the operands: URLs or bare hosts anywhere, one leading
// destination, "host:path" pairs, or a host followed by ports.
enum class Family { Url, Ssh, RemoteCopy, HostPort };

struct NetworkCommand {
  std::string_view name;
  Family family;
  // Options whose value is the next word, matched as whole words: "-o" skips the word after it,
  // "-ofile" does not. Dereferenced without a check, so a program with no such list points to
  // kNoOptions rather than null.
  const std::vector<std::string_view>* value_options;
};

const std::vector<std::string_view> kCurlOptions = {
    "-A", "-b", "-c", "-C", "-d", "-e", "-E", "-F", "-H", "-K", "-m", "-o", "-r", "-T", "-u", "-U",
    "-w", "-x", "-X", "-y", "-Y", "-z", "--cacert", "--capath", "--cert", "--config", "--connect-timeout",
    "--cookie", "--cookie-jar", "--data", "--data-binary", "--data-raw", "--data-urlencode", "--form",
    "--header", "--key", "--max-time", "--output", "--proxy", "--range", "--referer", "--request", "--retry",
    "--upload-file", "--user", "--user-agent", "--write-out"};
const std::vector<std::string_view> kWgetOptions = {"-a", "-A", "-B", "-D", "-e", "-i", "-l", "-o", "-O",
                                                    "-P", "-Q", "-R", "-t", "-T", "-U", "-w", "-X"};
const std::vector<std::string_view> kSshOptions = {"-b", "-c", "-D", "-E", "-e", "-F", "-I", "-i", "-J", "-L", "-l",
                                                   "-m", "-O", "-o", "-P", "-p", "-Q", "-R", "-S", "-W", "-w"};
const std::vector<std::string_view> kNetcatOptions = {"-p", "-s", "-w", "-i", "-q", "-X", "-x", "-T", "-I", "-O"};
const std::vector<std::string_view> kTelnetOptions = {"-l", "-n", "-b", "-e", "-X"};
const std::vector<std::string_view> kNoOptions = {};

const std::array<NetworkCommand, 15> kNetworkCommands = {{
    {"curl", Family::Url, &kCurlOptions},
    {"wget", Family::Url, &kWgetOptions},
    {"http", Family::Url, &kNoOptions},
    {"https", Family::Url, &kNoOptions},
    {"xh", Family::Url, &kNoOptions},
    {"aria2c", Family::Url, &kNoOptions},
    {"ssh", Family::Ssh, &kSshOptions},
    {"sftp", Family::Ssh, &kSshOptions},
    {"scp", Family::RemoteCopy, &kNoOptions},
    {"rsync", Family::RemoteCopy, &kNoOptions},
    {"nc", Family::HostPort, &kNetcatOptions},
    {"ncat", Family::HostPort, &kNetcatOptions},
    {"netcat", Family::HostPort, &kNetcatOptions},
    {"telnet", Family::HostPort, &kTelnetOptions},
    {"ftp", Family::HostPort, &kNoOptions},
}};

// The host of a URL through libcurl's URL parser (any scheme accepted); IPv6 hosts keep their
// brackets, as in the URL's serialisation.
std::optional<std::string> parsed_url_host(std::string_view text) {
  // libcurl allocates the handle, so the unique_ptr releases it with curl_url_cleanup on each
  // early return.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return std::nullopt;
  std::string s(text);
  if (curl_url_set(url.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return std::nullopt;
  // The host string belongs to libcurl's allocator: it is copied first and then released with
  // curl_free, before the empty check can return.
  std::string out(host);
  curl_free(host);
  if (out.empty()) return std::nullopt;
  return out;
}

bool parses_ipv4(const std::string& s, in_addr& a) { return inet_pton(AF_INET, s.c_str(), &a) == 1; }
bool parses_ipv6(const std::string& s, in6_addr& a) { return inet_pton(AF_INET6, s.c_str(), &a) == 1; }

// True for an empty text as well, so url_host also drops the bare colon of "example.org:".
bool all_ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::string> url_host(std::string_view text) {
  if (text.find("://") != std::string_view::npos) return parsed_url_host(text);
  std::string_view t = text.substr(0, text.find('/'));
  if (std::size_t at = t.rfind('@'); at != std::string_view::npos) t = t.substr(at + 1);
  // In "[::1]:80" the port follows the bracket, so cutting at "]" removes it and leaves "::1", the
  // form inet_pton accepts.
  if (t.starts_with('[')) {
    t = t.substr(0, t.find(']'));
    while (t.starts_with('[')) t.remove_prefix(1);
  } else if (std::size_t colon = t.rfind(':'); colon != std::string_view::npos && all_ascii_digits(t.substr(colon + 1))) {
    t = t.substr(0, colon);
  }
  std::string host(t);
  if (host == "localhost") return host;
  in_addr a4;
  in6_addr a6;
  if (parses_ipv4(host, a4) || parses_ipv6(host, a6)) return host;
  bool dotted = host.find('.') != std::string::npos;
  bool clean = std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
  if (dotted && clean) return host;
  return std::nullopt;
}

// Reads the "host:path" form of scp and rsync: "me@box:/tmp/a" gives "box". A text that starts
// like a path, has no colon, or has a slash before its first colon ("dir/a:b") is a local file and
// gives none.
std::optional<std::string> remote_host(std::string_view text) {
  if (text.find("://") != std::string_view::npos) return parsed_url_host(text);
  if (text.empty() || text.front() == '~' || text.front() == '.' || text.front() == '/') return std::nullopt;
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view h = text.substr(0, colon);
  if (std::size_t at = h.rfind('@'); at != std::string_view::npos) h = h.substr(at + 1);
  if (h.empty() || h.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(h);
}

bool is_local_host(std::string_view host) {
  std::string_view t = providers::trim_unicode(host);
  while (t.starts_with('[')) t.remove_prefix(1);
  while (t.ends_with(']')) t.remove_suffix(1);
  while (t.ends_with('.')) t.remove_suffix(1);
  std::string h = text::ascii_lower(t);
  if (h.empty()) return false;
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  in_addr a4;
  if (parses_ipv4(h, a4)) {
    uint32_t v = ntohl(a4.s_addr);
    return (v >> 24) == 127 || v == 0;
  }
  in6_addr a6;
  if (parses_ipv6(h, a6)) {
    static const in6_addr any{}, loopback = IN6ADDR_LOOPBACK_INIT;
    if (std::equal(std::begin(a6.s6_addr), std::end(a6.s6_addr), std::begin(any.s6_addr)) ||
        std::equal(std::begin(a6.s6_addr), std::end(a6.s6_addr), std::begin(loopback.s6_addr)))
      return true;
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(mapped, mapped + 12, a6.s6_addr)) {
      unsigned char first = a6.s6_addr[12];
      bool zero = a6.s6_addr[12] == 0 && a6.s6_addr[13] == 0 && a6.s6_addr[14] == 0 && a6.s6_addr[15] == 0;
      return first == 127 || zero;
    }
  }
  return false;
}

namespace {

bool private_ipv4(uint32_t v) {
  auto in = [&](uint32_t net, int bits) { return (v >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xA9FE0000, 16) || in(0xAC100000, 12) ||
         in(0xC0A80000, 16) || in(0x64400000, 10) || v == 0 || v == 0xFFFFFFFF;
}

// Brings a host to the form the checks compare: no brackets, which inet_pton rejects, no trailing
// dots, which would hide a suffix such as ".local", and lower case.
std::string trimmed_host(std::string_view host) {
  std::string_view t = providers::trim_unicode(host);
  while (t.starts_with('[')) t.remove_prefix(1);
  while (t.ends_with(']')) t.remove_suffix(1);
  while (t.ends_with('.')) t.remove_suffix(1);
  std::string h = text::ascii_lower(t);
  return h;
}

}  // namespace

// False also for a text that is not an IPv6 address, so false alone does not mean public;
// is_private_host_name parses the address before asking. A mapped IPv4 address is judged by
// private_ipv4.
bool is_private_ipv6(std::string_view address) {
  std::string s = trimmed_host(address);
  in6_addr a;
  if (!parses_ipv6(s, a)) return false;
  static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(mapped, mapped + 12, a.s6_addr)) {
    uint32_t v = (uint32_t{a.s6_addr[12]} << 24) | (uint32_t{a.s6_addr[13]} << 16) | (uint32_t{a.s6_addr[14]} << 8) |
                 a.s6_addr[15];
    return private_ipv4(v);
  }
  bool zero_prefix = std::all_of(a.s6_addr, a.s6_addr + 15, [](unsigned char b) { return b == 0; });
  if (zero_prefix && (a.s6_addr[15] == 0 || a.s6_addr[15] == 1)) return true;  // :: and ::1
  if ((a.s6_addr[0] & 0xFE) == 0xFC) return true;                              // fc00::/7
  return a.s6_addr[0] == 0xFE && (a.s6_addr[1] & 0xC0) == 0x80;                // fe80::/10
}

bool is_private_host_name(std::string_view host) {
  std::string h = trimmed_host(host);
  if (h.empty()) return true;
  in_addr a4;
  if (parses_ipv4(h, a4)) return private_ipv4(ntohl(a4.s_addr));
  // Has to come before the test for names without a dot: an IPv6 address usually has none and
  // would count as private whatever its range.
  in6_addr a6;
  if (parses_ipv6(h, a6)) return is_private_ipv6(h);
  if (h == "localhost" || h.find('.') == std::string::npos) return true;
  for (std::string_view suffix : {".local", ".localhost", ".lan", ".internal", ".home.arpa"})
    if (h.ends_with(suffix)) return true;
  return false;
}

bool is_private_url(std::string_view url) {
  auto host = parsed_url_host(providers::trim_unicode(url));
  // A URL without a scheme, such as "example.org", does not parse here and therefore counts as
  // private, unlike in url_host.
  if (!host) return true;
  return is_private_host_name(*host);
}

std::optional<std::string> network_destinations(std::string_view command) {
  std::vector<std::string> entries;
  for (std::string_view segment : split_command_segments(command)) {
    std::vector<std::string_view> words = providers::split_unicode_whitespace(strip_command_wrappers(segment));
    std::size_t w = 0;
    while (w < words.size() &&
           (words[w] == "noglob" || words[w] == "nocorrect" || words[w] == "command" || words[w] == "builtin"))
      ++w;
    if (w >= words.size()) continue;
    std::string_view word = words[w];
    // Drops the folder, so "/usr/bin/curl" finds the "curl" row.
    std::string_view base = word.substr(word.rfind('/') == std::string_view::npos ? 0 : word.rfind('/') + 1);
    auto row = std::find_if(kNetworkCommands.begin(), kNetworkCommands.end(),
                            [&](const NetworkCommand& c) { return c.name == base; });
    if (row == kNetworkCommands.end()) continue;
    std::vector<std::string_view> operands;
    for (std::size_t i = w + 1; i < words.size(); ++i) {
      // Words were split at white space without regard to quotes, so quote marks are peeled from
      // both ends and a quoted value with spaces arrives as several words.
      std::string_view a = words[i];
      while (!a.empty() && (a.front() == '\'' || a.front() == '"')) a.remove_prefix(1);
      while (!a.empty() && (a.back() == '\'' || a.back() == '"')) a.remove_suffix(1);
      if (a.empty()) continue;
      if (a.front() == '-') {
        const auto& opts = *row->value_options;
        if (std::find(opts.begin(), opts.end(), a) != opts.end()) ++i;
        continue;
      }
      operands.push_back(a);
    }
    std::vector<std::string> hosts;
    switch (row->family) {
      case Family::Url: {
        // Operands with a scheme win. The looser bare-host reading would also accept a file name
        // such as "data.json", so it runs only when no full URL gave a host.
        for (auto o : operands)
          if (o.find("://") != std::string_view::npos)
            if (auto h = url_host(o)) hosts.push_back(*h);
        if (hosts.empty())
          for (auto o : operands)
            if (auto h = url_host(o)) hosts.push_back(*h);
        break;
      }
      case Family::Ssh: {
        if (operands.empty()) break;
        // The first operand is the destination and the rest is ignored: in "ssh -p 22 me@box ls",
        // "-p" swallows "22" and the host is "box".
        std::string_view o = operands[0];
        if (o.find("://") != std::string_view::npos) {
          if (auto h = parsed_url_host(o)) hosts.push_back(*h);
        } else {
          std::string_view h = o.substr(o.rfind('@') == std::string_view::npos ? 0 : o.rfind('@') + 1);
          if (!h.empty()) hosts.emplace_back(h);
        }
        break;
      }
      case Family::RemoteCopy:
        for (auto o : operands)
          if (auto h = remote_host(o)) hosts.push_back(*h);
        break;
      case Family::HostPort:
        // The first operand that is not all digits is the host; numbers are taken as ports.
        for (auto o : operands)
          if (!all_ascii_digits(o)) {
            hosts.emplace_back(o);
            break;
          }
        break;
    }
    // A client whose host cannot be read, as in "curl $URL", still gets an entry. One that names
    // only local hosts, as in "curl localhost:3000", gets none.
    if (hosts.empty()) {
      entries.push_back(std::string(row->name) + " -> (unknown destination)");
      continue;
    }
    for (const auto& h : hosts)
      if (!is_local_host(h)) entries.push_back(std::string(row->name) + " -> " + h);
  }
  // Merges equal entries that stand next to each other; the order of the command is kept.
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  if (entries.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? ", " : "") + entries[i];
  return out;
}

}  // namespace qm::bash
