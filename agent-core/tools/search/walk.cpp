/*
 * Lists the files below a root folder with several threads, filtered by glob, hidden name, ignore
 * files and type. walk_tree turns the request into one Filters and hands the root Node to a
 * Walker, whose threads take folders from a shared stack, store what they keep in each folder's
 * Node and push the subfolders. flatten runs after the threads have ended and collects the paths
 * from the finished tree, so their order does not depend on thread timing. Extra threads come from
 * a process-wide budget held through ReaderLease; the calling thread also works, so a walk
 * finishes even when granted none.
 */
#include "agent-core/tools/search/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "agent-core/tools/search/file_types.h"
#include "agent-core/tools/search/ignore.h"
#include "platform/process/cpus.h"

namespace qm::tools::search {
namespace {

struct Node;

// One entry of a folder's listing that the walk keeps: a file path, or a folder to descend.
struct Entry {
  // Empty when `dir` is set; flatten tells the two kinds apart by `dir` alone.
  std::string file;
  std::unique_ptr<Node> dir;
};

struct Node {
  std::string path;  // as the walk's output writes it: the root joined with `rel`
  std::string rel;   // relative to the root, "/" separated; "" for the root
  std::size_t depth = 0;
  std::shared_ptr<const IgnoreDir> ignore;  // the parent folder's chain
  std::vector<Entry> entries;
};

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.empty() && !out.ends_with('/')) out += '/';
  out += name;
  return out;
}

// Filled before a walk's threads start and only read by them, so they share it without a lock.
struct Filters {
  std::optional<text::IgnoreRule> include;
  std::optional<FileTypeMatcher> types;
  std::optional<std::size_t> max_depth;
  std::string global_excludes;
  rt::CancellationToken cancel;
  dev_t dev_folder = 0;  // the device of /dev (a devtmpfs reports the magic of any tmpfs)
  bool have_dev_folder = false;
};

// Pseudo-filesystems: their files are windows on the kernel (endless, blocking or costly to
// produce: /proc/kmsg, /proc/self/pagemap, sysfs attributes), not files anyone keeps. Only
// a file named directly is read there.
bool pseudo_filesystem_magic(unsigned long magic) {
  switch (magic) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case NSFS_MAGIC:
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
    case 0x19800202:  // mqueue
      return true;
    default:
      return false;
  }
}

// A folder whose file system cannot be queried counts as an ordinary one.
bool is_pseudo_folder(int fd, const Filters& f) {
  struct statfs sfs{};
  if (::fstatfs(fd, &sfs) != 0) return false;
  if (pseudo_filesystem_magic(static_cast<unsigned long>(sfs.f_type))) return true;
  // The magic alone would also refuse an ordinary tmpfs, such as a /tmp mounted that way, so the
  // device must be that of /dev too.
  if (static_cast<unsigned long>(sfs.f_type) == TMPFS_MAGIC && f.have_dev_folder) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && st.st_dev == f.dev_folder;
  }
  return false;
}

class Walker {
 public:
  Walker(const Filters& f, unsigned threads) : f_(f), threads_(threads) {}

  void run(Node* root) {
    stack_.push_back(root);
    pending_ = 1;
    // Declared before the pool so that it is destroyed after it: the threads are joined first, and
    // only then does their share return to the budget. The calling thread is not leased, so 8
    // threads ask for 7.
    const ReaderLease lease(threads_ > 0 ? threads_ - 1 : 0);
    std::vector<std::jthread> pool;
    for (unsigned i = 0; i < lease.granted(); ++i) pool.emplace_back([this] { work(); });
    work();
  }

 private:
  void work() {
    for (;;) {
      Node* node = nullptr;
      {
        std::unique_lock lock(mu_);
        // An empty stack is not the end while pending_ is above 0: a folder still being read may
        // push more.
        cv_.wait(lock, [&] { return !stack_.empty() || pending_ == 0; });
        if (stack_.empty()) return;
        node = stack_.back();
        stack_.pop_back();
      }
      std::vector<Node*> children;
      read_folder(*node, children);
      std::lock_guard lock(mu_);
      for (Node* c : children) stack_.push_back(c);
      // Children are counted under the same lock that pushes them, so no thread can see 0 with
      // work left. A root with 3 subfolders takes the count from 1 to 1 + 3 - 1 = 3.
      pending_ += children.size();
      --pending_;
      // This thread takes one of the new folders itself; one sleeper is woken for each of the
      // others. Waking every sleeper for each listed folder only sent them back to sleep.
      if (pending_ == 0) {
        // The sleepers must wake to see that the work is over, or joining the pool would hang.
        cv_.notify_all();
      } else {
        for (std::size_t k = 1; k < children.size() && k < threads_; ++k) cv_.notify_one();
      }
    }
  }

