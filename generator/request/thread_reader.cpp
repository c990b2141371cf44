/*
 * Opens a message over words that are not copied, so they must outlive the reader, then serves its
 * nodes and source infos by index.
 */
#include "generator/request/thread_reader.h"

#include <capnp/any.h>

namespace velmic {

RequestKey request_key(CodeGeneratorRequest::Reader request) {
  return capnp::AnyStruct::Reader(request).getDataSection().begin();
}

ThreadReader::ThreadReader(kj::ArrayPtr<const capnp::word> words, const capnp::ReaderOptions& options) {
  try {
    message_.emplace(words, options);
    request_ = message_->getRoot<CodeGeneratorRequest>();
    key_ = request_key(request_);
  } catch (...) {
    key_ = nullptr;  // matches no request: the shared reader serves
  }
}

Node::Reader ThreadReader::node(uint32_t index) const {
  // The list reader is kept, so later calls do not follow the list pointer and count it again.
  if (!nodes_) nodes_ = request_.getNodes();
  return (*nodes_)[index];
}

Node::SourceInfo::Reader ThreadReader::source_info(uint32_t index) const {
  if (!source_infos_) source_infos_ = request_.getSourceInfo();
  return (*source_infos_)[index];
}

}  // namespace velmic
