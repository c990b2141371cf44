#include "fuzz/request_mutator.h"

#include "fuzz/fuzz_support.h"

#include <capnp/dynamic.h>
#include <capnp/message.h>
#include <capnp/schema.capnp.h>
#include <capnp/schema.h>
#include <capnp/serialize.h>
#include <kj/exception.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velmic::fuzz {

namespace {

namespace schema = capnp::schema;
using capnp::DynamicList;
using capnp::DynamicStruct;
using capnp::DynamicValue;
using capnp::StructSchema;
using Request = schema::CodeGeneratorRequest;

// The ids of the annotations the generator acts on.
constexpr uint64_t NAME_ANNOTATION = 0xc2fe4c6d100166d0;
constexpr uint64_t PARENT_MODULE_ANNOTATION = 0xabee386cd1450364;
constexpr uint64_t OPTION_ANNOTATION = 0xabfef22c4ee1964e;
// The result struct of every streaming method.
constexpr uint64_t STREAM_RESULT = 0x995f9a3377c0b16e;

class Random {
 public:
  explicit Random(unsigned seed) : engine_(seed) {}
  // Uniform in [0, n); 0 for n == 0.
  size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(engine_); }
  bool one_in(size_t n) { return below(n) == 0; }
  uint64_t bits() { return engine_(); }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

 private:
  std::mt19937_64 engine_;
};

// Reading a request for mutation: the command's own limits, so that a
// request that would amplify is not copied at great cost either.
capnp::ReaderOptions reading_options(size_t words) {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = 64 * words + 4096;
  options.nestingLimit = 768;
  return options;
}

// Copies the request in the bytes into `into`; false when they do not hold one.
bool decode(const uint8_t* data, size_t size, capnp::MessageBuilder& into) {
  if (size < 8) return false;
  auto words = to_words(data, size);
  try {
    capnp::FlatArrayMessageReader reader(words, reading_options(words.size()));
    into.setRoot(reader.getRoot<Request>());
    return true;
  } catch (const kj::Exception&) {
    return false;
  }
}

// The request in `message` written compactly (the lists a change replaced
// leave their old contents behind) into `out`; 0 when it does not fit.
size_t encode(capnp::MessageBuilder& message, uint8_t* out, size_t max_size) {
  capnp::MallocMessageBuilder compact;
  compact.setRoot(message.getRoot<Request>().asReader());
  auto words = capnp::messageToFlatArray(compact);
  auto bytes = words.asBytes();
  if (bytes.size() > max_size) return 0;
  std::memcpy(out, bytes.begin(), bytes.size());
  return bytes.size();
}

// ---------------------------------------------------------------------------
// Edge cases for the values a change writes.

std::string repeated(std::string_view unit, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text.append(unit);
  return text;
}

// Declared names: identifiers, keywords and names generated code uses,
// names that differ only in case or underscores, other scripts, text that is
// not an identifier, and names of every length.
std::vector<std::string> edge_names() {
  return {"",
          "a",
          "_",
          "__",
          "self",
          "Self",
          "super",
          "crate",
          "type",
          "fn",
          "mod",
          "match",
          "async",
          "dyn",
          "union",
          "r#type",
          "Reader",
          "Builder",
          "Owned",
          "Pipeline",
          "Client",
          "Server",
          "Which",
          "Result",
          "Option",
          "Some",
          "std",
          "capnp",
          "_private",
          "new",
          "reborrow",
          "totalSize",
          "TYPE_ID",
          "fooBar",
          "foo_bar",
          "FooBar",
          "FOO_BAR",
          "foo__bar",
          "fooBAR",
          "x1",
          "X1",
          "\xc3\xa9",          // é, composed
          "e\xcc\x81",         // é, decomposed
          "\xe5\x90\x8d\xe5\x89\x8d",  // 名前
          "\xce\xa9mega",      // Ωmega
          "\xc7\x85",          // ǅ, titlecase
          "\xc3\x9f",          // ß
          "\xef\xac\x81le",    // ﬁle, a ligature
          "\xc4\xb0",          // İ
          "a\xe2\x80\x8d",     // a zero-width joiner
          "\xe2\x80\xae" "ab", // a bidi override
          "\xf0\x9d\x94\x98",  // a mathematical letter
          "\xd9\xa1\xd9\xa2",  // Arabic-Indic digits
          "x\xff",
          "1abc",
          "a b",
          "a-b",
          "a::b",
          "a\n",
          std::string(1, '\0'),
          repeated("a", 255),
          repeated("a", 256),
          repeated("Ab", 2000),
          repeated("\xc3\xa9", 300)};
}

// Schema file names: nested, absolute, climbing out, colliding with each
// other by case, "-" against "_" or normalization, not UTF-8, and holding
// what a depfile escapes or cannot name.
std::vector<std::string> edge_file_names() {
  return {"m.capnp",
          "a/b.capnp",
          "a/b/c/d.capnp",
          "/abs.capnp",
          "../up.capnp",
          "a/../b.capnp",
          "./m.capnp",
          "a//b.capnp",
          "A.capnp",
          "a.capnp",
          "a-b.capnp",
          "a_b.capnp",
          "\xc3\xa9.capnp",
          "e\xcc\x81.capnp",
          "x",
          "",
          ".capnp",
          ".",
          "a.b.c.capnp",
          "dir/",
          "lib.capnp",
          "self.capnp",
          "crate.capnp",
          "type.capnp",
          "1st.capnp",
          "a b.capnp",
          // What a depfile escapes, or cannot name, for Make or Ninja.
          "a#b.capnp",
          "a$b.capnp",
          "c:d.capnp",
          "a[1].capnp",
          "it's.capnp",
          "lib(a).capnp",
          "50%.capnp",
          "~a.capnp",
          "a=b.capnp",
          "a\nb.capnp",
          "a\x01.capnp",
          "\xe2\x80\xae" "a.capnp",
          "\xff.capnp",
          repeated("d/", 150) + "f.capnp",
          repeated("n", 300) + ".capnp"};
}

