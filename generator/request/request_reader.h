// Reading a request: the stream framing of one Cap'n Proto message, the
// limits a request is read under, and opening a stored request by name.
#pragma once

#include <capnp/common.h>
#include <capnp/message.h>
#include <kj/array.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "generator/error.h"
#include "generator/files/io.h"

namespace velmic {

// The limits a request is read under, REQUEST_NESTING_LIMIT and
// REQUEST_READS_PER_WORD, are in generator/error.h with the errors that
// quote them.

// The reading options for a request of `message_words` words. Generation
// reads a real request fewer than five times over; the traversal limit
// allows 64 times, so that a small request whose pointers all alias one
// target, or that lists empty structs by the million, fails quickly instead
// of costing gigabytes, while a large valid request is never cut short.
capnp::ReaderOptions request_reader_options(size_t message_words);

// Reads one message in the stream framing (segment count minus one, segment
// sizes, padding to a word, segments) and closes the stream right after it.
// The result holds the bytes exactly as read. The declared size is checked
// against the size limit before any of the segments is read. Its errors
// name `request`.
kj::Array<capnp::word> read_message(Fd& input, const RequestName& request = {});

// Opens a stored request; -1 with `status` set, naming the file, when it
// cannot. A directory opens but cannot be read: it is refused here, by name.
int open_request(const std::filesystem::path& request, Status& status);

}  // namespace velmic
