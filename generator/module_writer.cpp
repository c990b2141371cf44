#include "generator/module_writer.h"

#include <capnp/serialize.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "generator/emit/file_header.h"
#include "generator/emit/node.h"
#include "generator/files/output_file.h"
#include "generator/files/parent_directory.h"
#include "generator/request/id_map.h"
#include "generator/request/request_errors.h"
#include "generator/request/request_reader.h"
#include "generator/request/thread_reader.h"
#include "generator/text/huge_pages.h"
#include "generator/text/output_budget.h"
#include "generator/text/text.h"

namespace velmic {

namespace {

// A module's text is rendered, compared and written in pieces of about
// this size.
constexpr size_t PIECE_BYTES = 256 * 1024;
// A part's text goes on into its job's text in pieces of this size; a part
// whose text would be more than this (only requests made to amplify have
// one) is streamed by the writer instead.
constexpr size_t RENDER_PIECE_BYTES = 32 * 1024;
constexpr size_t MAX_HELD_PART_BYTES = size_t{16} << 20;
// How far the worker threads may run ahead of the writer: at most two jobs
// for each thread, and text buffers of about the request's size, within
// these bounds, so that the memory held stays in proportion to the request
// and a small multiple of the largest job however large the modules are.
constexpr size_t MIN_BYTES_AHEAD = size_t{2} << 20;
constexpr size_t MAX_BYTES_AHEAD = size_t{8} << 20;
// A thread is started for every this much of the request, at most:
// a thread's start, its reader and its first text memory cost about what
// generating this much takes.
constexpr size_t BYTES_PER_THREAD = size_t{256} << 10;

// One thread: generates one module and writes it unless it is unchanged,
// rendering each top-level declaration as soon as it is generated and its
// tree let go of; the text goes on in pieces.
// Whether the module differed.
bool write_module_in_turn(const GeneratorContext& ctx, const PlannedModule& planned, RunMode mode) {
  std::optional<ParentDirectory> directory;
  if (mode == RunMode::Write) directory.emplace(planned.path, planned.parent_length);
  OutputFile module(planned.path, mode_of(mode));
  TextStream text(PIECE_BYTES, [&](std::string_view piece) {
    module.add(piece);
    return true;
  });
  text.write(generate_file_header(ctx, planned.file_name));
  generate_node_in_parts(ctx, planned.file_id, planned.file_node_name,
                         [&](FormattedText part) { text.write(std::move(part)); });
  text.finish();
  bool differs = module.finish();
  if (directory) directory->keep();
  return differs;
}

// One part of one module: a top-level declaration.
struct Part {
  size_t module = 0;
  NodePart node;
  // Set instead of `node` when listing the module's parts stopped here.
  Status listing_error;

