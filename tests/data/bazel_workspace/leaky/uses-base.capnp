@0xc3a0d1e2f3a4b5c8;
using Base = import "/common/base-types.capnp";
struct Uses { item @0 :Base.Item; }
