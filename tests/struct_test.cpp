/*
 * Checks the Rust text that the struct emitter produces for a schema, both by comparing it whole
 * and by looking for chosen lines. A schema literal goes through a Fixture, which runs the capnp
 * compiler on it and loads the resulting request, and the generated module comes back as a string.
 * Parts of that string that hang on the request or the compiler are replaced by markers before a
 * whole comparison, and the expected text is written with the same markers. The Rust parser gets
 * the text as generated, since the markers are not Rust. The whole-module tests cover a plain and
 * a generic struct, while the later ones look at a single rule such as borrowing or the order of
 * items.
 */
#include "generator/emit/struct.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <string_view>

#include "generator/emit/node.h"
#include "tests/support.h"

namespace velmic {
namespace {

using testing::Fixture;
using testing::rust_parses_2021_and_2024;

// The encoded node depends on the whole request: its word lines become one
// "<words>" line and its length "N"; the array's header and end stay.
std::string without_words(const std::string& text) {
  // Compiled once and kept, as building a std::regex is costly. It needs the digits of a real
  // length, so a header that already reads "N" passes through unchanged.
  static const std::regex header(R"(static ENCODED_NODE: \[::capnp::Word; \d+\])");
  std::istringstream in(text);
  std::string out;
  std::string row;
  bool in_words = false;
  while (std::getline(in, row)) {
    // The lower-case "word(" is what tells a data line from the array's header, which spells the
    // type "Word" and so has to fall through to the replacement below.
    if (row.find("::capnp::word(") != std::string::npos) {
      // Only the first line of a run writes the marker. It is written at column 0 whatever the
      // depth of the array, which is why the expected texts hold it unindented and why indented()
      // leaves it alone.
      if (!in_words) out += "<words>\n";
      in_words = true;
      continue;
    }
    // Ending the run here gives each array its own marker. A generic struct with a group has two
    // encoded nodes, one for the struct and one in the group's nested module, and both must show
    // up in the result.
    in_words = false;
    // std::getline drops the newline, so it is put back on each kept row. Text that lacks a final
    // newline therefore gains one. The replacement holds no "$", which std::regex_replace would
    // read as a reference to a match.
    out += std::regex_replace(row, header, "static ENCODED_NODE: [::capnp::Word; N]") + "\n";
  }
  return out;
}

// Generates the module text for a schema given as a single file. No file name is passed to
// generate(), so it takes the first requested file, here the only one. The name still matters,
// because it shows in absolute paths: generic.capnp gives crate::generic_capnp::cell::meta.
// Failures in the compiler or the generator are reported as test failures by the Fixture, and the
// string is returned either way, so callers go on to their own checks. The result is a copy that
// outlives the local Fixture.
std::string generated(const std::string& file_name, const std::string& schema) {
  Fixture fx({{file_name, schema}});
  return fx.generate();
}

// Pins the full module of a struct without type parameters, byte for byte apart from the encoded
// node. The schema gives Point an explicit id, so TYPE_ID can be compared as it is:
// 0xd0a0000000012345 is expected in groups of four digits, 0xd0a0_0000_0001_2345.
TEST(Struct, PlainStructModule) {
  const std::string text = generated("plain.capnp", R"(@0xe5d1c0de00000001;
struct Point @0xd0a0000000012345 {
  x @0 :Int32;
  label @1 :Text;
}
)");
  // The raw string starts with a newline because the generated text does. The numbers follow from
  // the layout: x takes 32 bits, which round up to one 64-bit data word, and label takes one
  // pointer, hence data: 1 and pointers: 1. Fields are indexed in the order x = 0, label = 1, so
  // MEMBERS_BY_NAME is [1,0], with label sorting before x. Neither field is in a union, so both
  // are in NONUNION_MEMBERS and the discriminant table is empty.
  EXPECT_EQ(without_words(text), R"(
pub mod point {
    #[derive(Copy, Clone)]
    pub struct Owned(());
    impl ::capnp::introspect::Introspect for Owned { fn introspect() -> ::capnp::introspect::Type { ::capnp::introspect::TypeVariant::Struct(::capnp::introspect::RawBrandedStructSchema { generic: &_private::RAW_SCHEMA, field_types: _private::get_field_types, annotation_types: _private::get_annotation_types }).into() } }
    impl ::capnp::traits::Owned for Owned { type Reader<'a> = Reader<'a>; type Builder<'a> = Builder<'a>; }
    impl ::capnp::traits::OwnedStruct for Owned { type Reader<'a> = Reader<'a>; type Builder<'a> = Builder<'a>; }
    impl ::capnp::traits::Pipelined for Owned { type Pipeline = Pipeline; }

    pub struct Reader<'a> { reader: ::capnp::private::layout::StructReader<'a> }
    impl <> ::core::marker::Copy for Reader<'_,>  {}
    impl <> ::core::clone::Clone for Reader<'_,>  {
        fn clone(&self) -> Self { *self }
    }

    impl <> ::capnp::traits::HasTypeId for Reader<'_,>  {
        const TYPE_ID: u64 = _private::TYPE_ID;
    }
    impl <'a,> ::core::convert::From<::capnp::private::layout::StructReader<'a>> for Reader<'a,>  {
        fn from(reader: ::capnp::private::layout::StructReader<'a>) -> Self {
            Self { reader,  }
        }
    }

