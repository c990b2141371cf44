// Reading one request on several threads. The message reader counts every
// pointer it follows in one counter per message; threads sharing a reader
// would all write that counter, and its cache line would bounce between the
// cores on every read. So the tables built from a request (node table,
// comments) are built once and shared, and each worker thread reads the
// request through a ThreadReader of its own over the same words, which it
// hands to the tables' users (GeneratorContext::reading_through).
#pragma once

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <kj/array.h>

#include <cstdint>
#include <optional>

#include "generator/request/schema.h"

namespace velmic {

// What tells one request's message from another's: the address of its root
// struct in memory, which every reader over the same words shares.
using RequestKey = const void*;
RequestKey request_key(CodeGeneratorRequest::Reader request);

// The place of an item in one of the request's lists, or none: a table
// entry made from a reader of another message (a test's edited node) has
// none and is always read through the reader it was made from.
inline constexpr uint32_t NOT_LISTED = UINT32_MAX;

class ThreadReader {
 public:
  // Reads `words` with `options`, on one thread at a time. Never raises:
  // the lists are read when first asked for, where an error is the reading
  // thread's to report; should even the message's root not read, the
  // reader has no key and is not used.
  ThreadReader(kj::ArrayPtr<const capnp::word> words, const capnp::ReaderOptions& options);
  ThreadReader(const ThreadReader&) = delete;
  ThreadReader& operator=(const ThreadReader&) = delete;

  // The request it reads (request_key), or null.
  RequestKey key() const { return key_; }
  Node::Reader node(uint32_t index) const;
  Node::SourceInfo::Reader source_info(uint32_t index) const;

 private:
  std::optional<capnp::FlatArrayMessageReader> message_;
  CodeGeneratorRequest::Reader request_;
  RequestKey key_ = nullptr;
  mutable std::optional<capnp::List<Node>::Reader> nodes_;
  mutable std::optional<capnp::List<Node::SourceInfo>::Reader> source_infos_;
};

}  // namespace velmic
