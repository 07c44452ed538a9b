/*
 * Turns the JSON text of a test file into a TestFile in stages, and the first fault ends the load.
 * The text is parsed to a tree, then a table of field readers for each record stores its values
 * into raw structs, which still hold base64 text and unchecked combinations of optional fields.
 * Only when the whole tree has been read are the commands, bodies and `ready` converted, so a
 * fault of shape anywhere is reported before a fault of meaning. The span checks turn the many
 * optional fields of a raw span into one definite form, or refuse it.
 */
#include "frontend/test_file.hpp"

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/hash.hpp"
#include "base/json_read.hpp"
#include "base/json_tree.hpp"

namespace korvale::frontend {

namespace {

using base::JsonNode;
using base::JsonReader;
using Field = JsonReader::Field;
using P = JsonReader::Presence;

// Field readers that store into the record being built.
class Fields {
public:
    explicit Fields(const JsonReader& r) : r_(r) {}

    // The Field returned keeps a reference to `out` and a pointer to this object, so both must
    // outlive the read_record call that uses it. `bits` is the range asked of the reader and must
    // fit T, since the cast would cut a wider value silently.
    template <class T>
    Field uint(std::string_view name, unsigned bits, T& out) const {
        return {name, P::Required, [this, bits, &out](const JsonNode& n) -> Status {
                    out = static_cast<T>(TRY(r_.read_unsigned(n, bits)));
                    return ok();
                }};
    }
    template <class T>
    Field opt_uint(std::string_view name, unsigned bits, std::optional<T>& out) const {
        // An explicit null ends as a missing key does, with the optional empty, so later checks
        // need only ask whether a value is present.
        return {name, P::Optional, [this, bits, &out](const JsonNode& n) -> Status {
                    if (n.kind == JsonNode::Kind::Null) out.reset();
                    else out = static_cast<T>(TRY(r_.read_unsigned(n, bits)));
                    return ok();
                }};
    }
    Field str(std::string_view name, std::string& out) const {
        return {name, P::Required, [this, &out](const JsonNode& n) -> Status {
                    out = TRY(r_.read_string(n));
                    return ok();
                }};
    }
    Field opt_str(std::string_view name, std::optional<std::string>& out) const {
        return {name, P::Optional, [this, &out](const JsonNode& n) -> Status {
                    if (n.kind == JsonNode::Kind::Null) out.reset();
                    else out = TRY(r_.read_string(n));
                    return ok();
                }};
    }

private:
    // Borrowed: the reader must outlive this object and the fields made from it.
    const JsonReader& r_;
};

struct RawImage {
    std::string file;
    std::string blake3;
};

// The order is a contract: the index found here becomes RawCommand::kind, by which read_command
// picks the payload's shape (0 and 1 a register, 2 to 4 a span, 5 and 6 a plain value) and
// convert_command the result. A new name needs both changed.
constexpr std::string_view kCommandNames[] = {"init_reg",        "assert_reg",    "init_mem",        "assert_mem",
                                              "assert_checksum", "assert_cycles", "init_cycle_limit"};

// A command as read: its variant index, and its payload in raw form.
struct RawCommand {
    // Tells which of the members below were filled; the others keep their defaults.
    size_t kind = 0;
    std::string register_name;
    uint64_t value = 0;  // RawReg's 16 bits or RawValue's 64
    RawSpan span;
};

class FileReader {
public:
    // `f_` refers to this object's own `r_`, so `r_` must stay declared first, and a copied
    // FileReader would have fields that still refer to the reader of its source.
    explicit FileReader(std::string_view text) : r_(text), f_(r_) {}

    Status read_state(const JsonNode& n, RawState& s) const {
        const Field fields[] = {
            f_.uint("sp", 16, s.sp),
            {"slots", P::Required,
             [&](const JsonNode& v) -> Status {
                 const auto items = TRY(r_.read_array(v));
                 // The header's promise of exactly eight slots is kept here; seven or nine fail,
                 // with the error placed at the end of the array.
                 if (items.size() != 8)
                     return r_.fail(v.end, fmt::format("invalid length {}, expected an array of length 8", items.size()));
                 s.slots.clear();
                 for (const JsonNode& item : items) s.slots.push_back(static_cast<uint8_t>(TRY(r_.read_unsigned(item, 8))));
                 return ok();
             }},
            {"interrupts", P::Required, [&](const JsonNode& v) -> Status {
                 s.interrupts = TRY(r_.read_bool(v));
                 return ok();
             }},
        };
        return r_.read_record(n, {"RawState", /*deny_unknown=*/false}, fields);
    }