    impl <'a,> ::core::convert::From<Reader<'a,>> for ::capnp::dynamic_value::Reader<'a>  {
        fn from(reader: Reader<'a,>) -> Self {
            Self::Struct(::capnp::dynamic_struct::Reader::new(reader.reader, ::capnp::schema::StructSchema::new(::capnp::introspect::RawBrandedStructSchema { generic: &_private::RAW_SCHEMA, field_types: _private::get_field_types::<>, annotation_types: _private::get_annotation_types::<>})))
        }
    }

    impl <> ::core::fmt::Debug for Reader<'_,>  {
        fn fmt(&self, f: &mut ::core::fmt::Formatter<'_>) -> ::core::result::Result<(), ::core::fmt::Error> {
            core::fmt::Debug::fmt(&::core::convert::Into::<::capnp::dynamic_value::Reader<'_>>::into(*self), f)
        }
    }

    impl <'a,> ::capnp::traits::FromPointerReader<'a> for Reader<'a,>  {
        fn get_from_pointer(reader: &::capnp::private::layout::PointerReader<'a>, default: ::core::option::Option<&'a [::capnp::Word]>) -> ::capnp::Result<Self> {
            ::core::result::Result::Ok(reader.get_struct(default)?.into())
        }
    }

    impl <'a,> ::capnp::traits::IntoInternalStructReader<'a> for Reader<'a,>  {
        fn into_internal_struct_reader(self) -> ::capnp::private::layout::StructReader<'a> {
            self.reader
        }
    }

    impl <'a,> ::capnp::traits::Imbue<'a> for Reader<'a,>  {
        fn imbue(&mut self, cap_table: &'a ::capnp::private::layout::CapTable) {
            self.reader.imbue(::capnp::private::layout::CapTableReader::Plain(cap_table))
        }
    }

    impl <'a,> Reader<'a,>  {
        pub fn reborrow(&self) -> Reader<'_,> {
            Self { .. *self }
        }

        pub fn total_size(&self) -> ::capnp::Result<::capnp::MessageSize> {
            self.reader.total_size()
        }
        #[inline]
        pub fn get_x(self) -> i32 {
            self.reader.get_data_field::<i32>(0)
        }
        #[inline]
        pub fn get_label(self) -> ::capnp::Result<::capnp::text::Reader<'a>> {
            ::capnp::traits::FromPointerReader::get_from_pointer(&self.reader.get_pointer_field(0), ::core::option::Option::None)
        }
        #[inline]
        pub fn has_label(&self) -> bool {
            !self.reader.get_pointer_field(0).is_null()
        }
    }

    pub struct Builder<'a> { builder: ::capnp::private::layout::StructBuilder<'a> }
    impl <> ::capnp::traits::HasStructSize for Builder<'_,>  {
        const STRUCT_SIZE: ::capnp::private::layout::StructSize = ::capnp::private::layout::StructSize { data: 1, pointers: 1 };
    }
    impl <> ::capnp::traits::HasTypeId for Builder<'_,>  {
        const TYPE_ID: u64 = _private::TYPE_ID;
    }
    impl <'a,> ::core::convert::From<::capnp::private::layout::StructBuilder<'a>> for Builder<'a,>  {
        fn from(builder: ::capnp::private::layout::StructBuilder<'a>) -> Self {
            Self { builder,  }
        }
    }

    impl <'a,> ::core::convert::From<Builder<'a,>> for ::capnp::dynamic_value::Builder<'a>  {
        fn from(builder: Builder<'a,>) -> Self {
            Self::Struct(::capnp::dynamic_struct::Builder::new(builder.builder, ::capnp::schema::StructSchema::new(::capnp::introspect::RawBrandedStructSchema { generic: &_private::RAW_SCHEMA, field_types: _private::get_field_types::<>, annotation_types: _private::get_annotation_types::<>})))
        }
    }

    impl <'a,> ::capnp::traits::ImbueMut<'a> for Builder<'a,>  {
        fn imbue_mut(&mut self, cap_table: &'a mut ::capnp::private::layout::CapTable) {
            self.builder.imbue(::capnp::private::layout::CapTableBuilder::Plain(cap_table))
        }
    }

    impl <'a,> ::capnp::traits::FromPointerBuilder<'a> for Builder<'a,>  {
        fn init_pointer(builder: ::capnp::private::layout::PointerBuilder<'a>, _size: u32) -> Self {
            builder.init_struct(<Self as ::capnp::traits::HasStructSize>::STRUCT_SIZE).into()
        }
        fn get_from_pointer(builder: ::capnp::private::layout::PointerBuilder<'a>, default: ::core::option::Option<&'a [::capnp::Word]>) -> ::capnp::Result<Self> {
            ::core::result::Result::Ok(builder.get_struct(<Self as ::capnp::traits::HasStructSize>::STRUCT_SIZE, default)?.into())
        }
    }

    impl <> ::capnp::traits::SetterInput<Owned<>> for Reader<'_,>  {
        fn set_pointer_builder(mut pointer: ::capnp::private::layout::PointerBuilder<'_>, value: Self, canonicalize: bool) -> ::capnp::Result<()> { pointer.set_struct(&value.reader, canonicalize) }
    }

    impl <'a,> Builder<'a,>  {
        pub fn into_reader(self) -> Reader<'a,> {
            self.builder.into_reader().into()
        }
        pub fn reborrow(&mut self) -> Builder<'_,> {
            Builder { builder: self.builder.reborrow() }
        }
        pub fn reborrow_as_reader(&self) -> Reader<'_,> {
            self.builder.as_reader().into()
        }

        pub fn total_size(&self) -> ::capnp::Result<::capnp::MessageSize> {
            self.builder.as_reader().total_size()
        }
        #[inline]
        pub fn get_x(self) -> i32 {
            self.builder.get_data_field::<i32>(0)
        }
        #[inline]
        pub fn set_x(&mut self, value: i32)  {
            self.builder.set_data_field::<i32>(0, value);
        }
        #[inline]
        pub fn get_label(self) -> ::capnp::Result<::capnp::text::Builder<'a>> {
            ::capnp::traits::FromPointerBuilder::get_from_pointer(self.builder.get_pointer_field(0), ::core::option::Option::None)
        }
        #[inline]
        pub fn set_label(&mut self, value: impl ::capnp::traits::SetterInput<::capnp::text::Owned>)  {
            ::capnp::traits::SetterInput::set_pointer_builder(self.builder.reborrow().get_pointer_field(0), value, false).unwrap()
        }
        #[inline]
        pub fn init_label(self, size: u32) -> ::capnp::text::Builder<'a> {
            self.builder.get_pointer_field(0).init_text(size)
        }
        #[inline]
        pub fn has_label(&self) -> bool {
            !self.builder.is_pointer_field_null(0)
        }
    }

    pub struct Pipeline { _typeless: ::capnp::any_pointer::Pipeline }
    impl ::capnp::capability::FromTypelessPipeline for Pipeline {
        fn new(typeless: ::capnp::any_pointer::Pipeline) -> Self {
            Self { _typeless: typeless,  }
        }
    }
    impl Pipeline  {
    }
    mod _private {
        pub(crate) static ENCODED_NODE: [::capnp::Word; N] = [
<words>
        ];
        pub(crate) fn get_field_types(index: u16) -> ::capnp::introspect::Type {
            match index {
                0 => <i32 as ::capnp::introspect::Introspect>::introspect(),
                1 => <::capnp::text::Owned as ::capnp::introspect::Introspect>::introspect(),
                _ => ::capnp::introspect::panic_invalid_field_index(index),
            }
        }
        pub(crate) fn get_annotation_types(child_index: Option<u16>, index: u32) -> ::capnp::introspect::Type {
            ::capnp::introspect::panic_invalid_annotation_indices(child_index, index)
        }
        pub(crate) static ARENA: ::capnp::private::arena::GeneratedCodeArena = ::capnp::private::arena::GeneratedCodeArena::new(&ENCODED_NODE);
        pub(crate) static RAW_SCHEMA: ::capnp::introspect::RawStructSchema = ::capnp::introspect::RawStructSchema::new(
            &ARENA,
            NONUNION_MEMBERS,
            MEMBERS_BY_DISCRIMINANT,
            MEMBERS_BY_NAME
        );
        pub(crate) static NONUNION_MEMBERS : &[u16] = &[0,1];
        pub(crate) static MEMBERS_BY_DISCRIMINANT : &[u16] = &[];
        pub(crate) static MEMBERS_BY_NAME : &[u16] = &[1,0];
        pub(crate) const TYPE_ID: u64 = 0xd0a0_0000_0001_2345;
    }
}
)");
  // EXPECT_EQ does not end the test, so this check runs even when the comparison above fails. It
  // must get `text` itself, as "<words>" is no Rust expression. The check runs rustfmt, which
  // parses the code without resolving names or types, so the capnp crate need not be present, and
  // code that passes may still fail to compile.
  std::string diagnostics;
  EXPECT_TRUE(rust_parses_2021_and_2024(text, &diagnostics)) << diagnostics;
}

