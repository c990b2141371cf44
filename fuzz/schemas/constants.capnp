# Constants of every kind and annotations on nodes, fields and enumerants.
@0xd1f2e3c4b5a6978b;

annotation note(struct, field, enumerant, enum, const) :Text;
annotation flag(*) :Void;

const boolConst :Bool = true;
const intConst :Int64 = -9223372036854775808;
const uintConst :UInt64 = 18446744073709551615;
const floatConst :Float32 = inf;
const nanConst :Float64 = nan;
# Values whose shortest digits tie between two candidates.
const tieFloat :Float32 = -3027929.25;
const evenTieFloat :Float32 = 38.6953125;
const tieDouble :Float64 = 1059438285926254.25;
const smallTieDouble :Float64 = 2461323261.70703125;
const textConst :Text = "tab\tquote\"back\\slash";
const dataConst :Data = 0x"ff 00";
const listConst :List(Text) = ["a", "b"];
const structConst :Point = (x = 1, y = -1);
const enumConst :Color = blue;
const voidConst :Void = void;

enum Color $note("colors") { red @0 $note("r"); green @1 $flag; blue @2; }

struct Point $note("point") {
  x @0 :Int32 $note("x");
  y @1 :Int32 $flag;
}
