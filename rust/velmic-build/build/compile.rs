//! Compiles velmic from the package's C++ sources into `OUT_DIR`, from the
//! same source folders as velmic's CMake build, optimised whatever Cargo's
//! profile (velmic's speed must not hang on `--release`), on the jobs that
//! Cargo's jobserver gives, and links the program.

use std::env;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::Command;

use crate::probe;

/// Everything the build reads, relative to the package root: Cargo reruns
/// the build script when a file in them changes.
const INPUTS: [&str; 5] = [
    "generator",
    "driver",
    "include",
    "programs",
    "cmake/version.h.in",
];

/// Builds velmic unless the program in `out_dir` was built from these very
/// inputs; returns its path.
pub fn build(out_dir: &Path) -> Result<String, String> {
    for input in INPUTS {
        println!("cargo:rerun-if-changed={input}");
    }
    for variable in ["CXX", "CXXFLAGS"] {
        println!("cargo:rerun-if-env-changed={variable}");
    }
    let program = out_dir.join(format!("velmic{}", env::consts::EXE_SUFFIX));
    let program_text = program
        .to_str()
        .filter(|text| !text.chars().any(char::is_control))
        .ok_or_else(|| {
            format!("velmic-build cannot build in {out_dir:?}: the path must be plain text")
        })?
        .to_owned();
    let mut build = compiler_settings(out_dir);
    let compiler = tool(&build)?;
    let libraries = probe::libraries(&compiler, &out_dir.join("probe"))?;
    for flag in &libraries.cflags {
        build.flag(flag);
    }
    // With the libraries' flags: the compiler every source and the link use.
    let compiler = tool(&build)?;
    let sources = sources(libraries.mimalloc)?;
    let stamp_path = out_dir.join("velmic.inputs");
    let stamp = stamp(&compiler, &libraries, &sources)?;
    if program.is_file() && fs::read_to_string(&stamp_path).ok().as_deref() == Some(&stamp) {
        return Ok(program_text);
    }
    write_version_header(out_dir)?;
    build.files(&sources);
    build
        .try_compile("velmic")
        .map_err(|error| format!("velmic-build could not compile velmic: {error}"))?;
    link(&compiler, out_dir, &libraries, &program)?;
    write(&stamp_path, &stamp)?;
    Ok(program_text)
}

/// The compiler and the flags of every source: CMake's release flags
/// (`-O2 -DNDEBUG`), no debug information, the include roots of the tree.
fn compiler_settings(out_dir: &Path) -> cc::Build {
    let mut build = cc::Build::new();
    build
        .cpp(true)
        .flag("-std=c++20")
        .opt_level(2)
        .debug(false)
        // The program is an executable: code as the compiler makes it by
        // default, not the shared-library code of a Rust crate's C parts.
        .pic(false)
        .warnings(false)
        .cargo_metadata(false)
        .define("NDEBUG", None)
        .include("include")
        .include(out_dir.join("include"))
        .include(".")
        .out_dir(out_dir.join("objects"));
    build
}

fn tool(build: &cc::Build) -> Result<cc::Tool, String> {
    build
        .try_get_compiler()
        .map_err(|error| format!("velmic-build found no C++ compiler: {error}"))
}

/// The sources of the program `velmic`, as CMake lists them: every `.cpp`
/// under `generator/`, those directly in `driver/`, the entry point, and the
/// allocator when mimalloc is there. Paths are relative, so that each object
/// lands at its own path under `OUT_DIR`.
fn sources(mimalloc: bool) -> Result<Vec<PathBuf>, String> {
    let mut sources = Vec::new();
    cpp_files(Path::new("generator"), true, &mut sources)?;
    cpp_files(Path::new("driver"), false, &mut sources)?;
    sources.sort();
    sources.push("programs/velmic.cpp".into());
    if mimalloc {
        sources.push("programs/allocator.cpp".into());
    }
    Ok(sources)
}

fn cpp_files(dir: &Path, recursive: bool, into: &mut Vec<PathBuf>) -> Result<(), String> {
    for entry in read_dir(dir)? {
        if entry.is_dir() {
            if recursive {
                cpp_files(&entry, true, into)?;
            }
        } else if entry.extension().is_some_and(|ext| ext == "cpp") {
            into.push(entry);
        }
    }
    Ok(())
}

fn read_dir(dir: &Path) -> Result<Vec<PathBuf>, String> {
    let entries =
        fs::read_dir(dir).map_err(|error| format!("cannot read {}: {error}", dir.display()))?;
    Ok(entries
        .filter_map(|entry| entry.ok().map(|entry| entry.path()))
        .collect())
}

/// What the program was built from: the compiler command, the libraries,
/// the sources compiled, and every input file's size and modification time.
fn stamp(
    compiler: &cc::Tool,
    libraries: &probe::Libraries,
    sources: &[PathBuf],
) -> Result<String, String> {
    let mut text = format!("{:?}\n{libraries:?}\n{sources:?}\n", compiler.to_command());
    let mut files = Vec::new();
    for input in INPUTS {
        all_files(Path::new(input), &mut files)?;
    }
    files.sort();
    for file in files {
        let metadata = file
            .metadata()
            .map_err(|error| format!("cannot read {}: {error}", file.display()))?;
        text += &format!(
            "{} {} {:?}\n",
            file.display(),
            metadata.len(),
            metadata.modified().ok()
        );
    }
    Ok(text)
}

fn all_files(path: &Path, into: &mut Vec<PathBuf>) -> Result<(), String> {
    if !path.is_dir() {
        into.push(path.to_owned());
        return Ok(());
    }
    for entry in read_dir(path)? {
        all_files(&entry, into)?;
    }
    Ok(())
}

/// `include/velmic/version.h` under `out_dir`, from CMake's template and the
/// package's version, which velmic's CMake build checks is the project's.
fn write_version_header(out_dir: &Path) -> Result<(), String> {
    let template = fs::read_to_string("cmake/version.h.in")
        .map_err(|error| format!("cannot read cmake/version.h.in: {error}"))?;
    let text = template.replace("@PROJECT_VERSION@", env!("CARGO_PKG_VERSION"));
    let dir = out_dir.join("include/velmic");
    fs::create_dir_all(&dir)
        .map_err(|error| format!("cannot create {}: {error}", dir.display()))?;
    write(&dir.join("version.h"), &text)
}

/// Links the archive that the compile made (its `main` pulls in the rest)
/// into `program`, through a temporary file so that a failed link leaves no
/// program behind.
fn link(
    compiler: &cc::Tool,
    out_dir: &Path,
    libraries: &probe::Libraries,
    program: &Path,
) -> Result<(), String> {
    let linking = program.with_extension("linking");
    let mut command: Command = compiler.to_command();
    command
        .arg("-o")
        .arg(&linking)
        .arg(out_dir.join("objects/libvelmic.a"))
        .args(&libraries.libs);
    let output = command
        .output()
        .map_err(|error| format!("velmic-build could not start the linker {command:?}: {error}"))?;
    if !output.status.success() {
        return Err(format!(
            "velmic-build could not link velmic: {command:?} failed:\n{}",
            String::from_utf8_lossy(&output.stderr)
        ));
    }
    fs::rename(&linking, program)
        .map_err(|error| format!("cannot write {}: {error}", program.display()))
}

fn write(path: &Path, text: &str) -> Result<(), String> {
    fs::write(path, text).map_err(|error| format!("cannot write {}: {error}", path.display()))
}
