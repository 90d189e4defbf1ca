#include "agent-core/tools/search/grep.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agent-core/tools/files/content_registry.h"
#include "agent-core/tools/search/searcher.h"
#include "agent-core/tools/search/walk.h"
#include "agent-core/tools/search/search_log.h"
#include "platform/log/log.h"

namespace qm::tools::search {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kRegisterLimit = 32;
constexpr std::size_t kLargeNamed = 5;

enum class Mode { Content, Count, FilesWithMatches };

struct RecordedEvent {
  LineEvent::Kind kind;
  std::uint64_t line_number;
  std::string text;
};

// What one file gave, before the run's caps and skip are applied in walk order.
struct FileResult {
  bool left_out = false;  // sensitive location
  bool large = false;     // above the size bound: named only
  std::uint64_t count = 0;  // count mode: matching lines (matches in multi-line mode)
  bool matched = false;     // files_with_matches mode
  std::vector<RecordedEvent> events;  // content mode, up to where the per-file cap refuses
};

struct RunState {
  std::vector<std::string> large_files;
  std::vector<std::string> shown_content_files;
  std::string output_mode;
  Mode mode = Mode::Content;
  std::uint64_t total = 0;
  std::uint64_t total_cap = kMax;
  std::uint64_t per_file_cap = 0;
  std::uint64_t skip = 0;
  std::uint64_t matching_files = 0;
  std::uint64_t skipped_files = 0;
  bool line_numbers = true;
  bool limit_reached = false;
  bool over_size = false;
};

Mode mode_of(const std::string& text) {
  if (text == "count") return Mode::Count;
  if (text == "files_with_matches") return Mode::FilesWithMatches;
  return Mode::Content;
}

// Searches one file in the run's mode; the content mode records its events as the per-file
// cap lets them through, so that the caps can be applied later in walk order. A file the
// admit test refuses is left out; a stop ends the search of the file at once.
FileText::Load search_file(const std::string& path, const re2::RE2& re, const LiteralFilter* filter,
                           const SearchSettings& settings, Mode mode, std::uint64_t per_file_cap, std::uint64_t byte_cap,
                           const FileText::Admit& admit, const rt::CancellationToken& cancel, FileText& text,
                           FileResult& out) {
  const FileText::Load loaded = text.load(path, byte_cap, admit);
  if (loaded == FileText::Load::Refused) out.left_out = true;
  if (loaded != FileText::Load::Loaded) return loaded;
  if (filter && !filter->may_match(text.text())) return loaded;  // no match possible: nothing to report
  switch (mode) {
    case Mode::Count:
      search_text(re, text.text(), SearchSettings{0, 0, settings.multiline}, [&](const LineEvent& e) {
        if (e.kind == LineEvent::Kind::Match) ++out.count;
        return !cancel.is_cancelled();
      });
      break;
    case Mode::FilesWithMatches:
      search_text(re, text.text(), SearchSettings{0, 0, settings.multiline}, [&](const LineEvent&) {
        out.matched = true;
        return false;
      });
      break;
    case Mode::Content: {
      std::uint64_t count = 0;
      search_text(re, text.text(), settings, [&](const LineEvent& e) {
        if (cancel.is_cancelled()) return false;
        out.events.push_back({e.kind, e.line_number, std::string(e.text)});
        if (e.kind == LineEvent::Kind::Break) return true;
        if (count >= per_file_cap) return false;
        if (e.kind == LineEvent::Kind::Match) ++count;
        return true;
      });
      break;
    }
  }
  return loaded;
}

void write_line(std::string& out, const std::string& path, char sep, bool numbers, std::uint64_t n,
                const std::string& line) {
  out += path;
  out += sep;
  if (numbers) {
    out += fmt::format_int(n).str();
    out += sep;
  }
  std::string t = file_tools::utf8_lossy(line);
  const bool needs_newline = t.empty() || t.back() != '\n';
  out += t;
  if (needs_newline) out += '\n';
}

// Applies one file's result to the run in walk order (`grep_one_file`'s accounting).
void apply_file(RunState& st, const std::string& display, const FileResult& r, std::string& answer) {
  std::string text;
  bool produced = false;
  std::uint64_t count = 0;
  bool cap_flag = false;
  switch (st.mode) {
    case Mode::Count:
      if (r.count > 0) {
        produced = true;
        text = fmt::format("{}:{}\n", display, r.count);
        st.total += r.count;
      }
      break;
    case Mode::FilesWithMatches:
      if (r.matched) {
        produced = true;
        text = display + "\n";
        st.total += 1;
      }
      break;
    case Mode::Content: {
      bool pending = false, has_match = false;
      for (const RecordedEvent& e : r.events) {
        if (e.kind == LineEvent::Kind::Match) {
          if (st.total >= st.total_cap) {
            st.limit_reached = true;
            break;
          }
          if (count >= st.per_file_cap) {
            cap_flag = true;
            break;
          }
          ++st.total;
          ++count;
          if (pending) text += "--\n", pending = false;
          has_match = true;
          write_line(text, display, ':', st.line_numbers, e.line_number, e.text);
        } else if (e.kind == LineEvent::Kind::Context) {
          if (st.total >= st.total_cap || count >= st.per_file_cap) break;
          if (pending) text += "--\n", pending = false;
          write_line(text, display, '-', st.line_numbers, e.line_number, e.text);
        } else if (has_match) {
          pending = true;
        }
      }
      produced = count > 0;
      break;
    }
  }
  if (!produced) return;
  ++st.matching_files;
  if (st.matching_files <= st.skip) {
    ++st.skipped_files;
    return;
  }
  if (st.mode == Mode::Content && cap_flag)
    text += fmt::format("[{} match(es) shown from this file; per-file cap {} reached — search this file directly for all matches]\n",
                        count, st.per_file_cap);
  if (st.output_mode == "content") st.shown_content_files.push_back(display);
  answer += text;
  if (st.total >= st.total_cap) st.limit_reached = true;
  if (answer.size() > kGrepAnswerLimit) st.over_size = true;
}

// What the admit test of one opened file needs, behind one pointer.
struct Opened {
  FileResult* result;
  const std::string* path;
  const LinkedFilter* linked;
};

// The walked files searched on a few threads; results are applied strictly in walk order, and
// the threads run at most a window ahead of the point the run has reached.
void search_folder(const file_tools::FileAccess& fs, RunState& st, const std::vector<std::string>& files, const std::string& root,
                   const std::optional<std::string>& canonical_root, const std::function<bool(const std::string&)>& left_out,
                   const LinkedFilter& linked, const std::string& pattern, const MatcherOptions& mopts,
                   const LiteralFilter* filter, const SearchSettings& settings, unsigned threads, const rt::CancellationToken& cancel,
                   std::string& answer) {
  const std::size_t n = files.size();
  if (n == 0) return;
  std::vector<FileResult> results(n);
  std::unique_ptr<std::atomic<bool>[]> ready(new std::atomic<bool>[n]);
  for (std::size_t i = 0; i < n; ++i) ready[i].store(false, std::memory_order_relaxed);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> applied{0};
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> waiting{n};  // the file the applying thread sleeps on; n: none
  std::mutex mu;
  std::condition_variable cv_done, cv_room;
  // The readers run ahead of the applying thread so that a reader the scheduler has put aside
  // (on a busy machine, for a few milliseconds) does not stop the others: they go on up to the
  // window's edge. A count or a flag per file costs nothing to hold, so those modes look far
  // ahead; the content mode holds each file's lines and stays near.
  const std::size_t window = st.mode == Mode::Content ? 1024 : 16384;
  // A reader held at the window's edge sleeps until this many files of room have opened, and
  // the applying thread wakes the held readers once per this many files: waking every held
  // reader on every applied file sent each of them through a switch of threads per file.
  constexpr std::size_t kRoomStep = 64;
  std::atomic<std::size_t> held{0};  // readers asleep at the window's edge

  // Reads file i into its result and marks it ready.
  auto search_one = [&](std::size_t i, const re2::RE2& re, FileText& text) {
    FileResult& r = results[i];
    const std::string& path = files[i];
    // After a stop the rest of the files are passed over unread (left out), so the run below
    // reaches its end at once.
    if (cancel.is_cancelled()) r.left_out = true;
    if (!r.left_out && left_out) {
      // A root that is its own real location (the usual case) needs no second text.
      if (!canonical_root || *canonical_root == root || !path.starts_with(root)) {
        r.left_out = left_out(path);
      } else {
        r.left_out = left_out(*canonical_root + path.substr(root.size()));
      }
    }
    if (!r.left_out) {
      // The size bound is judged on the status of the opened file, before the identity test
      // and before anything is read: one open and one status per file.
      Opened opened{&r, &path, &linked};
      const FileText::Admit admit = [o = &opened](const struct stat& s) {
        if (static_cast<std::uint64_t>(s.st_size) > kGrepLargeFile) {
          o->result->large = true;  // named only, never read
          return false;
        }
        return !*o->linked || !(*o->linked)(s, *o->path);
      };
      const FileText::Load loaded =
          search_file(path, re, filter, settings, st.mode, st.per_file_cap, kGrepLargeFile, admit, cancel, text, r);
      if (r.large) {
        r.left_out = false;
      } else if (loaded == FileText::Load::Failed) {
        // Not opened: still named when its metadata shows it above the bound.
        auto meta = fs.metadata(path);
        r.large = meta && meta->len > kGrepLargeFile;
      }
    }
    ready[i].store(true);
    // The applying thread sleeps only on the file it waits for.
    if (waiting.load() == i) {
      { std::lock_guard lock(mu); }
      cv_done.notify_one();
    }
  };

  auto worker = [&] {
    auto re = compile_matcher(pattern, mopts);
    if (!re) return;  // compiled once already; a second compile does not fail
    FileText text;
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= n || stop.load() || cancel.is_cancelled()) return;
      if (i >= applied.load() + window) {
        std::unique_lock lock(mu);
        held.fetch_add(1);
        cv_room.wait(lock, [&] { return i + kRoomStep < applied.load() + window || stop.load() || cancel.is_cancelled(); });
        held.fetch_sub(1);
        if (stop.load() || cancel.is_cancelled()) return;
      }
      search_one(i, **re, text);
    }
  };

  // A stop wakes the wait below; the workers see it before their next file.
  auto woken = cancel.on_cancel([&] {
    std::lock_guard lock(mu);
    cv_done.notify_all();
    cv_room.notify_all();
  });
  // This thread reads too, and applies the results; the other readers come from the shared
  // budget.
  const ReaderLease lease(threads > 1 ? threads - 1 : 0);
  std::vector<std::jthread> pool;
  for (unsigned t = 0; t < lease.granted(); ++t) pool.emplace_back(worker);
  auto own_re = compile_matcher(pattern, mopts);
  FileText own_text;
  // While the next result is not ready, this thread reads a file still unclaimed inside the
  // window. It sleeps only when there is none: a thread that slept on each file in turn woke
  // once a file, and each wake is a switch of threads.
  auto read_while_waiting = [&](std::size_t i) {
    while (!ready[i].load() && own_re && !stop.load() && !cancel.is_cancelled()) {
      std::size_t j = next.load();
      if (j >= n || j >= applied.load() + window) return;
      if (next.compare_exchange_weak(j, j + 1)) search_one(j, **own_re, own_text);
    }
  };

  for (std::size_t i = 0; i < n; ++i) {
    read_while_waiting(i);
    if (!ready[i].load()) {
      std::unique_lock lock(mu);
      waiting.store(i);
      cv_done.wait(lock, [&] { return ready[i].load() || cancel.is_cancelled(); });
      waiting.store(n);
    }
    if (!ready[i].load()) break;
    FileResult r = std::move(results[i]);
    applied.store(i + 1);
    if ((i + 1) % kRoomStep == 0 && held.load() > 0) {
      { std::lock_guard lock(mu); }
      cv_room.notify_all();
    }
    if (r.left_out) continue;
    if (st.total >= st.total_cap) break;
    if (answer.size() > kGrepAnswerLimit) {
      st.over_size = true;
      break;
    }
    if (r.large) {
      st.large_files.push_back(file_tools::utf8_lossy(files[i]));
      continue;
    }
    if (r.count == 0 && !r.matched && r.events.empty()) continue;  // nothing to show
    apply_file(st, file_tools::utf8_lossy(files[i]), r, answer);
  }
  {
    std::lock_guard lock(mu);
    stop.store(true);
  }
  cv_room.notify_all();
}