// Every TYPE_ID value becomes "<id>": a group's id is chosen by the compiler.
std::string without_ids(const std::string& text) {
  // The pattern asks for a hexadecimal literal, so the lines that read `TYPE_ID: u64 =
  // _private::TYPE_ID;` stay and are still compared. An explicit id in the schema is masked as
  // well, so a test that uses this function does not check the id's value.
  static const std::regex id(R"(TYPE_ID: u64 = 0x[0-9a-f_]+;)");
  return std::regex_replace(text, id, "TYPE_ID: u64 = <id>;");
}

// Indents every line of `text` by `depth` spaces, except empty lines and the
// "<words>" line that stands for the encoded node.
std::string indented(std::string_view text, size_t depth) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // `end` moves past the newline so that each row keeps its own. A last line without one runs to
    // the end of the text, and in both cases `start` then advances, which ends the loop.
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view row = text.substr(start, end - start);
    // The comparison includes the newline, so only a truly empty line counts as empty, and a line
    // of spaces would get more of them. The marker is exempt because without_words() puts it at
    // column 0 at any depth.
    if (row != "\n" && row != "<words>\n") out.append(depth, ' ');
    out += row;
    start = end;
  }
  return out;
}

// The items of a generic struct module over T that depend on its fields, at
// the module's own indentation.
struct GenericStructParts {
  // The text members are pasted in as they stand, so each must bring its own indentation and end
  // every line with a newline: 4 spaces for methods and tables, 12 for the match arms. Designated
  // initializers must follow the order of declaration here. The views do not own their text, which
  // is fine for the string literals used below but would dangle with a temporary std::string.
  bool reader_borrows;  // the reader's block borrows for 'a
  std::string_view reader_members;
  std::string_view builder_members;
  std::string_view pipeline_members;
  std::string_view field_types;    // the arms of get_field_types
  std::string_view member_tables;  // NONUNION_MEMBERS, MEMBERS_BY_DISCRIMINANT, MEMBERS_BY_NAME
};

