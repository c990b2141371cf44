/*
 * Keeps per-thread counters of text memory and rendered bytes against one limit and raises when
 * either would pass it. Constructing a budget makes it the thread's current one, which the free
 * functions look up on each call. Without one they do nothing.
 */
#include "generator/text/output_budget.h"

#include <algorithm>
#include <string_view>

#include "generator/error.h"
#include "generator/text/template.h"

namespace velmic {

namespace {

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

OutputBudget::OutputBudget(uint64_t request_bytes) : limit_(limit_for(request_bytes)), outer_(current) {
  current = this;
}

// Budgets on one thread must end in reverse order of creation, or `current` would point to one
// already gone.
OutputBudget::~OutputBudget() { current = outer_; }

uint64_t OutputBudget::limit_for(uint64_t request_bytes) {
  return OUTPUT_BYTES_PER_REQUEST_BYTE * request_bytes + OUTPUT_SLACK_BYTES;
}

void spend_text_memory(size_t bytes) {
  if (OutputBudget* budget = current) spend(budget->memory_, bytes, budget->limit_, "the text held in memory");
}

void release_text_memory(size_t bytes) noexcept {
  // Clamped so that releasing more than was counted leaves zero instead of wrapping the unsigned
  // counter.
  if (OutputBudget* budget = current) budget->memory_ -= std::min<uint64_t>(bytes, budget->memory_);
}

void spend_rendered_text(size_t bytes) {
  if (OutputBudget* budget = current)
    spend(budget->rendered_, bytes, budget->limit_, "the output", ", not counting indentation");
}

}  // namespace velmic