// The files whose lines the model was shown, as they are now, for the edit tool's checks.
void register_shown(const file_tools::FileAccess& fs, const RunState& st) {
  std::size_t done = 0;
  for (const std::string& path : st.shown_content_files) {
    if (done++ == kRegisterLimit) break;
    auto meta = fs.metadata(path);
    if (!meta || !meta->is_file || meta->len > kGrepLargeFile) continue;
    auto body = fs.read(path);
    if (body && !file_tools::utf8_error(*body)) file_tools::content_registry().record_file_content(path, *body);
  }
}

std::string assemble(RunState& st, std::string answer) {
  const std::uint64_t shown = st.matching_files - st.skipped_files;
  const std::uint64_t next = shown + st.skip;
  if (answer.empty()) {
    if (st.skipped_files >= 1)
      return fmt::format("No matches found after skipping {} matching file(s) (skip={}). All matching files were skipped; "
                         "use skip=0 to start from the beginning.",
                         st.skipped_files, st.skip);
    return "No matches found.";
  }
  std::vector<std::string> footers;
  if (st.limit_reached) {
    const std::uint64_t suggested = st.total > kMax / 2 ? kMax : std::max<std::uint64_t>(st.total * 2, 1);
    footers.push_back(fmt::format(
        "[match limit reached at {} match(es) — more may exist. Use head_limit={} to see more, or narrow path/glob/file_type.]",
        st.total, suggested));
  }
  if (answer.size() > kGrepAnswerLimit) {
    std::size_t cut = kGrepAnswerLimit;
    while (cut > 0 && (static_cast<unsigned char>(answer[cut]) & 0xC0) == 0x80) --cut;
    answer.resize(cut);
    footers.push_back(fmt::format("[output truncated at {} chars — narrow the pattern/path, or page with skip/head_limit.]",
                                  kGrepAnswerLimit));
  }
  if (st.skipped_files >= 1) {
    footers.push_back(fmt::format("[{} matching file(s) skipped by skip={}; showing files {}-{} of {}. Use skip={} for the next page.]",
                                  st.skipped_files, st.skip, st.skip + 1, next, st.matching_files, next));
  } else if (st.matching_files >= 1 && (st.limit_reached || st.over_size)) {
    footers.push_back(fmt::format("[showing files 1-{} of {}+. Use skip={} for the next page.]", shown, st.matching_files, next));
  }
  if (!st.large_files.empty()) {
    std::string names;
    for (std::size_t i = 0; i < st.large_files.size() && i < kLargeNamed; ++i) {
      if (i) names += ", ";
      names += st.large_files[i];
    }
    std::string f = fmt::format("[skipped {} file(s) larger than 4 MiB: {}", st.large_files.size(), names);
    if (st.large_files.size() > kLargeNamed) f += fmt::format(", +{} more", st.large_files.size() - kLargeNamed);
    f += " — read them directly if needed.]";
    footers.push_back(std::move(f));
  }
  if (!footers.empty()) {
    answer += "\n\n";
    for (std::size_t i = 0; i < footers.size(); ++i) {
      if (i) answer += '\n';
      answer += footers[i];
    }
  }
  qm::log::info(kGrepTarget, "🔧 [tool-result] grep: {} matches across {} files, {} chars", st.total, shown,
                answer.size());
  return answer;
}

}  // namespace

