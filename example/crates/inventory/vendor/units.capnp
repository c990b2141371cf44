# Units of measure, shared by every service that counts or weighs stock.
# Vendored: crates import it as "/units.capnp" through their import path.
@0xdcd79657e7f80fdf;

enum Unit {
  piece @0;
  gram @1;
  kilogram @2;
  millilitre @3;
  litre @4;
  metre @5;
}

# An amount in thousandths of its unit, so that sums stay exact.
struct Quantity {
  milli @0 :Int64;
  unit @1 :Unit = piece;
}

# Outer size of a packed item, in millimetres.
struct Dimensions {
  length @0 :UInt32;
  width @1 :UInt32;
  height @2 :UInt32;
}