  // Written by the thread that generates the part's job, before the job is
  // marked done.
  size_t text_end = 0;    // where the part's text ends in its job's text
  uint64_t rendered = 0;  // of the text, counted against the output budget
  std::vector<uint64_t> reached;
  Status error;
  // Generated, but its text is too large to hold: the writer generates it
  // again and streams it, as one thread does.
  bool streamed = false;
};

// Every part of every module, in output order.
std::vector<Part> list_parts(const GeneratorContext& ctx, const std::vector<PlannedModule>& modules) {
  std::vector<Part> parts;
  for (size_t m = 0; m < modules.size(); ++m) {
    std::vector<NodePart> listed;
    Status error = capture_errors(ctx.request_name,
                                  [&] { list_node_parts(ctx, modules[m].file_id, modules[m].file_node_name, listed); });
    for (const NodePart& node : listed) {
      Part& part = parts.emplace_back();
      part.module = m;
      part.node = node;
    }
    if (error) {
      Part& part = parts.emplace_back();
      part.module = m;
      part.listing_error = std::move(error);
    }
  }
  return parts;
}

// Text in pages mapped for it alone. A job's text is large and short-lived;
// the C library's heap, given such blocks back, raises its threshold for
// mapping them and then keeps them in each thread's arena, so that a process
// generating again and again on several threads would grow.
class PageText {
 public:
  PageText() = default;
  PageText(PageText&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  PageText& operator=(PageText&& other) noexcept {
    PageText moved(std::move(other));
    std::swap(data_, moved.data_);
    std::swap(size_, moved.size_);
    std::swap(capacity_, moved.capacity_);
    return *this;
  }
  // What it holds counts against the run's memory, under the budget in
  // force on the thread that grows or frees it.
  ~PageText() {
    if (data_ != nullptr) unmap(data_, capacity_);
  }

  void append(std::string_view piece) {
    if (size_ + piece.size() > capacity_) grow(size_ + piece.size());
    std::memcpy(data_ + size_, piece.data(), piece.size());
    size_ += piece.size();
  }
  void clear() { size_ = 0; }
  void resize(size_t size) { size_ = std::min(size, size_); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  static constexpr size_t PAGE = 4096;
  static constexpr size_t FIRST_CAPACITY = 64 * 1024;

  void grow(size_t needed) {
    size_t capacity = std::max({needed, 2 * capacity_, FIRST_CAPACITY});
    capacity = (capacity + PAGE - 1) & ~(PAGE - 1);
    spend_run_memory(capacity);
    char* fresh;
    try {
      fresh = static_cast<char*>(map_aligned_pages(capacity, PAGE));
    } catch (...) {
      release_run_memory(capacity);
      throw;
    }
    if (size_ > 0) std::memcpy(fresh, data_, size_);
    if (data_ != nullptr) unmap(data_, capacity_);
    data_ = fresh;
    capacity_ = capacity;
  }
  static void unmap(char* data, size_t capacity) noexcept {
    unmap_pages(data, capacity);
    release_run_memory(capacity);
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Consecutive parts that one thread generates in one go, their texts one
// after another in one string: a part is tens of microseconds of work, a
// job enough of them that claiming it and handing it to the writer cost
// little next to making it.
struct Job {
  size_t first = 0;  // parts [first, end)
  size_t end = 0;
  PageText text;
  size_t held = 0;  // the memory of the text, counted against the window
  std::atomic<bool> done{false};
};

// About this many jobs for each thread, so that threads finishing at
// different speeds still end together; a job of about this much text,
// judged from the request's size (real schemas write about 20 times their
// request), so that the jobs waiting for the writer hold little; and at most
// this many parts in one.
constexpr size_t JOBS_PER_THREAD = 8;
constexpr size_t JOB_BYTES = size_t{128} << 10;
constexpr size_t OUTPUT_PER_REQUEST_BYTE = 20;
constexpr size_t MAX_PARTS_PER_JOB = 8;

std::vector<Job> jobs_for(size_t parts, unsigned threads, size_t request_bytes) {
  size_t part_bytes = std::max<size_t>(1, OUTPUT_PER_REQUEST_BYTE * request_bytes / parts);
  size_t per_job = std::min({parts / (size_t{threads} * JOBS_PER_THREAD), JOB_BYTES / part_bytes, MAX_PARTS_PER_JOB});
  per_job = std::max<size_t>(per_job, 1);
  std::vector<Job> jobs((parts + per_job - 1) / per_job);
  for (size_t j = 0; j < jobs.size(); ++j) {
    jobs[j].first = j * per_job;
    jobs[j].end = std::min(parts, (j + 1) * per_job);
  }
  return jobs;
}

// Renders parts' trees into strings through one buffer that each thread
// keeps, freeing each tree's nodes as their lines are written.
class PartRenderer {
 public:
  PartRenderer()
      : stream_(RENDER_PIECE_BYTES, [this](std::string_view piece) {
          if (out_->size() - start_ + piece.size() > MAX_HELD_PART_BYTES) return false;
          out_->append(piece);
          return true;
        }) {}
  PartRenderer(const PartRenderer&) = delete;
  PartRenderer& operator=(const PartRenderer&) = delete;

  // False, with the renderer spent, when the text would be more than a part
  // may hold.
  bool render(FormattedText&& text, PageText& out) {
    out_ = &out;
    start_ = out.size();
    return stream_.write(std::move(text)) && stream_.flush();
  }

 private:
  PageText* out_ = nullptr;
  size_t start_ = 0;
  TextStream stream_;
};

// Generates jobs on worker threads, and on the writer's thread while the
// job it needs is not done, never more than a window ahead of the writer.
// Jobs are claimed with an atomic counter; a thread sleeps only when no job
// may start, and is woken one at a time as the writer moves the window on.
// The writer sleeps only on the job it needs, and only that job's thread
// wakes it.
class JobGeneration : private RoomForText {
 public:
  JobGeneration(const GeneratorContext& ctx, const std::vector<PlannedModule>& modules, std::vector<Part>& parts,
                const ModuleWriting& writing, unsigned threads)
      : ctx_(ctx),
        modules_(modules),
        parts_(parts),
        writing_(writing),
        request_bytes_(writing.words.size() * sizeof(capnp::word)),
        jobs_(jobs_for(parts.size(), threads, request_bytes_)),
        window_(JOBS_AHEAD_PER_THREAD * threads),
        spares_(threads),
        bytes_ahead_limit_(std::clamp<size_t>(request_bytes_, MIN_BYTES_AHEAD, MAX_BYTES_AHEAD)),
        run_budget_(current_output_budget()) {
    unsigned workers = static_cast<unsigned>(std::min<size_t>(threads - 1, jobs_.size() - 1));
    for (unsigned i = 0; i < workers; ++i) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads than asked for: the writer's thread still works
      }
    }
  }
  JobGeneration(const JobGeneration&) = delete;
  JobGeneration& operator=(const JobGeneration&) = delete;
  ~JobGeneration() override {
    {
      std::lock_guard lock(sleep_mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    { std::lock_guard lock(room_mutex_); }
    room_.notify_all();
    for (auto& worker : workers_) worker.join();
  }

  // The job holding part `part`, once done; the writer's thread generates
  // other jobs while it waits.
  const Job& await(size_t part) {
    Job& job = jobs_[job_of(part)];
    while (!job.done.load()) {
      if (std::optional<size_t> claimed = claim()) {
        generate(*claimed, writer_renderer_, true);
      } else {
        wait_for(job);
      }
    }
    return job;
  }
  size_t job_of(size_t part) const { return part / (jobs_[0].end - jobs_[0].first); }

  // The writer is done with the job: its text goes, and the window moves on.
  void release(const Job& done) {
    size_t index = static_cast<size_t>(&done - jobs_.data());
    Job& job = jobs_[index];
    bytes_ahead_ -= job.held;
    recycle(std::move(job.text));
    for (size_t p = job.first; p < job.end; ++p) std::vector<uint64_t>().swap(parts_[p].reached);
    written_ = index + 1;
    wake_one();
    // The job now needed may be waiting for room, and the text just let go
    // of makes some.
    wake_room_waiters();
  }

 private:
  static constexpr size_t JOBS_AHEAD_PER_THREAD = 2;

  void work() {
    worker_job_ = SIZE_MAX;
    ThreadReader reader(writing_.words, request_reader_options(writing_.words.size()));
    std::optional<PartRenderer> renderer;
    while (true) {
      if (std::optional<size_t> claimed = claim()) {
        generate(*claimed, renderer, false);
      } else if (!sleep_until_claimable()) {
        break;
      }
    }
    renderer.reset();
    release_thread_text_memory();
  }

  // The next job may start: it is the one the writer needs, or it lies
  // within the window, the text waiting is not too much, and no part before
  // it failed.
  bool may_start(size_t job) const {
    if (job >= jobs_.size() || job > first_failed_.load()) return false;
    size_t written = written_.load();
    return job == written || (job < written + window_ && bytes_ahead_.load() < bytes_ahead_limit_);
  }

  std::optional<size_t> claim() {
    size_t job = next_.load();
    while (may_start(job)) {
      if (next_.compare_exchange_weak(job, job + 1)) {
        // Another thread may start the job after this one too.
        if (sleepers_.load() > 0 && may_start(job + 1)) wake_one();
        return job;
      }
    }
    return std::nullopt;
  }

  // False once no job is left to claim.
  bool sleep_until_claimable() {
    std::unique_lock lock(sleep_mutex_);
    ++sleepers_;
    wake_.wait(lock, [&] { return stopping_ || next_.load() >= jobs_.size() || may_start(next_.load()); });
    --sleepers_;
    return !stopping_ && next_.load() < jobs_.size();
  }

  void wake_one() {
    if (sleepers_.load() == 0) return;
    std::lock_guard lock(sleep_mutex_);
    wake_.notify_one();
  }

  void wait_for(Job& job) {
    std::unique_lock lock(writer_mutex_);
    awaited_ = &job;
    writer_wake_.wait(lock, [&] { return job.done.load(); });
    awaited_ = nullptr;
  }

  // Generates the job's parts, each under a budget of its own, which bounds
  // what one part may hold and render as a whole run's budget would; the
  // writer counts the rendered text against the run's budget as it writes.
  // Parts after one that failed are left out: the writer stops there.
  void generate(size_t index, std::optional<PartRenderer>& renderer, bool on_writer) {
    Job& job = jobs_[index];
    // A worker whose text would take the run past its memory waits for room
    // unless its job is the one the writer needs; the writer never waits.
    RoomForText* room = on_writer ? nullptr : this;
    worker_job_ = index;
    job.text = spare_text();
    for (size_t p = job.first; p < job.end; ++p) {
      Part& part = parts_[p];
      if (!part.listing_error) {
        size_t start = job.text.size();
        part.error = capture_errors(ctx_.request_name, [&] {
          if (!renderer) renderer.emplace();
          std::optional<OutputBudget> budget;
          if (run_budget_ != nullptr) {
            budget.emplace(request_bytes_, *run_budget_, room);
          } else {
            budget.emplace(request_bytes_);
          }
          part.streamed = !renderer->render(
              generate_node_part(ctx_, modules_[part.module].file_id, part.node, part.reached), job.text);
          part.rendered = budget->rendered();
        });
        // A render that stopped half way leaves lines behind in its buffer.
        if (part.error || part.streamed) renderer.reset();
        if (part.streamed) job.text.resize(start);
      }
      part.text_end = job.text.size();
      if (part.error || part.listing_error) {
        size_t failed = first_failed_.load();
        while (index < failed && !first_failed_.compare_exchange_weak(failed, index)) {
        }
        wake_room_waiters();
        break;
      }
    }
    job.held = job.text.capacity();
    bytes_ahead_ += job.held;
    job.done.store(true);
    if (awaited_.load() == &job) {
      std::lock_guard lock(writer_mutex_);
      writer_wake_.notify_one();
    }
  }

  void wake_room_waiters() {
    if (room_waiters_.load() == 0) return;
    std::lock_guard lock(room_mutex_);
    room_.notify_all();
  }

  void wait(const std::atomic<uint64_t>& held, uint64_t limit, size_t bytes) override {
    auto unwanted = [&] { return stopping_.load() || worker_job_ > first_failed_.load(); };
    auto room = [&] { return unwanted() || worker_job_ == written_.load() || held.load() + bytes <= limit; };
    if (!room()) {
      std::unique_lock lock(room_mutex_);
      ++room_waiters_;
      room_.wait(lock, room);
      --room_waiters_;
    }
    // The writer will not take this job's text: making more of it would
    // only hold memory while the run ends.
    if (unwanted()) fail("generation stopped");
  }

  // A job's text buffer serves a later job: it stays warm, and a run does
  // not fault in fresh memory for every job.
  PageText spare_text() {
    std::lock_guard lock(spare_mutex_);
    if (spare_texts_.empty()) return {};
    PageText text = std::move(spare_texts_.back());
    spare_texts_.pop_back();
    return text;
  }
  void recycle(PageText&& text) {
    text.clear();
    std::lock_guard lock(spare_mutex_);
    if (spare_texts_.size() < spares_ && text.capacity() <= bytes_ahead_limit_ / 4) {
      spare_texts_.push_back(std::move(text));
    } else {
      PageText gone(std::move(text));
    }
  }

  const GeneratorContext& ctx_;
  const std::vector<PlannedModule>& modules_;
  std::vector<Part>& parts_;
  const ModuleWriting& writing_;
  const uint64_t request_bytes_;
  std::vector<Job> jobs_;
  const size_t window_;
  const size_t spares_;  // text buffers kept for reuse, at most
  const size_t bytes_ahead_limit_;

  std::atomic<size_t> next_{0};     // the first job not claimed
  std::atomic<size_t> written_{0};  // jobs the writer is done with
  std::atomic<size_t> bytes_ahead_{0};
  std::atomic<size_t> first_failed_{SIZE_MAX};

  std::mutex sleep_mutex_;
  std::condition_variable wake_;
  std::atomic<unsigned> sleepers_{0};
  std::atomic<bool> stopping_{false};

  OutputBudget* const run_budget_;
  std::mutex room_mutex_;
  std::condition_variable room_;
  std::atomic<unsigned> room_waiters_{0};
  // The job the calling worker generates.
  static thread_local size_t worker_job_;

  std::mutex writer_mutex_;
  std::condition_variable writer_wake_;
  std::atomic<const Job*> awaited_{nullptr};

  std::mutex spare_mutex_;
  std::vector<PageText> spare_texts_;
  // The writer's own, for the jobs it generates while it waits.
  std::optional<PartRenderer> writer_renderer_;
  std::vector<std::thread> workers_;
};

thread_local size_t JobGeneration::worker_job_ = SIZE_MAX;

// Hands a module's text to its file: a part of some size as it is, small
// ones gathered first, so that the file sees few pieces and large parts are
// not copied again.
class PieceBuffer {
 public:
  explicit PieceBuffer(OutputFile& file) : file_(file) {}
  void add(std::string_view text) {
    if (text.size() >= SMALL_PIECE_BYTES) {
      flush();
      file_.add(text);
      return;
    }
    buffer_.append(text);
    if (buffer_.size() >= SMALL_PIECE_BYTES) flush();
  }
  void flush() {
    if (!buffer_.empty()) file_.add(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr size_t SMALL_PIECE_BYTES = 16 * 1024;
  OutputFile& file_;
  std::string buffer_;
};

// Writes each module from parts generated ahead, in order. The checks the
// one-thread walk makes as it goes come at the same points: the module's
// directory and file before its parts, a part's error when it is reached,
// and a node generated in an earlier part of the module when the part that
// generates it again is.
// A part too large to hold, generated again and streamed into the module,
// its text counted as it is rendered.
void write_streamed(const GeneratorContext& ctx, const PlannedModule& planned, const Part& part, PieceBuffer& pieces) {
  std::vector<uint64_t> reached;  // as the first generation found
  TextStream text(PIECE_BYTES, [&](std::string_view piece) {
    pieces.add(piece);
    return true;
  });
  text.write(generate_node_part(ctx, planned.file_id, part.node, reached));
  text.flush();
}

std::vector<std::filesystem::path> write_modules_ahead(const GeneratorContext& ctx,
                                                       const std::vector<PlannedModule>& modules,
                                                       const ModuleWriting& writing, std::vector<Part>& parts,
                                                       unsigned threads) {
  std::vector<std::filesystem::path> changed;
  JobGeneration generation(ctx, modules, parts, writing, threads);
  size_t next_part = 0;
  for (size_t m = 0; m < modules.size(); ++m) {
    const PlannedModule& planned = modules[m];
    std::optional<ParentDirectory> directory;
    if (writing.mode == RunMode::Write) directory.emplace(planned.path, planned.parent_length);
    OutputFile module(planned.path, mode_of(writing.mode));
    PieceBuffer pieces(module);
    pieces.add(stringify(generate_file_header(ctx, planned.file_name)));
    IdSet reached;
    reached.insert(planned.file_id);
    for (; next_part < parts.size() && parts[next_part].module == m; ++next_part) {
      const Job& job = generation.await(next_part);
      Part& part = parts[next_part];
      add_part_reached(reached, part.reached);
      if (part.listing_error) raise(*part.listing_error);
      if (part.error) raise(*part.error);
      if (part.streamed) {
        write_streamed(ctx, planned, part, pieces);
      } else {
        spend_rendered_text(part.rendered);
        size_t start = next_part == job.first ? 0 : parts[next_part - 1].text_end;
        pieces.add(job.text.view().substr(start, part.text_end - start));
      }
      if (next_part + 1 == job.end) generation.release(job);
    }
    pieces.flush();
    if (module.finish()) changed.emplace_back(planned.path);
    if (directory) directory->keep();
  }
  return changed;
}

}  // namespace

unsigned threads_for_jobs(unsigned jobs) {
  return jobs != 0 ? jobs : std::max(1u, std::thread::hardware_concurrency());
}

namespace {

std::atomic<unsigned> threads_as_asked{0};

}  // namespace

ThreadsAsAsked::ThreadsAsAsked() { ++threads_as_asked; }
ThreadsAsAsked::~ThreadsAsAsked() { --threads_as_asked; }

unsigned threads_that_help(unsigned threads, size_t request_bytes) {
  // More threads than cores only take turns on them.
  threads = std::min(threads, std::max(1u, std::thread::hardware_concurrency()));
  if (threads_as_asked.load() == 0) {
    threads = static_cast<unsigned>(std::min<size_t>(threads, 1 + request_bytes / BYTES_PER_THREAD));
  }
  return std::max(threads, 1u);
}

std::vector<std::filesystem::path> write_modules(const GeneratorContext& ctx, const std::vector<PlannedModule>& modules,
                                                 const ModuleWriting& writing) {
  if (writing.threads > 1) {
    std::vector<Part> parts = list_parts(ctx, modules);
    if (parts.size() > 1) return write_modules_ahead(ctx, modules, writing, parts, writing.threads);
  }
  std::vector<std::filesystem::path> changed;
  for (const auto& planned : modules) {
    if (write_module_in_turn(ctx, planned, writing.mode)) changed.emplace_back(planned.path);
  }
  return changed;
}

}  // namespace velmic
