//! The modules velmic generated from ../../schemas, as text.
//!
//! Compiling them needs the Cap'n Proto runtime crate, which this example does
//! without so that it builds offline. A crate that depends on it includes
//! them as modules instead:
//!
//! ```ignore
//! pub mod application_capnp {
//!     include!(concat!(env!("OUT_DIR"), "/application_capnp.rs"));
//! }
//! ```

/// The module generated from application.capnp.
pub const APPLICATION_CAPNP: &str = include_str!(concat!(env!("OUT_DIR"), "/application_capnp.rs"));
/// The module generated from profile.capnp.
pub const PROFILE_CAPNP: &str = include_str!(concat!(env!("OUT_DIR"), "/profile_capnp.rs"));
