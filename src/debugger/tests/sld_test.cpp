/*
 * Loads SLD text, the line-based debug data an assembler writes, and checks the lookup tables
 * built from it. Each record is split at the bars, and its type letter decides whether it becomes
 * a source position, an annotation, a label or the memory model. Lookups go from an address, with
 * or without a page, to a position or a label, and give nothing when several candidates disagree.
 * The later tests merge several inputs, where models have to match and labels may be redefined,
 * and read them from disk.
 */
#include "debugger/sld.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/log.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::debugger {
namespace {

// The name given here is the prefix of the error texts that the tests expect.
Result<Symbols> load1(std::string_view text) { return load_sld({{"a.sld", text}}); }

// Callers pass temporary strings and use the result after these are gone, so Symbols has to own
// its text. A failed load is reported and gives empty tables, which lets the test go on.
Symbols must_load(std::string_view text) {
    auto r = load1(text);
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return r ? std::move(*r) : Symbols{};
}

SourcePos pos(const char* file, uint32_t line) { return {file, line, std::nullopt}; }

// A memory model of 8192-byte pages, ending in a line end so that records can be appended
// directly. Putting it first also avoids the warning about a missing Z record.
const char* Z8K = "m.asm|1||0|-1|0|Z|pages.size:8192,pages.count:224,slots.count:8,slots.adr:0,8192,16384,24576,32768,40960,49152,57344\n";

TEST(Sld, HeaderAndCommentsAloneGiveEmptyTables) {
    // A file with just a header, a comment and blank lines must behave like an empty one: it
    // loads, with the default model and one warning.
    for (const char* text : {"|SLD.data.version|1\n|| a comment\n   \n\n", ""}) {
        logging::CaptureSink log;
        Symbols s = must_load(text);
        EXPECT_TRUE(s.symbols.empty() && s.sources.empty() && s.annotations.empty());
        EXPECT_EQ(s.model, MemoryModel{});
        EXPECT_EQ(log.messages(logging::Level::Warn),
                  std::vector<std::string>{"SLD has no Z record; assuming 8192 byte pages"});
    }
}

TEST(Sld, ReadsRecordsOfEveryKind) {
    // Line ends are mixed on purpose: a carriage return left on a line would show up in the fields
    // read from it.
    Symbols s = must_load(std::string("|SLD.data.version|1\r\n") + Z8K +
                          "m.asm|5:3:9||0|2|32768|T|ld a,1\r\n"
                          "m.asm|6||0|-1|32770|T|\n"
                          "m.asm|7||0|2|32768|K|; !assert a == 1\n"
                          "m.asm|8||0|3|49168|L|game,start,loop,+used\n"
                          "m.asm|9||0|-1|-2|L|,MAXLIVES,,+equ\n"
                          "m.asm|10||0|-1|5|X|unknown types are ignored\n");
    EXPECT_EQ(s.model.page_count, 224u);
    EXPECT_EQ(s.source_at_page(2, 0x8000), (SourcePos{"m.asm", 5, std::pair{3u, 9u}}));
    EXPECT_EQ(s.source_at(0x8002), pos("m.asm", 6));
    ASSERT_EQ(s.annotations.size(), 1u);
    EXPECT_EQ(s.annotations[0].text, "; !assert a == 1");
    EXPECT_EQ(s.annotations[0].page, 2);
    EXPECT_EQ(s.annotations[0].address, 0x8000);
    // The full name joins the module, the label and the local label with dots. 49168 is 0xC010,
    // and the flag is kept without its plus sign.
    const SymbolInfo* loop = s.lookup("game.start.loop");
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->module, "game");
    EXPECT_EQ(loop->local_label, "loop");
    EXPECT_EQ(loop->flags, std::vector<std::string>{"used"});
    EXPECT_EQ(loop->kind, SymbolKind::make_address(0xC010, 3));
    EXPECT_EQ(loop->pos, pos("m.asm", 8));
    ASSERT_TRUE(s.lookup("MAXLIVES"));
    // The equ flag makes the value a signed constant, so -2 is not cut down to an address.
    EXPECT_EQ(s.lookup("MAXLIVES")->kind, SymbolKind::make_constant(-2));
    EXPECT_FALSE(s.lookup("maxlives"));
}

