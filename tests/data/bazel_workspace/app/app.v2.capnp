@0xc3a0d1e2f3a4b5c2;
# Orders, made of the base library's items.

using Base = import "/common/base-types.capnp";
using Rust = import "/rust.capnp";

struct Order {
  items @0 :List(Base.Item);
  note @1 :Text $Rust.option;
}
