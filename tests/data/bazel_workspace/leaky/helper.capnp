@0xc3a0d1e2f3a4b5c4;
struct Helper { x @0 :Int32; }