// Doc comments: prose, Markdown and HTML, fences, code, links, tabs,
// carriage returns, controls, bidi characters and text that is not UTF-8.
std::vector<std::string> edge_comments() {
  return {"",
          "One line.",
          "Summary.\n\nMore text after a blank line.",
          "\n\n\nlines after blanks\n\n",
          "```\ncode\n```",
          "````rust\nfn main() {}\n````\n```",
          "    indented code\n    more",
          "[link](http://example.com) and <T> and *em* and _u_ and `tick`",
          "see https://example.com/a_(b)?c=d#e, and www.example.com",
          "# Heading\n- item\n1. item\n> quote\n| table | x |",
          "tab\there\tand\r\nCRLF\r\n",
          "controls \x01\x02\x7f and bidi \xe2\x80\xae\xe2\x81\xa6 end",
          "not UTF-8 \xff\xfe\xc3",
          "/// three slashes\n//! bang\n/* open\n*/ close",
          "#[doc = \"x\"] #![allow(x)]",
          "\\ backslash \\\\ `` ``` ```` `````",
          repeated("long line ", 500),
          repeated("line\n", 300)};
}

// Module paths for $Rust.parentModule.
std::vector<std::string> edge_module_paths() {
  return {"", "a", "a::b", "::a", "a::", "a::::b", "self", "super", "crate::x", "r#type", "1a",
          "\xc3\xa9::\xc3\xbc", "a b", repeated("a::", 128) + "a", repeated("m::", 40) + "m"};
}

// ---------------------------------------------------------------------------
// Where a change may apply, gathered in one pass over the request.

struct FieldSite {
  DynamicStruct::Builder parent;
  StructSchema::Field field;
};

struct Sites {
  std::vector<FieldSite> lists;    // every list of structs, empty or not
  std::vector<FieldSite> ids;      // every field holding a node id
  std::vector<FieldSite> numbers;  // every other number, enum or flag
  std::vector<FieldSite> texts;
  std::vector<FieldSite> types;   // every Type field, set or not
  std::vector<FieldSite> brands;  // every Brand field, set or not
  std::vector<FieldSite> values;  // every Value field, set or not
  std::vector<DynamicStruct::Builder> unions;
  std::vector<DynamicStruct::Builder> annotated;  // structs with annotations
  std::vector<uint64_t> node_ids;
  std::vector<std::string> names;  // the names the request declares
};

bool holds_node_id(std::string_view name) {
  return name == "id" || name == "typeId" || name == "scopeId" || name == "paramStructType" ||
         name == "resultStructType";
}

template <typename T>
bool is(StructSchema schema) {
  return schema == capnp::Schema::from<T>();
}

constexpr size_t MAX_SITES = 1 << 18;
// Deeper structs (a type of lists nested hundreds deep) are left as they are.
constexpr unsigned MAX_DEPTH = 48;

void collect(DynamicStruct::Builder node, Sites& sites, unsigned depth);

void collect_field(DynamicStruct::Builder parent, StructSchema::Field field, Sites& sites, unsigned depth) {
  auto type = field.getType();
  std::string_view name(field.getProto().getName().cStr());
  switch (type.which()) {
    case schema::Type::VOID:
    case schema::Type::DATA:
    case schema::Type::ANY_POINTER:
    case schema::Type::INTERFACE:
      return;
    case schema::Type::TEXT: {
      sites.texts.push_back({parent, field});
      if (name == "name" && parent.has(field)) {
        auto text = parent.get(field).as<capnp::Text>();
        if (text.size() < 64) sites.names.emplace_back(text.cStr(), text.size());
      }
      return;
    }
    case schema::Type::UINT64:
      if (holds_node_id(name)) {
        sites.ids.push_back({parent, field});
        return;
      }
      sites.numbers.push_back({parent, field});
      return;
    case schema::Type::LIST: {
      auto element = type.asList().getElementType();
      if (!element.isStruct()) return;
      sites.lists.push_back({parent, field});
      if (!parent.has(field)) return;
      auto items = parent.get(field).as<DynamicList>();
      for (unsigned i = 0; i < items.size(); ++i) {
        if (sites.lists.size() + sites.texts.size() + sites.numbers.size() > MAX_SITES) return;
        collect(items[i].as<DynamicStruct>(), sites, depth + 1);
      }
      return;
    }
    case schema::Type::STRUCT: {
      auto struct_type = type.asStruct();
      if (is<schema::Type>(struct_type)) sites.types.push_back({parent, field});
      if (is<schema::Brand>(struct_type)) sites.brands.push_back({parent, field});
      if (is<schema::Value>(struct_type)) sites.values.push_back({parent, field});
      if (field.getProto().isGroup() || parent.has(field)) {
        collect(parent.get(field).as<DynamicStruct>(), sites, depth + 1);
      }
      return;
    }
    default:
      sites.numbers.push_back({parent, field});
      return;
  }
}