  void read_folder(Node& node, std::vector<Node*>& children) {
    // After a cancel the queued folders are still popped and counted down, which lets every thread
    // leave. The result is then partial and carries no sign of it.
    if (f_.cancel.is_cancelled()) return;
    const int fd = ::open(node.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    if (is_pseudo_folder(fd, f_)) {
      ::close(fd);
      return;
    }
    // On success the stream owns `fd` and closedir closes it; on failure it must be closed here.
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      return;
    }
    struct Raw {
      std::string name;
      unsigned char type;
    };
    // The whole listing is read before any entry is judged, since an ignore file may come after
    // the names it covers.
    std::vector<Raw> raw;
    bool git = false, git_dir = false, jj = false, gitignore = false, dot_ignore = false;
    std::size_t seen = 0;
    while (dirent* e = ::readdir(d)) {
      if ((++seen & 1023) == 0 && f_.cancel.is_cancelled()) break;
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st{};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
      }
      if (name[0] == '.') {
        // In a linked worktree or a submodule .git is a plain file; it marks a repository all the
        // same.
        if (name == ".git") git = true, git_dir = type == DT_DIR;
        else if (name == ".jj") jj = true;
        else if (name == ".gitignore") gitignore = true;
        else if (name == ".ignore") dot_ignore = true;
      }
      raw.push_back({std::string(name), type});
    }
    ::closedir(d);

    std::shared_ptr<const IgnoreDir> ignore = node.ignore;
    const bool in_repo = git || jj || (ignore && ignore->in_repo);
    // .gitignore counts only inside a repository, .ignore anywhere. A folder that adds nothing
    // passes its parent's chain on unchanged.
    if (git || jj || dot_ignore || (gitignore && in_repo))
      ignore = make_ignore_dir(ignore, node.path, false, node.rel, git || jj, git_dir, gitignore, dot_ignore,
                               f_.global_excludes);

    const std::size_t depth = node.depth + 1;
    // The root's own entries have depth 1, so a limit of 1 keeps the root's files; its subfolders
    // are still opened but add nothing.
    if (f_.max_depth && depth > *f_.max_depth) return;
    node.entries.reserve(raw.size());
    for (Raw& r : raw) {
      if (r.type != DT_DIR && r.type != DT_REG) continue;  // links are not followed; devices are no files
      const bool is_dir = r.type == DT_DIR;
      std::string rel = node.rel.empty() ? r.name : node.rel + "/" + r.name;
      if (!keep(ignore.get(), rel, r.name, is_dir)) continue;
      if (is_dir) {
        auto child = std::make_unique<Node>();
        child->path = join(node.path, r.name);
        child->rel = std::move(rel);
        child->depth = depth;
        child->ignore = ignore;
        // The plain pointer stays valid because the child lives on the heap, owned by this node's
        // entries.
        children.push_back(child.get());
        node.entries.push_back({{}, std::move(child)});
      } else {
        node.entries.push_back({join(node.path, r.name), nullptr});
      }
    }
  }

  // The include glob first, then the hidden rule, the ignore files and the type filter.
  bool keep(const IgnoreDir* ignore, const std::string& rel, std::string_view name, bool is_dir) const {
    // A plain glob that hits keeps the entry at once, past the hidden, ignore and type rules. A
    // file it misses is dropped, while a missed folder goes on to those rules, as files below it
    // may still hit. A negated glob only removes.
    if (f_.include) {
      const bool hit = text::ignore_rule_matches(*f_.include, rel, name, is_dir);
      if (f_.include->negated) {
        if (hit) return false;
      } else if (hit) {
        return true;
      } else if (!is_dir) {
        return false;
      }
    }
    if (name.starts_with('.')) return false;
    if (ignore && match_ignore_chain(ignore, rel, name, is_dir) == IgnoreMatch::Ignore) return false;
    if (!is_dir && f_.types && !f_.types->matches(name)) return false;
    return true;
  }

  const Filters& f_;
  unsigned threads_;
  // Guards stack_ and pending_ only. A Node needs no lock: one thread fills it before it is
  // pushed, and the one that pops it adds the entries.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Node*> stack_;
  // Folders on the stack plus folders being read.
  std::size_t pending_ = 0;
};

