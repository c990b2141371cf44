#include "generator/module_writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "generator/emit/node.h"
#include "generator/emit/struct.h"
#include "generator/module_stream.h"
#include "generator/error.h"
#include "generator/request/request_reader.h"
#include "generator/request/thread_reader.h"
#include "generator/text/output_budget.h"
#include "generator/text/text.h"
#include "generator/text/text_ring.h"

namespace velmic {

namespace {

// A thread is started for every this much of the request, at most: a
// thread's start, its reader and its first text memory cost about what
// generating this much takes.
constexpr size_t BYTES_PER_THREAD = size_t{256} << 10;
// About this many jobs for each thread, so that threads finishing at
// different speeds still end together; a job of about this much text,
// judged from the request's size (real schemas write about 20 times their
// request), so that claiming it and handing it over cost little next to
// making it; and at most this many parts in one.
constexpr size_t JOBS_PER_THREAD = 8;
constexpr size_t JOB_BYTES = size_t{128} << 10;
constexpr size_t OUTPUT_PER_REQUEST_BYTE = 20;
constexpr size_t MAX_PARTS_PER_JOB = 8;
// Slots for each worker thread: the job it generates and one done ahead;
// an idle worker is woken once this share of them is free.
constexpr size_t SLOTS_PER_WORKER = 2;
constexpr size_t WAKE_BATCHES = 8;
// A worker renders a part's text into its ring in pieces of this size, and
// the writer takes it out in pieces of at least this size (or up to a
// part's end). The writer renders its own jobs in pieces of a ring's size:
// with its own job at the cursor they go straight to the module, and the
// fewer its writes the faster.
constexpr size_t RENDER_PIECE_BYTES = size_t{32} << 10;
constexpr size_t HANDOFF_BYTES = size_t{256} << 10;

// Consecutive parts that one thread generates in one go: parts [first, end).
struct Job {
  size_t first = 0;
  size_t end = 0;
};

std::vector<Job> jobs_for(size_t parts, unsigned threads, size_t request_bytes) {
  size_t part_bytes = std::max<size_t>(1, OUTPUT_PER_REQUEST_BYTE * request_bytes / std::max<size_t>(parts, 1));
  size_t per_job = std::min({parts / (size_t{threads} * JOBS_PER_THREAD), JOB_BYTES / part_bytes, MAX_PARTS_PER_JOB});
  // One thread has no other to share them with: its one job streams them
  // all.
  if (threads == 1) per_job = parts;
  per_job = std::max<size_t>(per_job, 1);
  std::vector<Job> jobs((parts + per_job - 1) / per_job);
  for (size_t j = 0; j < jobs.size(); ++j) jobs[j] = {j * per_job, std::min(parts, (j + 1) * per_job)};
  return jobs;
}

// The job a thread generates now, whose text goes to the writer through
// the slot's ring. A slot serves job j, j + slots, j + 2 slots, ... in turn.
struct Slot {
  size_t parts_done = 0;  // of its job, generated: their results are set
  uint64_t produced = 0;  // stream positions: the job's text put into the ring
  uint64_t taken = 0;     // and taken out by the writer
  uint64_t base = 0;      // the position at the ring's start, moved back to it whenever it is empty
  bool writer_waits = false;
  bool generator_waits = false;
  std::condition_variable wake;  // whichever of the two waits
};

// What the parts one thread generates share for the whole run while it
// lives: the fixed items of plain structs, made once, in an arena of the
// thread's. They are the same few items whatever the request, so they
// count against no budget.
class SharedPartText {
 public:
  explicit SharedPartText(TextChunks* chunks) : arena_(chunks, nullptr), items_(arena_) {}
  SharedPartText(const SharedPartText&) = delete;
  SharedPartText& operator=(const SharedPartText&) = delete;

 private:
  TextArena arena_;
  SharedStructItems items_;
};

// Renders parts' trees through one buffer that each thread keeps, into a
// sink.
class PartRenderer {
 public:
  explicit PartRenderer(size_t piece_bytes)
      : stream_(piece_bytes, [this](std::string_view piece) { return sink_(piece); }) {}
  PartRenderer(const PartRenderer&) = delete;
  PartRenderer& operator=(const PartRenderer&) = delete;

