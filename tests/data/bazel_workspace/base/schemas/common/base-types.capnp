@0xc3a0d1e2f3a4b5c1;
# Types every other schema uses.

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("base");

struct Item {
  # One thing, by id.
  id @0 :UInt64;
  label @1 :Text;
}

const greeting :Text = embed "greeting.txt";
