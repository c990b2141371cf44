//! Generates the modules of schemas/warehouse.capnp and
//! schemas/catalog/item.capnp into OUT_DIR, under crate::schema, with
//! inventory.rs declaring them, and with the schemas' doc comments. Item
//! imports the vendored /units.capnp, whose module the stock_units crate
//! provides. velmic tells Cargo to rerun this script when any schema it read
//! changes, imports included.
fn main() -> Result<(), velmic_build::Error> {
    velmic_build::CompilerCommand::new()
        .src_prefix("schemas")
        .import_path("vendor")
        .file("schemas/warehouse.capnp")
        .file("schemas/catalog/item.capnp")
        .crate_provides("stock-units", [0xdcd7_9657_e7f8_0fdf])
        .default_parent_module(["schema"])
        .include_file("inventory.rs")
        .doc_comments(true)
        .run()
}