TEST(Sld, FieldReadingEdgeCases) {
    struct Case { const char* line; const char* error; };  // error empty: loads
    // The cases fix the order of reading: field count, source line, type, page, then value. An
    // unknown type is dropped before its page is looked at, so "x" there does no harm, yet a bad
    // source line fails even for such a record.
    const Case cases[] = {
        {"f|12:5||0|-1|1|T|", ""},
        {"f|12:5:9:40||0|-1|1|T|", ""},
        {"f|+12||0|-1|1|T|", ""},
        {"f|12:||0|-1|1|T|", "line 2: bad column '': cannot parse integer from empty string"},
        {"f|12:5:x||0|-1|1|T|", "line 2: bad column 'x': invalid digit found in string"},
        {"f|-12||0|-1|1|T|", "line 2: bad source line '-12': invalid digit found in string"},
        {"f|4294967296||0|-1|1|T|", "line 2: bad source line '4294967296': number too large to fit in target type"},
        {"f|1||0||1|T|", "line 2: bad page '': cannot parse integer from empty string"},
        {"f|1||0||1|K|!debug", "line 2: bad page '': cannot parse integer from empty string"},
        {"f|1||0||1|L|,name", "line 2: bad page '': cannot parse integer from empty string"},
        {"f|1||0|1|x|L|,name", "line 2: bad value 'x': invalid digit found in string"},
        {"f|1||0|1|-9223372036854775809|T|", "line 2: bad value '-9223372036854775809': number too small to fit in target type"},
        {"f|1||0|-1|x|L|,,,", ""},  // no name: ignored before the value is read
        {"f|1||0|x|x|TT|", ""},
        {"f|1||0|x|x|t|", ""},
        {"f|1||0|x|x|F|", ""},
        {"f|x||0|-1|1|F|", "line 2: bad source line 'x': invalid digit found in string"},
        {"f|1||0|-1|1", "line 2: expected at least 7 fields, found 6: f|1||0|-1|1"},
        {Z8K, ""},
        {"f|1||0|-1|0|Z|pages.size:0", "line 2: Z record has no pages.size: pages.size:0"},
        {"f|1||0|-1|0|Z|slots.count:4", "line 2: Z record has no pages.size: slots.count:4"},
        {"f|1||0|-1|0|Z|pages.size:16384,other:big", "line 2: bad other 'big': invalid digit found in string"},
        {"f|1||0|-1|0|Z|pages.size:16384,bare,x:", "line 2: bad x '': cannot parse integer from empty string"},
    };
    for (const auto& c : cases) {
        logging::CaptureSink quiet;
        auto r = load1(std::string("|| header\n") + c.line);
        if (*c.error == 0) {
            EXPECT_TRUE(r) << c.line << ": " << (r ? "" : r.error().to_string());
        } else {
            ASSERT_FALSE(r) << c.line;
            EXPECT_EQ(r.error().to_string(), std::string("a.sld: ") + c.error) << c.line;
        }
    }
}

TEST(Sld, ColumnsAndPagesRead) {
    Symbols s = must_load(std::string(Z8K) +
                          "f|12:5||0|-1|1|T|\n"
                          "f|12:5:9:40||0|-1|2|T|\n"
                          "f|+12||0|-1|65539|T|\n"
                          "f|1||0|-1|-1|T|\n");
    ASSERT_TRUE(s.source_at(1) && s.source_at(2) && s.source_at(3));
    // A single column stands for both start and end. In 12:5:9:40 the fourth number is not used,
    // so the range is 5 to 9.
    EXPECT_EQ(s.source_at(1)->columns, (std::pair{5u, 5u}));
    EXPECT_EQ(s.source_at(2)->columns, (std::pair{5u, 9u}));
    EXPECT_EQ(*s.source_at(3), pos("f", 12));  // 65539 keeps its low 16 bits
    // A value of -1 is cut to 16 bits as well and is filed under 0xFFFF, with no page.
    EXPECT_EQ(s.sources.count({std::nullopt, 0xFFFF}), 1u);
}

