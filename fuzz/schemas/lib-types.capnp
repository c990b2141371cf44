@0xd1f2e3c4b5a6978d;

struct Money {
  cents @0 :Int64;
  currency @1 :Currency;
  enum Currency { eur @0; usd @1; }
}

interface Service { pay @0 (amount :Money) -> (ok :Bool); }
