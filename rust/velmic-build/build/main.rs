//! The build script of velmic-build: builds velmic from the C++ sources the
//! package carries when a run would have no other velmic to start.
//!
//! It builds velmic when the `vendored` feature asks for it, or when neither
//! `VELMIC` nor a `velmic` on `PATH` names one; `VELMIC_NO_VENDOR` (set, and
//! not `0`) forbids the build, as the feature cannot be turned off by a crate
//! that did not turn it on. Under docs.rs (`DOCS_RS`) nothing is built: the
//! crate documents without a C++ compiler, and only a run needs velmic. The
//! program built reaches the library as the compile-time variable
//! `VELMIC_BUILD_BUNDLED`, its path.

mod compile;
mod probe;

use std::env;
use std::path::{Path, PathBuf};

fn main() {
    for variable in ["VELMIC", "VELMIC_NO_VENDOR", "DOCS_RS"] {
        println!("cargo:rerun-if-env-changed={variable}");
    }
    if !build_wanted() {
        return;
    }
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("Cargo sets OUT_DIR"));
    match compile::build(&out_dir) {
        Ok(program) => println!("cargo:rustc-env=VELMIC_BUILD_BUNDLED={program}"),
        Err(message) => {
            eprintln!("{message}");
            std::process::exit(1);
        }
    }
}

/// Whether velmic is to be built here rather than found at run time.
fn build_wanted() -> bool {
    let set = |name: &str| env::var_os(name).filter(|value| !value.is_empty());
    if set("DOCS_RS").is_some() || set("VELMIC_NO_VENDOR").is_some_and(|value| value != "0") {
        return false;
    }
    if env::var_os("CARGO_FEATURE_VENDORED").is_some() {
        return true;
    }
    set("VELMIC").is_none() && !on_path("velmic")
}

/// Whether an executable file called `name` is in a directory on `PATH`.
fn on_path(name: &str) -> bool {
    let file = format!("{name}{}", env::consts::EXE_SUFFIX);
    env::var_os("PATH")
        .is_some_and(|path| env::split_paths(&path).any(|dir| is_executable(&dir.join(&file))))
}

fn is_executable(path: &Path) -> bool {
    match path.metadata() {
        #[cfg(unix)]
        Ok(metadata) => {
            use std::os::unix::fs::PermissionsExt;
            metadata.is_file() && metadata.permissions().mode() & 0o111 != 0
        }
        #[cfg(not(unix))]
        Ok(metadata) => metadata.is_file(),
        Err(_) => false,
    }
}
