/*
 * Checks the Rust getters generated for the fields of a pipeline against literal text. One schema
 * goes into the fixture, and each case looks up a field by node and name and passes it to
 * generate_pipeline_getter. Struct, AnyPointer, interface, type parameter and group fields get a
 * getter; the Text, List and integer fields get none.
 */
#include "generator/emit/pipeline.h"

#include <gtest/gtest.h>

#include "generator/error.h"
#include "tests/support.h"

namespace velmic {
namespace {

using testing::Fixture;

TEST(Pipeline, GettersOfPipelinableFields) {
  Fixture fx({{"pipe.capnp", R"(
@0xc1a2b3c4d5e6f70b;
interface Svc {}
struct Inner {}
struct P(T, U) {
  fooBar @0 :Inner;
  any @1 :AnyPointer;
  svc @2 :Svc;
  t @3 :T;
  g :group { x @4 :Int32; }
  name @5 :Text;
  list @6 :List(Inner);
  n @7 :UInt8;
}
struct Q { g :group { x @0 :Int32; } }
)"}});
  struct Case {
    const char* node;
    const char* field;
    const char* getter;  // empty: no getter
  };
  // The number given to get_pointer_field counts pointer fields only: fooBar, any, svc and t take
  // 0 to 3. A group has no pointer of its own, as its fields lie in the parent struct, so its
  // getter passes the parent's pipeline on with noop.
  const Case cases[] = {
      {"P", "fooBar", R"(pub fn get_foo_bar(&self) -> crate::pipe_capnp::inner::Pipeline {
    ::capnp::capability::FromTypelessPipeline::new(self._typeless.get_pointer_field(0))
}
)"},
      {"P", "any", R"(pub fn get_any(&self) -> ::capnp::any_pointer::Pipeline {
    ::capnp::capability::FromTypelessPipeline::new(self._typeless.get_pointer_field(1))
}
)"},
      {"P", "svc", R"(pub fn get_svc(&self) -> crate::pipe_capnp::svc::Client {
    ::capnp::capability::FromClientHook::new(self._typeless.get_pointer_field(2).as_cap())
}
)"},
      {"P", "t", R"(pub fn get_t(&self) -> <T as ::capnp::traits::Pipelined>::Pipeline {
    ::capnp::capability::FromTypelessPipeline::new(self._typeless.get_pointer_field(3))
}
)"},
      // A group's pipeline takes the parameters without a lifetime.
      {"P", "g", R"(pub fn get_g(&self) -> crate::pipe_capnp::p::g::Pipeline<T,U> {
    ::capnp::capability::FromTypelessPipeline::new(self._typeless.noop())
}
)"},
      {"Q", "g", R"(pub fn get_g(&self) -> crate::pipe_capnp::q::g::Pipeline {
    ::capnp::capability::FromTypelessPipeline::new(self._typeless.noop())
}
)"},
      {"P", "name", ""},
      {"P", "list", ""},
      {"P", "n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.node) + "." + c.field);
    FormattedText getter;
    // An error ends the test here, since the getter left empty by it would look like a field that
    // rightly has none.
    auto status = capture_errors([&] { getter = generate_pipeline_getter(fx.ctx(), fx.field(c.node, c.field)); });
    ASSERT_FALSE(status) << status->display();
    if (*c.getter == '\0') {
      EXPECT_EQ(getter, seq({}));
    } else {
      EXPECT_EQ(stringify(getter), c.getter);
    }
  }
}

}  // namespace
}  // namespace velmic