// A generic struct module's items over T, from its Owned type to the end of
// its private module, indented by `depth` spaces.
std::string generic_struct_items(const GenericStructParts& parts, size_t depth) {
  // The expected module is built by joining fixed text and the pieces from `parts` in the order
  // the emitter writes them. All of it is written at depth 0 and already holds the markers "N",
  // "<words>" and "<id>", so it can only be compared with text that went through both
  // without_words() and without_ids().
  std::string text = R"(#[derive(Copy, Clone)]
pub struct Owned<T> {
    _phantom: ::core::marker::PhantomData<T>
}
impl <T> ::capnp::introspect::Introspect for Owned <T> where T: ::capnp::traits::Owned  { fn introspect() -> ::capnp::introspect::Type { ::capnp::introspect::TypeVariant::Struct(::capnp::introspect::RawBrandedStructSchema { generic: &_private::RAW_SCHEMA, field_types: _private::get_field_types::<T>, annotation_types: _private::get_annotation_types::<T> }).into() } }
impl <T> ::capnp::traits::Owned for Owned <T> where T: ::capnp::traits::Owned  { type Reader<'a> = Reader<'a, T>; type Builder<'a> = Builder<'a, T>; }
impl <T> ::capnp::traits::OwnedStruct for Owned <T> where T: ::capnp::traits::Owned  { type Reader<'a> = Reader<'a, T>; type Builder<'a> = Builder<'a, T>; }
impl <T> ::capnp::traits::Pipelined for Owned<T> where T: ::capnp::traits::Owned  { type Pipeline = Pipeline<T>; }

pub struct Reader<'a,T> where T: ::capnp::traits::Owned  {
    reader: ::capnp::private::layout::StructReader<'a>,
    _phantom: ::core::marker::PhantomData<T>
}
impl <T> ::core::marker::Copy for Reader<'_,T> where T: ::capnp::traits::Owned  {}
impl <T> ::core::clone::Clone for Reader<'_,T> where T: ::capnp::traits::Owned  {
    fn clone(&self) -> Self { *self }
}

impl <T> ::capnp::traits::HasTypeId for Reader<'_,T> where T: ::capnp::traits::Owned  {
    const TYPE_ID: u64 = _private::TYPE_ID;
}
impl <'a,T> ::core::convert::From<::capnp::private::layout::StructReader<'a>> for Reader<'a,T> where T: ::capnp::traits::Owned  {
    fn from(reader: ::capnp::private::layout::StructReader<'a>) -> Self {
        Self { reader, _phantom: ::core::marker::PhantomData, }
    }
}

impl <'a,T> ::core::convert::From<Reader<'a,T>> for ::capnp::dynamic_value::Reader<'a> where T: ::capnp::traits::Owned  {
    fn from(reader: Reader<'a,T>) -> Self {
        Self::Struct(::capnp::dynamic_struct::Reader::new(reader.reader, ::capnp::schema::StructSchema::new(::capnp::introspect::RawBrandedStructSchema { generic: &_private::RAW_SCHEMA, field_types: _private::get_field_types::<T>, annotation_types: _private::get_annotation_types::<T>})))
    }
}

impl <T> ::core::fmt::Debug for Reader<'_,T> where T: ::capnp::traits::Owned  {
    fn fmt(&self, f: &mut ::core::fmt::Formatter<'_>) -> ::core::result::Result<(), ::core::fmt::Error> {
        core::fmt::Debug::fmt(&::core::convert::Into::<::capnp::dynamic_value::Reader<'_>>::into(*self), f)
    }
}

impl <'a,T> ::capnp::traits::FromPointerReader<'a> for Reader<'a,T> where T: ::capnp::traits::Owned  {
    fn get_from_pointer(reader: &::capnp::private::layout::PointerReader<'a>, default: ::core::option::Option<&'a [::capnp::Word]>) -> ::capnp::Result<Self> {
        ::core::result::Result::Ok(reader.get_struct(default)?.into())
    }
}

impl <'a,T> ::capnp::traits::IntoInternalStructReader<'a> for Reader<'a,T> where T: ::capnp::traits::Owned  {
    fn into_internal_struct_reader(self) -> ::capnp::private::layout::StructReader<'a> {
        self.reader
    }
}