  // False, with the renderer spent, when the sink stopped the rendering.
  // Unless `flush`, the last lines stay in the buffer for the next render
  // to hand over with its own.
  bool render(const FormattedText& text, std::function<bool(std::string_view)> sink, bool flush = true) {
    sink_ = std::move(sink);
    return stream_.write(text) && (!flush || stream_.flush());
  }

 private:
  std::function<bool(std::string_view)> sink_;
  TextStream stream_;
};

// Generates the parts in jobs and writes them in order, on the calling
// thread (the writer) and on worker threads. Every job moves through three
// states, told apart by two counters that only change under `mutex_`:
//
//   unclaimed   jobs [next_, jobs)      The next one is taken, by a worker
//                                       or by the writer, once its slot is
//                                       free: next_ < written_ + slots.
//   in a slot   jobs [written_, next_)  The thread that took it generates
//                                       its parts in order, putting their
//                                       text into the slot's ring and
//                                       counting each part done; the writer
//                                       takes the text of job written_ out
//                                       of its ring as it comes.
//   written     jobs [0, written_)      The writer has written its parts;
//                                       its slot is free.
//
// Waits: a worker with no job to take waits on `idle_`, and is woken alone
// once a few jobs may start; a thread whose ring is full, or that is to
// start a part while the run's text holds all the memory it may, waits on
// its slot until the writer takes text out or reaches its job; the writer
// waits on the slot of the job it writes until it may write a piece
// (ready_at_cursor). While the job it writes is in other hands, the writer
// takes the next job itself and writes what is ready between its own
// pieces; with its own ring full, it writes the jobs before its own until
// its own is the one it writes. Once the job at the cursor is its own and
// its ring is empty, the writer renders the job's parts back to back
// straight into the module, past the ring. On one thread there is one slot
// and one job, so the writer writes its text piece by piece as it
// generates it, and none goes through the ring.
class ModuleGeneration {
 public:
  ModuleGeneration(const GeneratorContext& ctx, const std::vector<PlannedModule>& modules,
                   std::vector<std::string> headers, std::vector<Part>& parts, const ModuleWriting& writing)
      : ctx_(ctx),
        modules_(modules),
        parts_(parts),
        writing_(writing),
        request_bytes_(writing.words.size() * sizeof(capnp::word)),
        jobs_(jobs_for(parts.size(), std::max(writing.threads, 1u), request_bytes_)),
        run_budget_(current_output_budget()),
        stream_(modules, std::move(headers), parts, writing.mode) {
    size_t workers = std::min<size_t>(std::max(writing.threads, 1u) - 1, jobs_.empty() ? 0 : jobs_.size() - 1);
    slots_ = std::make_unique<Slot[]>(slot_count_ = 1 + SLOTS_PER_WORKER * workers);
    rings_.emplace(slot_count_);
    wake_batch_ = std::max<size_t>(1, slot_count_ / WAKE_BATCHES);
    workers_.reserve(workers);
    for (size_t i = 0; i < workers; ++i) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (...) {
        break;  // fewer threads than asked for: the writer's thread still works
      }
    }
  }
  ModuleGeneration(const ModuleGeneration&) = delete;
  ModuleGeneration& operator=(const ModuleGeneration&) = delete;
  ~ModuleGeneration() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    idle_.notify_all();
    for (size_t s = 0; s < slot_count_; ++s) slots_[s].wake.notify_all();
    for (auto& worker : workers_) worker.join();
  }

  // Generates and writes every module; raises the first error in module
  // order. The modules that differed, in order.
  std::vector<std::filesystem::path> run() {
    SharedPartText shared(writing_.text_chunks);
    while (true) {
      if (!write_ready(false)) break;
      if (std::optional<size_t> job = claim()) {
        generate(ctx_, *job, writer_renderer_, true);
      } else if (cursor_ == parts_.size() || !write_ready(true)) {
        break;
      }
    }
    if (error_) raise(*error_);
    stream_.finish();
    return stream_.changed();
  }

