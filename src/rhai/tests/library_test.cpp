/*
 * Runs short scripts through run_script() and checks what the built-in functions for strings,
 * numbers, arrays, maps and ranges give back. Most tests hand a table to expect_values(), which
 * requires that the script succeeds and then compares the debug form of its value. The error test
 * has its own loop, since there the script must fail with a given kind and wording. Scripts that
 * change a variable in place end by naming it, so that the change becomes the script's value.
 */
#include <gtest/gtest.h>

#include <string>

#include "rhai/engine.hpp"
#include "rhai/tests/script_rig.hpp"

namespace korvale::rhai {
namespace {

struct Case {
    const char* source;
    // The debug form also tells types apart: strings have double quotes, characters single ones,
    // whole floats keep their `.0`, and `()` stands for no value. A result of 1 therefore does not
    // match 1.0.
    const char* value;  // debug form of the script's value
};

// The list only refers to an array that lives until the end of the calling expression, so it must
// not be kept after the call.
void expect_values(std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        const Outcome o = run_script(c.source);
        // The streamed text is evaluated only when the check fails, so o.error is dereferenced
        // only when it holds an error.
        EXPECT_FALSE(o.error) << c.source << ": " << o.error->to_string();
        EXPECT_EQ(o.value, c.value) << c.source;
    }
}

TEST(RhaiLibrary, Strings) {
    // Lengths and positions count characters, while `bytes` counts UTF-8 bytes: 日本 gives 2 + 6 =
    // 8. The length given to pad() is the final one, and a longer filler is cut to fit: "ab"
    // padded to 7 takes five characters, "xyzxy". Negative positions count from the end, so
    // index_of('B', -3) searches only the last three characters and gives -1. Reading past the end
    // yields `()`, and writing there changes nothing. A limit of 2 on split() leaves the rest
    // whole in the last piece.
    expect_values({
        {"let s = \"hello, world!\"; [s.len, s.len(), s.bytes, \"\".is_empty]", "[13, 13, 13, true]"},
        {"\"日本\".len + \"日本\".bytes", "8"},
        {"let s = \" Bob C. Davis \"; s.trim(); s.pad(15, '$'); s", "\"Bob C. Davis$$$\""},
        {"let s = \"ab\"; s.pad(7, \"xyz\"); s", "\"abxyzxy\""},
        {"let s = \"Bob C. Davis$$$\"; [s.index_of('$'), s.index_of(\"$$\", 13), s.index_of(\"zz\"), s.index_of('B', -3)]",
         "[12, 13, -1, -1]"},
        {"let s = \"Bob C. Davis$$$\"; [s.sub_string(12, 3), s.sub_string(12..15), s.sub_string(-3), s.sub_string(2, 0)]",
         "[\"$$$\", \"$$$\", \"$$$\", \"\"]"},
        {"let s = \"Bob C.\"; s.replace(\"Bob\", \"John\"); [s, s.contains('C'), s.contains(\"John\")]", "[\"John C.\", true, true]"},
        {"let s = \"John C.\"; s.crop(5); let t = s; s.crop(0, 1); [t, s]", "[\"C.\", \"C\"]"},
        {"let s = \"Bob C. Davis\"; s.truncate(6); s", "\"Bob C.\""},
        {"\"a,b,,c\".split(\",\")", "[\"a\", \"b\", \"\", \"c\"]"},
        {"\"a,b,c\".split(',', 2)", "[\"a\", \"b,c\"]"},
        {"\"a,b,c\".split_rev(\",\", 2)", "[\"c\", \"a,b\"]"},
        {"\"  one two\\tthree \".split()", "[\"one\", \"two\", \"three\"]"},
        {"\"hello\".split(-2)", "[\"hel\", \"lo\"]"},
        {"\"héllo\".chars(1, 3)", "['é', 'l', 'l']"},
        {"let s = \"abc\"; [s.get(0), s.get(-1), s.get(9)]", "['a', 'c', ()]"},
        {"let s = \"abc\"; s.set(1, 'X'); s.set(5, 'Y'); s", "\"aXc\""},
        {"let s = \"hello\"; let c = s.pop(); let t = s.pop(2); [c, t, s]", "['o', \"ll\", \"he\"]"},
        {"let s = \"banana\"; s.remove('a'); s", "\"bnn\""},
        {"let s = \"abc\"; s.append(12); s.append([1]); s", "\"abc12[1]\""},
        {"let s = \"MiXeD\"; let u = s.to_upper(); s.make_lower(); [u, s, 'a'.to_upper()]", "[\"MIXED\", \"mixed\", 'A']"},
        {"[\"abc\".starts_with(\"ab\"), \"abc\".ends_with(\"bc\"), min(\"b\", \"a\"), max('a', 'z')]", "[true, true, \"a\", 'z']"},
        {"let s = \"hello\"; s -= 'l'; s - \"he\"", "\"o\""},
        {"let s = \"x\"; s.clear(); s", "\"\""},
    });
}

TEST(RhaiLibrary, Numbers) {
    // Bits are numbered from the lowest. In 0b1011_0110, four bits from bit 4 are 1011, or 11, and
    // bit -1 is the topmost of the 64. set_bits() takes only as many low bits of the new value as
    // the field holds, so 0xff into four bits at 8 adds 3840; with 8 from bit 3 and 3 from bits 0
    // and 1 that makes 3851. min() and max() of an integer and a float give a float. int() cuts
    // toward zero but still returns a float.
    expect_values({
        {"let x = 0x1234abcd; [x.to_string(), x.to_binary(), x.to_octal(), x.to_hex()]",
         "[\"305441741\", \"10010001101001010101111001101\", \"2215125715\", \"1234abcd\"]"},
        {"(-1).to_hex()", "\"ffffffffffffffff\""},
        {"[parse_int(\"42\"), parse_int(\"110\", 2), parse_int(\"ab\", 16), parse_int(\" -7 \")]", "[42, 6, 171, -7]"},
        {"[abs(-5), sign(-5), sign(0), min(3, 9), max(3, 9), 7.is_odd, 7.is_even(), 0.is_zero]", "[5, -1, 0, 3, 9, true, false, true]"},
        {"[min(1, 2.5), max(1, 2.5)]", "[1.0, 2.5]"},
        {"let x = 42; let y = x.to_float() * 100.0; let z = y.to_int() + x; [y, z, type_of(y)]", "[4200.0, 4242, \"f64\"]"},
        {"[2.7.floor(), 2.2.ceiling(), 2.5.round(), (-2.7).int(), 4.0.sqrt(), 8.0.log(2.0)]", "[2.0, 3.0, 3.0, -2.0, 2.0, 3.0]"},
        {"let f = parse_float(\"123.4\"); [f, type_of(f), (0.0/0.0).is_nan, (1.0/0.0).is_infinite, 1.5.is_finite]",
         "[123.4, \"f64\", true, true, true]"},
        {"let c = 'X'; `c is '${c}' and its code is ${c.to_int()}`", "\"c is 'X' and its code is 88\""},
        {"[(PI() - 3.14159).abs() < 0.0001, (E() - 2.71828).abs() < 0.0001, 180.0.to_radians() == PI()]", "[true, true, true]"},
        // Bit-fields.
        {"let v = 0b1011_0110; [v.get_bit(1), v.get_bit(0), v.get_bits(4, 4), v.get_bits(1..=2), v.get_bit(-1)]",
         "[true, false, 11, 3, false]"},
        {"let v = 0; v.set_bit(3, true); v.set_bits(8, 4, 0xff); v.set_bits(0..2, 3); v", "3851"},
        {"let v = 0b101; v.bits(0, 3)", "[true, false, true]"},
    });
}

// A callback's parameter count decides what it receives. With none, the element is `this`; for
// map(), filter() and the like, one parameter is the element and a second the index. for_each()
// differs: its single parameter is the index, and the element stays `this`. In reduce() the
// running value comes first, and it starts as `()` when no initial value is given.
TEST(RhaiLibrary, ArraysAsTheBookShowsThem) {
    // chop() keeps the end of an array and truncate() the start. drain() returns what matches and
    // removes it, while retain() keeps what matches and returns the rest. sort() works in place,
    // but order() returns a sorted copy. A found index counts from the start of the array even
    // when the search begins later, so the index_of() row adds 1 + 3 + 1 - 1 = 4.
    expect_values({
        {"let y = [2, 3]; y.insert(0, 1); y.insert(999, 4); y", "[1, 2, 3, 4]"},
        {"let y = [1, 2, 3, 4]; y[1] = 42; [y.remove(2), y, y.remove(9)]", "[3, [1, 42, 4], ()]"},
        {"let y = [1, 42, 4]; y.push(4); y += 5; [y.shift(), y]", "[1, [42, 4, 4, 5]]"},
        {"let y = [42, 4, 4, 5]; y.chop(3); [y.pop(), y]", "[5, [4, 4]]"},
        {"let y = [4, 4]; y.pad(6, \"hello\"); y.truncate(4); y", "[4, 4, \"hello\", \"hello\"]"},
        {"let a = [42, 123, 99]; a.for_each(|| this *= 2); a", "[84, 246, 198]"},
        {"let a = [84, 246, 198]; a.for_each(|i| this /= 2); a", "[42, 123, 99]"},
        {"let a = [42, 123, 99]; [a.map(|v| v + 1), a.map(|| this + 1), a.map(|v, i| v + i)]",
         "[[43, 124, 100], [43, 124, 100], [42, 124, 101]]"},
        {"let a = [42, 123, 99]; [a.filter(|v| v > 50), a.filter(|| this > 50), a.filter(|v, i| i == 1), a.filter(\"is_odd\"), a.filter(Fn(\"is_odd\"))]",
         "[[123, 99], [123, 99], [123], [123, 99], [123, 99]]"},
        {"let a = [42, 123, 99]; [a.some(|v| v > 50), a.some(|v, i| v < i), a.all(|v| v > 50), a.all(|v, i| v > i)]",
         "[true, false, false, true]"},
        {"let a = [42, 123, 99]; [a.reduce(|sum| sum + this, 0), a.reduce(|sum, v| sum + v, 0), "
         "a.reduce(|sum, v| if sum.type_of() == \"()\" { v } else { sum + v }), a.reduce(|sum, v, i| if i == 0 { v } else { sum + v })]",
         "[264, 264, 264, 264]"},
        {"[1, 2, 3].reduce_rev(|acc, v| acc + v.to_string(), \"\")", "\"321\""},
        {"let a = [42, 123, 99]; a.splice(1..=1, [1, 3, 2]); [a, a.extract(1..=3), a.extract(3), a.extract(0, 2)]",
         "[[42, 1, 3, 2, 99], [1, 3, 2], [2, 99], [42, 1]]"},
        {"let a = [42, 1, 3, 2, 99]; a.sort(|x, y| y - x); let d = a; a.sort(); [d, a]", "[[99, 42, 3, 2, 1], [1, 2, 3, 42, 99]]"},
        {"let a = [1, 2, 3, 42, 99]; let g = a.drain(|v| v <= 1); let h = a.drain(|v, i| i >= 3); [g, h, a]", "[[1], [99], [2, 3, 42]]"},
        {"let a = [2, 3, 42]; let r = a.retain(|v| v > 10); [r, a, a.retain(|v, i| i > 0), a]", "[[2, 3], [42], [42], []]"},
        {"let a = [3, 1, 2]; a.sort_desc(); [a, a.order(), [\"b\", \"a\"].order_desc(), [2, 1].order_by(|x, y| x - y)]",
         "[[3, 2, 1], [1, 2, 3], [\"b\", \"a\"], [1, 2]]"},
        {"[1, 5, 2, 5].index_of(5) + [1, 5, 2, 5].index_of(5, 2) + [1, 5].index_of(|v| v > 1) + [1].index_of(7)", "4"},
        {"[[1, 5, 2].find(|v| v > 1), [1, 2].find(|v| v > 5), [1, 5].find_map(|v| if v > 1 { v * 2 })]", "[5, (), 10]"},
        {"let a = [1, 1, 2, 2, 2, 3, 1]; a.dedup(); let b = [1, 2, 4, 5, 9]; b.dedup(|p, c| c - p == 1); [a, b]",
         "[[1, 2, 3, 1], [1, 4, 9]]"},
        {"[1, 2, 3].zip([10, 20], |a, b| a + b)", "[11, 22]"},
        {"let a = [1, 2, 3, 4]; let t = a.split(1); [a, t]", "[[1], [2, 3, 4]]"},
        {"let a = [1, 2, 3]; [a.get(-1), a.get(5), a.contains(2), 4 in a]", "[3, (), true, false]"},
        {"let a = [1, 2, 3]; a.set(0, 9); a.set(7, 9); let b = a.drain(0, 2); [a, b]", "[[3], [9, 2]]"},
    });
}

TEST(RhaiLibrary, MapsAndRanges) {
    // mixin() overwrites existing keys, so b becomes 3, while fill_with() only adds absent ones,
    // so a stays 1. A map callback with one parameter gets the key and finds the value in `this`.
    // The end of range() is left out: steps of 3 up to 10 stop at 9, and 5..=0 by -2 gives 5, 3,
    // 1.
    expect_values({
        {"let y = #{a: 1, bar: \"hello\"}; [y.contains(\"a\"), y.contains(\"xyz\"), y.len(), y.remove(\"a\"), y.len(), y.xyz]",
         "[true, false, 2, 1, 1, ()]"},
        {"let m = #{a: 1, b: 2}; m.mixin(#{b: 3, c: 4}); m.fill_with(#{a: 9, d: 5}); m", "#{\"a\": 1, \"b\": 3, \"c\": 4, \"d\": 5}"},
        {"let m = #{a: 1, b: 2, c: 3}; [m.filter(|k, v| v > 1), m.filter(|k| this < 2), m.keys(), m.values()]",
         "[#{\"b\": 2, \"c\": 3}, #{\"a\": 1}, [\"a\", \"b\", \"c\"], [1, 2, 3]]"},
        {"let m = #{a: 1, b: 2, c: 3}; let d = m.drain(|k, v| v == 2); let r = m.retain(|k| k == \"a\"); [d, r, m]",
         "[#{\"b\": 2}, #{\"c\": 3}, #{\"a\": 1}]"},
        {"let m = #{}; m.set(\"x\", 1); [m.get(\"x\"), m.get(\"y\"), m + #{y: 2}]", "[1, (), #{\"x\": 1, \"y\": 2}]"},
        {"#{a: [1, ()], b: \"q\\\"\", c: 1.5, d: true}.to_json()", "\"{\\\"a\\\":[1,null],\\\"b\\\":\\\"q\\\\\\\"\\\",\\\"c\\\":1.5,\\\"d\\\":true}\""},
        {"let m = #{x: 1}; m.clear(); m.is_empty()", "true"},
        {"let r = 2..7; [r.start, r.end, r.is_inclusive, r.is_exclusive, r.contains(7), (0..=15).contains(15), (3..3).is_empty]",
         "[2, 7, false, true, false, true, true]"},
        {"let t = []; for x in range(0, 10, 3) { t.push(x) } for x in range(5..=0, -2) { t.push(x) } t", "[0, 3, 6, 9, 5, 3, 1]"},
        {"let t = 0; for x in range(0, 5) { t += x } t", "10"},
    });
}

// What the library refuses: errors of the right kind at the call, and the caps of
// the engine on everything that grows a value.
TEST(RhaiLibrary, ErrorsAndCaps) {
    struct ErrorCase {
        const char* source;
        ErrorKind kind;
        // Only a part of the message is matched, so the wording around it may change freely.
        const char* message_part;
    };
    // The last rows bracket the caps. Strings of 16,000,000 characters and arrays of 1,000,000
    // elements must still be accepted, since those rows fail only at a later step; 20,000,000 and
    // 2,000,000 must be refused. A million references to an 8,000,000 character string would print
    // as some eight trillion characters, so the cap has to act while the text grows, not once it
    // is complete. Callback results are strict too: filter() refuses 1 as a boolean.
    const ErrorCase cases[] = {
        {"[1, \"a\", 3].sort()", ErrorKind::MismatchType, "one comparable type"},
        {"[2, 1].sort(|a, b| \"x\")", ErrorKind::MismatchType, "integer"},
        {"[1].filter(|v| 1)", ErrorKind::MismatchType, "boolean"},
        {"[1].map(|a, b, c, d| a)", ErrorKind::FunctionNotFound, "(i64, i64)"},
        {"parse_int(\"12z\")", ErrorKind::Arithmetic, "invalid digit"},
        {"parse_int(\"1\", 40)", ErrorKind::Arithmetic, "radix"},
        {"range(0, 10, 0)", ErrorKind::Arithmetic, "step"},
        {"1.get_bit(64)", ErrorKind::IndexOutOfBounds, "bit 64"},
        {"#{f: Fn(\"x\")}.to_json()", ErrorKind::MismatchType, "Fn"},
        {"\"abc\".to_blob()", ErrorKind::NotSupported, "blobs"},
        {"blob(10)", ErrorKind::NotSupported, "blobs"},
        {"timestamp()", ErrorKind::NotSupported, "timestamps"},
        {"let s = \"x\"; s.pad(20000000, '-'); s", ErrorKind::DataTooLarge, "string"},
        {"let a = []; a.pad(2000000, 0); a", ErrorKind::DataTooLarge, "array"},
        {"range(0, 2000000, 1)", ErrorKind::DataTooLarge, "array"},
        {"let a = [1]; a.splice(0, 0, []); let b = []; b.pad(1048576, 1); b.splice(0, 0, [1, 2])", ErrorKind::DataTooLarge, "array"},
        {"let s = \"ab\"; s.pad(16000000, 'c'); s.split(\"\")", ErrorKind::DataTooLarge, "array"},
        // A million references to one 8 MiB string show as far more than the cap.
        {"let s = \"\"; s.pad(8000000, 'x'); let a = []; a.pad(1000000, s); `${a}`", ErrorKind::DataTooLarge, "string"},
        {"let s = \"\"; s.pad(8000000, 'x'); let a = [s, s, s]; a.to_string()", ErrorKind::DataTooLarge, "string"},
    };
    for (const auto& c : cases) {
        const Outcome o = run_script(c.source);
        // This must be an ASSERT, because the lines below dereference o.error. On failure it
        // prints the value the script gave instead.
        ASSERT_TRUE(o.error) << c.source << " gave " << o.value;
        // The kind is read from root(), but the text below is searched in the message of the whole
        // error.
        EXPECT_EQ(o.error->root().kind, c.kind) << c.source << ": " << o.error->to_string();
        EXPECT_NE(o.error->to_string().find(c.message_part), std::string::npos) << c.source << ": " << o.error->to_string();
    }
}

// A callback that fails, or that changes the array it walks, loses no element.
TEST(RhaiLibrary, CallbacksCannotLoseElements) {
    // A throw in the middle of drain() or dedup() leaves the array as it was, even though earlier
    // elements had already matched. After a failed sort() only the length is checked, not the
    // order. Changes a callback makes to the array being walked do not last, so clear() and push()
    // leave [1, 2, 3]. Changes to the container around it do last: three elements with 100 pushes
    // each, plus the first entry, make 301. A comparison that always returns 1 must still end with
    // all three elements present.
    expect_values({
        {"let a = [3, 1, 2]; try { a.sort(|x, y| if x == 2 { throw 1 } else { x - y }) } catch {} a.len()", "3"},
        {"let a = [1, 2, 3]; try { a.drain(|v| if v == 2 { throw 1 } else { true }) } catch {} a", "[1, 2, 3]"},
        {"let a = [1, 1, 2]; try { a.dedup(|p, c| if c == 2 { throw 1 } else { true }) } catch {} a", "[1, 1, 2]"},
        {"let a = [1, 2, 3]; a.for_each(|| a.clear()); a", "[1, 2, 3]"},
        {"let a = [1, 2, 3]; a.for_each(|i| a.push(i)); a", "[1, 2, 3]"},
        {"let a = [1, 2, 3]; let n = 0; a.sort(|x, y| { n += 1; 1 }); [a.len(), n > 0]", "[3, true]"},
        // An element's method whose callback grows or empties the container holding it.
        {"let outer = [[1, 2, 3]]; outer[0].for_each(|| { for i in 0..100 { outer.push([9]); } }); [outer.len(), outer[0]]",
         "[301, [1, 2, 3]]"},
        {"let outer = [[3, 2, 1]]; outer[0].sort(|a, b| { for i in 0..100 { outer.push([9]); } a - b }); outer[0]", "[1, 2, 3]"},
        {"let m = #{a: [1, 2]}; m.a.for_each(|| m.clear()); m", "#{}"},
    });
}

}  // namespace
}  // namespace korvale::rhai