GrepArgs GrepArgs::read_json(json::Record& r) {
  GrepArgs a;
  a.pattern = r.req<std::string>("pattern");
  a.path = r.or_default<std::optional<std::string>>("path");
  a.glob = r.or_default<std::optional<std::string>>("glob");
  a.file_type = r.or_default<std::optional<std::string>>("file_type");
  a.case_insensitive = r.or_default<std::optional<bool>>("case_insensitive");
  a.multiline = r.or_default<std::optional<bool>>("multiline");
  a.context_lines = r.or_default<std::optional<std::uint64_t>>("context_lines");
  a.before_context = r.or_default<std::optional<std::uint64_t>>("before_context");
  a.after_context = r.or_default<std::optional<std::uint64_t>>("after_context");
  a.skip = r.or_default<std::optional<std::uint64_t>>("skip");
  a.head_limit = r.or_default<std::optional<std::uint64_t>>("head_limit");
  a.output_mode = r.or_default<std::optional<std::string>>("output_mode");
  a.line_numbers = r.or_default<std::optional<bool>>("line_numbers");
  return a;
}

std::expected<std::string, std::string> run_grep_search(const file_tools::FileAccess& fs, const GrepArgs& args,
                                                        const std::string& root, const SensitiveFilterLoader& sensitive,
                                                        unsigned threads, const rt::CancellationToken& cancel,
                                                        const LinkedFilterLoader& linked_loader) {
  MatcherOptions mopts{args.case_insensitive.value_or(false), args.multiline.value_or(false)};
  auto re = compile_matcher(args.pattern, mopts);
  if (!re) return std::unexpected("Invalid regex pattern: " + re.error());
  const auto filter = LiteralFilter::build(args.pattern, mopts);
  const std::uint64_t context = args.context_lines.value_or(0);
  const SearchSettings settings{static_cast<std::size_t>(args.before_context.value_or(context)),
                                static_cast<std::size_t>(args.after_context.value_or(context)), mopts.multiline};

  auto root_meta = fs.metadata(root);
  if (!root_meta) return std::unexpected("Path not found: " + root);
  if (!root_meta->is_file && !root_meta->is_dir) return std::unexpected("Not a regular file: " + root);
  if (root_meta->is_dir && is_pseudo_filesystem_folder(root))
    return std::unexpected(root + " is on a pseudo-filesystem (such as /proc, /sys or /dev), which the search does not "
                                  "walk: name a file there to search it.");
  LinkedFilter linked;
  if (linked_loader) linked = linked_loader(root);

  RunState st;
  st.output_mode = args.output_mode.value_or("content");
  st.mode = mode_of(st.output_mode);
  st.total_cap = args.head_limit.value_or(kMax);
  st.skip = args.skip.value_or(0);
  st.line_numbers = args.line_numbers.value_or(true);
  std::string answer;

  std::optional<std::string> named_note;
  if (root_meta->is_file) {
    st.per_file_cap = args.head_limit.value_or(200);
    FileText text;
    FileResult r;
    std::optional<std::string> blocked;
    FileText::Admit admit;
    if (linked) admit = [&](const struct stat& s) { return !(blocked = linked(s, root)); };
    search_file(root, **re, filter.get(), settings, st.mode, st.per_file_cap, file_tools::kMaxFileReadBytes, admit, cancel,
                text, r);
    if (blocked) return std::unexpected(*blocked);
    if (text.truncated())
      named_note = fmt::format("[searched the first {} bytes of {}, the most one call reads from a file]",
                               file_tools::kMaxFileReadBytes, file_tools::utf8_lossy(root));
    apply_file(st, file_tools::utf8_lossy(root), r, answer);
  } else {
    st.per_file_cap = args.head_limit.value_or(20);
    WalkRequest req;
    req.cancel = cancel;
    if (args.glob) req.include_globs.push_back(*args.glob);
    if (args.file_type) req.type_names.push_back(*args.file_type);
    const unsigned n = threads ? threads : default_search_threads();
    auto walked = fs.walk(root, req);
    if (!walked) return std::unexpected("Failed to walk search path: " + walked.error());
    std::vector<std::string> files;
    files.reserve(walked->size());
    for (auto& p : *walked) files.push_back(std::move(p).native());
    std::optional<std::string> canonical;
    if (auto c = fs.canonicalize(root)) canonical = c->native();
    SensitiveFilter left_out;
    if (sensitive) left_out = sensitive();
    // The canonical root is joined with the rest of the path, which begins with a separator
    // unless the root itself ended in one.
    std::string root_text = root;
    if (canonical && root_text.ends_with('/') && !canonical->ends_with('/')) *canonical += '/';
    search_folder(fs, st, files, root_text, canonical, left_out, linked, args.pattern, mopts, filter.get(), settings, n,
                  cancel, answer);
  }
  register_shown(fs, st);
  std::string out = assemble(st, std::move(answer));
  if (named_note) out += (out.ends_with(']') || out.ends_with('\n') ? "\n" : "\n\n") + *named_note;
  return out;
}

}  // namespace qm::tools::search