impl <'a,T> ::capnp::traits::Imbue<'a> for Reader<'a,T> where T: ::capnp::traits::Owned  {
    fn imbue(&mut self, cap_table: &'a ::capnp::private::layout::CapTable) {
        self.reader.imbue(::capnp::private::layout::CapTableReader::Plain(cap_table))
    }
}

)";
  // The struct's methods sit in one block whose header names 'a only if a method's signature uses
  // it. Cell needs it because get_value returns a Reader<'a> of T. Its group meta has just a u32
  // getter, so its header has the anonymous '_ instead.
  text += parts.reader_borrows ? "impl <'a,T> Reader<'a,T> where T: ::capnp::traits::Owned  {\n"
                               : "impl <T> Reader<'_,T> where T: ::capnp::traits::Owned  {\n";
  // These two methods fit under either header, because the '_ in reborrow's return type is the
  // lifetime of &self and not that of the block.
  text += R"(    pub fn reborrow(&self) -> Reader<'_,T> {
        Self { .. *self }
    }

    pub fn total_size(&self) -> ::capnp::Result<::capnp::MessageSize> {
        self.reader.total_size()
    }
)";
  text += parts.reader_members;
  // The struct size is fixed in this text and not taken from `parts`, so the function only suits
  // structs of one data word and two pointers. Cell has its u16 discriminant in bytes 0 to 1 and
  // the u32 count in bytes 4 to 7, which makes one word, and pointers for value and text. The
  // group meta expects the same size, as a group is stored inside its parent's struct.
  text += R"(}

pub struct Builder<'a,T> where T: ::capnp::traits::Owned  {
    builder: ::capnp::private::layout::StructBuilder<'a>,
    _phantom: ::core::marker::PhantomData<T>
}
impl <T> ::capnp::traits::HasStructSize for Builder<'_,T> where T: ::capnp::traits::Owned  {
    const STRUCT_SIZE: ::capnp::private::layout::StructSize = ::capnp::private::layout::StructSize { data: 1, pointers: 2 };
}
impl <T> ::capnp::traits::HasTypeId for Builder<'_,T> where T: ::capnp::traits::Owned  {
    const TYPE_ID: u64 = _private::TYPE_ID;
}
impl <'a,T> ::core::convert::From<::capnp::private::layout::StructBuilder<'a>> for Builder<'a,T> where T: ::capnp::traits::Owned  {
    fn from(builder: ::capnp::private::layout::StructBuilder<'a>) -> Self {
        Self { builder, _phantom: ::core::marker::PhantomData, }
    }
}

impl <'a,T> ::core::convert::From<Builder<'a,T>> for ::capnp::dynamic_value::Builder<'a> where T: ::capnp::traits::Owned  {
    fn from(builder: Builder<'a,T>) -> Self {
        Self::Struct(::capnp::dynamic_struct::Builder::new(builder.builder, ::capnp::schema::StructSchema::new(::capnp::introspect::RawBrandedStructSchema { generic: &_private::RAW_SCHEMA, field_types: _private::get_field_types::<T>, annotation_types: _private::get_annotation_types::<T>})))
    }
}

impl <'a,T> ::capnp::traits::ImbueMut<'a> for Builder<'a,T> where T: ::capnp::traits::Owned  {
    fn imbue_mut(&mut self, cap_table: &'a mut ::capnp::private::layout::CapTable) {
        self.builder.imbue(::capnp::private::layout::CapTableBuilder::Plain(cap_table))
    }
}

impl <'a,T> ::capnp::traits::FromPointerBuilder<'a> for Builder<'a,T> where T: ::capnp::traits::Owned  {
    fn init_pointer(builder: ::capnp::private::layout::PointerBuilder<'a>, _size: u32) -> Self {
        builder.init_struct(<Self as ::capnp::traits::HasStructSize>::STRUCT_SIZE).into()
    }
    fn get_from_pointer(builder: ::capnp::private::layout::PointerBuilder<'a>, default: ::core::option::Option<&'a [::capnp::Word]>) -> ::capnp::Result<Self> {
        ::core::result::Result::Ok(builder.get_struct(<Self as ::capnp::traits::HasStructSize>::STRUCT_SIZE, default)?.into())
    }
}

impl <T> ::capnp::traits::SetterInput<Owned<T>> for Reader<'_,T> where T: ::capnp::traits::Owned  {
    fn set_pointer_builder(mut pointer: ::capnp::private::layout::PointerBuilder<'_>, value: Self, canonicalize: bool) -> ::capnp::Result<()> { pointer.set_struct(&value.reader, canonicalize) }
}

impl <'a,T> Builder<'a,T> where T: ::capnp::traits::Owned  {
    pub fn into_reader(self) -> Reader<'a,T> {
        self.builder.into_reader().into()
    }
    pub fn reborrow(&mut self) -> Builder<'_,T> {
        Builder { builder: self.builder.reborrow(), ..*self }
    }
    pub fn reborrow_as_reader(&self) -> Reader<'_,T> {
        self.builder.as_reader().into()
    }

    pub fn total_size(&self) -> ::capnp::Result<::capnp::MessageSize> {
        self.builder.as_reader().total_size()
    }
)";
  text += parts.builder_members;
  // The Pipeline type and its constructor put no bound on T. The bounds come only with the block
  // of getters, where a field of type T yields T's own pipeline and has to be built from an
  // untyped one. With no pipeline members the block stays, empty.
  text += R"(}