void collect(DynamicStruct::Builder node, Sites& sites, unsigned depth) {
  if (depth > MAX_DEPTH) return;
  auto schema = node.getSchema();
  if (is<schema::Node>(schema)) sites.node_ids.push_back(node.as<schema::Node>().getId());
  if (schema.getUnionFields().size() > 0) sites.unions.push_back(node);
  if (schema.findFieldByName("annotations") != nullptr) sites.annotated.push_back(node);
  for (auto field : schema.getNonUnionFields()) collect_field(node, field, sites, depth);
  KJ_IF_MAYBE(active, node.which()) { collect_field(node, *active, sites, depth); }
}

Sites collect_sites(capnp::MessageBuilder& message) {
  Sites sites;
  collect(message.getRoot<Request>(), sites, 0);
  return sites;
}

// ---------------------------------------------------------------------------
// Helpers that rebuild lists: a list's size is fixed once made, so a new one
// replaces it, copied from the old one taken out of the message first.

// Replaces the list at `site` by the elements of the old list at `order`;
// an index past the old list's end leaves its element zeroed.
void reorder_list(FieldSite site, const std::vector<size_t>& order) {
  auto orphan = site.parent.disown(site.field);
  auto old = orphan.getReader().as<DynamicList>();
  auto fresh = site.parent.init(site.field, static_cast<unsigned>(order.size())).as<DynamicList>();
  for (unsigned i = 0; i < order.size(); ++i) {
    if (order[i] < old.size()) fresh.set(i, old[static_cast<unsigned>(order[i])]);
  }
}

size_t list_size(FieldSite site) {
  return site.parent.has(site.field) ? site.parent.get(site.field).as<DynamicList>().size() : 0;
}

std::vector<size_t> identity(size_t n) {
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  return order;
}

// Appends a zeroed element to the list `name` of `parent` and returns it.
DynamicStruct::Builder append(DynamicStruct::Builder parent, const char* name) {
  FieldSite site{parent, parent.getSchema().getFieldByName(name)};
  size_t n = list_size(site);
  std::vector<size_t> order = identity(n);
  order.push_back(SIZE_MAX);
  reorder_list(site, order);
  return parent.get(site.field).as<DynamicList>()[static_cast<unsigned>(n)].as<DynamicStruct>();
}

// ---------------------------------------------------------------------------
// The changes.

class Mutation {
 public:
  Mutation(capnp::MessageBuilder& message, Random& random)
      : message_(message), random_(random), sites_(collect_sites(message)) {}

  // Applies one change of a kind chosen at random; false when the request
  // has nothing that kind of change applies to.
  bool apply() {
    switch (random_.below(19)) {
      case 0:
      case 1:
        return retarget_id();
      case 2:
        return swap_node_ids();
      case 3:
        return renumber_node();
      case 4:
        return change_type();
      case 5:
        return change_brand();
      case 6:
      case 7:
        return change_list();
      case 8:
        return change_number();
      case 9:
        return offset_past_section();
      case 10:
        return change_union();
      case 11:
        return change_value();
      case 12:
      case 13:
        return change_text();
      case 14:
        return random_.one_in(3) ? drop_comment() : add_comment();
      case 15:
        return add_annotation();
      case 16:
        return nest();
      case 17:
        return change_generic();
      default:
        return request_node();
    }
  }

 private:
  Request::Builder request() { return message_.getRoot<Request>(); }

  // An id to point something at: mostly a node of the request, sometimes
  // one no node has, 0, or one of the ids the generator knows.
  uint64_t some_id() {
    switch (random_.below(12)) {
      case 0:
        return 0;
      case 1:
        return random_.bits();
      case 2: {
        const uint64_t known[] = {NAME_ANNOTATION, PARENT_MODULE_ANNOTATION, OPTION_ANNOTATION, STREAM_RESULT,
                                  UINT64_MAX};
        return known[random_.below(5)];
      }
      default:
        return sites_.node_ids.empty() ? random_.bits() : random_.pick(sites_.node_ids);
    }
  }

  // Retarget: an id (of a node, a field's type, a scope, a nested node, a
  // superclass, an annotation, a method's parameter or result struct, a
  // brand scope, a requested file or an import) set to another: ids that
  // lead nowhere, or to a node of the wrong kind, or back to the node itself.
  bool retarget_id() {
    if (sites_.ids.empty()) return false;
    FieldSite site = random_.pick(sites_.ids);
    site.parent.set(site.field, some_id());
    return true;
  }

  // Swap: two nodes exchange ids while everything referring to them stays,
  // so each reference now names the other node, often of another kind.
  bool swap_node_ids() {
    auto nodes = request().getNodes();
    if (nodes.size() < 2) return false;
    auto a = nodes[static_cast<unsigned>(random_.below(nodes.size()))];
    auto b = nodes[static_cast<unsigned>(random_.below(nodes.size()))];
    uint64_t id = a.getId();
    a.setId(b.getId());
    b.setId(id);
    return true;
  }

  // Renumber: a node gets a new id and every reference to it follows: the
  // same request under other ids, which hash and sort differently.
  bool renumber_node() {
    if (sites_.node_ids.empty()) return false;
    uint64_t old_id = random_.pick(sites_.node_ids);
    uint64_t new_id = random_.one_in(4) ? old_id ^ (uint64_t{1} << random_.below(64)) : random_.bits();
    for (FieldSite site : sites_.ids) {
      if (site.parent.get(site.field).as<uint64_t>() == old_id) site.parent.set(site.field, new_id);
    }
    return true;
  }

