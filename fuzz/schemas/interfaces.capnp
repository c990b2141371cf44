# Interfaces with superclasses, streaming, declared parameter structs and
# capabilities in fields and lists.
@0xd1f2e3c4b5a6978a;

interface Base { ping @0 () -> (); }
interface Left extends(Base) { left @0 (x :UInt32) -> (y :UInt32); }
interface Right extends(Base) { right @0 Request -> Request; }
interface Diamond extends(Left, Right) {
  upload @0 (chunk :Data) -> stream;
  caps @1 (list :List(Base)) -> (one :Diamond);
}

struct Request { id @0 :UInt64; callback @1 :Base; }

struct Holder {
  cap @0 :Diamond;
  caps @1 :List(Left);
}
