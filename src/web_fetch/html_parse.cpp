#include "src/web_fetch/html_parse.h"

#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "src/web_fetch/extract.h"

namespace qm::web_fetch {

// Every block the parser holds, in one list, so that a parse left part way frees them all.
struct ParsedHtml::Memory {
  struct alignas(std::max_align_t) Block {
    Block* prev;
    Block* next;
  };

  const rt::CancellationToken& cancel;
  Block* head = nullptr;
  unsigned count = 0;
  bool out_of_memory = false;
  std::jmp_buf leave;

  explicit Memory(const rt::CancellationToken& c) : cancel(c) {}
  ~Memory() { release_all(); }

  void release_all() {
    while (head) {
      Block* next = head->next;
      std::free(head);
      head = next;
    }
  }

  // Called by the parser (C code, nothing to unwind): leaving through longjmp skips only its
  // own frames and this one, which hold no C++ objects.
  static void* allocate(void* self, std::size_t size) {
    auto* m = static_cast<Memory*>(self);
    if ((++m->count & 4095u) == 0 && m->cancel.is_cancelled()) std::longjmp(m->leave, 1);
    auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (!b) {
      m->out_of_memory = true;
      std::longjmp(m->leave, 1);
    }
    b->prev = nullptr;
    b->next = m->head;
    if (m->head) m->head->prev = b;
    m->head = b;
    return b + 1;
  }

  static void deallocate(void* self, void* ptr) {
    if (!ptr) return;
    auto* m = static_cast<Memory*>(self);
    Block* b = static_cast<Block*>(ptr) - 1;
    if (b->prev) b->prev->next = b->next;
    else m->head = b->next;
    if (b->next) b->next->prev = b->prev;
    std::free(b);
  }
};

namespace {

// Kept apart from the constructor so that the frame setjmp returns to twice holds nothing
// with a destructor.
GumboOutput* parse_or_leave(ParsedHtml::Memory& m, const GumboOptions* options, std::string_view html) {
  if (setjmp(m.leave) != 0) return nullptr;
  return gumbo_parse_with_options(options, html.data(), html.size());
}

}  // namespace

ParsedHtml::ParsedHtml(std::string_view html, const rt::CancellationToken& cancel)
    : memory_(std::make_unique<Memory>(cancel)), options_(kGumboDefaultOptions) {
  options_.max_errors = 0;  // only the tree is wanted
  options_.allocator = &Memory::allocate;
  options_.deallocator = &Memory::deallocate;
  options_.userdata = memory_.get();
  if (cancel.is_cancelled()) throw ExtractionStopped{};
  output_ = parse_or_leave(*memory_, &options_, html);
  if (!output_) {
    memory_->release_all();
    if (memory_->out_of_memory) throw std::bad_alloc();
    throw ExtractionStopped{};
  }
}

ParsedHtml::~ParsedHtml() {
  if (output_) gumbo_destroy_output(&options_, output_);
}

}  // namespace qm::web_fetch