  // A type: a primitive, a list of some type, a struct, enum or interface
  // (any node of the request, or none), or a generic parameter of any scope.
  void random_type(schema::Type::Builder type, unsigned depth) {
    switch (random_.below(depth < 4 ? 10 : 7)) {
      case 0: {
        switch (random_.below(14)) {
          case 0: type.setVoid(); break;
          case 1: type.setBool(); break;
          case 2: type.setInt8(); break;
          case 3: type.setInt16(); break;
          case 4: type.setInt32(); break;
          case 5: type.setInt64(); break;
          case 6: type.setUint8(); break;
          case 7: type.setUint16(); break;
          case 8: type.setUint32(); break;
          case 9: type.setUint64(); break;
          case 10: type.setFloat32(); break;
          case 11: type.setFloat64(); break;
          case 12: type.setText(); break;
          default: type.setData(); break;
        }
        return;
      }
      case 1:
      case 2:
        type.initStruct().setTypeId(some_id());
        if (random_.one_in(3)) random_brand(type.getStruct().initBrand(), depth + 1);
        return;
      case 3:
        type.initEnum().setTypeId(some_id());
        return;
      case 4:
        type.initInterface().setTypeId(some_id());
        if (random_.one_in(3)) random_brand(type.getInterface().initBrand(), depth + 1);
        return;
      case 5: {
        auto any = type.initAnyPointer();
        switch (random_.below(6)) {
          case 0: any.initUnconstrained().setAnyKind(); break;
          case 1: any.initUnconstrained().setStruct(); break;
          case 2: any.initUnconstrained().setList(); break;
          case 3: any.initUnconstrained().setCapability(); break;
          case 4: {
            auto parameter = any.initParameter();
            parameter.setScopeId(some_id());
            parameter.setParameterIndex(static_cast<uint16_t>(random_.one_in(8) ? random_.bits() : random_.below(3)));
            break;
          }
          default:
            any.initImplicitMethodParameter().setParameterIndex(static_cast<uint16_t>(random_.below(3)));
            break;
        }
        return;
      }
      case 6:
        type.setText();
        return;
      default:
        random_type(type.initList().initElementType(), depth + 1);
        return;
    }
  }

  // A brand: scopes naming any node (often not a generic one), binding lists
  // whose length need not match the parameters, or scopes that inherit.
  void random_brand(schema::Brand::Builder brand, unsigned depth) {
    auto scopes = brand.initScopes(static_cast<unsigned>(random_.below(3)));
    for (auto scope : scopes) {
      scope.setScopeId(some_id());
      if (random_.one_in(4)) {
        scope.setInherit();
        continue;
      }
      auto bindings = scope.initBind(static_cast<unsigned>(random_.below(4)));
      for (auto binding : bindings) {
        if (random_.one_in(4) || depth > 4) {
          binding.setUnbound();
        } else {
          random_type(binding.initType(), depth + 1);
        }
      }
    }
  }

  // Type: a slot's, constant's, annotation's, list element's or binding's
  // type replaced, so that defaults, offsets and brands no longer fit it.
  bool change_type() {
    if (sites_.types.empty()) return false;
    FieldSite site = random_.pick(sites_.types);
    random_type(site.parent.init(site.field).as<schema::Type>(), 0);
    return true;
  }

  // Brand: a field type's, superclass's, method's or annotation's brand
  // replaced by one of random_brand's.
  bool change_brand() {
    if (sites_.brands.empty()) return false;
    FieldSite site = random_.pick(sites_.brands);
    random_brand(site.parent.init(site.field).as<schema::Brand>(), 0);
    return true;
  }

  // List: an element of any list (nodes, nested nodes, fields, enumerants,
  // methods, parameters, superclasses, annotations, requested files,
  // imports, brand scopes and bindings, comments) duplicated, deleted, or
  // moved: duplicates, missing members, and discriminants, code orders and
  // ordinals out of order.
  bool change_list() {
    if (sites_.lists.empty()) return false;
    // The nodes and the requested files more often than their share.
    FieldSite site = random_.pick(sites_.lists);
    if (random_.one_in(3)) {
      DynamicStruct::Builder root = request();
      site = {root, root.getSchema().getFieldByName(random_.one_in(3) ? "requestedFiles" : "nodes")};
    }
    size_t n = list_size(site);
    std::vector<size_t> order = identity(n);
    size_t i = random_.below(n);
    switch (random_.below(n == 0 ? 1 : 5)) {
      case 0:  // duplicate, the copy anywhere; into an empty list, a zeroed element
        order.insert(order.begin() + static_cast<long>(random_.below(n + 1)), n == 0 ? SIZE_MAX : i);
        break;
      case 1:  // delete
        order.erase(order.begin() + static_cast<long>(i));
        break;
      case 2:  // swap two
        std::swap(order[i], order[random_.below(n)]);
        break;
      case 3: {  // move one elsewhere
        order.erase(order.begin() + static_cast<long>(i));
        order.insert(order.begin() + static_cast<long>(random_.below(n)), i);
        break;
      }
      default:  // reverse
        std::reverse(order.begin(), order.end());
        break;
    }
    reorder_list(site, order);
    return true;
  }

