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

// How many levels of pointers a request may nest. Every level of a generic
// type's arguments costs six (brand, scope list, scope, binding list,
// binding, type), so this takes generics 127 levels deep, far beyond what a
// person writes; the reader's default of 64 stopped at nine. The message
// reader and the type mapping recurse once per level or less: a type of
// lists nested this deep, the costliest, inside 255 levels of nested
// structs takes 0.7 MiB of stack, 4.8 MiB with the sanitizers, of the
// default 8 MiB.
inline constexpr unsigned REQUEST_NESTING_LIMIT = 768;
// Generation may read a request this many times over (plus some slack).
inline constexpr uint64_t REQUEST_READS_PER_WORD = 64;

// The reading options for a request of `message_words` words. Generation
// reads a real request fewer than five times over; the traversal limit
// allows 64 times, so that a small request whose pointers all alias one
// target, or that lists empty structs by the million, fails quickly instead
// of costing gigabytes, while a large valid request is never cut short.
capnp::ReaderOptions request_reader_options(size_t message_words);

// Reads one message in the stream framing (segment count minus one, segment
// sizes, padding to a word, segments) and closes the stream right after it.
// The result holds the bytes exactly as read. The declared size is checked
// against the size limit before any of the segments is read.
kj::Array<capnp::word> read_message(Fd& input);

// Opens a stored request; -1 with `status` set, naming the file, when it
// cannot. A directory opens but cannot be read: it is refused here, by name.
int open_request(const std::filesystem::path& request, Status& status);

// What is wrong with a stored request names the file, as an error opening
// it does; a stream from the compiler has no name to give.
Status name_request(Status status, const std::filesystem::path& request);

}  // namespace velmic
