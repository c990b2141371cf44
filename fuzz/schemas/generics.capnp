# Generic structs, brands, inherited parameters and generic interfaces.
@0xd1f2e3c4b5a69789;

struct Pair(Key, Value) {
  key @0 :Key;
  value @1 :Value;
  inner @2 :Inner;
  struct Inner { back @0 :Key; both @1 :Pair(Value, Key); }
  which :union { k @3 :Key; nothing @4 :Void; list @5 :List(Int8); }
}

struct User {
  pair @0 :Pair(Text, List(Int32));
  partial @1 :Pair(Text, AnyPointer);
  inner @2 :Pair(Data, Text).Inner;
}

interface Store(T) {
  get @0 (key :Text) -> (value :T);
  put @1 [U] (value :U, other :T) -> (result :Pair(T, U));
  nested @2 () -> (store :Store(Text));
}

annotation tagged(struct) :Pair(Text, Text);

const defaultPair :Pair(Text, Text) = (key = "k", value = "v");