  // The number one up or down, wrapping around at its width's ends.
  template <typename T>
  static T step(T current, int by) {
    if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      using Unsigned = std::make_unsigned_t<T>;
      return static_cast<T>(static_cast<Unsigned>(static_cast<Unsigned>(current) + static_cast<Unsigned>(by)));
    } else {
      return static_cast<T>(current + by);
    }
  }

  // An edge value of a number's width: 0, 1, the largest, the smallest, one
  // below the largest, small ones, or the value one off.
  template <typename T>
  T edge_number(T current) {
    switch (random_.below(9)) {
      case 0: return 0;
      case 1: return 1;
      case 2: return std::numeric_limits<T>::max();
      case 3: return std::numeric_limits<T>::min();
      case 4: return static_cast<T>(std::numeric_limits<T>::max() - 1);
      case 5: return step(current, 1);
      case 6: return step(current, -1);
      case 7: return static_cast<T>(random_.below(70));
      default: return static_cast<T>(random_.bits());
    }
  }

  double edge_float() {
    const double values[] = {0.0,
                             -0.0,
                             1.0,
                             -1.5,
                             std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<float>::max(),
                             1e21,
                             1e-7,
                             0.1,
                             123456789.125,
                             // Shortest digits that tie between two candidates.
                             -3027929.25,
                             38.6953125,
                             1059438285926254.25,
                             2461323261.70703125};
    return values[random_.below(sizeof(values) / sizeof(values[0]))];
  }

  void set_edge_number(FieldSite site) {
    auto value = site.parent.get(site.field);
    switch (site.field.getType().which()) {
      case schema::Type::BOOL: site.parent.set(site.field, !value.as<bool>()); break;
      case schema::Type::INT8: site.parent.set(site.field, edge_number(value.as<int8_t>())); break;
      case schema::Type::INT16: site.parent.set(site.field, edge_number(value.as<int16_t>())); break;
      case schema::Type::INT32: site.parent.set(site.field, edge_number(value.as<int32_t>())); break;
      case schema::Type::INT64: site.parent.set(site.field, edge_number(value.as<int64_t>())); break;
      case schema::Type::UINT8: site.parent.set(site.field, edge_number(value.as<uint8_t>())); break;
      case schema::Type::UINT16: site.parent.set(site.field, edge_number(value.as<uint16_t>())); break;
      case schema::Type::UINT32: site.parent.set(site.field, edge_number(value.as<uint32_t>())); break;
      case schema::Type::UINT64: site.parent.set(site.field, edge_number(value.as<uint64_t>())); break;
      case schema::Type::FLOAT32: site.parent.set(site.field, static_cast<float>(edge_float())); break;
      case schema::Type::FLOAT64: site.parent.set(site.field, edge_float()); break;
      case schema::Type::ENUM: {
        auto raw = edge_number(value.as<capnp::DynamicEnum>().getRaw());
        site.parent.set(site.field, capnp::DynamicEnum(site.field.getType().asEnum(), raw));
        break;
      }
      default:
        break;
    }
  }

  // Number: an offset, a discriminant value, count or offset, a code order,
  // an ordinal, a section's word or pointer count, a parameter index, an
  // enum (a node's list encoding, a pointer's kind) or a flag (isGroup,
  // isGeneric, an annotation's targets) set to an edge value.
  bool change_number() {
    if (sites_.numbers.empty()) return false;
    set_edge_number(random_.pick(sites_.numbers));
    return true;
  }

  // Offset: a slot placed at or just past the end of its struct's data or
  // pointer section, or on the union's discriminant.
  bool offset_past_section() {
    std::vector<std::pair<schema::Node::Struct::Builder, unsigned>> slots;
    for (auto node : request().getNodes()) {
      if (!node.isStruct()) continue;
      auto fields = node.getStruct().getFields();
      for (unsigned i = 0; i < fields.size(); ++i) {
        if (fields[i].isSlot()) slots.emplace_back(node.getStruct(), i);
      }
    }
    if (slots.empty()) return false;
    auto [node, index] = slots[random_.below(slots.size())];
    auto slot = node.getFields()[index].getSlot();
    uint32_t bits = 64;
    switch (slot.getType().which()) {
      case schema::Type::BOOL: bits = 1; break;
      case schema::Type::INT8:
      case schema::Type::UINT8: bits = 8; break;
      case schema::Type::INT16:
      case schema::Type::UINT16:
      case schema::Type::ENUM: bits = 16; break;
      case schema::Type::INT32:
      case schema::Type::UINT32:
      case schema::Type::FLOAT32: bits = 32; break;
      case schema::Type::INT64:
      case schema::Type::UINT64:
      case schema::Type::FLOAT64: bits = 64; break;
      case schema::Type::VOID: bits = 0; break;
      default:
        slot.setOffset(node.getPointerCount() + static_cast<uint32_t>(random_.below(3)) - 1);
        return true;
    }
    if (random_.one_in(4) && bits == 16) {
      slot.setOffset(node.getDiscriminantOffset());
      return true;
    }
    uint32_t end = bits == 0 ? 0 : node.getDataWordCount() * 64 / bits;
    slot.setOffset(end + static_cast<uint32_t>(random_.below(3)) - 1);
    return true;
  }

  // Union: a union switched to another member, zeroed: a node's kind (a
  // struct made an enum, a file made an interface), a field between slot
  // and group, a type's, value's, binding's or brand scope's kind.
  bool change_union() {
    if (sites_.unions.empty()) return false;
    DynamicStruct::Builder node = random_.pick(sites_.unions);
    auto members = node.getSchema().getUnionFields();
    auto member = members[static_cast<unsigned>(random_.below(members.size()))];
    if (member.getType().isVoid()) {
      node.set(member, capnp::VOID);
    } else if (member.getType().isStruct() || member.getType().isList() || member.getType().isText() ||
               member.getType().isData() || member.getType().isAnyPointer()) {
      if (member.getType().isList() || member.getType().isText() || member.getType().isData()) {
        node.init(member, static_cast<unsigned>(random_.below(3)));
      } else if (member.getType().isAnyPointer()) {
        node.clear(member);
      } else {
        node.init(member);
      }
    } else {
      node.clear(member);
      set_edge_number({node, member});
    }
    return true;
  }

  // A value of any kind with an edge payload, pointer values copied from
  // another value of the request or made up.
  void random_value(schema::Value::Builder value, int kind) {
    switch (kind) {
      case 0: value.setVoid(); break;
      case 1: value.setBool(random_.one_in(2)); break;
      case 2: value.setInt8(edge_number<int8_t>(0)); break;
      case 3: value.setInt16(edge_number<int16_t>(0)); break;
      case 4: value.setInt32(edge_number<int32_t>(0)); break;
      case 5: value.setInt64(edge_number<int64_t>(0)); break;
      case 6: value.setUint8(edge_number<uint8_t>(0)); break;
      case 7: value.setUint16(edge_number<uint16_t>(0)); break;
      case 8: value.setUint32(edge_number<uint32_t>(0)); break;
      case 9: value.setUint64(edge_number<uint64_t>(0)); break;
      case 10: value.setFloat32(static_cast<float>(edge_float())); break;
      case 11: value.setFloat64(edge_float()); break;
      case 12: {
        std::vector<std::string> texts = random_.one_in(2) ? edge_names() : edge_comments();
        const std::string& text = random_.pick(texts);
        value.setText(capnp::Text::Reader(text.c_str(), text.size()));
        break;
      }
      case 13: {
        std::string bytes(random_.below(40), '\0');
        for (char& c : bytes) c = static_cast<char>(random_.bits());
        value.setData(capnp::Data::Reader(reinterpret_cast<const kj::byte*>(bytes.data()), bytes.size()));
        break;
      }
      case 14: {
        auto list = value.initList();
        switch (random_.below(4)) {
          case 0: list.initAs<capnp::List<uint32_t>>(static_cast<unsigned>(random_.below(5))); break;
          case 1: {
            auto texts = list.initAs<capnp::List<capnp::Text>>(static_cast<unsigned>(random_.below(4)));
            for (auto i = 0u; i < texts.size(); ++i) texts.set(i, "t");
            break;
          }
          case 2: list.initAsAnyList(capnp::ElementSize::INLINE_COMPOSITE, 0); break;
          default: break;  // null
        }
        break;
      }
      case 15: value.setEnum(edge_number<uint16_t>(0)); break;
      case 16: {
        auto target = value.initStruct();
        if (!random_.one_in(3)) {
          target.initAsAnyStruct(static_cast<unsigned>(random_.below(3)), static_cast<unsigned>(random_.below(3)));
        }
        break;
      }
      case 17: value.setInterface(); break;
      default: value.initAnyPointer(); break;
    }
  }

  // Value: a field's default, a constant's or an annotation's value
  // replaced: by another value of its own kind (edge numbers, NaN and
  // infinities, long or odd text, lists and structs of other shapes), by a
  // value of another kind, or by another value of the request.
  bool change_value() {
    if (sites_.values.empty()) return false;
    FieldSite site = random_.pick(sites_.values);
    int kind = 0;
    if (site.parent.has(site.field)) {
      kind = static_cast<int>(site.parent.get(site.field).as<schema::Value>().which());
    }
    if (random_.one_in(4)) {
      FieldSite other = random_.pick(sites_.values);
      if (other.parent.has(other.field)) {
        // Copied out first: the source may lie inside the target.
        capnp::MallocMessageBuilder copy;
        copy.setRoot(other.parent.get(other.field).as<schema::Value>().asReader());
        site.parent.set(site.field, copy.getRoot<schema::Value>().asReader());
        return true;
      }
    }
    if (random_.one_in(3)) kind = static_cast<int>(random_.below(19));
    random_value(site.parent.init(site.field).as<schema::Value>(), kind);
    return true;
  }

  // The name of another declaration, or one of its case or underscore
  // variants: names that collide once made Rust's.
  std::string colliding_name() {
    if (sites_.names.empty()) return "a";
    std::string name = random_.pick(sites_.names);
    switch (random_.below(4)) {
      case 0:
        if (!name.empty()) name[0] = static_cast<char>(std::isupper(static_cast<unsigned char>(name[0]))
                                                           ? std::tolower(static_cast<unsigned char>(name[0]))
                                                           : std::toupper(static_cast<unsigned char>(name[0])));
        break;
      case 1:
        name += "_";
        break;
      case 2:
        name = "_" + name;
        break;
      default:
        break;
    }
    return name;
  }

  // Text: a declared name made an edge case (empty, long, a keyword,
  // another script, not an identifier, not UTF-8) or another declaration's
  // name; a file name or display name made one of the file-name edges; a
  // comment one of the comment edges.
  bool change_text() {
    if (sites_.texts.empty()) return false;
    FieldSite site = random_.pick(sites_.texts);
    std::string_view field(site.field.getProto().getName().cStr());
    std::string text;
    if (field == "docComment") {
      text = random_.pick(edge_comments());
    } else if (field == "filename" || field == "displayName" || (field == "name" && random_.one_in(8))) {
      text = random_.pick(edge_file_names());
      if (field == "displayName" && random_.one_in(2)) text += ":" + random_.pick(edge_names());
    } else if (random_.one_in(3)) {
      text = colliding_name();
    } else {
      text = random_.pick(edge_names());
    }
    site.parent.set(site.field, capnp::Text::Reader(text.c_str(), text.size()));
    return true;
  }

  // Comment: a sourceInfo entry for a node (or an id no node has), with a
  // comment of its own and comments on members that may not exist.
  bool add_comment() {
    DynamicStruct::Builder root = request();
    auto info = append(root, "sourceInfo").as<schema::Node::SourceInfo>();
    info.setId(some_id());
    std::string comment = random_.pick(edge_comments());
    info.setDocComment(capnp::Text::Reader(comment.c_str(), comment.size()));
    auto members = info.initMembers(static_cast<unsigned>(random_.below(6)));
    for (auto member : members) {
      if (random_.one_in(3)) continue;
      std::string text = random_.pick(edge_comments());
      member.setDocComment(capnp::Text::Reader(text.c_str(), text.size()));
    }
    return true;
  }

  // Comment dropped: a sourceInfo entry removed, or its comment emptied.
  bool drop_comment() {
    DynamicStruct::Builder root = request();
    FieldSite site{root, root.getSchema().getFieldByName("sourceInfo")};
    size_t n = list_size(site);
    if (n == 0) return false;
    size_t i = random_.below(n);
    if (random_.one_in(2)) {
      request().getSourceInfo()[static_cast<unsigned>(i)].setDocComment("");
      return true;
    }
    std::vector<size_t> order = identity(n);
    order.erase(order.begin() + static_cast<long>(i));
    reorder_list(site, order);
    return true;
  }

  // Annotation: $Rust.name, $Rust.parentModule or $Rust.option (or another
  // id) on a node, field, enumerant, method or parameter, with a value of
  // the expected kind or another.
  bool add_annotation() {
    if (sites_.annotated.empty()) return false;
    auto annotation = append(random_.pick(sites_.annotated), "annotations").as<schema::Annotation>();
    uint64_t id = NAME_ANNOTATION;
    switch (random_.below(5)) {
      case 0: id = NAME_ANNOTATION; break;
      case 1: id = PARENT_MODULE_ANNOTATION; break;
      case 2: id = OPTION_ANNOTATION; break;
      case 3: id = some_id(); break;
      default: id = random_.one_in(2) ? NAME_ANNOTATION : PARENT_MODULE_ANNOTATION; break;
    }
    annotation.setId(id);
    auto value = annotation.initValue();
    if (random_.one_in(6)) {
      random_value(value, static_cast<int>(random_.below(19)));
    } else if (id == OPTION_ANNOTATION) {
      value.setVoid();
    } else {
      std::string text = id == PARENT_MODULE_ANNOTATION ? random_.pick(edge_module_paths())
                         : random_.one_in(3)            ? colliding_name()
                                                        : random_.pick(edge_names());
      value.setText(capnp::Text::Reader(text.c_str(), text.size()));
    }
    if (random_.one_in(8)) random_brand(annotation.initBrand(), 0);
    return true;
  }

  // Nest: a node listed as nested in another (itself, one of its own
  // nested nodes, a second parent, a file) under some name: cycles, nodes
  // with two parents, and names that collide.
  bool nest() {
    auto nodes = request().getNodes();
    if (nodes.size() == 0) return false;
    DynamicStruct::Builder parent = nodes[static_cast<unsigned>(random_.below(nodes.size()))];
    auto nested = append(parent, "nestedNodes").as<schema::Node::NestedNode>();
    nested.setId(some_id());
    std::string name = random_.one_in(2) ? colliding_name() : random_.pick(edge_names());
    nested.setName(capnp::Text::Reader(name.c_str(), name.size()));
    return true;
  }

  // Generic: isGeneric flipped, or a parameter added, so that brands and
  // parameter indexes no longer match the parameters.
  bool change_generic() {
    auto nodes = request().getNodes();
    if (nodes.size() == 0) return false;
    auto node = nodes[static_cast<unsigned>(random_.below(nodes.size()))];
    if (random_.one_in(3)) {
      node.setIsGeneric(!node.getIsGeneric());
      return true;
    }
    auto parameter = append(node, "parameters").as<schema::Node::Parameter>();
    std::string name = random_.one_in(2) ? colliding_name() : random_.pick(edge_names());
    parameter.setName(capnp::Text::Reader(name.c_str(), name.size()));
    node.setIsGeneric(true);
    return true;
  }

  // Requested file: a node of any kind requested as a file, or a requested
  // file requested again under another name or with another id, and
  // imports that name any node.
  bool request_node() {
    DynamicStruct::Builder root = request();
    auto requested = request().getRequestedFiles();
    auto file = append(root, "requestedFiles").as<Request::RequestedFile>();
    if (requested.size() > 0 && random_.one_in(2)) {
      auto original = requested[static_cast<unsigned>(random_.below(requested.size()))];
      file.setId(random_.one_in(2) ? original.getId() : some_id());
      std::string name = random_.one_in(2) ? std::string(original.getFilename().cStr()) : random_.pick(edge_file_names());
      if (random_.one_in(3)) name = "x/" + name;
      file.setFilename(capnp::Text::Reader(name.c_str(), name.size()));
    } else {
      file.setId(some_id());
      std::string name = random_.pick(edge_file_names());
      file.setFilename(capnp::Text::Reader(name.c_str(), name.size()));
    }
    auto imports = file.initImports(static_cast<unsigned>(random_.below(3)));
    for (auto import : imports) {
      import.setId(some_id());
      std::string name = "/" + random_.pick(edge_file_names());
      import.setName(capnp::Text::Reader(name.c_str(), name.size()));
    }
    return true;
  }

  capnp::MessageBuilder& message_;
  Random& random_;
  Sites sites_;
};

