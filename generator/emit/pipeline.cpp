/*
 * Emits the Rust getter that reaches one field of a struct still being awaited. The field decides
 * its form: a group or a struct or any-pointer slot yields another pipeline, an interface slot
 * yields a client, and other types yield an empty text that callers can append as it is.
 */
#include "generator/emit/pipeline.h"

#include <string>
#include <vector>

#include "generator/error.h"
#include "generator/model/names.h"
#include "generator/model/type_mapping.h"
#include "generator/text/template.h"

namespace velmic {

FormattedText generate_pipeline_getter(const GeneratorContext& ctx, Field::Reader field) {
  return generate_pipeline_getter(ctx, field, camel_to_snake_case(get_field_name(field)), field_type_texts(ctx, field));
}

FormattedText generate_pipeline_getter(const GeneratorContext& ctx, Field::Reader field, std::string_view styled_name,
                                       const TypeTexts& types) {
  const std::string& root = ctx.runtime_root;

  if (field_kind(field) == Field::GROUP) {
    // Unlike a group's Reader, its Pipeline takes no lifetime.
    const std::string& params = types.group_parameters();
    // A group is stored inside its parent struct, so there is no pointer to follow and the path is
    // passed on with noop().
    return seq({
        params.empty()
            ? line("pub fn get_{}(&self) -> {}::Pipeline {", {styled_name, types.group_module()})
            : line("pub fn get_{}(&self) -> {}::Pipeline<{}> {", {styled_name, types.group_module(), params}),
        indent(line("{}::capability::FromTypelessPipeline::new(self._typeless.noop())", {root})),
        line("}"),
    });
  }

  auto slot = field.getSlot();
  Type::Reader type = types.type();
  switch (type_kind(type)) {
    // The slot's offset counts pointers here, so it is the index in the struct's pointer section.
    case Type::STRUCT:
    case Type::ANY_POINTER:
      return seq({
          line("pub fn get_{}(&self) -> {} {", {styled_name, types.of(Leaf::pipeline())}),
          indent(line("{}::capability::FromTypelessPipeline::new(self._typeless.get_pointer_field({}))",
                      {root, slot.getOffset()})),
          line("}"),
      });
    case Type::INTERFACE:
      // as_cap() ends the pointer path and makes it a capability, on which calls can be made at
      // once.
      return seq({
          line("pub fn get_{}(&self) -> {} {", {styled_name, types.of(Leaf::client())}),
          indent(line("{}::capability::FromClientHook::new(self._typeless.get_pointer_field({}).as_cap())",
                      {root, slot.getOffset()})),
          line("}"),
      });
    default:  // nothing to pipeline through
      return seq({});
  }
}

}  // namespace velmic
