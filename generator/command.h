// The code generation run, shared with the driver, the tests and the fuzz
// targets: read the request, check it, plan the outputs, generate and write.
#pragma once

#include <velmic/code_generation_command.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "generator/error.h"
#include "generator/request/schema.h"
#include "generator/run_mode.h"

namespace velmic {

// What a run is asked to do beside what its command says.
struct RunOptions {
  RunMode mode = RunMode::Write;
  // The files the request was compiled from, found from the request once it
  // is read and before anything is written: the depfile's prerequisites. A
  // run without it cannot write a depfile.
  std::function<std::vector<std::filesystem::path>(CodeGeneratorRequest::Reader)> inputs;
  // The depfile names each output under this directory, when it is set:
  // the reader of the depfile may run elsewhere than the run does.
  std::filesystem::path depfile_outputs_under;
  // What the errors about the request call it.
  RequestName request;
  // Told how reading and generating ended, gives the run's verdict on them
  // before the depfile is written: a compiler that feeds the run is waited
  // for here, and named where it failed.
  std::function<Status(Status generated)> generation_ended;
};

// What a run did, once it succeeded.
struct RunResult {
  // The modules and the include file written, or that a check found would
  // be (missing or holding other text), in request order.
  std::vector<std::filesystem::path> changed;
  // Every module and the include file, written or not.
  std::vector<std::filesystem::path> outputs;
  // What RunOptions::inputs found.
  std::vector<std::filesystem::path> inputs;
  // Each a line of text without a line break (see CodeGenerationCommand::run).
  std::vector<std::string> warnings;
};

// Reads the request from `fd`, which it takes over, and generates every
// file; with a depfile set and written, after everything else.
Status generate_files(const CodeGenerationCommand& command, int fd, const RunOptions& options, RunResult& result);

// Appends `found` to `warnings`, or without it writes each to standard
// error as a line "velmic: warning: {}".
void report_warnings(std::vector<std::string> found, std::vector<std::string>* warnings);

}  // namespace velmic