pub struct Pipeline<T> {
    _typeless: ::capnp::any_pointer::Pipeline,
    _phantom: ::core::marker::PhantomData<T>
}
impl<T> ::capnp::capability::FromTypelessPipeline for Pipeline<T> {
    fn new(typeless: ::capnp::any_pointer::Pipeline) -> Self {
        Self { _typeless: typeless, _phantom: ::core::marker::PhantomData, }
    }
}
impl<T> Pipeline<T> where T: ::capnp::traits::Pipelined, <T as ::capnp::traits::Pipelined>::Pipeline: ::capnp::capability::FromTypelessPipeline  {
)";
  text += parts.pipeline_members;
  // The node array stands in its normalized form. The marker is at column 0 here and must remain
  // there after the final indentation.
  text += R"(}
mod _private {
    pub(crate) static ENCODED_NODE: [::capnp::Word; N] = [
<words>
    ];
    pub(crate) fn get_field_types<T>(index: u16) -> ::capnp::introspect::Type where T: ::capnp::traits::Owned  {
        match index {
)";
  text += parts.field_types;
  // The fallback arm follows the arms in `parts`, so an index past the last field panics: Cell has
  // arms 0 to 3, and 4 would end up here.
  text += R"(            _ => ::capnp::introspect::panic_invalid_field_index(index),
        }
    }
    pub(crate) fn get_annotation_types<T>(child_index: Option<u16>, index: u32) -> ::capnp::introspect::Type where T: ::capnp::traits::Owned  {
        ::capnp::introspect::panic_invalid_annotation_indices(child_index, index)
    }
    pub(crate) static ARENA: ::capnp::private::arena::GeneratedCodeArena = ::capnp::private::arena::GeneratedCodeArena::new(&ENCODED_NODE);
    pub(crate) static RAW_SCHEMA: ::capnp::introspect::RawStructSchema = ::capnp::introspect::RawStructSchema::new(
        &ARENA,
        NONUNION_MEMBERS,
        MEMBERS_BY_DISCRIMINANT,
        MEMBERS_BY_NAME
    );
)";
  text += parts.member_tables;
  text += R"(    pub(crate) const TYPE_ID: u64 = <id>;
}
)";
  // Indenting once at the end shifts the fixed text and the pasted members together, so callers
  // give their pieces the same indentation at every depth.
  return indented(text, depth);
}

