//! What building velmic needs from the machine, looked for before the first
//! source is compiled: a missing piece stops the build with one message that
//! names it and the package that provides it, never a compiler's errors.

use std::env;
use std::ffi::OsString;
use std::fs;
use std::path::Path;
use std::process::{Command, Stdio};

/// The flags of the libraries velmic is compiled and linked against.
#[derive(Debug)]
pub struct Libraries {
    /// Cap'n Proto's compile flags, from pkg-config.
    pub cflags: Vec<String>,
    /// Every library to link, in order: Cap'n Proto's, libunistring, then
    /// mimalloc when it is there.
    pub libs: Vec<String>,
    /// Whether mimalloc is there, to serve the program's allocations.
    pub mimalloc: bool,
}

/// A piece the build needs and the packages that provide it.
struct Needed {
    what: &'static str,
    debian: &'static str,
    homebrew: &'static str,
}

const COMPILER: Needed = Needed {
    what: "a C++20 compiler (g++ 12 or clang++ 14 and later; CXX names another)",
    debian: "g++",
    homebrew: "llvm",
};
const PKG_CONFIG: Needed = Needed {
    what: "pkg-config, which finds the Cap'n Proto library",
    debian: "pkg-config",
    homebrew: "pkgconf",
};
const CAPNP: Needed = Needed {
    what: "the Cap'n Proto C++ library and headers (pkg-config's `capnp`)",
    debian: "libcapnp-dev",
    homebrew: "capnp",
};
const UNISTRING: Needed = Needed {
    what: "GNU libunistring and its header uninorm.h",
    debian: "libunistring-dev",
    homebrew: "libunistring",
};

impl Needed {
    fn missing(&self) -> String {
        format!(
            "velmic-build cannot build velmic from its sources: missing {}. Install it with \
             `apt install {}` (Debian, Ubuntu) or `brew install {}` (Homebrew); or install velmic \
             itself and put it on PATH, or set VELMIC to its path.",
            self.what, self.debian, self.homebrew
        )
    }
}

/// Finds the compiler and the libraries, each proven by a small program
/// that must compile and link, in `dir`.
pub fn libraries(compiler: &cc::Tool, dir: &Path) -> Result<Libraries, String> {
    fs::create_dir_all(dir).map_err(|error| format!("cannot create {}: {error}", dir.display()))?;
    let probe = |name: &str, source: &str, flags: &[String]| {
        links(compiler, &dir.join(name), source, flags)
    };
    if !probe("cxx20", CXX20_PROBE, &[]) {
        return Err(COMPILER.missing());
    }
    for variable in [
        "PKG_CONFIG",
        "PKG_CONFIG_PATH",
        "PKG_CONFIG_LIBDIR",
        "PKG_CONFIG_SYSROOT_DIR",
    ] {
        println!("cargo:rerun-if-env-changed={variable}");
    }
    let cflags = pkg_config("--cflags")?;
    let mut libs = pkg_config("--libs")?;
    if !probe(
        "capnp",
        CAPNP_PROBE,
        &[cflags.clone(), libs.clone()].concat(),
    ) {
        return Err(CAPNP.missing());
    }
    libs.push("-lunistring".into());
    if !probe("unistring", UNISTRING_PROBE, &libs[libs.len() - 1..]) {
        return Err(UNISTRING.missing());
    }
    let mimalloc = probe("mimalloc", MIMALLOC_PROBE, &["-lmimalloc".to_owned()]);
    if mimalloc {
        libs.push("-lmimalloc".into());
    }
    Ok(Libraries {
        cflags,
        libs,
        mimalloc,
    })
}

const CXX20_PROBE: &str = "#include <span>\n#if __cplusplus < 202002L\n#error C++20\n#endif\n\
    int main() { int a[1] = {0}; return static_cast<int>(std::span<int>(a).size()) - 1; }\n";
const CAPNP_PROBE: &str = "#include <capnp/serialize.h>\n#include <kj/io.h>\n\
    int main() { capnp::MallocMessageBuilder message; return message.getSegmentsForOutput().size() > 1; }\n";
const UNISTRING_PROBE: &str =
    "#include <uninorm.h>\nint main() { return UNINORM_NFC == nullptr; }\n";
const MIMALLOC_PROBE: &str = "#include <mimalloc-new-delete.h>\nint main() { delete new int; }\n";

/// Whether `source` compiles and links with `flags` into `path`; what the
/// compiler says is not shown.
fn links(compiler: &cc::Tool, path: &Path, source: &str, flags: &[String]) -> bool {
    let file = path.with_extension("cpp");
    if fs::write(&file, source).is_err() {
        return false;
    }
    let mut command = compiler.to_command();
    command.arg(&file).arg("-o").arg(path).args(flags);
    command
        .stdout(Stdio::null())
        .stderr(Stdio::null())
        .status()
        .is_ok_and(|status| status.success())
}

/// What `pkg-config QUERY capnp` prints, as separate flags.
fn pkg_config(query: &str) -> Result<Vec<String>, String> {
    let program = env::var_os("PKG_CONFIG").unwrap_or_else(|| OsString::from("pkg-config"));
    let output = Command::new(program)
        .args([query, "capnp"])
        .stdin(Stdio::null())
        .stderr(Stdio::null())
        .output()
        .map_err(|_| PKG_CONFIG.missing())?;
    if !output.status.success() {
        return Err(CAPNP.missing());
    }
    let text = String::from_utf8(output.stdout).map_err(|_| CAPNP.missing())?;
    Ok(text.split_whitespace().map(str::to_owned).collect())
}
