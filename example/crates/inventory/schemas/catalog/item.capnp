@0xf781cf9b9fdd4174;
# The catalogue: what can be stocked, and how it is counted.

using Units = import "/units.capnp";

struct Item {
  sku @0 :Text;
  name @1 :Text;
  unit @2 :Units.Unit;
  packSize @3 :Units.Quantity;
  dimensions @4 :Units.Dimensions;
  barcodes @5 :List(Text);
  hazard @6 :Hazard = none;

  storage :union {
    ambient @7 :Void;
    chilled :group {
      minCelsius @8 :Int8 = 2;
      maxCelsius @9 :Int8 = 8;
    }
    frozen @10 :Void;
  }

  enum Hazard {
    # How an item must be handled.

    none @0;
    flammable @1;
    corrosive @2;
    fragile @3;
  }
}

const maxSkuLength :UInt32 = 32;  # The longest stock-keeping unit code, in bytes.
