#include "driver/loaded_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generator/command.h"
#include "generator/request/schema_file_names.h"
#include "tests/shell.h"
#include "tests/support.h"

namespace velmic {
namespace {

// Schema files under the test's root directory; the compiler runs in
// root/work, so "work/src/a.capnp" is given as "src/a.capnp".
const testing::SchemaFiles TREE = {
    {"work/src/a.capnp",
     "@0xc0000000000000a1;\n"
     "using B = import \"sub/b.capnp\";\n"
     "using L = import \"/lib.capnp\";\n"
     "using U = import \"unused.capnp\";\n"
     "struct A { b @0 :B.B; l @1 :L.L; }\n"},
    {"work/src/sub/b.capnp", "@0xc0000000000000b1;\nusing C = import \"../c.capnp\";\nstruct B { c @0 :C.C; }\n"},
    {"work/src/c.capnp", "@0xc0000000000000c1;\nstruct C {}\n"},
    // Imported but not used: the compiler reads it only for its id.
    {"work/src/unused.capnp", "@0xc0000000000000d1;\n"},
    {"work/imp/lib.capnp", "@0xc0000000000000e1;\nusing M = import \"more.capnp\";\nstruct L { m @0 :M.M; }\n"},
    {"work/imp/more.capnp", "@0xc0000000000000f1;\nstruct M {}\n"},
    // Imports c.capnp once as "/c.capnp" and once through b.capnp.
    {"work/src/d.capnp",
     "@0xc0000000000000a2;\n"
     "using C = import \"/c.capnp\";\n"
     "using B = import \"sub/b.capnp\";\n"
     "struct D { c @0 :C.C; b @1 :B.B; }\n"},
    // Uses the compiler's own schemas, one of them only through `stream`.
    {"work/s.capnp",
     "@0xc0000000000000a3;\n"
     "using Cxx = import \"/capnp/c++.capnp\";\n"
     "$Cxx.namespace(\"s\");\n"
     "interface I { m @0 () -> stream; }\n"},
    {"work/other/x.capnp", "@0xc0000000000000a4;\nusing Y = import \"y.capnp\";\nstruct X { y @0 :Y.Y; }\n"},
    {"work/other/y.capnp", "@0xc0000000000000b4;\nstruct Y {}\n"},
    // Outside the directory the compiler runs in.
    {"outside/z.capnp", "@0xc0000000000000a5;\nusing W = import \"w.capnp\";\nstruct Z { w @0 :W.W; }\n"},
    {"outside/w.capnp", "@0xc0000000000000b5;\nusing V = import \"v.capnp\";\nstruct W { v @0 :V.V; }\n"},
    {"outside/v.capnp", "@0xc0000000000000c5;\nstruct V {}\n"},
    // lib.capnp's "common.capnp" is the one beside it; the file of that name
    // in src is another.
    {"work/src/e.capnp", "@0xc0000000000000a6;\nusing L = import \"/lib2.capnp\";\nstruct E { l @0 :L.L; }\n"},
    {"work/imp/lib2.capnp",
     "# Its common.capnp\n\n@0xc0000000000000b6;\nusing C = import \"common.capnp\";\nstruct L { c @0 :C.C; }\n"},
    {"work/imp/common.capnp", "# The one in use.\n@0xc0000000000000c6;\nstruct C {}\n"},
    {"work/src/common.capnp", "@0xc0000000000000d6;\nstruct C {}\n"},
    // Embeds beside the file, through the import path (the first directory
    // that has the file), and from an imported file; and the word in places
    // that embed nothing.
    {"work/src/em.capnp",
     "@0xc0000000000000a7;\n"
     "using L = import \"/lib3.capnp\";\n"
     "# const no :Data = embed \"no.bin\";\n"
     "const text :Text = \"embed \\\"no.bin\\\"\";\n"
     "struct S { embed @0 :Text = \"no.bin\"; l @1 :L.L; }\n"
     "const a :Data = embed \"data\\x2fbl\\157b.bin\";\n"
     "const b :Data = embed # the first of two\n \"/shared.bin\";\n"
     "const c :Data = embed \"/second.bin\";\n"},
    {"work/src/data/blob.bin", "blob"},
    {"work/src/no.bin", "no"},
    {"work/imp/shared.bin", "first"},
    {"work/imp2/shared.bin", "second"},
    {"work/imp2/second.bin", "only here"},
    {"work/imp/lib3.capnp", "@0xc0000000000000b7;\nstruct L { x @0 :Data = embed \"lib3.bin\"; }\n"},
    {"work/imp/lib3.bin", "lib3"},
    // An import is beside its importer before any file of that name
    // elsewhere: inc/lib/c.capnp, not the identical lib/c.capnp.
    {"work/f.capnp", "@0xc0000000000000a8;\nusing B = import \"/lib/b.capnp\";\nstruct F { b @0 :B.B; }\n"},
    {"work/inc/lib/b.capnp",
     "@0xc0000000000000b8;\n"
     "using C = import \"c.capnp\";\n"
     "using Unread = import \"unread.capnp\";\n"
     "struct B { c @0 :C.C; }\n"
     "struct Unused { u @0 :Unread.U; }\n"},
    {"work/inc/lib/c.capnp", "@0xc0000000000000c8;\nstruct C {}\n"},
    {"work/lib/c.capnp", "@0xc0000000000000c8;\nstruct C {}\n"},
    // Not needed by anything the compiler builds, so not read.
    {"work/inc/lib/unread.capnp", "@0xc0000000000000d8;\nstruct U {}\n"},
};

struct Case {
  std::string name;
  std::vector<std::string> src_prefixes, import_paths;
  bool standard_import = true;
  std::vector<std::string> files;
  std::string output_directory;
  // $ROOT stands for the root directory, $STD for the standard import
  // directory that holds capnp's own schemas.
  std::vector<std::string> expected;
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The first standard import directory that holds capnp's schemas.
std::string standard_directory() {
  for (const auto& directory : standard_import_directories()) {
    if (fs::exists(directory / "capnp/c++.capnp")) return directory.string();
  }
  return "(none)";
}

// Compiles the case's files with capnp in root/work and resolves the names
// of its request.
std::vector<std::string> loaded(const TempDir& root, const Case& c) {
  fs::path work = root / "work";
  std::string command = "cd " + quote(work.string()) + " && env -u PWD capnp compile -o -";
  if (!c.standard_import) command += " --no-standard-import";
  for (const auto& dir : c.import_paths) command += " --import-path=" + quote(dir);
  for (const auto& prefix : c.src_prefixes) command += " --src-prefix=" + quote(prefix);
  for (const auto& file : c.files) command += " " + quote(file);
  auto compiled = shell(command + " > " + quote((root / "request.bin").string()));
  EXPECT_EQ(compiled.status, 0) << compiled.err;

  SchemaFileNames names;
  int fd = ::open((root / "request.bin").c_str(), O_RDONLY | O_CLOEXEC);
  auto command_for_check = CodeGenerationCommand().output_directory(root / "check");
  RunOptions check{.mode = RunMode::Check, .inputs = [&](CodeGeneratorRequest::Reader request) {
                     names = schema_file_names(request);
                     return std::vector<fs::path>{};
                   }};
  RunResult result;
  EXPECT_EQ(generate_files(command_for_check, fd, check, result), std::nullopt);

  SchemaSearch search{work, {c.files.begin(), c.files.end()}, {c.import_paths.begin(), c.import_paths.end()}};
  if (c.standard_import) {
    for (const auto& directory : standard_import_directories()) search.import_path.push_back(directory);
  }
  std::vector<std::string> paths;
  for (const auto& path : loaded_file_paths(search, names, c.output_directory)) {
    paths.push_back(
        replace_all(replace_all(path.string(), root.path().string(), "$ROOT"), standard_directory(), "$STD"));
  }
  return paths;
}

TEST(LoadedFiles, EveryFileTheCompilerReadOnceAtItsPathOnDisk) {
  const Case cases[] = {
      {"relative imports, the import path, an import that is not used",
       {"src"},
       {"imp"},
       true,
       {"src/a.capnp"},
       "out",
       {"src/a.capnp", "imp/lib.capnp", "imp/more.capnp", "src/c.capnp", "src/sub/b.capnp", "src/unused.capnp"}},
      {"prefixes and directories given in other forms",
       {"./src/"},
       {"imp/../imp"},
       true,
       {"./src/a.capnp"},
       "out",
       {"./src/a.capnp", "imp/lib.capnp", "imp/more.capnp", "src/c.capnp", "src/sub/b.capnp", "src/unused.capnp"}},
      {"the standard import directories, also for the stream schema",
       {},
       {},
       true,
       {"s.capnp"},
       "out",
       {"s.capnp", "$STD/capnp/c++.capnp", "$STD/capnp/stream.capnp"}},
      {"without the standard import directories",
       {},
       {"vendor"},
       false,
       {"s.capnp"},
       "out",
       {"s.capnp", "vendor/capnp/c++.capnp", "vendor/capnp/stream.capnp"}},
      {"a file given twice, and one reached by two paths",
       {"src"},
       {"src"},
       true,
       {"src/d.capnp", "src/c.capnp", "src/d.capnp"},
       "out",
       {"src/d.capnp", "src/c.capnp", "src/sub/b.capnp"}},
      {"files outside every prefix, and outside the current directory",
       {"src"},
       {},
       true,
       {"other/x.capnp", "../outside/z.capnp"},
       "out",
       {"other/x.capnp", "../outside/z.capnp", "../outside/v.capnp", "../outside/w.capnp", "other/y.capnp"}},
      {"a name in two directories is the file that declares the id",
       {"src"},
       {"imp"},
       true,
       {"src/e.capnp"},
       "out",
       {"src/e.capnp", "imp/common.capnp", "imp/lib2.capnp"}},
      {"nothing in the output directory",
       {"src"},
       {"imp"},
       true,
       {"src/a.capnp", "imp/lib.capnp"},
       "imp/",
       {"src/a.capnp", "src/c.capnp", "src/sub/b.capnp", "src/unused.capnp"}},
      {"embedded files",
       {"src"},
       {"imp", "imp2"},
       true,
       {"src/em.capnp"},
       "out",
       {"src/em.capnp", "imp/lib3.bin", "imp/lib3.capnp", "imp/shared.bin", "imp2/second.bin", "src/data/blob.bin"}},
      {"an import beside its importer first",
       {},
       {"inc"},
       true,
       {"f.capnp"},
       "out",
       {"f.capnp", "inc/lib/b.capnp", "inc/lib/c.capnp"}},
  };
  TempDir root;
  for (const auto& [name, text] : TREE) write_file(root / name, text);
  for (std::string name : {"c++.capnp", "stream.capnp"}) {
    write_file(root / "work/vendor/capnp" / name, read_file(fs::path(standard_directory()) / "capnp" / name));
  }
  for (const auto& c : cases) EXPECT_EQ(loaded(root, c), c.expected) << c.name;
}

}  // namespace
}  // namespace velmic