// Depth first in listing order, unsorted: a subfolder's files appear where the subfolder stood.
// Each stack item is a folder and the index of its next entry.
void flatten(Node& root, std::optional<std::size_t> max_files, std::vector<std::string>& out) {
  std::vector<std::pair<Node*, std::size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto& [node, i] = stack.back();
    if (i == node->entries.size()) {
      stack.pop_back();
      continue;
    }
    Entry& e = node->entries[i++];
    if (e.dir) {
      // This may move the stack's storage and leave `node` and `i` dangling, so the index was
      // advanced above and neither is used again before the next round.
      stack.emplace_back(e.dir.get(), 0);
      continue;
    }
    // The limit cuts the output, not the walk: the tree has been read in full by now.
    if (max_files && out.size() >= *max_files) return;
    out.push_back(std::move(e.file));
  }
}

}  // namespace

bool is_pseudo_filesystem_folder(const std::string& path) {
  Filters f;
  if (struct stat dev{}; ::stat("/dev", &dev) == 0) {
    f.dev_folder = dev.st_dev;
    f.have_dev_folder = true;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool pseudo = is_pseudo_folder(fd, f);
  ::close(fd);
  return pseudo;
}

unsigned default_search_threads() {
  // The CPUs this process may use: more threads than those only take turns.
  return std::clamp(proc::usable_cpu_count(), 1u, kMaxSearchThreads);
}

namespace {
std::mutex reader_budget_mu;
unsigned reader_budget_used = 0;
}  // namespace

ReaderLease::ReaderLease(unsigned wanted) {
  static const unsigned budget = default_search_threads();
  std::lock_guard lock(reader_budget_mu);
  // With a budget of 8 and 6 in use, a wish for 7 gets min(7, 8 - 6) = 2. The inner min keeps the
  // unsigned subtraction from wrapping. The grant may be 0, and nobody waits for more.
  granted_ = std::min(wanted, budget - std::min(budget, reader_budget_used));
  reader_budget_used += granted_;
}

ReaderLease::~ReaderLease() {
  std::lock_guard lock(reader_budget_mu);
  reader_budget_used -= granted_;
}

// Only a bad glob or type name is an error; a root that cannot be reached gives an empty list.
std::expected<std::vector<std::string>, std::string> walk_tree(const std::string& root, const WalkRequest& request,
                                                                unsigned threads) {
  Filters f;
  f.max_depth = request.max_depth;
  f.cancel = request.cancel;
  if (struct stat dev{}; ::stat("/dev", &dev) == 0) {
    f.dev_folder = dev.st_dev;
    f.have_dev_folder = true;
  }
  for (const std::string& g : request.include_globs) {
    auto rule = text::parse_ignore_line(g);
    if (!rule) return std::unexpected("invalid glob pattern " + g + ": " + rule.error());
    f.include = std::move(*rule);
  }
  if (!request.type_names.empty()) {
    auto types = FileTypeMatcher::build(request.type_names);
    if (!types) return std::unexpected("type matcher build failed: " + types.error());
    f.types = std::move(*types);
  }

  std::vector<std::string> out;
  struct stat st{};
  // stat follows links, so a root that is a link to a folder is walked, though links below it are
  // skipped.
  if (::stat(root.c_str(), &st) != 0) return out;
  if (!S_ISDIR(st.st_mode)) {
    out.push_back(root);
    return out;
  }
  if (request.max_files && *request.max_files == 0) return out;
  if (request.cancel.is_cancelled()) return out;
  f.global_excludes = global_excludes_path();

  Node top;
  top.path = root;
  top.ignore = ignore_chain_above(root, f.global_excludes);
  // run returns only after its threads are joined, so flatten may read and move from the tree
  // without a lock.
  Walker(f, threads ? threads : default_search_threads()).run(&top);
  flatten(top, request.max_files, out);
  return out;
}

}  // namespace qm::tools::search
