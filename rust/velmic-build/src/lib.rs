//! Generates the Rust modules of Cap'n Proto schemas from a crate's build
//! script, by running the `velmic` program.
//!
//! Add the crate to `[build-dependencies]`, name the schemas in `build.rs`,
//! and include the generated modules once, at the root of the crate:
//!
//! ```no_run
//! // build.rs
//! fn main() -> Result<(), velmic_build::Error> {
//!     velmic_build::CompilerCommand::new()
//!         .file("schemas/inventory.capnp")
//!         .include_file("schemas.rs")
//!         .run()
//! }
//! ```
//!
//! ```ignore
//! // src/lib.rs
//! include!(concat!(env!("OUT_DIR"), "/schemas.rs"));
//! ```
//!
//! velmic compiles the schemas with the Cap'n Proto compiler and writes one
//! `{stem}_capnp.rs` module per schema file into `OUT_DIR`; a module whose
//! text did not change keeps its file untouched. It then prints a
//! `cargo:rerun-if-changed` line for every schema file the compiler read,
//! imports included, so Cargo reruns the build script when one of them
//! changes, and only then. The include file declares every module at the
//! path the generated code refers to it by. Compiling the modules needs the
//! Cap'n Proto runtime crate, `capnp`, among the crate's `[dependencies]`.
//!
//! # The programs it runs
//!
//! [`CompilerCommand::run`] starts the program named by the `VELMIC`
//! environment variable, or else `velmic` from `PATH`. When neither is
//! there as the crate is built, its build script compiles velmic from the
//! C++ sources the crate carries, once per target directory and profile,
//! and `run` starts that build. velmic in turn runs
//! [`CompilerCommand::capnp_executable`], or else the program named by
//! `CAPNP`, or else `capnp` from `PATH`. A change to either variable reruns
//! the build script.
//!
//! The feature `vendored` always builds velmic from the crate's sources and
//! runs that build, whatever `VELMIC` and `PATH` say; the environment
//! variable `VELMIC_NO_VENDOR=1` forbids the build, feature or not. Building
//! needs a C++20 compiler (g++ 12, clang++ 14 or later), pkg-config, the
//! Cap'n Proto C++ library and headers and GNU libunistring (on Debian
//! `g++ pkg-config libcapnp-dev libunistring-dev`; with Homebrew
//! `llvm pkgconf capnp libunistring`), and uses mimalloc when it is there; a
//! missing one stops the build with a message that names it. Under docs.rs
//! nothing is built.
//!
//! velmic is installed from its source tree with
//! `cmake -S . -B build -G Ninja && cmake --build build && cmake --install build`,
//! or as a Debian package: `cpack -G DEB` in that build directory, then
//! `apt install ./velmic_*.deb`.

#![warn(missing_docs)]

use std::ffi::{OsStr, OsString};
use std::fmt;
use std::io::{self, Read, Write};
use std::path::{Path, PathBuf};
use std::process::{Command, ExitStatus, Stdio};

/// The settings of one velmic run: the schema files, how the compiler finds
/// them and their imports, and where and how the modules are generated.
///
/// Setters take `&mut self` and return it, so they chain; [`run`] does the
/// work. Settings that take one value keep the last one given; the others
/// add to what was given before, in order.
///
/// [`run`]: CompilerCommand::run
#[derive(Clone, Debug, Default)]
pub struct CompilerCommand {
    files: Vec<PathBuf>,
    src_prefixes: Vec<PathBuf>,
    import_paths: Vec<PathBuf>,
    no_standard_import: bool,
    capnp_executable: Option<PathBuf>,
    output_path: Option<PathBuf>,
    default_parent_module: Vec<String>,
    crates_provide: Vec<(String, u64)>,
    raw_code_generator_request_path: Option<PathBuf>,
    include_file: Option<PathBuf>,
    doc_comments: bool,
    jobs: u32,
    depfile: Option<PathBuf>,
}

impl CompilerCommand {
    /// A command with no files, generating into `OUT_DIR`.
    pub fn new() -> Self {
        Self::default()
    }

    /// Adds a schema file to compile. Files are compiled in the order given;
    /// relative paths are relative to the crate directory, where Cargo runs
    /// the build script.
    pub fn file(&mut self, path: impl AsRef<Path>) -> &mut Self {
        self.files.push(path.as_ref().to_owned());
        self
    }

