@0xeba03d78ca7b3d8a;
# Warehouses: where stock sits and how it moves between locations.

using Catalog = import "catalog/item.capnp";

struct Location {
  # A place for stock: aisle, bay and shelf within one warehouse.

  warehouse @0 :Text;
  aisle @1 :UInt16;
  bay @2 :UInt16;
  shelf @3 :UInt8;
}

struct StockLevel {
  item @0 :Catalog.Item;
  location @1 :Location;
  onHand @2 :Int64;  # In thousandths of the item's unit.
  reserved @3 :Int64;
}

struct Movement {
  sku @0 :Text;
  milli @1 :Int64;
  at @2 :Int64;

  kind :union {
    receipt @3 :Location;
    transfer :group {
      from @4 :Location;
      to @5 :Location;
    }
    dispatch @6 :Location;
  }
}

interface Warehouse {
  stock @0 (sku :Text) -> (levels :List(StockLevel));
  # The stock of one item in every location that holds some.
  record @1 (movement :Movement) -> ();
  watch @2 (sku :Text, watcher :Watcher) -> ();

  interface Watcher {
    changed @0 (level :StockLevel) -> ();
  }
}