    Status read_annotation(const JsonNode& n, RawAnnotation& a) const {
        const Field fields[] = {f_.str("file", a.file), f_.uint("line", 32, a.line), f_.uint("offset", 16, a.offset),
                                f_.str("text", a.text)};
        return r_.read_record(n, {"RawAnnotation", false}, fields);
    }

    // Every field is optional here because three commands share this record; which combinations
    // make sense is decided later by validate_memory_span or checksum_span.
    Status read_span(const JsonNode& n, RawSpan& s) const {
        const Field fields[] = {f_.opt_uint("address", 16, s.address), f_.opt_uint("phys", 32, s.phys),
                                f_.opt_uint("length", 32, s.length),   f_.opt_uint("fill", 8, s.fill),
                                f_.opt_str("bytes", s.bytes),          f_.opt_uint("value", 32, s.value)};
        return r_.read_record(n, {"RawSpan"}, fields);
    }

    Status read_command(const JsonNode& n, RawCommand& c) const {
        const auto v = TRY(r_.read_variant(n, "RawCommand", kCommandNames));
        c.kind = v.index;
        if (c.kind <= 1) {
            const Field fields[] = {f_.str("register", c.register_name), f_.uint("value", 16, c.value)};
            return r_.read_record(*v.payload, {"RawReg"}, fields);
        }
        // Kinds 5 and 6. They use the same `value` member as the registers, but with all 64 bits.
        if (c.kind >= 5) {
            const Field fields[] = {f_.uint("value", 64, c.value)};
            return r_.read_record(*v.payload, {"RawValue"}, fields);
        }
        return read_span(*v.payload, c.span);
    }

    // The body and commands come out raw beside the test, for load_test_file to convert once the
    // whole file has the right shape.
    Status read_test(const JsonNode& n, TestCase& t, std::string& body, std::vector<RawCommand>& commands) const {
        const Field fields[] = {
            f_.str("name", t.name),
            f_.str("file", t.file),
            f_.uint("line", 32, t.line),
            f_.opt_uint("address", 16, t.address),
            f_.str("body", body),
            {"state", P::Required, [&](const JsonNode& v) { return read_state(v, t.state); }},
            {"commands", P::Required,
             [&](const JsonNode& v) -> Status {
                 commands.clear();
                 for (const JsonNode& item : TRY(r_.read_array(v))) TRY(read_command(item, commands.emplace_back()));
                 return ok();
             }},
            f_.uint("cycle_limit", 64, t.cycle_limit),
            {"annotations", P::OmittableAtEnd,
             [&](const JsonNode& v) -> Status {
                 t.annotations.clear();
                 for (const JsonNode& item : TRY(r_.read_array(v))) TRY(read_annotation(item, t.annotations.emplace_back()));
                 return ok();
             }},
        };
        return r_.read_record(n, {"RawTest", false}, fields);
    }