 private:
  Slot& slot_of(size_t job) { return slots_[job % slot_count_]; }
  size_t job_of(size_t part) const { return part / (jobs_[0].end - jobs_[0].first); }

  bool claimable() const { return next_ < jobs_.size() && next_ < written_ + slot_count_ && next_ <= first_failed_; }
  // Whether to wake an idle worker: one woken takes jobs until none may
  // start, so it is woken once a few may, not for every slot that frees
  // while the writer is the slower side.
  void wake_idle_worker() {
    if (idle_workers_ == 0 || !claimable()) return;
    size_t startable = std::min(jobs_.size(), written_ + slot_count_) - next_;
    if (startable >= std::min(wake_batch_, jobs_.size() - next_)) idle_.notify_one();
  }

  // The next job, if one may start now; its slot is made ready for it.
  std::optional<size_t> claim() {
    std::lock_guard lock(mutex_);
    return claim_locked();
  }
  std::optional<size_t> claim_locked() {
    if (!claimable() || stopping_) return std::nullopt;
    size_t job = next_++;
    Slot& slot = slot_of(job);
    slot.parts_done = 0;
    slot.produced = slot.taken = slot.base = 0;
    // Another thread may start the jobs after this one too.
    wake_idle_worker();
    return job;
  }

  void work() {
    ThreadReader reader(writing_.words, request_reader_options(writing_.words.size()));
    GeneratorContext ctx = ctx_.reading_through(reader);
    SharedPartText shared(writing_.text_chunks);
    std::optional<PartRenderer> renderer;
    while (std::optional<size_t> job = claim_or_wait()) generate(ctx, *job, renderer, false);
  }

  // The next job, once one may start; none once no job is left.
  std::optional<size_t> claim_or_wait() {
    std::unique_lock lock(mutex_);
    while (!stopping_ && next_ < jobs_.size()) {
      if (std::optional<size_t> job = claim_locked()) return job;
      ++idle_workers_;
      idle_.wait(lock);
      --idle_workers_;
    }
    return std::nullopt;
  }

  // Generates the job's parts, each under a budget of its own, which bounds
  // what one part may hold and render as a whole run's budget would, and
  // each into an arena of its own, which its text goes with once rendered;
  // the writer counts the rendered text against the run's budget as it
  // writes. Stops after a part that failed (the writer stops there) and
  // when the run is over.
  void generate(const GeneratorContext& ctx, size_t job, std::optional<PartRenderer>& renderer, bool on_writer) {
    Slot& slot = slot_of(job);
    auto sink = [&](std::string_view piece) { return put(job, slot, piece, on_writer); };
    auto straight_sink = [&](std::string_view piece) { return write_straight(slot, piece, false); };
    for (size_t p = jobs_[job].first; p < jobs_[job].end; ++p) {
      Part& part = parts_[p];
      bool stopped = false;
      // The writer writing its own job at the cursor renders its parts back
      // to back straight into the module, in pieces of full size.
      bool straight = on_writer && writes_straight(job, slot);
      if (straight) stopped = !begin_straight(p);
      // The writer never waits for room: its work is what frees it.
      if (!on_writer && !wait_for_room(job)) return;
      if (!part.listing_error && !stopped) {
        part.error = capture_errors(ctx_.request_name, [&] {
          if (!renderer) renderer.emplace(on_writer ? TextRings::BYTES : RENDER_PIECE_BYTES);
          std::optional<OutputBudget> budget;
          if (run_budget_ != nullptr) {
            budget.emplace(request_bytes_, *run_budget_);
          } else {
            budget.emplace(request_bytes_);
          }
          TextArena arena(writing_.text_chunks);
          TextInArena in_arena(arena);
          FormattedText text = generate_node_part(ctx, modules_[part.module].file_id, part.node, part.reached);
          if (straight) {
            // Its module's last lines are handed over before the writer
            // goes on past them.
            bool last = p + 1 == jobs_[job].end || parts_[p + 1].module != part.module;
            stopped = !renderer->render(text, straight_sink, last);
          } else {
            stopped = !renderer->render(text, sink);
          }
          part.rendered = budget->rendered();
        });
      }
      bool failed = part.error || part.listing_error;
      // A render that stopped half way leaves lines behind in its buffer;
      // so does a failed part after parts rendered straight, whose module
      // is then not written.
      if (failed || stopped) renderer.reset();
      if (stopped) return;  // the run is over, or the writer failed
      {
        std::lock_guard lock(mutex_);
        part.text_end = slot.produced;
        ++slot.parts_done;
        if (failed) first_failed_ = std::min(first_failed_, job);
        wake_writer(job, slot);
      }
      if (failed || (on_writer && !write_ready(false))) return;
    }
  }

