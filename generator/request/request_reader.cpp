#include "generator/request/request_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "generator/text/huge_pages.h"
#include "generator/text/rust_text.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

constexpr uint64_t MAX_MESSAGE_WORDS = 8 * 1024 * 1024;
constexpr uint64_t MAX_SEGMENTS = 512;
// What a stream that ends inside the message is reported as.
constexpr std::string_view PREMATURE_EOF = "premature EOF";
// The buffer for a message's segments starts at this size (or the declared
// size, when smaller) and doubles as bytes arrive, so a stream that declares
// far more than it sends costs little more memory than it sent, and most
// requests are read into their buffer at once.
constexpr size_t FIRST_READ_WORDS = size_t{1} << 20;

// Unmaps the memory of an array made by word_buffer, mapped in huge pages
// or in ordinary ones.
enum class Pages { Huge, Ordinary };
class UnmapDisposer : public kj::ArrayDisposer {
 public:
  explicit UnmapDisposer(Pages pages) : pages_(pages) {}
  void disposeImpl(void* first, size_t element_size, size_t element_count, size_t capacity,
                   void (*destroy_element)(void*)) const override {
    if (pages_ == Pages::Huge) {
      unmap_huge_pages(first, element_size * capacity);
    } else {
      unmap_pages(first, element_size * capacity);
    }
  }

 private:
  Pages pages_;
};
const UnmapDisposer UNMAP_HUGE_PAGES(Pages::Huge);
const UnmapDisposer UNMAP_PAGES(Pages::Ordinary);

// A buffer smaller than this comes from the heap. A larger one is mapped for
// itself: the C library's heap, given back a block this large, raises its
// threshold for mapping blocks and keeps the next ones, so that a process
// reading request after request would grow.
constexpr size_t HEAP_BUFFER_BYTES = 64 * 1024;

// Room for `count` words. A buffer of megabytes comes in huge pages where
// the system has them, so that filling it takes a few page faults instead of
// one for every 4 KiB; a smaller one, in ordinary pages or from the heap.
kj::Array<capnp::word> word_buffer(size_t count) {
  size_t bytes = count * sizeof(capnp::word);
  if (bytes < HEAP_BUFFER_BYTES) return kj::heapArray<capnp::word>(count);
  if (bytes < HUGE_PAGE_BYTES) {
    void* words = map_aligned_pages((bytes + 4095) & ~size_t{4095}, 4096);
    return kj::Array<capnp::word>(static_cast<capnp::word*>(words), count, UNMAP_PAGES);
  }
  void* words = map_huge_pages(bytes);
  return kj::Array<capnp::word>(static_cast<capnp::word*>(words), count, UNMAP_HUGE_PAGES);
}

uint32_t little_endian_u32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

capnp::ReaderOptions request_reader_options(size_t message_words) {
  constexpr uint64_t SLACK_WORDS = 4096;
  capnp::ReaderOptions options;
  options.traversalLimitInWords = REQUEST_READS_PER_WORD * message_words + SLACK_WORDS;
  options.nestingLimit = REQUEST_NESTING_LIMIT;
  return options;
}

kj::Array<capnp::word> read_message(Fd& input, const RequestName& request) {
  unsigned char first[8];
  if (!read_exact(input, first, sizeof first)) fail(request.unreadable(PREMATURE_EOF));
  uint64_t segment_count = uint64_t{little_endian_u32(first)} + 1;
  if (segment_count >= MAX_SEGMENTS) {
    fail(fmt("{} is not a valid Cap'n Proto message: it declares {} segments, more than {}",
             {request.subject(), segment_count, MAX_SEGMENTS - 1}));
  }
  // Four bytes for the count and four per size, padded to whole words.
  size_t table_words = static_cast<size_t>((segment_count + 2) / 2);
  auto words = kj::heapArray<capnp::word>(table_words);
  auto* table_bytes = reinterpret_cast<unsigned char*>(words.begin());
  std::memcpy(table_bytes, first, sizeof first);
  if (!read_exact(input, table_bytes + sizeof first, table_words * 8 - sizeof first)) {
    fail(request.unreadable(PREMATURE_EOF));
  }
  uint64_t total_words = 0;
  for (uint64_t i = 0; i < segment_count; ++i) total_words += little_endian_u32(table_bytes + 4 + 4 * i);
  if (total_words > MAX_MESSAGE_WORDS) {
    fail(fmt("{} is too large: it declares {} words, more than {} (64 MiB)",
             {request.subject(), total_words, MAX_MESSAGE_WORDS}));
  }
  size_t end = table_words + static_cast<size_t>(total_words);
  while (words.size() < end) {
    size_t filled = words.size();
    auto grown = word_buffer(std::min(end, std::max(2 * filled, FIRST_READ_WORDS)));
    std::memcpy(grown.begin(), words.begin(), filled * sizeof(capnp::word));
    words = std::move(grown);
    if (!read_exact(input, words.begin() + filled, (words.size() - filled) * 8))
      fail(request.unreadable(PREMATURE_EOF));
  }
  input.reset();
  return words;
}

int open_request(const std::filesystem::path& request, Status& status) {
  IoError error;
  if (!check_no_nul(request.native(), error)) {
    status = named_io_error("could not open request", request.native(), error);
    return -1;
  }
  int fd = ::open(request.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    status = named_io_error("could not open request", request.native(), IoError::from_errno(errno));
    return -1;
  }
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    status = named_io_error("could not read request", request.native(), IoError::from_errno(EISDIR));
    return -1;
  }
  return fd;
}

}  // namespace velmic
