# Fields of every kind, defaults, unions, groups and the Rust annotations.
@0xd1f2e3c4b5a69788;
using Rust = import "/rust.capnp";

struct Everything {
  v @0 :Void;
  b @1 :Bool = true;
  i8 @2 :Int8 = -8;
  i16 @3 :Int16;
  i32 @4 :Int32 = 32;
  i64 @5 :Int64;
  u8 @6 :UInt8;
  u16 @7 :UInt16 = 16;
  u32 @8 :UInt32;
  u64 @9 :UInt64 = 64;
  f32 @10 :Float32 = -0.0;
  f64 @11 :Float64 = 1.5e300;
  text @12 :Text = "café";
  data @13 :Data = 0x"01 02";
  ints @14 :List(Int32) = [1, 2];
  names @15 :List(Text);
  nested @16 :List(List(Bool));
  child @17 :Everything;
  kind @18 :Kind = second;
  any @19 :AnyPointer;
  maybe @20 :Text $Rust.option;
  renamed @21 :UInt8 $Rust.name("otherName");

  enum Kind { first @0; second @1; self @2 $Rust.name("selfKind"); }

  choice :union {
    none @22 :Void;
    number @23 :Int64;
    label @24 :Text;
    pair :group { left @25 :Int8; right @26 :Text; }
  }

  outer :group {
    inner :group { deep @27 :Float32 = 2.5; }
    list @28 :List(Everything);
  }
}

struct Type $Rust.name("Renamed") {
  union {
    a @0 :Void;
    b @1 :Data;
  }
}