  // Puts a piece of the text of the job in `slot` into its ring, waiting
  // while the ring is full; the writer, instead of waiting, writes what it
  // can. False once the run is over or the writer failed.
  bool put(size_t job, Slot& slot, std::string_view text, bool on_writer) {
    if (on_writer && text.size() >= HANDOFF_BYTES && writes_straight(job, slot)) return write_straight(slot, text);
    while (!text.empty()) {
      std::unique_lock lock(mutex_);
      while (slot.produced - slot.taken == TextRings::BYTES) {
        if (stopping_) return false;
        if (on_writer) {
          lock.unlock();
          if (!write_ready(true)) return false;
          lock.lock();
        } else {
          slot.generator_waits = true;
          slot.wake.wait(lock);
          slot.generator_waits = false;
        }
      }
      // An empty ring starts again at its start: a job then touches no more
      // of it than it holds at once.
      if (slot.taken == slot.produced) slot.base = slot.produced;
      uint64_t at = slot.produced - slot.base;
      size_t size = std::min<uint64_t>(text.size(), TextRings::BYTES - (slot.produced - slot.taken));
      lock.unlock();
      rings_->put(job % slot_count_, at, text.substr(0, size));
      text.remove_prefix(size);
      lock.lock();
      slot.produced += size;
      wake_writer(job, slot);
    }
    return !on_writer || write_ready(false);
  }

  // Whether the writer, putting a piece of its own job, may write it into
  // the module at once: its job is the one it writes, the ring is empty
  // and every part done before is written whole. Only the writer moves the
  // cursor and, here, the ring's positions.
  bool writes_straight(size_t job, const Slot& slot) {
    std::lock_guard lock(mutex_);
    return job == job_of(cursor_) && cursor_ == jobs_[job].first + slot.parts_done && slot.taken == slot.produced;
  }
  bool write_straight(Slot& slot, std::string_view text, bool through_ring = true) {
    error_ = capture_errors([&] {
      BudgetInForce run_budget(run_budget_);
      stream_.begin(cursor_);
      stream_.add(text);
    });
    if (error_ || !through_ring) return !error_;
    std::lock_guard lock(mutex_);
    slot.produced += text.size();
    slot.taken = slot.produced;
    return true;
  }
  // Before the writer renders part `part` straight: its module is open.
  bool begin_straight(size_t part) {
    if (!error_) error_ = capture_errors([&] { stream_.begin(part); });
    return !error_;
  }

  // What the writer may write of the job at the cursor: the text up to
  // `limit`, through the parts [cursor_, last) that are done. It writes
  // once that is a piece worth handing over, or once it reaches the end of
  // its module, of the job or of a part that failed; so a module is written
  // in few large pieces.
  struct Ready {
    uint64_t limit = 0;
    size_t last = 0;
    bool ready = false;
  };
  Ready ready_at_cursor(size_t job, const Slot& slot) const {
    size_t done_end = jobs_[job].first + slot.parts_done;
    size_t module = parts_[cursor_].module;
    size_t last = cursor_;
    while (last < done_end && parts_[last].module == module) ++last;
    bool failed = last > cursor_ && (parts_[last - 1].error || parts_[last - 1].listing_error);
    bool boundary = last < done_end || last == jobs_[job].end || parts_[last].module != module || failed;
    uint64_t limit = boundary ? parts_[last - 1].text_end : slot.produced;
    // Parts whose text is all written (straight, by the writer) are ended
    // at once.
    bool written = last > cursor_ && parts_[last - 1].text_end == slot.taken;
    return {limit, last, boundary || written || limit - slot.taken >= HANDOFF_BYTES};
  }

