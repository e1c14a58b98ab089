#include "project/projectFormat.h"

#include "platform/codePage.h"
#include "project/projectFile.h"
#include "projectTestSupport.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The set-up of the hand-written tests/project/files/expected.qrp.
ProjectData ExpectedFileData() {
    ProjectData d;
    d.port = QStringLiteral("8080");
    d.receiveViewMode = FullItem(kViewAscii);
    d.sendViewMode = FullItem(kViewDecimal);
    d.custom.interval = QStringLiteral("25");
    d.custom.repeat = true;
    d.customDataViewMode = FullItem(kViewHex);
    d.custom.randomMax = QStringLiteral("200");
    d.custom.randomMin = QStringLiteral("10");
    d.custom.sineAmplitude = QStringLiteral("100");
    d.custom.sineBase = QStringLiteral("-20");
    d.custom.sineStep = QStringLiteral("15");
    d.custom.linearBase = QStringLiteral("-255");
    d.custom.linearTarget = QStringLiteral("128");
    d.custom.linearStep = QStringLiteral("3");
    d.custom.linearTurn = true;
    d.customTriggerTrigViewMode = HalfItem(kViewAscii);
    d.customTriggerSrndViewMode = HalfItem(kViewDecimal);
    d.editors.receiveWordWrap = false;
    d.editors.receiveReadOnly = false;
    d.editors.sendWordWrap = false;
    d.sendBuffer = {0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x2C, 0x20, 0x77, 0x00};
    d.customData = {};
    // "応答" in CP932 and a zero byte; full-width "ＡＢ", zeros and a CR LF.
    d.triggerPages = {
        {{0x89, 0x9E, 0x93, 0x9A, 0x00}, {0x82, 0x60, 0x82, 0x61, 0x00, 0x0D, 0x0A, 0x00}, true},
        {{}, {}, false}};
    return d;
}

TEST(WriteProject, MatchesTheHandWrittenFile) {
    const std::string expected = FileBytes("expected.qrp");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(WriteProject(ExpectedFileData()), expected);
}

TEST(ReadProject, ReadsTheHandWrittenFile) {
    ProjectData loaded;
    ASSERT_EQ(ReadProject(FileBytes("expected.qrp"), loaded), ProjectLoad::Ok);
    ProjectData expected = ExpectedFileData();
    expected.portEntries = {QStringLiteral("8080")};
    EXPECT_EQ(loaded, expected);
}

ByteBuffer Counting(size_t n, uint8_t first = 0) {
    ByteBuffer b;
    for (size_t i = 0; i < n; ++i)
        b.push_back(uint8_t(first + i));
    return b;
}

// The lines of the written file from the line that is key on, up to the next key line.
std::string BlockOf(const std::string& text, const std::string& key) {
    const size_t at = text.find("\r\n" + key + "\r\n");
    if (at == std::string::npos)
        return "<no block " + key + ">";
    const size_t from = at + 2;
    const size_t next = text.find("\r\n:", from + key.size());
    return text.substr(from, next == std::string::npos ? std::string::npos : next + 2 - from);
}