    const JsonReader& reader() const { return r_; }
    const Fields& fields() const { return f_; }

private:
    JsonReader r_;
    Fields f_;
};

// Exactly one of `address` and `phys` must be present; both or neither is an error. Presence is
// what counts, so an address of 0 is a valid location.
Result<SpanLocation> span_location(const RawSpan& s) {
    if (s.address) {
        if (s.phys) return Error("a span names both `address` and `phys`");
        return SpanLocation{SpanLocation::Address{*s.address}};
    }
    if (!s.phys) return Error("a span names neither `address` nor `phys`");
    return SpanLocation{SpanLocation::Phys{*s.phys}};
}

// Physical memory beyond the test machine's would be wrapped or dropped by writes.
Status check_phys_reach(const SpanLocation& at, uint64_t length) {
    const auto* phys = std::get_if<SpanLocation::Phys>(&at.where);
    if (!phys) return ok();
    // The start is tested first so that the subtraction cannot wrap, and subtracting avoids a sum
    // that could. With the end at 0x1C0000, a span at 0x1BFFF0 may hold 0x10 bytes but not 0x11;
    // one starting at the end itself fails even when empty.
    if (phys->phys >= kPhysSpanEnd || length > kPhysSpanEnd - phys->phys)
        return Error(fmt::format("a span of {} bytes at `phys` 0x{:X} reaches past physical memory, which ends at 0x{:X}",
                                 length, phys->phys, kPhysSpanEnd - 1));
    return ok();
}

// Takes either a ready CRC in `value`, which needs a `length`, or the expected `bytes`, from which
// the CRC-32C is computed here. The runner gets a length and a CRC in both cases.
Result<TestCommand::AssertChecksum> checksum_span(const RawSpan& s) {
    const SpanLocation at = TRY(span_location(s));
    TestCommand::AssertChecksum c{at, 0, 0};
    if (s.value) {
        if (s.bytes) return Error("`assert_checksum` needs one of `value` or `bytes`");
        if (!s.length) return Error("`assert_checksum` has no `length`");
        c.length = *s.length;
        c.crc = *s.value;
    } else {
        if (!s.bytes) return Error("`assert_checksum` needs one of `value` or `bytes`");
        std::vector<uint8_t> bytes = TRY(decode_base64_field("bytes", *s.bytes));
        // A length above the bytes given would check memory the CRC was never taken
        // over, so the assertion could never hold.
        if (s.length && *s.length > bytes.size())
            return Error(fmt::format("`assert_checksum` has `length` {} but its `bytes` hold only {}", *s.length,
                                     bytes.size()));
        // A shorter `length` takes the CRC over the front of the bytes: 3 with four bytes given
        // covers the first three. An explicit 0 stays 0, as only a missing length falls back to
        // the byte count. The check above keeps first() within the vector.
        c.length = s.length ? *s.length : static_cast<uint32_t>(bytes.size());
        c.crc = base::crc32c(std::span(bytes).first(c.length));
    }
    TRY(check_phys_reach(c.at, c.length));
    return c;
}

// Moves the register name out of `c`, so each command is converted once. The 16-bit casts lose
// nothing, because read_command asked for 16 bits for these kinds.
Result<TestCommand> convert_command(RawCommand& c) {
    switch (c.kind) {
        case 0: return TestCommand{TestCommand::InitReg{std::move(c.register_name), static_cast<uint16_t>(c.value)}};
        case 1: return TestCommand{TestCommand::AssertReg{std::move(c.register_name), static_cast<uint16_t>(c.value)}};
        case 2: return TestCommand{TestCommand::InitMem{TRY_CTX("init_mem", validate_memory_span(c.span))}};
        case 3: return TestCommand{TestCommand::AssertMem{TRY_CTX("assert_mem", validate_memory_span(c.span))}};
        case 4: return TestCommand{TRY_CTX("assert_checksum", checksum_span(c.span))};
        case 5: return TestCommand{TestCommand::AssertCycles{c.value}};
        default: return TestCommand{TestCommand::InitCycleLimit{c.value}};
    }
}

// `ready` is read as a plain value first, so its own record is converted from the
// tree with no position and keeps the last of repeated keys.
Result<Ready> convert_ready(const JsonNode& n) {
    const JsonReader r;
    const Fields f(r);
    Ready ready;
    const Field fields[] = {f.uint("address", 16, ready.address), f.uint("cycle_limit", 64, ready.cycle_limit)};
    TRY(r.read_record(n, {"Ready", true, /*allow_duplicates=*/true}, fields));
    return ready;
}

}  // namespace

Result<std::vector<uint8_t>> decode_base64_field(std::string_view field, std::string_view text) {
    auto bytes = base::decode_base64(text);
    if (!bytes) return Error(fmt::format("`{}` is not base64: {}", field, bytes.error().to_string()));
    return std::move(*bytes);
}

Result<MemSpan> validate_memory_span(const RawSpan& s) {
    if (s.value) {
        // `value` is allowed only with `address` alone, and means a single byte.
        if (s.address && !s.length && !s.phys && !s.fill && !s.bytes) {
            // The field is read as 32 bits because a checksum's CRC shares it, so the byte range
            // is checked here: 255 passes, 256 fails.
            if (*s.value > 0xFF) return Error(fmt::format("byte value {} is out of range", *s.value));
            return MemSpan{MemSpan::Byte{*s.address, static_cast<uint8_t>(*s.value)}};
        }
        return Error("a memory span cannot carry a `value`");
    }
    const SpanLocation at = TRY(span_location(s));
    if (s.fill) {
        if (s.bytes) return Error("a span names both `fill` and `bytes`");
        if (!s.length) return Error("a `fill` span has no `length`");
        TRY(check_phys_reach(at, *s.length));
        return MemSpan{MemSpan::Fill{at, *s.fill, *s.length}};
    }
    if (!s.bytes) return Error("a span names neither `fill` nor `bytes`");
    std::vector<uint8_t> bytes = TRY(decode_base64_field("bytes", *s.bytes));
    // `length` can only shorten: 2 with four bytes given keeps the first two, while 6 keeps all
    // four and pads nothing. The reach check comes after the cut, so it counts only the bytes
    // kept.
    if (s.length && *s.length < bytes.size()) bytes.resize(*s.length);
    TRY(check_phys_reach(at, bytes.size()));
    return MemSpan{MemSpan::Bytes{at, std::move(bytes)}};
}

Result<TestFile> load_test_file(std::string_view text, const std::filesystem::path& folder) {
    const JsonNode root = TRY(base::parse_json_tree(text));
    const FileReader reader(text);
    const JsonReader& r = reader.reader();
    const Fields& f = reader.fields();

    RawImage image;
    std::optional<JsonNode> ready;
    struct Pending {
        TestCase test;
        std::string body;
        std::vector<RawCommand> commands;
    };
    // Holds each test with its raw parts until the whole file has been read.
    std::vector<Pending> tests;
    const Field image_fields[] = {f.str("file", image.file), f.str("blake3", image.blake3)};
    const Field file_fields[] = {
        {"image", P::Required, [&](const JsonNode& n) { return r.read_record(n, {"RawImage"}, image_fields); }},
        {"ready", P::Optional,
         [&](const JsonNode& n) -> Status {
             if (n.kind == JsonNode::Kind::Null) ready.reset();
             else ready = n;
             return ok();
         }},
        {"tests", P::Required,
         [&](const JsonNode& n) -> Status {
             tests.clear();
             for (const JsonNode& item : TRY(r.read_array(n))) {
                 // The reference is good only until the next emplace_back, which may move the
                 // elements; read_test is done with it by then.
                 Pending& p = tests.emplace_back();
                 TRY(reader.read_test(item, p.test, p.body, p.commands));
             }
             return ok();
         }},
    };
    // The tables above only describe the read; `image`, `ready` and `tests` are filled by this
    // call.
    TRY(r.read_record(root, {"RawFile"}, file_fields));

    TestFile out;
    out.tests.reserve(tests.size());
    for (Pending& p : tests) {
        // Names the test in the errors of its commands and body.
        const std::string context = fmt::format("test `{}`", p.test.name);
        for (RawCommand& c : p.commands) p.test.commands.push_back(TRY_CTX(context, convert_command(c)));
        p.test.body = TRY_CTX(context, decode_base64_field("body", p.body));
        out.tests.push_back(std::move(p.test));
    }
    if (ready) {
        auto converted = convert_ready(*ready);
        if (!converted) return Error(fmt::format("`ready`: {}", converted.error().to_string()));
        out.ready = *converted;
    }
    // An empty folder leaves the file name as it is, and an absolute file name replaces the
    // folder, as path joining does.
    out.image = folder / image.file;
    out.blake3 = image.blake3;
    // Puts the digest in lower case, so that \"AB01\" and \"ab01\" load alike. Other characters
    // pass unchanged, and neither its length nor its digits are checked here.
    for (char& ch : out.blake3)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

}  // namespace korvale::frontend
