@0xc3a0d1e2f3a4b5c7;
using Made = import "/made-here.capnp";
struct User { made @0 :Made.Made; }
