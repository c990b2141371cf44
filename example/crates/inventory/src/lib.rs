//! The modules velmic generated from the inventory schemas, as text.
//!
//! Compiling them needs the Cap'n Proto runtime crate, which this example
//! does without so that it builds offline. A crate that depends on it
//! declares them all with one line at its root, through the include file:
//!
//! ```ignore
//! include!(concat!(env!("OUT_DIR"), "/inventory.rs"));
//! ```

/// The include file: declares `schema::warehouse_capnp` and
/// `schema::item_capnp`, each including its module.
pub const INVENTORY: &str = include_str!(concat!(env!("OUT_DIR"), "/inventory.rs"));
/// The module generated from schemas/warehouse.capnp.
pub const WAREHOUSE_CAPNP: &str = include_str!(concat!(env!("OUT_DIR"), "/warehouse_capnp.rs"));
/// The module generated from schemas/catalog/item.capnp.
pub const ITEM_CAPNP: &str = include_str!(concat!(env!("OUT_DIR"), "/catalog/item_capnp.rs"));