    /// Adds a prefix to strip from schema file names. A file compiled as
    /// `schemas/shop/orders.capnp` with the prefix `schemas` is named
    /// `shop/orders.capnp`, which decides where its module is written.
    pub fn src_prefix(&mut self, prefix: impl AsRef<Path>) -> &mut Self {
        self.src_prefixes.push(prefix.as_ref().to_owned());
        self
    }

    /// Adds a directory to search for absolute imports (`import "/units.capnp"`).
    pub fn import_path(&mut self, dir: impl AsRef<Path>) -> &mut Self {
        self.import_paths.push(dir.as_ref().to_owned());
        self
    }

    /// Stops the compiler from searching its standard import directories
    /// (such as `/usr/include`), so that only [`import_path`] directories
    /// serve absolute imports.
    ///
    /// [`import_path`]: CompilerCommand::import_path
    pub fn no_standard_import(&mut self) -> &mut Self {
        self.no_standard_import = true;
        self
    }

    /// The Cap'n Proto compiler to run, instead of the program named by the
    /// `CAPNP` environment variable or `capnp` from `PATH`.
    pub fn capnp_executable(&mut self, path: impl AsRef<Path>) -> &mut Self {
        self.capnp_executable = Some(path.as_ref().to_owned());
        self
    }

    /// The directory to write the modules into, instead of `OUT_DIR`.
    pub fn output_path(&mut self, dir: impl AsRef<Path>) -> &mut Self {
        self.output_path = Some(dir.as_ref().to_owned());
        self
    }

    /// Places the generated modules under `crate::` followed by `segments`
    /// (`["schema"]` gives `crate::schema::inventory_capnp`) instead of at
    /// the crate root. An empty list means the crate root.
    pub fn default_parent_module(
        &mut self,
        segments: impl IntoIterator<Item = impl Into<String>>,
    ) -> &mut Self {
        self.default_parent_module = segments.into_iter().map(Into::into).collect();
        self
    }

    /// Declares that crate `crate_name` provides the modules of the schema
    /// files with the given ids, so generated code refers to their items as
    /// `::crate_name::…` rather than generating them again. The name is the
    /// one Rust paths use: a `-` in a package name becomes `_`.
    pub fn crate_provides(
        &mut self,
        crate_name: impl Into<String>,
        ids: impl IntoIterator<Item = u64>,
    ) -> &mut Self {
        let crate_name = crate_name.into().replace('-', "_");
        self.crates_provide
            .extend(ids.into_iter().map(|id| (crate_name.clone(), id)));
        self
    }

    /// Also stores the request the compiler produced (the binary
    /// `CodeGeneratorRequest`) in the file at `path`, for debugging or to
    /// generate again without the compiler.
    pub fn raw_code_generator_request_path(&mut self, path: impl AsRef<Path>) -> &mut Self {
        self.raw_code_generator_request_path = Some(path.as_ref().to_owned());
        self
    }

    /// Also writes a file called `name` into the output directory that
    /// declares every generated module at its module path, through
    /// `include!`. The crate then needs one line at its root:
    /// `include!(concat!(env!("OUT_DIR"), "/NAME"));`.
    pub fn include_file(&mut self, name: impl AsRef<Path>) -> &mut Self {
        self.include_file = Some(name.as_ref().to_owned());
        self
    }

    /// Whether to put the schemas' doc comments into the generated modules
    /// as `///` comments (off by default): a struct's, interface's, enum's
    /// or constant's on its item, a field's on each of its accessors, an
    /// enumerant's on its variant, a method's on its client and server
    /// functions, and a file's on its module in the [`include_file`]. The
    /// first paragraph of a comment becomes the item's summary and the rest
    /// stays verbatim in a text block, so that rustdoc, rustc and clippy
    /// accept any comment; a schema without comments gives the same modules
    /// either way.
    ///
    /// [`include_file`]: CompilerCommand::include_file
    pub fn doc_comments(&mut self, on: bool) -> &mut Self {
        self.doc_comments = on;
        self
    }

    /// The most threads velmic may generate on; 0, the default, means one
    /// per core. Whatever the number, velmic takes a thread past its first
    /// only with a token from Cargo's jobserver, which it gives back when it
    /// is done, so the build never runs more jobs than `cargo build -j`
    /// allows; with `-j1` it uses one thread. The modules are the same
    /// whatever the number.
    pub fn jobs(&mut self, n: u32) -> &mut Self {
        self.jobs = n;
        self
    }