TEST(WriteProject, BlocksAreEightItemsToALineWithCommasBetweenItems) {
    ProjectData d;
    d.triggerPages.clear();
    struct Case {
        size_t count;
        const char* block;
    } cases[] = {
        {0, ":SENDDATA\r\n"},
        {1, ":SENDDATA\r\n0x00\r\n"},
        {8, ":SENDDATA\r\n0x00,0x01,0x02,0x03,0x04,0x05,0x06,0x07\r\n"},
        {9, ":SENDDATA\r\n0x00,0x01,0x02,0x03,0x04,0x05,0x06,0x07,\r\n0x08\r\n"},
        {16, ":SENDDATA\r\n0x00,0x01,0x02,0x03,0x04,0x05,0x06,0x07,\r\n"
             "0x08,0x09,0x0A,0x0B,0x0C,0x0D,0x0E,0x0F\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        d.sendBuffer = Counting(c.count);
        const std::string text = WriteProject(d);
        EXPECT_EQ(BlockOf(text, ":SENDDATA"), c.block);
        ProjectData back;
        ASSERT_EQ(ReadProject(text, back), ProjectLoad::Ok);
        EXPECT_EQ(back.sendBuffer, d.sendBuffer);
    }
}

TEST(WriteProject, TenBytesAndAnEmptyBlockAsFourLines) {
    ProjectData d;
    d.sendBuffer = {0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x2C, 0x20, 0x77, 0x6F, 0x72};
    const std::string text = WriteProject(d);
    EXPECT_NE(text.find("\r\n:SENDDATA\r\n0x48,0x65,0x6C,0x6C,0x6F,0x2C,0x20,0x77,\r\n0x6F,0x72\r\n"
                        ":CUSTOMSENDDATA\r\n:CUSTOMTRIGGERPAGE1=\"true\"\r\n"),
              std::string::npos)
        << text;
}

TEST(WriteProject, IntegerBoxTextsThatAreNoDecimalIntegerWriteTheirDefaults) {
    ProjectData d;
    for (QString* box :
         {&d.custom.interval, &d.custom.randomMax, &d.custom.randomMin, &d.custom.sineAmplitude, &d.custom.sineBase,
          &d.custom.sineStep, &d.custom.linearBase, &d.custom.linearTarget, &d.custom.linearStep})
        *box = QStringLiteral("x1");
    const std::string text = WriteProject(d);
    EXPECT_NE(text.find(":CUSTOMINTERVAL=10\r\n:CUSTOMREPEAT=\"false\"\r\n"), std::string::npos);
    EXPECT_NE(
        text.find(":CUSTOMRANDOMMAX=255\r\n:CUSTOMRANDOMMIN=0\r\n:CUSTOMSINMAX=127\r\n:CUSTOMSINBASE=0\r\n"
                  ":CUSTOMSINSTEP=5\r\n:CUSTOMLINEARBASE=255\r\n:CUSTOMLINEARTARGET=0\r\n"
                  ":CUSTOMLINEARSTEP=1\r\n"),
        std::string::npos)
        << text;

    struct Case {
        const char* box;
        const char* written;
    } cases[] = {{"007", "7"},
                 {"-5", "-5"},
                 {"+5", "5"},
                 {"", "127"},
                 {" 5", "127"},
                 {"0x10", "127"},
                 {"2147483647", "2147483647"},
                 {"2147483648", "127"},
                 {"-2147483648", "-2147483648"},
                 {"１２", "127"}};
    for (const Case& c : cases) {
        d.custom.sineAmplitude = U8(c.box);
        EXPECT_NE(WriteProject(d).find(std::string("\r\n:CUSTOMSINMAX=") + c.written + "\r\n"),
                  std::string::npos)
            << c.box;
    }
}

TEST(WriteProject, TextsGoOutInCp932AsTheyAre) {
    ProjectData d;
    d.port = U8("ポート１ €");                      // no euro sign in CP932
    d.sendViewMode = QStringLiteral("not an item"); // written as the selector holds it
    const std::string text = WriteProject(d);
    EXPECT_NE(text.find("\r\n:PORT=\"\x83\x7C\x81\x5B\x83\x67\x82\x50 ?\"\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n:SENDVIEWMODE=\"not an item\"\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n:RECEIVEREADONRY=\"true\"\r\n"), std::string::npos);
}

TEST(ReadProject, RoundTripOfASetUpAwayFromEveryDefault) {
    ProjectData d;
    d.port = U8("ポート5000");
    d.receiveViewMode = FullItem(kViewDecimal);
    d.sendViewMode = FullItem(kViewAscii);
    d.custom.interval = QStringLiteral("0");
    d.custom.repeat = true;
    d.customDataViewMode = FullItem(kViewAscii);
    d.custom.randomMax = QStringLiteral("254");
    d.custom.randomMin = QStringLiteral("1");
    d.custom.sineAmplitude = QStringLiteral("126");
    d.custom.sineBase = QStringLiteral("-1");
    d.custom.sineStep = QStringLiteral("365");
    d.custom.linearBase = QStringLiteral("-255");
    d.custom.linearTarget = QStringLiteral("-7");
    d.custom.linearStep = QStringLiteral("255");
    d.custom.linearTurn = true;
    d.customTriggerTrigViewMode = HalfItem(kViewDecimal);
    d.customTriggerSrndViewMode = HalfItem(kViewAscii);
    d.editors.receiveWordWrap = false;
    d.editors.receiveReadOnly = false;
    d.editors.sendWordWrap = false;
    d.sendBuffer = Counting(16, 0xF8); // wraps through 0xFF to 0x00
    d.customData = Counting(9, 0x00);
    const std::string cp932 = platform::WideToAnsi(u"トリガー、応答");
    d.triggerPages = {
        {ByteBuffer(cp932.begin(), cp932.end()), {0x00, 0x00, 0x00}, false},
        {{}, {0x00}, true},
        {{0x00, 0x0D, 0x0A, 0x2C, 0x22}, ByteBuffer(cp932.begin(), cp932.end()), false},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("roundTrip.qrp"));
    ASSERT_TRUE(SaveProjectFile(path, d));
    ProjectData back;
    ASSERT_EQ(LoadProjectFile(path, back), ProjectLoad::Ok);
    d.portEntries = {d.port};
    EXPECT_EQ(back, d);
}

// ---- the edge cases, one small file each ----

// The state before a load: every value away from both the initial state and the file defaults,
// so that "unchanged", "set" and "fallback" differ.
ProjectData Present() {
    ProjectData d;
    d.port = QStringLiteral("1111");
    d.portEntries = {QStringLiteral("old")};
    d.receiveViewMode = FullItem(kViewDecimal);
    d.sendViewMode = FullItem(kViewDecimal);
    d.customDataViewMode = FullItem(kViewAscii);
    d.customTriggerTrigViewMode = HalfItem(kViewDecimal);
    d.customTriggerSrndViewMode = HalfItem(kViewDecimal);
    for (QString* box :
         {&d.custom.interval, &d.custom.randomMax, &d.custom.randomMin, &d.custom.sineAmplitude, &d.custom.sineBase,
          &d.custom.sineStep, &d.custom.linearBase, &d.custom.linearTarget, &d.custom.linearStep})
        *box = QStringLiteral("42");
    d.custom.repeat = false;
    d.custom.linearTurn = false;
    d.editors.receiveWordWrap = true;
    d.editors.receiveReadOnly = true;
    d.editors.sendWordWrap = false;
    d.sendBuffer = {0xEE};
    d.customData = {0xEE};
    d.triggerPages = {{{0xEE}, {0xEE}, false}, {}};
    return d;
}

// What a load that reads the file does before its first key: the blocks and pages are the
// file's alone, and the file's one page when it has none.
ProjectData Emptied() {
    ProjectData d = Present();
    d.portEntries.clear();
    d.sendBuffer.clear();
    d.customData.clear();
    d.triggerPages = {TRIGGERDATA{}};
    return d;
}

struct FileCase {
    const char* file;
    ProjectLoad result;
    std::function<void(ProjectData&)> change; // applied to Emptied(), or to Present() when not read
};

void Japanese(ProjectData& d) {
    d.port = U8("ポート１");
    d.portEntries = {d.port};
    d.receiveViewMode = FullItem(kViewAscii);
    d.customTriggerTrigViewMode = HalfItem(kViewDecimal);
    d.sendBuffer = {0x41, 0x42};
}

const FileCase kFileCases[] = {
    {"true_in_capitals.qrp", ProjectLoad::Ok,
     [](ProjectData& d) {
         d.custom.repeat = true;     // "TRUE"
         d.custom.linearTurn = true; // True, unquoted
         d.editors.receiveWordWrap = false; // "false"
         d.editors.receiveReadOnly = false; // "yes" is not true
         d.editors.sendWordWrap = true;     // "tRUE"
     }},
    {"integer_values.qrp", ProjectLoad::Ok,
     [](ProjectData& d) {
         d.custom.sineAmplitude = QStringLiteral("127");    // "abc": the file default
         d.custom.randomMax = QStringLiteral("255"); // empty
         d.custom.randomMin = QStringLiteral("7");   // 007
         d.custom.sineBase = QStringLiteral("-12");
         d.custom.sineStep = QStringLiteral("16");     // 0x10
         d.custom.linearBase = QStringLiteral("255"); // beyond 32 bits
         d.custom.linearTarget = QStringLiteral("5"); // +5
         d.custom.linearStep = QStringLiteral("1");   // 3x
         d.custom.interval = QStringLiteral("abc");   // kept as it is
     }},
    {"view_mode_items.qrp", ProjectLoad::Ok,
     [](ProjectData& d) {
         d.receiveViewMode = FullItem(kViewAscii);
         d.sendViewMode = FullItem(kViewHex);                // "hex" is no item
         d.customDataViewMode = FullItem(kViewHex);          // the half-width text is not this selector's
         d.customTriggerTrigViewMode = HalfItem(kViewHex);   // the full-width text is not this one's
         d.customTriggerSrndViewMode = HalfItem(kViewAscii); // blanks inside the quotes trimmed
     }},
    {"pages_1_and_3.qrp", ProjectLoad::Ok,
     [](ProjectData& d) {
         d.triggerPages = {{{0x01}, {0x11}, false}, {{}, {}, true}, {{0x03}, {0x33}, false}};
     }},
    {"page_2_after_1_to_3.qrp", ProjectLoad::Ok,
     [](ProjectData& d) {
         d.triggerPages = {{{0x01}, {}, true}, {{0x02}, {0x22}, true}};
     }},
    {"trigger_before_page.qrp", ProjectLoad::Ok,
     [](ProjectData& d) {
         d.sendBuffer = {0x01, 0x02, 0x03, 0x04}; // trigger keys before a page leave the send block
         d.triggerPages = {{{0x05}, {}, true}};
     }},
    {"trigger_without_block.qrp", ProjectLoad::Ok, [](ProjectData&) {}},
    {"block_follows_page.qrp", ProjectLoad::Ok,
     [](ProjectData& d) {
         // Answer block of page 1, then of page 2 after its line; dropped while no page is
         // current; page 1 again after page 2 was cut off.
         d.triggerPages = {{{}, {0x01, 0x04}, true}};
     }},
    {"page_numbers.qrp", ProjectLoad::Ok,
     [](ProjectData& d) {
         d.triggerPages = {{{0x01}, {}, false}, {{0x05}, {}, true}};
     }},
    {"header_with_more.qrp", ProjectLoad::Ok,
     [](ProjectData& d) {
         d.port = QStringLiteral("9");
         d.portEntries = {d.port};
     }},
    {"comma_stops.qrp", ProjectLoad::Stopped,
     [](ProjectData& d) {
         d.port = QStringLiteral("1");
         d.portEntries = {d.port};
         d.sendBuffer = {0x01};
     }},
    {"equals_stops.qrp", ProjectLoad::Stopped,
     [](ProjectData& d) {
         d.port = QStringLiteral("3");
         d.portEntries = {d.port};
         d.triggerPages = {{}, {{}, {}, false}};
     }},
    {"data_lines.qrp", ProjectLoad::Ok,
     [](ProjectData& d) {
         d.sendBuffer = {0x41, 0x41, 0x42, 0xFF, 0xFF, 0x00, // 0x41,65,0X42,-1,0x1FF,zz,
                         0x00, 0x01,                         // 0,1 (1,2,3 is no data line)
                         0x41, 0x42,                         // empty field between
                         0x43, 0x44,                         // quoted items
                         0x45, 0x46, 0x47,                   // tab and = separate
                         0x48, 0x49,                         // blanks around items
                         0x4A, 0x00, 0x4B,                   // a field of one blank
                         0xFF, 0xFF, 0x00, 0xFF, 0x00, 0x01, // the 32-bit range
                         0x41, 0x00, 0x0A};                  // leading zeros, bare 0x, lower case
         d.customData = {0xC8};
     }},
    {"key_rules.qrp", ProjectLoad::Ok,
     [](ProjectData& d) {
         d.port = QStringLiteral("6001");
         d.portEntries = {QStringLiteral("5000"), QStringLiteral("6000"), QStringLiteral("6001")};
     }},
    {"line_ends.qrp", ProjectLoad::Ok,
     [](ProjectData& d) {
         d.port = QStringLiteral("1");
         d.portEntries = {d.port};
         d.custom.repeat = true;             // control bytes around the line
         d.sendBuffer = {0x01, 0x02, 0x00}; // a zero byte inside a field is no separator
     }},
    {"japanese_cp932.qrp", ProjectLoad::Ok, Japanese},
    {"japanese_utf8_bom.qrp", ProjectLoad::Ok, Japanese},
    {"japanese_utf16le_bom.qrp", ProjectLoad::Ok, Japanese},
    {"japanese_utf16be_bom.qrp", ProjectLoad::Ok, Japanese},
    {"japanese_utf8_no_bom.qrp", ProjectLoad::Ok,
     [](ProjectData& d) {
         d.port = QString::fromStdU16String(
             platform::AnsiToWide("\xE3\x83\x9D\xE3\x83\xBC\xE3\x83\x88\xEF\xBC\x91"));
         d.portEntries = {d.port};
         d.receiveViewMode = FullItem(kViewHex);
         d.customTriggerTrigViewMode = HalfItem(kViewHex);
         d.sendBuffer = {0x41, 0x42};
     }},
    {"empty.qrp", ProjectLoad::NotProject, nullptr},
    {"bom_only.qrp", ProjectLoad::NotProject, nullptr},
    {"lowercase_header.qrp", ProjectLoad::NotProject, nullptr},
    {"blank_before_header.qrp", ProjectLoad::NotProject, nullptr},
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.file;
}

class ProjectFileCase : public ::testing::TestWithParam<FileCase> {};

TEST_P(ProjectFileCase, LoadsAsExpected) {
    const FileCase& c = GetParam();
    const std::string bytes = FileBytes(c.file);
    ASSERT_TRUE(!bytes.empty() || std::string(c.file) == "empty.qrp") << "missing test file " << c.file;
    ProjectData data = Present();
    EXPECT_EQ(ReadProject(bytes, data), c.result);
    ProjectData expected = c.result == ProjectLoad::NotProject ? Present() : Emptied();
    if (c.change)
        c.change(expected);
    EXPECT_EQ(data, expected);
}

INSTANTIATE_TEST_SUITE_P(Files, ProjectFileCase, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// Above the limit the count is kept but no page is made, so that the load can be refused;
// a later page line within the limit resizes as usual.
TEST(ReadProject, AResizeAboveTheLimitIsCountedNotMade) {
    ProjectData d;
    const std::string limit = std::to_string(kMaxProjectPages);
    ASSERT_EQ(ReadProject("[Quarlen]\r\n:CUSTOMTRIGGERPAGE" + limit + "=\"false\"\r\n", d), ProjectLoad::Ok);
    ASSERT_EQ(d.triggerPages.size(), kMaxProjectPages);
    EXPECT_FALSE(d.triggerPages.back().enabled);
    EXPECT_TRUE(d.triggerPages.front().enabled);
    EXPECT_EQ(d.pagesAboveLimit, 0u);
    const struct {
        std::string number;
        uint64_t counted;
    } cases[] = {
        {std::to_string(kMaxProjectPages + 1), uint64_t(kMaxProjectPages) + 1},
        {"4294967296", 4294967296u},
        {"99999999999999999999999", UINT64_MAX},
        {"0x" + QByteArray::number(kMaxProjectPages + 1, 16).toStdString(), uint64_t(kMaxProjectPages) + 1},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(ReadProject("[Quarlen]\r\n:CUSTOMTRIGGERPAGE" + c.number + "=\"false\"\r\n:CUSTOMTRIGGER\r\n0x01\r\n", d),
                  ProjectLoad::Ok);
        EXPECT_EQ(d.triggerPages, std::vector<TRIGGERDATA>{TRIGGERDATA{}}) << c.number;
        EXPECT_EQ(d.pagesAboveLimit, c.counted) << c.number;
        ASSERT_EQ(ReadProject("[Quarlen]\r\n:CUSTOMTRIGGERPAGE1=\"false\"\r\n:CUSTOMTRIGGERPAGE" + c.number +
                                  "=\"true\"\r\n:CUSTOMTRIGGERPAGE2=\"true\"\r\n",
                              d),
                  ProjectLoad::Ok);
        ASSERT_EQ(d.triggerPages.size(), 2u) << c.number;
        EXPECT_FALSE(d.triggerPages[0].enabled);
        EXPECT_EQ(d.pagesAboveLimit, 0u);
    }
}

TEST(ReadProject, APageKeepsItsBytesThroughResizesAboveItAndBack) {
    std::string text = "[Quarlen]\r\n";
    for (int i = 0; i < 50; ++i)
        text += ":CUSTOMTRIGGERPAGE1048576=\"true\"\r\n:CUSTOMTRIGGERPAGE1=\"true\"\r\n:"
                "CUSTOMTRIGGER\r\n0x01\r\n";
    ProjectData d;
    ASSERT_EQ(ReadProject(text, d), ProjectLoad::Ok);
    ASSERT_EQ(d.triggerPages.size(), 1u);
    EXPECT_EQ(d.triggerPages[0].trigger, ByteBuffer(50, 0x01));
}

} // namespace

// The unattended mode's key is one more key line, written only while the mode is on.
TEST(WriteProject, UnattendedModeAddsOneKeyLineAfterTheTwentyAndNothingWhileOff) {
    ProjectData d = ExpectedFileData();
    const std::string plain = WriteProject(d);
    EXPECT_EQ(plain, FileBytes("expected.qrp")); // off: the plain format
    d.unattended = true;
    const std::string marked = WriteProject(d);
    const std::string after = ":SENDWORDWRAP=\"false\"\r\n";
    const size_t at = plain.find(after);
    ASSERT_NE(at, std::string::npos);
    std::string expected = plain;
    expected.insert(at + after.size(), ":UNATTENDED=\"true\"\r\n");
    EXPECT_EQ(marked, expected);
}

// Texts that would end a field or a line, or read differently in another encoding.
rules::RuleSet AwkwardRules() {
    rules::RuleSet set;
    set.on = true;
    set.actions = {"\"HELLO, =%\"\t\r\n", " \"HB\" ", 250};
    rules::RuleSettings modbus;
    modbus.match = {rules::MatchKind::Hex, "(?? ??) 00 00 00 06 (??) 03", false, false};
    modbus.answer = "$1 00 00 {len16be:u..} <u> $2 03";
    rules::RuleSettings text;
    text.enabled = false;
    text.match = {rules::MatchKind::Text, "0,GET /x=1 \\r\\n", true, true};
    text.answer = "\"測定値\" 0D 0A";
    text.actions = {40, 7, true, false};
    set.rules = {modbus, text, rules::RuleSettings{}};
    return set;
}

TEST(ReadProject, RulesComeBackAsSavedAndOtherReadersSeeTheFileWithoutThem) {
    ProjectData d = ExpectedFileData();
    d.rules = AwkwardRules();
    const std::string written = WriteProject(d);
    ProjectData loaded;
    ASSERT_EQ(ReadProject(written, loaded), ProjectLoad::Ok);
    EXPECT_EQ(loaded.rules, d.rules);
    // Every rule line is one key line after the twenty; without them the file is the plain one.
    std::string withoutRules;
    size_t lines = 0;
    for (size_t at = 0; at < written.size();) {
        const size_t end = written.find("\r\n", at) + 2;
        const std::string_view line(written.data() + at, end - at);
        if (line.starts_with(":RULE"))
            ++lines;
        else
            withoutRules += line;
        at = end;
    }
    EXPECT_EQ(lines, 4u + 3u * 10u);
    EXPECT_EQ(withoutRules, FileBytes("expected.qrp"));
    loaded.rules = {};
    ProjectData plainLoaded;
    ASSERT_EQ(ReadProject(FileBytes("expected.qrp"), plainLoaded), ProjectLoad::Ok);
    EXPECT_EQ(loaded, plainLoaded);
    // A file without rule lines leaves none, whatever was there.
    ASSERT_EQ(ReadProject(FileBytes("expected.qrp"), d), ProjectLoad::Ok);
    EXPECT_TRUE(d.rules.Empty());
}

TEST(ReadProject, TheScriptComesBackByteForByteInOneKeyLineAndOnlyWhenThere) {
    ProjectData d = ExpectedFileData();
    EXPECT_EQ(WriteProject(d), FileBytes("expected.qrp")); // none: the plain format
    // Every byte value, line ends of both kinds, quotes, separators and blanks at both ends.
    std::string script = " -- 測定値 \"x\", y=1\t%41\r\nfunction on_data(c, b) return 0 end\n ";
    for (int b = 0; b < 256; ++b)
        script += char(b);
    d.script = script;
    d.rules = AwkwardRules();
    const std::string written = WriteProject(d);
    size_t lines = 0;
    std::string withoutScript;
    for (size_t at = 0; at < written.size();) {
        const size_t end = written.find("\r\n", at) + 2;
        const std::string_view line(written.data() + at, end - at);
        if (line.starts_with(":SCRIPT="))
            ++lines;
        else
            withoutScript += line;
        at = end;
    }
    EXPECT_EQ(lines, 1u);
    ProjectData loaded;
    ASSERT_EQ(ReadProject(written, loaded), ProjectLoad::Ok);
    EXPECT_EQ(loaded.script, script);
    EXPECT_EQ(loaded.rules, d.rules);
    d.script.clear();
    EXPECT_EQ(withoutScript, WriteProject(d));
    // A file without the line leaves no script, whatever was there.
    ASSERT_EQ(ReadProject(FileBytes("expected.qrp"), loaded), ProjectLoad::Ok);
    EXPECT_TRUE(loaded.script.empty());
}

TEST(ReadProject, RuleKeysOfAnyShapeMakeAtMostTheRulesTheyName) {
    struct Case {
        const char* lines;
        size_t rules;
        std::string match; // of the last rule
    };
    const Case cases[] = {
        {":RULE3MATCH=\"AB%2\"\r\n", 3, "AB%2"},             // a cut escape stays as it is
        {":RULE2MATCH=\"%41%4a%zz\"\r\n", 2, "AJ%zz"},       // either case of hex digits
        {":RULE999999999MATCH=\"A\"\r\n:RULE0=\"true\"\r\n", 0, ""}, // past the limit, or no rule
        {":RULEX=\"true\"\r\n:RULE=\"true\"\r\n:RULE1NOSUCH=\"1\"\r\n", 1, ""},
        {":RULE1DELAY=\"99999999999\"\r\n:RULE1KIND=\"text\"\r\n", 1, ""},
    };
    for (const Case& c : cases) {
        ProjectData loaded;
        ASSERT_EQ(ReadProject(std::string("[Quarlen]\r\n") + c.lines, loaded), ProjectLoad::Ok) << c.lines;
        ASSERT_EQ(loaded.rules.rules.size(), c.rules) << c.lines;
        if (c.rules > 0)
            EXPECT_EQ(loaded.rules.rules.back().match.text, c.match) << c.lines;
    }
    ProjectData big;
    ASSERT_EQ(ReadProject("[Quarlen]\r\n:RULE1DELAY=99999999999\r\n:RULE1KIND=text\r\n", big), ProjectLoad::Ok);
    EXPECT_EQ(big.rules.rules.at(0).actions.delayMs, rules::kMaxDelayMs);
    EXPECT_EQ(big.rules.rules.at(0).match.kind, rules::MatchKind::Text);
}

// A time read from a file is held to the editor's range: past it a due time wraps (a jitter of
// 2^32-1 divided by zero, a periodic interval of 2^32-1 was due at once, over and over).
TEST(ReadProject, RuleTimesAreHeldToTheEditorsRanges) {
    struct Case {
        const char* line;
        uint32_t delay, jitter, periodic;
    };
    const Case cases[] = {
        {":RULE1JITTER=4294967295", 0, rules::kMaxJitterMs, 0},
        {":RULE1DELAY=2147483648", rules::kMaxDelayMs, 0, 0},
        {":RULE1DELAY=4294967295", rules::kMaxDelayMs, 0, 0},
        {":RULE1DELAY=600001", rules::kMaxDelayMs, 0, 0},
        {":RULE1DELAY=600000", 600000, 0, 0},
        {":RULE1JITTER=-1", 0, 0, 0},
        {":RULEPERIODICMS=4294967295", 0, 0, rules::kMaxPeriodicMs},
        {":RULEPERIODICMS=86400001", 0, 0, rules::kMaxPeriodicMs},
        {":RULEPERIODICMS=5", 0, 0, 5},
    };
    for (const Case& c : cases) {
        ProjectData loaded;
        ASSERT_EQ(ReadProject(std::string("[Quarlen]\r\n:RULE1KIND=hex\r\n") + c.line + "\r\n", loaded),
                  ProjectLoad::Ok);
        ASSERT_EQ(loaded.rules.rules.size(), 1u) << c.line;
        EXPECT_EQ(loaded.rules.rules[0].actions.delayMs, c.delay) << c.line;
        EXPECT_EQ(loaded.rules.rules[0].actions.jitterMs, c.jitter) << c.line;
        EXPECT_EQ(loaded.rules.actions.periodicMs, c.periodic) << c.line;
    }
}

TEST(ReadProject, UnattendedKeyTurnsTheModeOnAndItsAbsenceOff) {
    ProjectData d = ExpectedFileData();
    d.unattended = true;
    const std::string marked = WriteProject(d);

    ProjectData loaded;
    ASSERT_EQ(ReadProject(marked, loaded), ProjectLoad::Ok);
    EXPECT_TRUE(loaded.unattended);
    // Apart from the mode, the file reads as the one without the key: a reader that skips
    // unknown keys sees the same set-up.
    ProjectData plainLoaded;
    ASSERT_EQ(ReadProject(FileBytes("expected.qrp"), plainLoaded), ProjectLoad::Ok);
    loaded.unattended = false;
    EXPECT_EQ(loaded, plainLoaded);

    // A file written without it (every file before the mode) keeps the mode as it was.
    for (const bool was : {true, false}) {
        ProjectData present;
        present.unattended = was;
        ASSERT_EQ(ReadProject(FileBytes("expected.qrp"), present), ProjectLoad::Ok);
        EXPECT_EQ(present.unattended, was);
    }

    struct Case {
        const char* line;
        bool on;
    };
    for (const Case& c : {Case{":UNATTENDED=\"TRUE\"", true}, Case{":UNATTENDED=\"false\"", false},
                          Case{":UNATTENDED=yes", false}, Case{":UNATTENDED", false}}) {
        ProjectData r;
        ASSERT_EQ(ReadProject(std::string("[Quarlen]\r\n") + c.line + "\r\n", r), ProjectLoad::Ok) << c.line;
        EXPECT_EQ(r.unattended, c.on) << c.line;
    }
}

// The capture limit is one more key line, written only when not the default 64 MiB.
TEST(ProjectCaptureLimit, WrittenOnlyAwayFromTheDefaultAndReadWithinItsRange) {
    ProjectData d = ExpectedFileData();
    EXPECT_EQ(WriteProject(d), FileBytes("expected.qrp"));
    d.captureLimitMiB = 512;
    const std::string plain = FileBytes("expected.qrp");
    const std::string after = ":SENDWORDWRAP=\"false\"\r\n";
    std::string expected = plain;
    expected.insert(plain.find(after) + after.size(), ":CAPTURELIMIT=512\r\n");
    ASSERT_EQ(WriteProject(d), expected);
    ProjectData loaded;
    ASSERT_EQ(ReadProject(expected, loaded), ProjectLoad::Ok);
    EXPECT_EQ(loaded.captureLimitMiB, 512);
    // A file without the key keeps what was there.
    ASSERT_EQ(ReadProject(plain, loaded), ProjectLoad::Ok);
    EXPECT_EQ(loaded.captureLimitMiB, 512);

    struct Case {
        const char* line;
        int mib;
    };
    for (const Case& c : {Case{":CAPTURELIMIT=1", 1}, Case{":CAPTURELIMIT=65536", 65536},
                          Case{":CAPTURELIMIT=0", 1}, Case{":CAPTURELIMIT=-5", 1},
                          Case{":CAPTURELIMIT=70000", 65536}, Case{":CAPTURELIMIT=99999999999", 64},
                          Case{":CAPTURELIMIT=0x80", 128}, Case{":CAPTURELIMIT=abc", 64}, Case{":CAPTURELIMIT=", 64}, Case{":CAPTURELIMIT", 7}}) { // a key alone changes nothing
        ProjectData r;
        r.captureLimitMiB = 7;
        ASSERT_EQ(ReadProject(std::string("[Quarlen]\r\n") + c.line + "\r\n", r), ProjectLoad::Ok) << c.line;
        EXPECT_EQ(r.captureLimitMiB, c.mib) << c.line;
    }
}

// The buffer bound and the device simulation's boxes: key lines only away from their defaults,
// the bound read within its range.
TEST(ProjectBufferLimit, WrittenOnlyAwayFromTheDefaultAndReadWithinItsRange) {
    ProjectData d = ExpectedFileData();
    const std::string plain = FileBytes("expected.qrp");
    EXPECT_EQ(WriteProject(d), plain);
    d.bufferLimitMiB = 256;
    d.deviceBoxes = true;
    const std::string written = WriteProject(d);
    EXPECT_NE(written.find(":BUFFERLIMIT=256\r\n"), std::string::npos);
    EXPECT_NE(written.find(":DEVICEBOXES=\"true\"\r\n"), std::string::npos);
    ProjectData loaded;
    ASSERT_EQ(ReadProject(written, loaded), ProjectLoad::Ok);
    EXPECT_EQ(loaded.bufferLimitMiB, 256);
    EXPECT_TRUE(loaded.deviceBoxes);
    ASSERT_EQ(ReadProject(plain, loaded), ProjectLoad::Ok); // a file without them keeps what was there
    EXPECT_EQ(loaded.bufferLimitMiB, 256);
    EXPECT_TRUE(loaded.deviceBoxes);

    struct Case {
        const char* line;
        int mib;
    };
    for (const Case& c : {Case{":BUFFERLIMIT=1", 1}, Case{":BUFFERLIMIT=0", 1}, Case{":BUFFERLIMIT=65537", 65536},
                          Case{":BUFFERLIMIT=4294967295", 1024}, Case{":BUFFERLIMIT=99999999999", 1024},
                          Case{":BUFFERLIMIT=abc", 1024}}) {
        ProjectData r;
        r.bufferLimitMiB = 7;
        ASSERT_EQ(ReadProject(std::string("[Quarlen]\r\n") + c.line + "\r\n", r), ProjectLoad::Ok) << c.line;
        EXPECT_EQ(r.bufferLimitMiB, c.mib) << c.line;
    }
}

// The connection's keys: each one more key line after the twenty (and the unattended key),
// written only away from its default, so that a default set-up's file stays byte for byte the
// plain format.
TEST(WriteProject, ConnectionKeysAreWrittenOnlyAwayFromTheirDefaults) {
    const ProjectData base = ExpectedFileData();
    const std::string plain = WriteProject(base);
    EXPECT_EQ(plain, FileBytes("expected.qrp"));
    const std::string host = platform::WideToAnsi(u"試験機");
    struct Case {
        std::function<void(ProjectConnection&)> change;
        std::string line;
    };
    const Case cases[] = {
        {[](ProjectConnection& c) { c.serverMode = false; }, ":CONNECTIONMODE=\"client\""},
        {[](ProjectConnection& c) { c.host = QString::fromUtf8("試験機"); }, ":HOST=\"" + host + "\""},
        {[](ProjectConnection& c) { c.channels = 1000; }, ":CHANNELS=1000"},
        {[](ProjectConnection& c) { c.listenAddress = "::1"; }, ":LISTENADDRESS=\"::1\""},
        {[](ProjectConnection& c) { c.relayServerForm = false; }, ":RELAYMODE=\"client\""},
        {[](ProjectConnection& c) { c.relayHost = "192.0.2.9"; }, ":RELAYHOST=\"192.0.2.9\""},
        {[](ProjectConnection& c) { c.relayPort = "5000"; }, ":RELAYPORT=\"5000\""},
        {[](ProjectConnection& c) { c.udp = true; }, ":TRANSPORT=\"udp\""},
        {[](ProjectConnection& c) { c.broadcast = true; }, ":BROADCAST=\"true\""},
        {[](ProjectConnection& c) { c.multicastGroup = "239.255.0.1"; }, ":MULTICASTGROUP=\"239.255.0.1\""},
    };
    const std::string after = ":SENDWORDWRAP=\"false\"\r\n";
    const size_t at = plain.find(after) + after.size();
    for (const Case& c : cases) {
        ProjectData d = base;
        c.change(d.connection);
        std::string expected = plain;
        expected.insert(at, c.line + "\r\n");
        EXPECT_EQ(WriteProject(d), expected) << c.line;
    }
}

TEST(ReadProject, ConnectionKeysRoundTripAndAFileWithoutThemKeepsThePresentSetUp) {
    ProjectData d = ExpectedFileData();
    d.unattended = true;
    d.connection = ProjectConnection{false, QString::fromUtf8("試験機.local"), 7, "127.0.0.1", false, "::1", "6000",
                                     true, true, "ff15::1"};
    const std::string written = WriteProject(d);
    ProjectData loaded;
    ASSERT_EQ(ReadProject(written, loaded), ProjectLoad::Ok);
    EXPECT_EQ(loaded.connection, d.connection);
    // Apart from them, the file reads as the plain one: a reader that skips unknown keys
    // sees the same set-up.
    ProjectData plainLoaded;
    ASSERT_EQ(ReadProject(FileBytes("expected.qrp"), plainLoaded), ProjectLoad::Ok);
    loaded.connection = ProjectConnection{};
    loaded.unattended = false;
    EXPECT_EQ(loaded, plainLoaded);

    // A file without them (every file before them) keeps what was there; one key changes its
    // own value only.
    ProjectData before;
    before.connection = d.connection;
    ASSERT_EQ(ReadProject(FileBytes("expected.qrp"), before), ProjectLoad::Ok);
    EXPECT_EQ(before.connection, d.connection);
    ASSERT_EQ(ReadProject("[Quarlen]\r\n:CHANNELS=40\r\n", before), ProjectLoad::Ok);
    ProjectConnection expected = d.connection;
    expected.channels = 40;
    EXPECT_EQ(before.connection, expected);
}

// The peer's code page: one key line only away from CP932, read in any case, and a file
// without it keeps the present choice.
TEST(ProjectTextCode, WrittenOnlyAwayFromCp932AndReadBack) {
    ProjectData d = ExpectedFileData();
    const std::string plain = FileBytes("expected.qrp");
    EXPECT_EQ(WriteProject(d), plain);
    d.textCode = platform::TextCode::Utf8;
    const std::string written = WriteProject(d);
    std::string expected = plain;
    const std::string after = ":SENDWORDWRAP=\"false\"\r\n";
    expected.insert(plain.find(after) + after.size(), ":TEXTCODE=\"UTF-8\"\r\n");
    EXPECT_EQ(written, expected);
    ProjectData loaded;
    ASSERT_EQ(ReadProject(written, loaded), ProjectLoad::Ok);
    EXPECT_EQ(loaded.textCode, platform::TextCode::Utf8);
    ASSERT_EQ(ReadProject(plain, loaded), ProjectLoad::Ok);
    EXPECT_EQ(loaded.textCode, platform::TextCode::Utf8); // not named: kept
    ASSERT_EQ(ReadProject("[Quarlen]\r\n:TEXTCODE=utf-8\r\n", loaded), ProjectLoad::Ok);
    EXPECT_EQ(loaded.textCode, platform::TextCode::Utf8);
    ASSERT_EQ(ReadProject("[Quarlen]\r\n:TEXTCODE=\"Shift_JIS\"\r\n", loaded), ProjectLoad::Ok);
    EXPECT_EQ(loaded.textCode, platform::TextCode::Cp932);
}

TEST(ReadProject, ConnectionKeysTakeOddValuesAsTheBoxesWould) {
    const struct {
        const char* line;
        std::function<bool(const ProjectConnection&)> holds;
    } cases[] = {
        {":CONNECTIONMODE=\"CLIENT\"", [](const ProjectConnection& c) { return !c.serverMode; }},
        {":CONNECTIONMODE=\"other\"", [](const ProjectConnection& c) { return c.serverMode; }},
        {":RELAYMODE=client", [](const ProjectConnection& c) { return !c.relayServerForm; }},
        {":CHANNELS=0", [](const ProjectConnection& c) { return c.channels == 1; }},
        {":CHANNELS=5000", [](const ProjectConnection& c) { return c.channels == 1000; }},
        {":CHANNELS=0x10", [](const ProjectConnection& c) { return c.channels == 16; }},
        {":CHANNELS=many", [](const ProjectConnection& c) { return c.channels == 32; }},
        {":CHANNELS=-99999999999", [](const ProjectConnection& c) { return c.channels == 32; }},
        {":HOST=\"\"", [](const ProjectConnection& c) { return c.host.isEmpty(); }},
        {":LISTENADDRESS=\"[::1]\"", [](const ProjectConnection& c) { return c.listenAddress == "[::1]"; }},
        {":TRANSPORT=\"UDP\"", [](const ProjectConnection& c) { return c.udp; }},
        {":TRANSPORT=\"tcp\"", [](const ProjectConnection& c) { return !c.udp; }},
        {":TRANSPORT=\"sctp\"", [](const ProjectConnection& c) { return !c.udp; }},
        {":BROADCAST=yes", [](const ProjectConnection& c) { return !c.broadcast; }},
    };
    for (const auto& c : cases) {
        ProjectData r;
        ASSERT_EQ(ReadProject(std::string("[Quarlen]\r\n") + c.line + "\r\n", r), ProjectLoad::Ok) << c.line;
        EXPECT_TRUE(c.holds(r.connection)) << c.line;
    }
}

// TLS's keys follow the unattended line while TLS is on; off, the file is the plain format
// byte for byte whatever files are remembered.
TEST(WriteProject, TlsKeysOnlyWhileTlsIsOnAndTheyReadBack) {
    ProjectData d = ExpectedFileData();
    const std::string plain = WriteProject(d);
    d.tls = ProjectTls{false, "/etc/quarlen/cert.pem", "/etc/quarlen/key.pem", "", true, true};
    EXPECT_EQ(WriteProject(d), plain);

    struct Case {
        ProjectTls tls;
        std::string lines;
    } cases[] = {
        {ProjectTls{true}, ":TLS=\"true\"\r\n"},
        {ProjectTls{true, "/d/機器.pem", "/d/key.pem", "/d/ca.pem", true, true},
         ":TLS=\"true\"\r\n:TLSCERT=\"/d/\x8B\x40\x8A\xED.pem\"\r\n:TLSKEY=\"/d/key.pem\"\r\n:TLSCA=\"/d/ca.pem\"\r\n"
         ":TLSINSECURE=\"true\"\r\n:TLSREQUESTCERT=\"true\"\r\n"},
    };
    const std::string after = ":SENDWORDWRAP=\"false\"\r\n";
    for (const Case& c : cases) {
        d.tls = c.tls;
        std::string expected = plain;
        expected.insert(plain.find(after) + after.size(), c.lines);
        const std::string written = WriteProject(d);
        EXPECT_EQ(written, expected);
        ProjectData loaded;
        ASSERT_EQ(ReadProject(written, loaded), ProjectLoad::Ok);
        EXPECT_EQ(loaded.tls, c.tls);
    }
    // A file without the keys keeps TLS and its files as they were.
    ProjectData on;
    on.tls = cases[1].tls;
    ASSERT_EQ(ReadProject(plain, on), ProjectLoad::Ok);
    EXPECT_EQ(on.tls, cases[1].tls);
}
