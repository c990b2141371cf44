#include "generator/text/output_budget.h"

#include <algorithm>
#include <string_view>

#include "generator/error.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

// Per thread: text made anywhere counts against the budget of the piece of work its thread does.
thread_local OutputBudget* current = nullptr;

// Adds `bytes` to `spent`, unless that passes `limit`: then raises, saying
// that `what` would be too large and, in `note`, what counts.
void spend(uint64_t& spent, size_t bytes, uint64_t limit, std::string_view what, std::string_view note = "") {
  // Compared by subtraction because `spent` never exceeds `limit`, so the difference cannot wrap,
  // while `spent + bytes` could.
  if (bytes > limit - spent) {
    fail(fmt("{} would be more than {} times the size of the request (limit of {} bytes{})",
             {what, OUTPUT_BYTES_PER_REQUEST_BYTE, limit, note}));
  }
  spent += bytes;
}

}  // namespace

OutputBudget::OutputBudget(uint64_t request_bytes)
    : limit_(limit_for(request_bytes)), outer_(current), shared_limit_(limit_ / 4) {
  current = this;
}

OutputBudget::OutputBudget(uint64_t request_bytes, OutputBudget& run)
    : limit_(limit_for(request_bytes)), outer_(current), shared_(run.shared_), shared_limit_(run.shared_limit_) {
  current = this;
}

// Budgets on one thread must end in reverse order of creation, or `current` would point to one
// already gone.
OutputBudget::~OutputBudget() { current = outer_; }

uint64_t OutputBudget::limit_for(uint64_t request_bytes) {
  return OUTPUT_BYTES_PER_REQUEST_BYTE * request_bytes + OUTPUT_SLACK_BYTES;
}

void OutputBudget::spend_memory(size_t bytes) {
  spend(memory_, bytes, limit_, "the text held in memory");
  *shared_ += bytes;
}

void OutputBudget::release_memory(size_t bytes) noexcept {
  memory_ -= std::min<uint64_t>(bytes, memory_);
  // Memory one budget took may be given back under another of the run's.
  uint64_t held = shared_->load();
  while (!shared_->compare_exchange_weak(held, held - std::min<uint64_t>(bytes, held))) {
  }
}

OutputBudget* current_output_budget() { return current; }

BudgetInForce::BudgetInForce(OutputBudget* budget) : outer_(current) { current = budget; }

BudgetInForce::~BudgetInForce() { current = outer_; }

void spend_rendered_text(size_t bytes) {
  if (OutputBudget* budget = current)
    spend(budget->rendered_, bytes, budget->limit_, "the output", ", not counting indentation");
}

}  // namespace velmic