// ---------------------------------------------------------------------------
// The cross-over.

// The nodes of `from` that a node holds: its nested nodes and the groups of
// its fields, and theirs, at most `limit` in all.
std::vector<schema::Node::Reader> subtree(capnp::List<schema::Node>::Reader from, uint64_t top, size_t limit) {
  std::vector<schema::Node::Reader> found;
  std::vector<uint64_t> pending{top};
  std::vector<uint64_t> seen;
  while (!pending.empty() && found.size() < limit) {
    uint64_t id = pending.back();
    pending.pop_back();
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    for (auto node : from) {
      if (node.getId() != id) continue;
      found.push_back(node);
      for (auto nested : node.getNestedNodes()) pending.push_back(nested.getId());
      if (node.isStruct()) {
        for (auto field : node.getStruct().getFields()) {
          if (field.isGroup()) pending.push_back(field.getGroup().getTypeId());
        }
      }
      break;
    }
  }
  return found;
}

// Appends `extra` to the list `name` of `parent`.
template <typename Reader>
void append_all(DynamicStruct::Builder parent, const char* name, const std::vector<Reader>& extra) {
  FieldSite site{parent, parent.getSchema().getFieldByName(name)};
  size_t n = list_size(site);
  std::vector<size_t> order = identity(n);
  order.resize(n + extra.size(), SIZE_MAX);
  reorder_list(site, order);
  auto list = parent.get(site.field).as<DynamicList>();
  for (size_t i = 0; i < extra.size(); ++i) list.set(static_cast<unsigned>(n + i), capnp::toDynamic(extra[i]));
}

