/*
 * Splits the planned modules into parts and writes the parts' text back out as files, one module
 * at a time. The vectors from list_parts and module_headers feed a ModuleStream, which takes each
 * part through begin, add and end in index order, then one finish. At most one module is open at a
 * time, and next_module_ is one past it.
 */
#include "generator/module_stream.h"

#include <utility>

#include "generator/emit/file_header.h"
#include "generator/error.h"
#include "generator/text/output_budget.h"
#include "generator/text/text.h"

namespace velmic {

namespace {

// Pieces of text shorter than this are gathered before they go to the file.
constexpr size_t SMALL_PIECE_BYTES = 16 * 1024;

}  // namespace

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
    // Nodes listed before the failure keep their parts, so the error comes up after their text, at
    // its place in the order.
    if (error) {
      Part& part = parts.emplace_back();
      part.module = m;
      part.listing_error = std::move(error);
    }
  }
  return parts;
}

std::vector<std::string> module_headers(const GeneratorContext& ctx, const std::vector<PlannedModule>& modules) {
  std::vector<std::string> headers;
  headers.reserve(modules.size());
  for (const PlannedModule& planned : modules)
    headers.push_back(stringify(generate_file_header(ctx, planned.file_name)));
  return headers;
}

ModuleStream::ModuleStream(const std::vector<PlannedModule>& modules, std::vector<std::string> headers,
                           std::vector<Part>& parts, RunMode mode)
    : modules_(modules), headers_(std::move(headers)), parts_(parts), mode_(mode) {}

void ModuleStream::begin(size_t part) {
  // Modules without parts are opened on the way and get just their header: with next_module_ at 0
  // and a part of module 2, modules 0 and 1 are written and closed first.
  while (next_module_ <= parts_[part].module) {
    close();
    open_next();
  }
}

void ModuleStream::add(std::string_view text) {
  if (text.size() >= SMALL_PIECE_BYTES) {
    // Gathered pieces came earlier, so they must reach the file before this one.
    flush();
    file_->add(text);
    return;
  }
  small_pieces_.append(text);
  if (small_pieces_.size() >= SMALL_PIECE_BYTES) flush();
}

void ModuleStream::end(size_t index) {
  Part& part = parts_[index];
  add_part_reached(reached_, part.reached);
  // Swapping with an empty vector releases the memory, which clear() would keep.
  std::vector<uint64_t>().swap(part.reached);
  if (part.listing_error) raise(*part.listing_error);
  if (part.error) raise(*part.error);
  spend_rendered_text(part.rendered);
}

void ModuleStream::finish() {
  while (next_module_ < modules_.size()) {
    close();
    open_next();
  }
  close();
}

// The module's directory and file, then its header.
void ModuleStream::open_next() {
  size_t module = next_module_++;
  const PlannedModule& planned = modules_[module];
  if (mode_ == RunMode::Write) directory_.emplace(planned.path, planned.parent_length);
  file_.emplace(planned.path, mode_of(mode_));
  reached_ = IdSet();
  reached_.insert(planned.file_id);
  add(headers_[module]);
  std::string().swap(headers_[module]);
}

void ModuleStream::close() {
  if (!file_) return;
  flush();
  if (file_->finish()) changed_.emplace_back(modules_[next_module_ - 1].path);
  // Reached only once the file has finished without raising; an error before this leaves the
  // directory unkept.
  if (directory_) directory_->keep();
  file_.reset();
  directory_.reset();
}

void ModuleStream::flush() {
  if (!small_pieces_.empty()) file_->add(small_pieces_);
  small_pieces_.clear();
}

}  // namespace velmic