    /// Also writes a dependency file at `path` after a run that succeeds: a
    /// rule in Make's syntax whose targets are the modules and the
    /// [`include_file`] and whose prerequisites are every file the run read,
    /// the same files Cargo is told to watch. Make's `include`, Ninja's
    /// `deps = gcc` and CMake's `DEPFILE` read it. It is left untouched when
    /// its text is the same; a path that neither Make nor Ninja could read
    /// back (a control character, a quote) fails the run, naming it.
    ///
    /// [`include_file`]: CompilerCommand::include_file
    pub fn depfile(&mut self, path: impl AsRef<Path>) -> &mut Self {
        self.depfile = Some(path.as_ref().to_owned());
        self
    }

    /// Runs velmic: compiles the schema files and writes their modules.
    ///
    /// velmic's standard output goes to Cargo, which reads its
    /// `cargo:rerun-if-changed` lines; its standard error, with the
    /// compiler's diagnostics, goes to the build script's. On failure the
    /// error is velmic's own message, and it is not repeated on standard
    /// error, so returning it from `main` shows it once.
    pub fn run(&self) -> Result<(), Error> {
        let program = Program::from_environment();
        program.print_directives();
        self.run_program(&program, &mut io::stderr())
    }

    /// Runs `program`, writing what it printed on standard error, apart from
    /// its stop message, to `diagnostics`.
    fn run_program(&self, program: &Program, diagnostics: &mut dyn Write) -> Result<(), Error> {
        // Directives printed so far must reach Cargo before velmic's.
        let _ = io::stdout().flush();
        let mut child = Command::new(&program.path)
            .args(self.arguments())
            .stdin(Stdio::null())
            .stdout(Stdio::inherit())
            .stderr(Stdio::piped())
            .spawn()
            .map_err(|source| Error::start(program, source))?;
        let mut stderr = Vec::new();
        let read = match child.stderr.take() {
            Some(mut pipe) => pipe.read_to_end(&mut stderr).map(drop),
            None => Ok(()),
        };
        let status = child
            .wait()
            .and_then(|status| read.map(|()| status))
            .map_err(|source| Error::wait(program, source))?;
        if status.success() {
            let _ = diagnostics.write_all(&stderr);
            return Ok(());
        }
        let (before, stop) = split_stop_message(&stderr);
        let _ = diagnostics.write_all(before);
        Err(Error::failed(program, status, stop))
    }

    /// velmic's command line: each option and its value as separate
    /// arguments, so values that start with `-` or hold `=` pass unchanged,
    /// and the files after `--`.
    fn arguments(&self) -> Vec<OsString> {
        let mut args = vec![OsString::from("--cargo")];
        let mut option = |name: &str, value: &OsStr| {
            args.push(name.into());
            args.push(value.to_owned());
        };
        for dir in &self.import_paths {
            option("--import-path", dir.as_os_str());
        }
        for prefix in &self.src_prefixes {
            option("--src-prefix", prefix.as_os_str());
        }
        if let Some(capnp) = &self.capnp_executable {
            option("--capnp", capnp.as_os_str());
        }
        if let Some(dir) = &self.output_path {
            option("--output", dir.as_os_str());
        }
        if !self.default_parent_module.is_empty() {
            option(
                "--default-parent-module",
                self.default_parent_module.join("::").as_ref(),
            );
        }
        for (crate_name, id) in &self.crates_provide {
            option(
                "--crate-provides",
                format!("{crate_name}=0x{id:x}").as_ref(),
            );
        }
        if let Some(path) = &self.raw_code_generator_request_path {
            option("--raw-request", path.as_os_str());
        }
        if let Some(name) = &self.include_file {
            option("--include-file", name.as_os_str());
        }
        if let Some(path) = &self.depfile {
            option("--depfile", path.as_os_str());
        }
        if self.jobs != 0 {
            option("--jobs", self.jobs.to_string().as_ref());
        }
        if self.no_standard_import {
            args.push("--no-standard-import".into());
        }
        if self.doc_comments {
            args.push("--doc-comments".into());
        }
        args.push("--".into());
        args.extend(self.files.iter().map(|file| file.as_os_str().to_owned()));
        args
    }
}

