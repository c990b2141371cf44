// How much text one run may generate, in proportion to its request, so that
// a small request cannot make velmic write, or hold, gigabytes.
//
// The read limit on a request does not bound its output: a name is read once
// and may then be repeated freely (a long type name that every field uses, a
// declaration generated into several modules). Real schemas generate at most
// about 40 times their request's size, so the limit, 256 times the request
// plus 4 MiB for the fixed text of small requests, stops only requests made
// to amplify.
//
// The text model counts two amounts against a budget's limit, each on its
// own: the memory that the text arenas made while it is in force hold at
// any one time (their chunks, whole: 256 KiB each, or a large node's own),
// which bounds a declaration's tree built before it is rendered; and, while
// it is in force on a thread, the bytes rendered there, which are what the modules and the
// include file of the run hold, indentation aside. Indentation grows with
// nesting, which has limits of its own (256 levels of declarations, module
// paths of a few hundred segments): the deepest nesting accepted writes more
// than 600 times its request, nine tenths of it indentation, while its text
// without indentation is about 50 times the request. Without a budget
// nothing is counted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velmic {

inline constexpr uint64_t OUTPUT_BYTES_PER_REQUEST_BYTE = 256;
inline constexpr uint64_t OUTPUT_SLACK_BYTES = uint64_t{4} << 20;

// Puts the limit for a request of `request_bytes` in force on this thread
// for the budget's lifetime; the budget it replaces, if any, comes back
// after it.
class OutputBudget {
 public:
  explicit OutputBudget(uint64_t request_bytes);
  // A budget of its own, on another thread, for one piece of the work of
  // `run`: the piece is held to the limit alone, as it would be on one
  // thread, and what it holds counts against `run`'s memory too, which
  // tells the run's threads when to wait before making more (has_room).
  OutputBudget(uint64_t request_bytes, OutputBudget& run);
  ~OutputBudget();
  OutputBudget(const OutputBudget&) = delete;
  OutputBudget& operator=(const OutputBudget&) = delete;

  // OUTPUT_BYTES_PER_REQUEST_BYTE times the request, plus OUTPUT_SLACK_BYTES.
  static uint64_t limit_for(uint64_t request_bytes);

  // The bytes of rendered text counted so far, indentation left out.
  uint64_t rendered() const { return rendered_; }

  // Counts `bytes` of memory about to be taken by text nodes; raises "the
  // text held in memory would be more than 256 times the size of the
  // request (limit of {limit} bytes)" when that passes the limit.
  void spend_memory(size_t bytes);
  // Gives back memory the text nodes no longer hold.
  void release_memory(size_t bytes) noexcept;
  // Whether the run's threads together hold less than a quarter of the
  // limit: a thread about to start more of the run's work waits until
  // they do (one piece may pass it on its own).
  bool has_room() const noexcept { return shared_->load() < shared_limit_; }

 private:
  friend void spend_rendered_text(size_t bytes);
  friend OutputBudget* current_output_budget();

  uint64_t limit_;
  uint64_t memory_ = 0;  // held now
  uint64_t rendered_ = 0;
  OutputBudget* outer_;
  // What the run's threads hold together.
  std::atomic<uint64_t> run_memory_{0};
  std::atomic<uint64_t>* shared_ = &run_memory_;
  uint64_t shared_limit_;
};

// Puts `budget`, one made earlier on this thread (or none), in force again
// for its lifetime, over the budgets made since: work done for a run from
// inside a part of it counts against the run.
class BudgetInForce {
 public:
  explicit BudgetInForce(OutputBudget* budget);
  ~BudgetInForce();
  BudgetInForce(const BudgetInForce&) = delete;
  BudgetInForce& operator=(const BudgetInForce&) = delete;

 private:
  OutputBudget* outer_;
};

// The budget in force on this thread, or null.
OutputBudget* current_output_budget();
// Counts `bytes` of text about to be rendered for output, indentation left
// out; raises "the output would be more than 256 times the size of the
// request (limit of {limit} bytes, not counting indentation)" when that
// passes the limit.
void spend_rendered_text(size_t bytes);

}  // namespace velmic
