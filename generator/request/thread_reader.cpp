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
    : message_(words, options), outer_(current) {
  auto request = message_.getRoot<CodeGeneratorRequest>();
  key_ = request_key(request);
  nodes_ = request.getNodes();
  source_infos_ = request.getSourceInfo();
  current = this;
}

ThreadReader::~ThreadReader() { current = outer_; }

const ThreadReader* ThreadReader::of(RequestKey key) {
  for (const ThreadReader* reader = current; reader != nullptr; reader = reader->outer_) {
    if (reader->key_ == key) return reader;
  }
  return nullptr;
}

}  // namespace velmic
