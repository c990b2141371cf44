// capture_errors and error_from_kj live beside the error type, in
// generator/error.h; this header is kept only for the files that still
// include it by this name.
#pragma once

#include "generator/error.h"
