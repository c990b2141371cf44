@0xc3a0d1e2f3a4b5c3;
using Helper = import "helper.capnp";
struct Leak { helper @0 :Helper.Helper; }
const secret :Data = embed "secret.txt";