// Covers in one schema what a type parameter, an unnamed union and a group add to a module. The
// group becomes a nested module that repeats the whole set of items over the same T, so both are
// built by generic_struct_items() and differ in their members and depth.
TEST(Struct, GenericStructWithUnionAndGroup) {
  const std::string text = generated("generic.capnp", R"(@0xe5d1c0de00000002;
struct Cell @0xc0de000000000002 (T) {
  value @0 :T;
  union {
    empty @1 :Void;
    text @2 :Text;
  }
  meta :group {
    count @3 :UInt32;
  }
}
)");
  // The union's discriminant is u16 slot 0, with empty = 0 and text = 1. Hence has_text tests for
  // 1 before it looks at the pointer, and set_text and init_text write 1 before they touch it.
  // init_meta zeroes u32 slot 1, which is count, as the group has no storage of its own to
  // allocate; for the same reason its pipeline getter uses noop(). Fields are indexed value 0,
  // empty 1, text 2, meta 3, so by name the order is [1,3,2,0].
  const std::string cell = generic_struct_items(
      {
          .reader_borrows = true,
          .reader_members = R"(    #[inline]
    pub fn get_value(self) -> ::capnp::Result<<T as ::capnp::traits::Owned>::Reader<'a>> {
        ::capnp::traits::FromPointerReader::get_from_pointer(&self.reader.get_pointer_field(0), ::core::option::Option::None)
    }
    #[inline]
    pub fn has_value(&self) -> bool {
        !self.reader.get_pointer_field(0).is_null()
    }
    #[inline]
    pub fn has_text(&self) -> bool {
        if self.reader.get_data_field::<u16>(0) != 1 { return false; }
        !self.reader.get_pointer_field(1).is_null()
    }
    #[inline]
    pub fn get_meta(self) -> crate::generic_capnp::cell::meta::Reader<'a,T> {
        self.reader.into()
    }
    #[inline]
    pub fn which(self) -> ::core::result::Result<WhichReader<'a,>, ::capnp::NotInSchema> {
        match self.reader.get_data_field::<u16>(0) {
            0 => {
                ::core::result::Result::Ok(Empty(
                    ()
                ))
            }
            1 => {
                ::core::result::Result::Ok(Text(
                    ::capnp::traits::FromPointerReader::get_from_pointer(&self.reader.get_pointer_field(1), ::core::option::Option::None)
                ))
            }
            x => ::core::result::Result::Err(::capnp::NotInSchema(x))
        }
    }
)",
          .builder_members = R"(    #[inline]
    pub fn get_value(self) -> ::capnp::Result<<T as ::capnp::traits::Owned>::Builder<'a>> {
        ::capnp::traits::FromPointerBuilder::get_from_pointer(self.builder.get_pointer_field(0), ::core::option::Option::None)
    }
    #[inline]
    pub fn initn_value(self, length: u32) -> <T as ::capnp::traits::Owned>::Builder<'a> {
        ::capnp::any_pointer::Builder::new(self.builder.get_pointer_field(0)).initn_as(length)
    }
    #[inline]
    pub fn set_value(&mut self, value: impl ::capnp::traits::SetterInput<T>) -> ::capnp::Result<()> {
        ::capnp::traits::SetterInput::set_pointer_builder(self.builder.reborrow().get_pointer_field(0), value, false)
    }
    #[inline]
    pub fn init_value(self, ) -> <T as ::capnp::traits::Owned>::Builder<'a> {
        ::capnp::any_pointer::Builder::new(self.builder.get_pointer_field(0)).init_as()
    }
    #[inline]
    pub fn has_value(&self) -> bool {
        !self.builder.is_pointer_field_null(0)
    }
    #[inline]
    pub fn set_empty(&mut self, _value: ())  {
        self.builder.set_data_field::<u16>(0, 0);
    }
    #[inline]
    pub fn set_text(&mut self, value: impl ::capnp::traits::SetterInput<::capnp::text::Owned>)  {
        self.builder.set_data_field::<u16>(0, 1);
        ::capnp::traits::SetterInput::set_pointer_builder(self.builder.reborrow().get_pointer_field(1), value, false).unwrap()
    }
    #[inline]
    pub fn init_text(self, size: u32) -> ::capnp::text::Builder<'a> {
        self.builder.set_data_field::<u16>(0, 1);
        self.builder.get_pointer_field(1).init_text(size)
    }
    #[inline]
    pub fn has_text(&self) -> bool {
        if self.builder.get_data_field::<u16>(0) != 1 { return false; }
        !self.builder.is_pointer_field_null(1)
    }
    #[inline]
    pub fn get_meta(self) -> crate::generic_capnp::cell::meta::Builder<'a,T> {
        self.builder.into()
    }
    #[inline]
    pub fn init_meta(self, ) -> crate::generic_capnp::cell::meta::Builder<'a,T> {
        self.builder.set_data_field::<u32>(1, 0u32);
        self.builder.into()
    }
    #[inline]
    pub fn which(self) -> ::core::result::Result<WhichBuilder<'a,>, ::capnp::NotInSchema> {
        match self.builder.get_data_field::<u16>(0) {
            0 => {
                ::core::result::Result::Ok(Empty(
                    ()
                ))
            }
            1 => {
                ::core::result::Result::Ok(Text(
                    ::capnp::traits::FromPointerBuilder::get_from_pointer(self.builder.get_pointer_field(1), ::core::option::Option::None)
                ))
            }
            x => ::core::result::Result::Err(::capnp::NotInSchema(x))
        }
    }
)",
          .pipeline_members = R"(    pub fn get_value(&self) -> <T as ::capnp::traits::Pipelined>::Pipeline {
        ::capnp::capability::FromTypelessPipeline::new(self._typeless.get_pointer_field(0))
    }
    pub fn get_meta(&self) -> crate::generic_capnp::cell::meta::Pipeline<T> {
        ::capnp::capability::FromTypelessPipeline::new(self._typeless.noop())
    }
)",
          .field_types = R"(            0 => <T as ::capnp::introspect::Introspect>::introspect(),
            1 => <() as ::capnp::introspect::Introspect>::introspect(),
            2 => <::capnp::text::Owned as ::capnp::introspect::Introspect>::introspect(),
            3 => <crate::generic_capnp::cell::meta::Owned<T> as ::capnp::introspect::Introspect>::introspect(),
)",
          .member_tables = R"(    pub(crate) static NONUNION_MEMBERS : &[u16] = &[0,3];
    pub(crate) static MEMBERS_BY_DISCRIMINANT : &[u16] = &[1,2];
    pub(crate) static MEMBERS_BY_NAME : &[u16] = &[1,3,2,0];
)",
      },
      4);
  // The group reads count from u32 slot 1, its place in the parent's data section, while its own
  // field tables start again at index 0. Depth 8 is the parent module's 4 plus one more level for
  // the nested module.
  const std::string meta = generic_struct_items(
      {
          .reader_borrows = false,
          .reader_members = R"(    #[inline]
    pub fn get_count(self) -> u32 {
        self.reader.get_data_field::<u32>(1)
    }
)",
          .builder_members = R"(    #[inline]
    pub fn get_count(self) -> u32 {
        self.builder.get_data_field::<u32>(1)
    }
    #[inline]
    pub fn set_count(&mut self, value: u32)  {
        self.builder.set_data_field::<u32>(1, value);
    }
)",
          .pipeline_members = "",
          .field_types = R"(            0 => <u32 as ::capnp::introspect::Introspect>::introspect(),
)",
          .member_tables = R"(    pub(crate) static NONUNION_MEMBERS : &[u16] = &[0];
    pub(crate) static MEMBERS_BY_DISCRIMINANT : &[u16] = &[];
    pub(crate) static MEMBERS_BY_NAME : &[u16] = &[0];
)",
      },
      8);
  // `cell` and `meta` end in a newline, so the literal that follows each begins directly with the
  // next line's indentation. Which has one parameter, A0, for the payload of Text, since a reader
  // and a builder hold different text types; Empty is () in both and needs none. T is missing from
  // the aliases because no variant uses it.
  EXPECT_EQ(without_ids(without_words(text)), R"(
pub mod cell { /* T */
    pub use self::Which::{Empty,Text};

)" + cell + R"(    pub enum Which<A0> {
        Empty(()),
        Text(A0),
    }
    pub type WhichReader<'a,> = Which<::capnp::Result<::capnp::text::Reader<'a>>>;
    pub type WhichBuilder<'a,> = Which<::capnp::Result<::capnp::text::Builder<'a>>>;

    pub mod meta { /* T */
)" + meta + R"(    }
}
)");
  // The parser gets the unmasked text here too. Both editions are tried in turn, and `diagnostics`
  // names the first one that fails, with rustfmt's messages.
  std::string diagnostics;
  EXPECT_TRUE(rust_parses_2021_and_2024(text, &diagnostics)) << diagnostics;
}

