// Names that Rust reserves: the generated module must still compile under
// every current edition.
#include <gtest/gtest.h>

#include "tests/support.h"

namespace velmic {
namespace {

using testing::Fixture;

// Case conversion decides which names clash. Async and Dyn are harmless as written but turn into
// keywords once lowercased into module names, while the enumerant self turns into the keyword Self
// once capitalised. Renaming a declaration here also changes the lines expected below.
const char* KEYWORDS_SCHEMA = R"(
@0xf1e2d3c4b5a69788;
struct Async {
  await @0 :UInt32;
  dyn @1 :Text;
  try :group {
    gen @2 :Bool;
  }
  union {
    self @3 :Void;
    async @4 :Text;
  }
  kind @5 :Self;
}
struct Gen {
  type @0 :Text;
}
enum Self {
  self @0;
  try @1;
  gen @2;
}
enum Await { async @0; }
interface Dyn {
  try @0 (async :UInt8) -> (await :Text);
  gen @1 () -> ();
  self @2 () -> ();
}
interface Try extends(Dyn) {}
annotation async (struct, field) :Text;
annotation gen (struct) :Await;
const try :UInt32 = 1;
const dyn :Self = self;
const self :Text = "self";
)";

// Reserved names come out in three ways: most take the r# prefix; Self takes a trailing
// underscore, because Rust rejects r#Self; and names that a prefix or upper case already makes
// ordinary, such as get_await and TRY, stay unescaped.
TEST(Keywords, ReservedNamesInEveryPositionCompile) {
  Fixture fx({{"keywords.capnp", KEYWORDS_SCHEMA}});
  std::string out = fx.generate();
  for (const char* expected : {
           "pub mod r#async {",                        // struct
           "pub mod r#try {",                          // group
           "pub enum Self_ {",                         // enum
           "    Self_ = 0,",                           // enumerant
           "    pub use self::Which::{Self_,Async};",  // union members
           "pub mod r#dyn {",                          // interface
           // method
           "        pub fn try_request(&self) -> "
           "::capnp::capability::Request<crate::keywords_capnp::r#dyn::try_params::"
           "Owned,crate::keywords_capnp::r#dyn::try_results::Owned> {",
           "        fn r#try(self: ::capnp::capability::Rc<Self>, _: TryParams<>, _: TryResults<>) -> impl "
           "::core::future::Future<Output = Result<(), ::capnp::Error>> + 'static { ::core::future::ready(Err("
           "::capnp::Error::unimplemented(\"method r#dyn::Server::r#try not implemented\".to_string()))) }",
           "pub mod r#gen {",          // struct and annotation
           "pub const TRY: u32 = 1;",  // constants
           "pub const DYN: crate::keywords_capnp::Self_ = crate::keywords_capnp::Self_::Self_;",
           "pub const SELF_: &str = \"self\";",
           "        pub fn get_await(self) -> u32 {",  // fields
           "        pub fn get_type(self) -> ::capnp::Result<::capnp::text::Reader<'a>> {",
       }) {
    // Adjacent literals without a comma join into one expected line, so the three pieces starting
    // at try_request are checked as a single string.
    EXPECT_TRUE(has_lines(out, {expected}));
  }
  // The reserved set depends on the edition: async, await, dyn and try become full keywords in
  // 2018 and gen in 2024. The same text must parse under all four, so 2015 also shows that
  // escaping a word not yet reserved does no harm.
  for (const char* edition : {"2015", "2018", "2021", "2024"}) {
    std::string diagnostics;
    EXPECT_TRUE(testing::rust_parses(out, edition, &diagnostics)) << edition << ": " << diagnostics;
  }
}

}  // namespace
}  // namespace velmic