/// The velmic program to start.
struct Program {
    path: OsString,
    origin: Origin,
}

/// Where the program to start came from.
#[derive(Clone, Copy, Debug, PartialEq)]
enum Origin {
    /// This crate's build script compiled it.
    Bundled,
    /// `VELMIC` named it.
    Environment,
    /// `velmic` is looked up on `PATH`.
    Path,
}

/// The velmic this crate's build script compiled, when it did.
const BUNDLED: Option<&str> = option_env!("VELMIC_BUILD_BUNDLED");

impl Program {
    fn from_environment() -> Self {
        Self::choose(BUNDLED, std::env::var_os("VELMIC"))
    }

    /// The build script compiled velmic only when asked to, or when neither
    /// `VELMIC` nor `PATH` had one, so its build comes first.
    fn choose(bundled: Option<&str>, velmic: Option<OsString>) -> Self {
        match (bundled, velmic) {
            (Some(path), _) => Program {
                path: path.into(),
                origin: Origin::Bundled,
            },
            (None, Some(path)) if !path.is_empty() => Program {
                path,
                origin: Origin::Environment,
            },
            _ => Program {
                path: "velmic".into(),
                origin: Origin::Path,
            },
        }
    }

    fn print_directives(&self) {
        println!("cargo:rerun-if-env-changed=VELMIC");
        // A program given by path is an input too: rebuilding it reruns the
        // build script. A path that one directive cannot hold (a line break
        // would start a line of its own, which Cargo obeys) is not watched.
        // A rebuild of the bundled program rebuilds this crate, and so
        // reruns the build script anyway.
        let path = Path::new(&self.path);
        if self.origin == Origin::Environment && path.components().count() > 1 {
            match path.to_str() {
                Some(text) if !text.chars().any(char::is_control) => {
                    println!("cargo:rerun-if-changed={text}")
                }
                _ => println!("cargo:warning=velmic-build: Cargo cannot watch {path:?}"),
            }
        }
    }

    /// How messages name the program.
    fn describe(&self) -> String {
        let path = Path::new(&self.path).display();
        match self.origin {
            Origin::Bundled => format!("`{path}`, built by velmic-build from its sources"),
            Origin::Environment => format!("`{path}`, named by VELMIC"),
            Origin::Path => format!("`{path}`, looked up on PATH"),
        }
    }
}

/// The line velmic's stop message starts with.
const STOP_PREFIX: &[u8] = b"velmic: ";

/// Splits what velmic printed on standard error into what came before its
/// stop message (the compiler's diagnostics) and the stop message: the text
/// from the last line that starts with `velmic: ` on, without the final
/// newline. A usage error's synopsis lines belong to its stop message.
fn split_stop_message(stderr: &[u8]) -> (&[u8], Option<String>) {
    let starts_stop = |index: usize| {
        (index == 0 || stderr[index - 1] == b'\n') && stderr[index..].starts_with(STOP_PREFIX)
    };
    match (0..stderr.len()).rev().find(|&index| starts_stop(index)) {
        Some(start) => {
            let message = String::from_utf8_lossy(&stderr[start..]);
            let message = message.trim_end_matches('\n').to_owned();
            (&stderr[..start], Some(message))
        }
        None => (stderr, None),
    }
}

/// Why [`CompilerCommand::run`] failed.
///
/// Its `Debug` form is the same readable message as its `Display` form, so a
/// build script's `main` can return it and Cargo shows the message as is.
pub struct Error {
    message: String,
}

const INSTALL_HINT: &str = "velmic generates the Rust modules of Cap'n Proto schemas; install it from \
    the velmic source tree with `cmake -S . -B build -G Ninja && cmake --build build && cmake --install build` \
    (or build a Debian package with `cpack -G DEB` in that build directory and install it with \
    `apt install ./velmic_*.deb`), then put it on PATH or set VELMIC to its path; or let velmic-build \
    build it from its sources with its `vendored` feature.";

impl Error {
    fn start(program: &Program, source: io::Error) -> Self {
        let message = format!(
            "could not start velmic ({}): {source}. {INSTALL_HINT}",
            program.describe()
        );
        Error { message }
    }

    fn wait(program: &Program, source: io::Error) -> Self {
        let message = format!(
            "could not wait for velmic ({}): {source}",
            program.describe()
        );
        Error { message }
    }

