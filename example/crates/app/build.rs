//! Generates the Rust modules of ../../schemas/application.capnp and
//! ../../schemas/profile.capnp into OUT_DIR. velmic-example-build prints the
//! cargo:rerun-if-changed lines for the schemas itself, so its standard output
//! goes straight to Cargo.
use std::path::Path;
use std::process::{Command, Stdio};

fn main() {
    println!("cargo:rerun-if-env-changed=VELMIC_EXAMPLE_BUILD");
    let velmic =
        std::env::var_os("VELMIC_EXAMPLE_BUILD").unwrap_or_else(|| "velmic-example-build".into());
    // A program given by path is an input too: rebuilding it reruns this script.
    if Path::new(&velmic).components().count() > 1 {
        println!("cargo:rerun-if-changed={}", velmic.to_string_lossy());
    }
    let status = Command::new(&velmic)
        .stdout(Stdio::inherit())
        .stderr(Stdio::inherit())
        .status()
        .unwrap_or_else(|error| panic!("could not run {}: {}", velmic.to_string_lossy(), error));
    if !status.success() {
        eprintln!("{} failed: {}", velmic.to_string_lossy(), status);
        std::process::exit(1);
    }
}