TEST(Sld, ZRecordModel) {
    // The slot addresses contain the same commas that separate the settings, so numbers without a
    // key continue the list. "junk" is neither a number nor a setting and is skipped.
    Symbols s = must_load("f|1||0|-1|0|Z|pages.size:16384,pages.count:8,slots.count:4,slots.adr:0,16384,32768,49152,junk\n");
    EXPECT_EQ(s.model, (MemoryModel{{0, 16384, 32768, 49152}, 16384, 8, 4}));
}

TEST(Sld, AmbiguousAddresses) {
    Symbols s = must_load(std::string(Z8K) +
                          "a.asm|10||0|-1|32768|T|\n"
                          "a.asm|10||0|-1|32768|T|\n"  // same place again: not ambiguous
                          "a.asm|20||0|-1|36864|T|\n"
                          "a.asm|21||0|-1|36864|T|\n"  // another line: ambiguous
                          "a.asm|30||0|4|36864|T|\n"   // a paged record never marks anything
                          "a.asm|40||0|4|40960|T|\n");
    EXPECT_EQ(s.source_at(0x8000), pos("a.asm", 10));
    EXPECT_TRUE(s.ambiguous.contains(0x9000));
    EXPECT_EQ(s.ambiguous.size(), 1u);
    EXPECT_FALSE(s.source_at(0x9000));
    EXPECT_EQ(s.sources.at({std::nullopt, 0x9000}), pos("a.asm", 21));
    // With 8192-byte pages the paged lookup falls back to the unpaged entry unless ambiguous.
    EXPECT_EQ(s.source_at_page(4, 0x9000), pos("a.asm", 30));
    EXPECT_FALSE(s.source_at_page(5, 0x9000));
    EXPECT_EQ(s.source_at_page(5, 0x8000), pos("a.asm", 10));
    EXPECT_FALSE(s.source_at_page(5, 0xA000));  // only a page-4 entry, no unpaged one
    EXPECT_EQ(s.source_at(0xA000), pos("a.asm", 40));  // the only entry for the address
}

TEST(Sld, OtherPageSizesFallBackToTheAddressLookup) {
    // 40960 is 0xA000 and 49152 is 0xC000. With 16384-byte pages a page that has no entry falls
    // back to the lookup by address alone, which succeeds if one entry holds the address. An exact
    // page match still comes first.
    Symbols s = must_load("f|1||0|-1|0|Z|pages.size:16384\n"
                          "a.asm|40||0|4|40960|T|\n"
                          "a.asm|50||0|4|49152|T|\n"
                          "a.asm|51||0|5|49152|T|\n");
    EXPECT_EQ(s.source_at_page(9, 0xA000), pos("a.asm", 40));
    EXPECT_FALSE(s.source_at_page(9, 0xC000));  // two pages hold it
    EXPECT_EQ(s.source_at_page(5, 0xC000), pos("a.asm", 51));
}

TEST(Sld, LabelsAtAnAddress) {
    Symbols s = must_load(std::string(Z8K) +
                          "f|1||0|3|49168|L|,paged\n"
                          "f|2||0|-1|49168|L|,unpaged\n"
                          "f|3||0|-1|32768|L|,one\n"
                          "f|4||0|-1|32768|L|,two\n"
                          "f|5||0|-1|16384|L|,konst,,+equ\n");
    auto name = [&](uint16_t page, uint16_t a) {
        const SymbolInfo* i = find_label_at(s.symbols, page, a);
        return i ? i->name : std::string("-");
    };
    // Page 3 has its own label at 0xC010. Page 4 has none there, so the one without a page is
    // used.
    EXPECT_EQ(name(3, 0xC010), "paged");
    EXPECT_EQ(name(4, 0xC010), "unpaged");
    EXPECT_EQ(name(0, 0x8000), "-");   // two unpaged labels: none
    EXPECT_EQ(name(0, 16384), "-");    // constants are never labels
}

