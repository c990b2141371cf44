#include "generator/request/thread_reader.h"

#include <capnp/any.h>

namespace velmic {

namespace {

thread_local const ThreadReader* current = nullptr;

}  // namespace

RequestKey request_key(CodeGeneratorRequest::Reader request) {
  return capnp::AnyStruct::Reader(request).getDataSection().begin();
}

ThreadReader::ThreadReader(kj::ArrayPtr<const capnp::word> words, const capnp::ReaderOptions& options)
    : outer_(current) {
  try {
    message_.emplace(words, options);
    request_ = message_->getRoot<CodeGeneratorRequest>();
    key_ = request_key(request_);
  } catch (...) {
    key_ = nullptr;  // matches no request: the shared reader serves
  }
  current = this;
}

Node::Reader ThreadReader::node(uint32_t index) const {
  if (!nodes_) nodes_ = request_.getNodes();
  return (*nodes_)[index];
}

Node::SourceInfo::Reader ThreadReader::source_info(uint32_t index) const {
  if (!source_infos_) source_infos_ = request_.getSourceInfo();
  return (*source_infos_)[index];
}

ThreadReader::~ThreadReader() { current = outer_; }

const ThreadReader* ThreadReader::of(RequestKey key) {
  if (key == nullptr) return nullptr;
  for (const ThreadReader* reader = current; reader != nullptr; reader = reader->outer_) {
    if (reader->key_ == key) return reader;
  }
  return nullptr;
}

}  // namespace velmic
