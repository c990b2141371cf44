# A file with an import, placed under another Rust module.
@0xd1f2e3c4b5a6978c;
using Rust = import "/rust.capnp";
using Lib = import "lib-types.capnp";
$Rust.parentModule("generated::schemas");

struct App {
  money @0 :Lib.Money;
  currency @1 :Lib.Money.Currency;
  service @2 :Lib.Service;
}