// Generates one struct by its name in the schema, without the rest of its file. The name is
// matched against the part of a node's display name after the colon. An error in the generator is
// recorded as a failure and leaves the text empty, so the line checks in the caller fail as well.
std::string generated_struct(const Fixture& fx, std::string_view struct_name, std::string_view module) {
  std::string text;
  auto status = capture_errors([&] { text = stringify(generate_node(fx.ctx(), fx.id(struct_name), module)); });
  EXPECT_FALSE(status) << status->display();
  return text;
}

// Checks when the header of the reader's method block names 'a. Numbers, enums, Bool and Void are
// returned by value and need no lifetime. Lists, groups, AnyPointer and capabilities do count as
// borrowing, and so does a union with a Text variant. WithGroup shows that the group itself
// decides, although the only field inside it is a UInt8.
TEST(Struct, ReaderBlockBorrowsForPointerFields) {
  const Fixture fx({{"kinds.capnp", R"(@0xe5d1c0de00000006;
enum Color { red @0; }
interface Service {}
struct Empty {}
struct Numbers { a @0 :UInt8; b @1 :Float64; c @2 :Color; d @3 :Bool; v @4 :Void; }
struct WithList { l @0 :List(UInt8); }
struct WithGroup { g :group { x @0 :UInt8; } }
struct WithAny { p @0 :AnyPointer; }
struct WithCap { s @0 :Service; }
struct WithUnionText { union { t @0 :Text; n @1 :Void; } }
)"}});
  // has_lines() compares whole lines, so the four leading spaces and the two before the brace are
  // part of the check. Trait impls for Reader do not match by accident, as their lines name the
  // trait first.
  const std::string anonymous = "    impl <> Reader<'_,>  {";
  const std::string borrowing = "    impl <'a,> Reader<'a,>  {";
  struct Case {
    const char* struct_name;
    bool borrows;
  };
  // One Fixture serves all cases, so the capnp compiler runs once. Empty is the edge case with no
  // fields, which still gets a block, with the anonymous lifetime.
  const Case cases[] = {{"Empty", false},  {"Numbers", false}, {"WithList", true},     {"WithGroup", true},
                        {"WithAny", true}, {"WithCap", true},  {"WithUnionText", true}};
  for (const Case& c : cases) {
    // Adds the struct's name to failures inside the loop, which would otherwise look alike for
    // every case.
    SCOPED_TRACE(c.struct_name);
    const std::string text = generated_struct(fx, c.struct_name, "s");
    // The two checks together demand that the right header is there and the other one is absent,
    // so a module that wrote both would fail.
    EXPECT_TRUE(has_lines(text, {c.borrows ? borrowing : anonymous}));
    EXPECT_FALSE(has_lines(text, {c.borrows ? anonymous : borrowing}));
    // The builder's block always borrows.
    EXPECT_TRUE(has_lines(text, {"    impl <'a,> Builder<'a,>  {"}));
  }
}

// Pins the order of what follows the private module: the union's enum and aliases, then nested
// structs, then groups. The schema declares g ahead of Inner and the union on purpose, so output
// that merely followed the order of declaration would fail.
TEST(Struct, UnionItemsAndNestedModulesFollowThePrivateModule) {
  const std::string text = generated("outer.capnp", R"(@0xe5d1c0de00000007;
struct Outer {
  g :group { x @2 :UInt8; }
  struct Inner {}
  union {
    self @0 :Void;
    other @1 :Void;
  }
}
)");
  // Variant names escape keywords in the re-export as in the enum.
  EXPECT_TRUE(
      text.starts_with("\npub mod outer {\n"
                       "    pub use self::Which::{Self_,Other};\n"
                       "\n"
                       "    #[derive(Copy, Clone)]\n"))
      << text;
  // The lines of a block must be adjacent, but anything may lie between the two blocks, which
  // skips the body of inner. The leading brace ties the enum to the end of the item before it. The
  // second block is searched for only after the first has ended, which proves that g comes after
  // inner. With only Void variants, Which has no type parameter and its aliases carry no lifetime.
  EXPECT_TRUE(has_lines_in_order(text, {{
                                            "    }",
                                            "    pub enum Which {",
                                            "        Self_(()),",
                                            "        Other(()),",
                                            "    }",
                                            "    pub type WhichReader = Which;",
                                            "    pub type WhichBuilder = Which;",
                                            "",
                                            "    pub mod inner {",
                                        },
                                        {"    }", "", "    pub mod g {"}}));
  // The parser backs up the check on names: `Self` is a reserved word in Rust, so a variant
  // written without the underscore would be rejected here.
  std::string diagnostics;
  EXPECT_TRUE(rust_parses_2021_and_2024(text, &diagnostics)) << diagnostics;
}

}  // namespace
}  // namespace velmic