    fn failed(program: &Program, status: ExitStatus, stop: Option<String>) -> Self {
        let message = stop.unwrap_or_else(|| {
            format!(
                "velmic ({}) failed without a message: {status}",
                program.describe()
            )
        });
        Error { message }
    }
}

impl fmt::Display for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(&self.message)
    }
}

impl fmt::Debug for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(&self.message)
    }
}

impl std::error::Error for Error {}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn arguments_pass_each_value_whole_and_files_last() {
        let cases: Vec<(CompilerCommand, &[&str])> = vec![
            (CompilerCommand::new(), &["--cargo", "--"]),
            (
                CompilerCommand::new()
                    .file("-odd.capnp")
                    .file("b.capnp")
                    .src_prefix("schemas")
                    .src_prefix("vendor")
                    .import_path("-I dir")
                    .no_standard_import()
                    .doc_comments(true)
                    .clone(),
                &[
                    "--cargo",
                    "--import-path",
                    "-I dir",
                    "--src-prefix",
                    "schemas",
                    "--src-prefix",
                    "vendor",
                    "--no-standard-import",
                    "--doc-comments",
                    "--",
                    "-odd.capnp",
                    "b.capnp",
                ],
            ),
            (
                CompilerCommand::new()
                    .capnp_executable("/opt/capnp")
                    .output_path("first")
                    .output_path("gen=out")
                    .default_parent_module(["a", "b"])
                    .crate_provides("shared-types", [0xabcd, 0x1])
                    .crate_provides("units", [0xffff_ffff_ffff_ffff])
                    .raw_code_generator_request_path("request.bin")
                    .include_file("all.rs")
                    .depfile("deps d.d")
                    .jobs(3)
                    .file("a.capnp")
                    .clone(),
                &[
                    "--cargo",
                    "--capnp",
                    "/opt/capnp",
                    "--output",
                    "gen=out",
                    "--default-parent-module",
                    "a::b",
                    "--crate-provides",
                    "shared_types=0xabcd",
                    "--crate-provides",
                    "shared_types=0x1",
                    "--crate-provides",
                    "units=0xffffffffffffffff",
                    "--raw-request",
                    "request.bin",
                    "--include-file",
                    "all.rs",
                    "--depfile",
                    "deps d.d",
                    "--jobs",
                    "3",
                    "--",
                    "a.capnp",
                ],
            ),
            (
                CompilerCommand::new()
                    .default_parent_module(["a"])
                    .default_parent_module(Vec::<String>::new())
                    .doc_comments(true)
                    .doc_comments(false)
                    .jobs(4)
                    .jobs(0)
                    .clone(),
                &["--cargo", "--"],
            ),
        ];
        for (command, expected) in cases {
            assert_eq!(command.arguments(), expected, "{command:?}");
        }
    }

    #[test]
    fn stop_message_is_the_last_velmic_line_and_what_follows() {
        let cases: &[(&str, &str, Option<&str>)] = &[
            ("", "", None),
            ("warning: x\n", "warning: x\n", None),
            (
                "a.capnp:3:1: error: Parse error.\nvelmic: Failed: compile a.capnp\n",
                "a.capnp:3:1: error: Parse error.\n",
                Some("velmic: Failed: compile a.capnp"),
            ),
            (
                "velmic: early\nnote\nvelmic: unknown option '--x'\nusage: velmic [OPTIONS] FILE.capnp...\n",
                "velmic: early\nnote\n",
                Some("velmic: unknown option '--x'\nusage: velmic [OPTIONS] FILE.capnp..."),
            ),
            ("not velmic: here\n", "not velmic: here\n", None),
            ("velmic: no newline", "", Some("velmic: no newline")),
        ];
        for &(stderr, before, stop) in cases {
            let (got_before, got_stop) = split_stop_message(stderr.as_bytes());
            assert_eq!(got_before, before.as_bytes(), "{stderr:?}");
            assert_eq!(got_stop.as_deref(), stop, "{stderr:?}");
        }
    }

    #[test]
    fn a_program_that_cannot_start_is_named_with_the_way_to_install_velmic() {
        let cases = [
            (
                Program {
                    path: "/nowhere/velmic".into(),
                    origin: Origin::Environment,
                },
                "`/nowhere/velmic`, named by VELMIC",
            ),
            (
                Program {
                    path: "velmic-build-test-no-such-program".into(),
                    origin: Origin::Path,
                },
                "`velmic-build-test-no-such-program`, looked up on PATH",
            ),
            (
                Program {
                    path: "/removed/out/velmic".into(),
                    origin: Origin::Bundled,
                },
                "`/removed/out/velmic`, built by velmic-build from its sources",
            ),
        ];
        for (program, named) in cases {
            let mut diagnostics = Vec::new();
            let error = CompilerCommand::new()
                .run_program(&program, &mut diagnostics)
                .unwrap_err();
            let message = error.to_string();
            assert!(
                message.starts_with(&format!("could not start velmic ({named}): ")),
                "{message}"
            );
            assert!(message.contains("cmake --install build"), "{message}");
            assert!(message.contains("set VELMIC to its path"), "{message}");
            assert!(!message.contains('\n'), "{message}");
            assert_eq!(format!("{error:?}"), message);
        }
    }

    #[test]
    fn the_bundled_build_comes_first_then_velmic_then_path() {
        let cases: [(Option<&str>, Option<&str>, &str, Origin); 5] = [
            (
                Some("/out/velmic"),
                Some("/opt/velmic"),
                "/out/velmic",
                Origin::Bundled,
            ),
            (Some("/out/velmic"), None, "/out/velmic", Origin::Bundled),
            (
                None,
                Some("/opt/velmic"),
                "/opt/velmic",
                Origin::Environment,
            ),
            (None, Some(""), "velmic", Origin::Path),
            (None, None, "velmic", Origin::Path),
        ];
        for (bundled, velmic, path, origin) in cases {
            let program = Program::choose(bundled, velmic.map(OsString::from));
            assert_eq!(
                (program.path.to_str(), program.origin),
                (Some(path), origin)
            );
        }
    }

    /// Fake velmic programs: what each prints and how it ends, against the
    /// error `run` returns and what it passes on as diagnostics.
    #[cfg(unix)]
    #[test]
    fn velmic_failures_return_its_stop_message_and_pass_the_rest_on() {
        use std::os::unix::fs::PermissionsExt;

        let dir = std::env::temp_dir().join(format!("velmic-build-test-{}", std::process::id()));
        std::fs::create_dir_all(&dir).unwrap();
        let cases: &[(&str, Result<(), &str>, &str)] = &[
            ("echo 'note: slow disk' >&2", Ok(()), "note: slow disk\n"),
            (
                "echo 'a.capnp:1:1: error: Parse error.' >&2; \
                 echo 'velmic: Failed: compile a.capnp: premature EOF.' >&2; exit 1",
                Err("velmic: Failed: compile a.capnp: premature EOF."),
                "a.capnp:1:1: error: Parse error.\n",
            ),
            (
                "printf 'velmic: no schema files given\\nusage: velmic [OPTIONS]\\n' >&2; exit 2",
                Err("velmic: no schema files given\nusage: velmic [OPTIONS]"),
                "",
            ),
            (
                "echo 'killed' >&2; kill -9 $$",
                Err("failed without a message: signal: 9"),
                "killed\n",
            ),
        ];
        // All written before any runs: a program still open for writing
        // cannot be started.
        let programs: Vec<PathBuf> = (0..cases.len())
            .map(|index| {
                let path = dir.join(format!("velmic-{index}"));
                std::fs::write(&path, format!("#!/bin/sh\n{}\n", cases[index].0)).unwrap();
                std::fs::set_permissions(&path, std::fs::Permissions::from_mode(0o755)).unwrap();
                path
            })
            .collect();
        for (&(script, expected, passed_on), path) in cases.iter().zip(programs) {
            let program = Program {
                path: path.into(),
                origin: Origin::Environment,
            };
            let mut diagnostics = Vec::new();
            let result = CompilerCommand::new()
                .file("a.capnp")
                .run_program(&program, &mut diagnostics)
                .map_err(|error| error.to_string());
            match (expected, &result) {
                (Ok(()), Ok(())) => {}
                (Err(message), Err(error)) if error == message || error.contains(message) => {}
                _ => panic!("{script}: got {result:?}, expected {expected:?}"),
            }
            assert_eq!(String::from_utf8_lossy(&diagnostics), passed_on, "{script}");
        }
        std::fs::remove_dir_all(&dir).unwrap();
    }
}
