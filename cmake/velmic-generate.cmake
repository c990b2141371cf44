# velmic_generate_rust: generates the Rust modules of Cap'n Proto schemas at
# build time, rerun whenever a schema, anything it imports or a file it
# embeds changes.
#
#   velmic_generate_rust(<variable>
#     SCHEMAS file...                schema files to compile, in order
#     [SRC_PREFIX dir...]            stripped from the schemas' names, which
#                                    place their modules (default: the
#                                    current source directory)
#     [IMPORT_DIRS dir...]           searched for imports written "/name"
#     [NO_STANDARD_IMPORT]           do not search /usr/include and the like
#     [OUTPUT_DIR dir]               default: ${CMAKE_CURRENT_BINARY_DIR}/velmic
#     [INCLUDE_FILE name]            also write this include file (a path
#                                    below OUTPUT_DIR)
#     [DOC_COMMENTS]                 the schemas' comments as /// comments
#     [DEFAULT_PARENT_MODULE a::b]   the modules under crate::a::b
#     [CRATE_PROVIDES crate=0xID...] imports whose modules a crate provides
#     [JOBS n])                      at most n threads (default: one per core)
#
# sets <variable> to the paths of the generated files, the modules in the
# order of SCHEMAS and then the include file, for a target to depend on.
# Relative paths are relative to the current source directory, OUTPUT_DIR to
# the current binary directory.
#
# The command runs velmic with --depfile, and the build reads the depfile
# back: the files the compiler read are known only once it ran. velmic leaves
# a module whose text did not change alone; under Ninja, whose custom
# commands restat their outputs, what depends on such a module is not
# rebuilt, and other generators, which compare times only, have the outputs
# touched after each run.

include_guard(GLOBAL)

# Record the policies the function runs under. Ninja reads the depfile as
# velmic writes it, its paths relative to the top build directory, where
# Ninja runs the command: CMake's rewriting of depfiles for Ninja (CMP0116)
# drops the escapes of '$' and '#'.
cmake_policy(PUSH)
if(POLICY CMP0116)
  cmake_policy(SET CMP0116 OLD)
endif()

# How a path appears in the build files: relative to the top binary
# directory when it lies in it, absolute otherwise, as CMake's Ninja
# generator writes it, so that the depfile's first target is the command's
# first output.
function(_velmic_build_path variable path)
  cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" NORMALIZE inside)
  if(inside)
    file(RELATIVE_PATH path "${CMAKE_BINARY_DIR}" "${path}")
  endif()
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()

# The module velmic writes for `schema`: its name below the longest source
# prefix that holds it (as capnp names it), with the stem's "-" written "_".
function(_velmic_module_path variable schema output_dir)
  set(best "")
  foreach(prefix IN LISTS ARGN)
    cmake_path(IS_PREFIX prefix "${schema}" NORMALIZE holds)
    string(LENGTH "${prefix}" length)
    string(LENGTH "${best}" best_length)
    if(holds AND length GREATER best_length)
      set(best "${prefix}")
    endif()
  endforeach()
  if(best STREQUAL "")
    message(FATAL_ERROR "velmic_generate_rust: the schema ${schema} lies in no SRC_PREFIX directory")
  endif()
  file(RELATIVE_PATH name "${best}" "${schema}")
  get_filename_component(directory "${name}" DIRECTORY)
  get_filename_component(stem "${name}" NAME_WLE)
  string(REPLACE "-" "_" stem "${stem}")
  if(directory STREQUAL "")
    set(${variable} "${output_dir}/${stem}_capnp.rs" PARENT_SCOPE)
  else()
    set(${variable} "${output_dir}/${directory}/${stem}_capnp.rs" PARENT_SCOPE)
  endif()
endfunction()

function(velmic_generate_rust variable)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DOC_COMMENTS;NO_STANDARD_IMPORT"
    "OUTPUT_DIR;INCLUDE_FILE;DEFAULT_PARENT_MODULE;JOBS" "SCHEMAS;SRC_PREFIX;IMPORT_DIRS;CRATE_PROVIDES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "velmic_generate_rust: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SCHEMAS)
    message(FATAL_ERROR "velmic_generate_rust: no SCHEMAS given")
  endif()
  if(NOT arg_SRC_PREFIX)
    set(arg_SRC_PREFIX "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  if(NOT arg_OUTPUT_DIR)
    set(arg_OUTPUT_DIR velmic)
  endif()
  cmake_path(ABSOLUTE_PATH arg_OUTPUT_DIR BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE
    OUTPUT_VARIABLE output_dir)
  string(REGEX REPLACE "(.)/+$" "\\1" output_dir "${output_dir}")
  set(prefixes "")
  foreach(prefix IN LISTS arg_SRC_PREFIX)
    cmake_path(ABSOLUTE_PATH prefix BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    list(APPEND prefixes "${prefix}")
  endforeach()

  _velmic_build_path(output_option "${output_dir}")
  set(arguments --output "${output_option}")
  foreach(prefix IN LISTS prefixes)
    _velmic_build_path(prefix "${prefix}")
    list(APPEND arguments --src-prefix "${prefix}")
  endforeach()
  foreach(directory IN LISTS arg_IMPORT_DIRS)
    cmake_path(ABSOLUTE_PATH directory BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    _velmic_build_path(directory "${directory}")
    list(APPEND arguments --import-path "${directory}")
  endforeach()
  if(arg_NO_STANDARD_IMPORT)
    list(APPEND arguments --no-standard-import)
  endif()
  if(DEFINED arg_DEFAULT_PARENT_MODULE)
    list(APPEND arguments --default-parent-module "${arg_DEFAULT_PARENT_MODULE}")
  endif()
  foreach(crate IN LISTS arg_CRATE_PROVIDES)
    list(APPEND arguments --crate-provides "${crate}")
  endforeach()
  if(arg_DOC_COMMENTS)
    list(APPEND arguments --doc-comments)
  endif()
  if(DEFINED arg_JOBS)
    list(APPEND arguments --jobs "${arg_JOBS}")
  endif()

  set(outputs "")
  set(schemas "")
  set(files "")
  foreach(schema IN LISTS arg_SCHEMAS)
    cmake_path(ABSOLUTE_PATH schema BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    _velmic_module_path(module "${schema}" "${output_dir}" ${prefixes})
    list(APPEND outputs "${module}")
    list(APPEND schemas "${schema}")
    _velmic_build_path(file "${schema}")
    list(APPEND files "${file}")
  endforeach()
  if(DEFINED arg_INCLUDE_FILE)
    list(APPEND arguments --include-file "${arg_INCLUDE_FILE}")
    list(APPEND outputs "${output_dir}/${arg_INCLUDE_FILE}")
  endif()

  string(SHA1 key "${outputs}")
  string(SUBSTRING "${key}" 0 16 key)
  set(depfile "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/velmic-${key}.d")
  _velmic_build_path(depfile_option "${depfile}")
  list(APPEND arguments --depfile "${depfile_option}")

  set(touch "")
  if(NOT CMAKE_GENERATOR MATCHES "Ninja")
    set(touch COMMAND "${CMAKE_COMMAND}" -E touch ${outputs})
  endif()
  list(LENGTH schemas count)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND velmic::velmic-cli ${arguments} -- ${files}
    ${touch}
    DEPENDS ${schemas} velmic::velmic-cli
    DEPFILE "${depfile}"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
    COMMENT "Generating the Rust modules of ${count} Cap'n Proto schema files"
    VERBATIM)
  set(${variable} ${outputs} PARENT_SCOPE)
endfunction()

cmake_policy(POP)