  // The writer: writes what the job at the cursor has ready and goes on
  // into the next jobs; with `wait`, first waits until something is ready,
  // unless the job is not taken yet (the writer then takes it). False once
  // writing failed.
  bool write_ready(bool wait) {
    if (error_) return false;
    BudgetInForce run_budget(run_budget_);  // also when called from a part
    std::unique_lock lock(mutex_);
    while (cursor_ < parts_.size()) {
      size_t job = job_of(cursor_);
      if (job >= next_) return true;
      Slot& slot = slot_of(job);
      Ready ready = ready_at_cursor(job, slot);
      if (!ready.ready) {
        if (!wait) return true;
        slot.writer_waits = true;
        slot.wake.wait(lock);
        slot.writer_waits = false;
        continue;
      }
      wait = false;
      uint64_t from = slot.taken - slot.base;
      uint64_t to = ready.limit - slot.base;
      lock.unlock();
      error_ = capture_errors([&] {
        stream_.begin(cursor_);
        auto [first, second] = rings_->get(job % slot_count_, from, to);
        stream_.add(first);
        stream_.add(second);
        for (size_t p = cursor_; p < ready.last; ++p) stream_.end(p);
      });
      lock.lock();
      if (error_) return false;
      slot.taken = ready.limit;
      if (slot.generator_waits) slot.wake.notify_one();
      cursor_ = ready.last;
      if (cursor_ == jobs_[job].end) job_written();
    }
    return true;
  }

  // Wakes the writer if it waits for the job in `slot` and may now write.
  void wake_writer(size_t job, Slot& slot) {
    if (slot.writer_waits && job_of(cursor_) == job && ready_at_cursor(job, slot).ready) slot.wake.notify_one();
    // (The writer waits only while parts are left, so the cursor is at one.)
  }

  // The job at the cursor is written: its slot frees for a later job, and
  // the next job's thread, which may wait for the writer, goes on.
  void job_written() {
    ++written_;
    wake_idle_worker();
    Slot& next = slot_of(written_);
    if (next.generator_waits) next.wake.notify_one();
  }

  // Before a worker starts a part while the run's text holds all the
  // memory it may: it waits until the writer takes text out of its ring or
  // reaches its job, checking for room each time. False when the writer
  // will not take this job's text: making more of it would only hold
  // memory while the run ends.
  bool wait_for_room(size_t job) {
    if (run_budget_ == nullptr || run_budget_->has_room()) return true;
    std::unique_lock lock(mutex_);
    auto unwanted = [&] { return stopping_ || job > first_failed_; };
    Slot& slot = slot_of(job);
    while (!unwanted() && job != written_ && !run_budget_->has_room()) {
      slot.generator_waits = true;
      slot.wake.wait(lock);
      slot.generator_waits = false;
    }
    return !unwanted();
  }

  const GeneratorContext& ctx_;
  const std::vector<PlannedModule>& modules_;
  std::vector<Part>& parts_;
  const ModuleWriting& writing_;
  const uint64_t request_bytes_;
  const std::vector<Job> jobs_;
  OutputBudget* const run_budget_;

  std::mutex mutex_;
  std::unique_ptr<Slot[]> slots_;
  std::optional<TextRings> rings_;  // one for each slot
  size_t slot_count_ = 1;
  size_t wake_batch_ = 1;  // jobs that may start before an idle worker is woken
  size_t next_ = 0;        // the first job not claimed
  size_t written_ = 0;     // jobs written
  size_t first_failed_ = SIZE_MAX;
  bool stopping_ = false;
  std::condition_variable idle_;
  unsigned idle_workers_ = 0;

  // The writer's own, used by it alone.
  ModuleStream stream_;
  size_t cursor_ = 0;  // the first part not written whole
  Status error_;
  std::optional<PartRenderer> writer_renderer_;

  std::vector<std::thread> workers_;
};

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
  std::vector<std::string> headers = module_headers(ctx, modules);
  std::vector<Part> parts = list_parts(ctx, modules);
  return ModuleGeneration(ctx, modules, std::move(headers), parts, writing).run();
}

}  // namespace velmic
