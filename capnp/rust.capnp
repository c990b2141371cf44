# Annotations that steer the Rust code velmic generates. Import it with
#   using Rust = import "/rust.capnp";
# and compile with --import-path pointing at this folder.
@0x982b0506e37dd7c9;

# Names the generated item differently from the schema: a Rust identifier.
annotation name @0xc2fe4c6d100166d0 (field, struct, enum, enumerant, union, group, interface, method, param, annotation, const) :Text;

# Places a file's module under this Rust path, such as "generated::schemas".
annotation parentModule @0xabee386cd1450364 (file) :Text;

# Makes the getter of a pointer field return an Option: None when unset.
annotation option @0xabfef22c4ee1964e (field) :Void;