TEST(Sld, EquKeepsTheWholeValue) {
    // 4294967296 is 2^32, whose low 16 bits are 0. The constant keeps it whole, while the address
    // label becomes 0 and, with page -1, has no page.
    Symbols s = must_load(std::string(Z8K) + "f|1||0|-1|4294967296|L|,big,,+equ\nf|1||0|-1|4294967296|L|,addr\n");
    EXPECT_EQ(s.lookup("big")->kind, SymbolKind::make_constant(4294967296));
    EXPECT_EQ(s.lookup("addr")->kind, SymbolKind::make_address(0, std::nullopt));
}

TEST(Sld, SeveralFiles) {
    // Both files define "start", at 0x8000 and 0x9000, and "same" at one address, so "same" must
    // cause no warning.
    const std::string a = std::string(Z8K) + "a.asm|1||0|-1|32768|L|,start\na.asm|2||0|-1|32768|L|,same\n";
    const std::string b = std::string(Z8K) + "b.asm|1||0|-1|36864|L|,start\nb.asm|2||0|-1|32768|L|,same\n";
    logging::CaptureSink log;
    auto r = load_sld({{"a.sld", a}, {"b.sld", b}});
    ASSERT_TRUE(r) << r.error().to_string();
    // Only the redefinition at another value warns; the later file wins.
    EXPECT_EQ(log.messages(logging::Level::Warn),
              std::vector<std::string>{
                  "sld: b.sld defines start at somewhere else than a.sld does; the later definition is used"});
    EXPECT_EQ(r->lookup("start")->kind.address, 0x9000);
    EXPECT_EQ(r->lookup("start")->pos.file, "b.asm");

    // Memory models must agree between files, page count included; lines count per file.
    const std::string c = "|| header\nc.asm|1||0|-1|0|Z|pages.size:8192,pages.count:96,slots.count:8,slots.adr:0,8192,16384,24576,32768,40960,49152,57344\n";
    auto bad = load_sld({{"a.sld", a}, {"c.sld", c}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(),
              "c.sld: line 2: memory model 8192 byte pages in 8 slots does not match 8192 byte pages in 8 slots "
              "from a.sld");
    // A second Z record in the same file replaces the first without a test.
    EXPECT_TRUE(load_sld({{"a.sld", a + c}}));
}

TEST(Sld, LoadsFilesOrNamesTheOneThatFails) {
    const korvale::test_support::TempFolder scratch("sld");
    const std::filesystem::path& dir = scratch.path();
    std::ofstream(dir / "a.sld") << "|SLD.data.version|1\n" << Z8K << "a.asm|3||0|-1|32768|T|\n";
    std::ofstream(dir / "bad.sld") << "a.asm|3||0|-1|32768\n";
    auto r = load_sld_files({dir / "a.sld"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->source_at(0x8000), pos("a.asm", 3));
    // One unreadable file fails the whole load, even though the first could be read, and the error
    // names the full path.
    r = load_sld_files({dir / "a.sld", dir / "nope.sld"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to read SLD file: " + (dir / "nope.sld").string());
    r = load_sld_files({dir / "a.sld", dir / "bad.sld"});
    ASSERT_FALSE(r);
    // The position follows the path of the file at fault, and its line count starts again at 1 and
    // does not run on from a.sld.
    EXPECT_EQ(r.error().to_string(),
              (dir / "bad.sld").string() + ": line 1: expected at least 7 fields, found 6: a.asm|3||0|-1|32768");
}

}  // namespace
}  // namespace korvale::debugger