// Splices into `a` a node of `b` with what it holds (nested in a node of
// `a`, or left where its scope says), or a requested file of `b` with all of
// `b`'s nodes, their comments coming along with some of them; nodes whose
// ids `a` already has now appear twice.
void splice(capnp::MessageBuilder& a, Request::Reader b, Random& random) {
  auto b_nodes = b.getNodes();
  if (b_nodes.size() == 0) return;
  Request::Builder target = a.getRoot<Request>();
  std::vector<schema::Node::Reader> moved;
  bool whole_file = random.one_in(4) && b.getRequestedFiles().size() > 0;
  if (whole_file) {
    for (auto node : b_nodes) moved.push_back(node);
  } else {
    auto top = b_nodes[static_cast<unsigned>(random.below(b_nodes.size()))];
    moved = subtree(b_nodes, top.getId(), 64);
  }
  append_all(target, "nodes", moved);

  if (whole_file) {
    auto files = b.getRequestedFiles();
    std::vector<Request::RequestedFile::Reader> file{files[static_cast<unsigned>(random.below(files.size()))]};
    append_all(target, "requestedFiles", file);
  } else if (!random.one_in(4)) {
    auto nodes = target.getNodes();
    // Mostly into a file node, where declarations normally go.
    std::vector<unsigned> files;
    for (unsigned i = 0; i < nodes.size(); ++i) {
      if (nodes[i].isFile()) files.push_back(i);
    }
    unsigned parent_index = files.empty() || random.one_in(4) ? static_cast<unsigned>(random.below(nodes.size()))
                                                              : files[random.below(files.size())];
    DynamicStruct::Builder parent = nodes[parent_index];
    auto nested = append(parent, "nestedNodes").as<schema::Node::NestedNode>();
    nested.setId(moved.front().getId());
    // The name after the display name's prefix, which may claim any length.
    auto display = moved.front().getDisplayName();
    size_t prefix = std::min<size_t>(moved.front().getDisplayNamePrefixLength(), display.size());
    std::string name(display.cStr() + prefix, display.size() - prefix);
    if (name.empty()) name = "Spliced";
    nested.setName(capnp::Text::Reader(name.c_str(), name.size()));
    if (!random.one_in(4)) target.getNodes()[static_cast<unsigned>(nodes.size() - moved.size())].setScopeId(
        nodes[parent_index].getId());
  }

  if (random.one_in(2)) {
    std::vector<schema::Node::SourceInfo::Reader> comments;
    for (auto info : b.getSourceInfo()) {
      for (const auto& node : moved) {
        if (node.getId() == info.getId()) {
          comments.push_back(info);
          break;
        }
      }
    }
    append_all(target, "sourceInfo", comments);
  }
}

}  // namespace

size_t mutate_request(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
  Random random(seed);
  capnp::MallocMessageBuilder message;
  if (!decode(data, size, message)) return 0;
  try {
    Mutation mutation(message, random);
    // A kind of change that finds nothing to change gives way to another.
    bool changed = false;
    for (int attempt = 0; attempt < 8 && !changed; ++attempt) changed = mutation.apply();
    if (!changed) return 0;
    return encode(message, data, max_size);
  } catch (const kj::Exception&) {
    return 0;
  }
}

size_t cross_over_requests(const uint8_t* a, size_t a_size, const uint8_t* b, size_t b_size, uint8_t* out,
                           size_t max_out_size, unsigned seed) {
  Random random(seed);
  capnp::MallocMessageBuilder first;
  capnp::MallocMessageBuilder second;
  if (!decode(a, a_size, first) || !decode(b, b_size, second)) return 0;
  try {
    splice(first, second.getRoot<Request>().asReader(), random);
    return encode(first, out, max_out_size);
  } catch (const kj::Exception&) {
    return 0;
  }
}

}  // namespace velmic::fuzz
