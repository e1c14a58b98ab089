// The stream matcher against a plain reference search: random rules over random streams cut into
// random receptions must find the same matches, and keep no more than a match could still use.
#include "rules/streamMatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

using namespace rules;

namespace {

// A rule as the generator builds it: the reference matches these elements directly, and the
// matcher gets them written out as match text.
struct Element {
    enum Op { Byte, Any, AnyRun, LineEnd, Open, Close } op;
    uint8_t value = 0;
};

struct TestRule {
    MatchSettings settings;
    std::vector<Element> elements;
    int captures = 0;
};

struct Found {
    int rule;
    uint64_t start;
    std::vector<uint8_t> bytes;
    std::vector<CaptureSpan> captures;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
    os << "rule " << f.rule << " at " << f.start << " length " << f.bytes.size();
    for (const CaptureSpan& c : f.captures)
        os << " (" << c.offset << "," << c.length << ")";
    return os;
}

uint8_t Lower(uint8_t b) {
    return b >= 'A' && b <= 'Z' ? uint8_t(b + 32) : b;
}

enum class Ref { NoMatch, NeedMore, Match };

// The rule's elements from e on, tried at stream[at..]: a direct reading of the match rules.
struct Reference {
    const TestRule& rule;
    const std::vector<uint8_t>& s;
    size_t p;
    size_t lastConsuming = 0;
    std::vector<CaptureSpan> caps;
    std::vector<int> opened; // capture number of each Open element
    size_t end = 0;
    bool endedWithCr = false;
    bool complete = false; // s is a whole message: nothing follows it

    Ref From(size_t e, size_t at) {
        for (; e < rule.elements.size(); ++e) {
            const Element& el = rule.elements[e];
            if (el.op == Element::Open) {
                caps[size_t(opened[e])].offset = uint32_t(at - p);
                continue;
            }
            if (el.op == Element::Close) {
                CaptureSpan& c = caps[size_t(opened[e])];
                c.length = uint32_t(at - p) - c.offset;
                continue;
            }
            if (el.op == Element::AnyRun) {
                for (size_t k = 0; k <= kMaxAnyRun; ++k) {
                    const Ref r = From(e + 1, at + k);
                    if (r == Ref::Match || (r == Ref::NeedMore && !complete))
                        return r;
                    if (at + k >= s.size())
                        return Ref::NeedMore;
                    if (s[at + k] == '\r' || s[at + k] == '\n')
                        return Ref::NoMatch;
                }
                return Ref::NoMatch;
            }
            if (at >= s.size())
                return Ref::NeedMore;
            const uint8_t b = s[at];
            if (el.op == Element::Byte) {
                const bool same = rule.settings.ignoreCase ? Lower(b) == Lower(el.value) : b == el.value;
                if (!same)
                    return Ref::NoMatch;
            } else if (el.op == Element::LineEnd) {
                if (b != '\r' && b != '\n')
                    return Ref::NoMatch;
                if (e == lastConsuming) {
                    endedWithCr = b == '\r';
                } else if (b == '\r') {
                    if (at + 1 >= s.size() && !complete)
                        return Ref::NeedMore;
                    if (at + 1 < s.size() && s[at + 1] == '\n')
                        ++at;
                }
            }
            ++at;
        }
        end = at;
        return Ref::Match;
    }
};

Ref ReferenceAt(const TestRule& rule, const std::vector<uint8_t>& s, size_t p, Found* found,
                bool* endedWithCr, bool complete) {
    Reference ref{rule, s, p, 0, {}, {}, 0, false, complete};
    ref.caps.resize(size_t(rule.captures));
    ref.opened.resize(rule.elements.size());
    std::vector<int> stack;
    int next = 0;
    for (size_t e = 0; e < rule.elements.size(); ++e) {
        const Element::Op op = rule.elements[e].op;
        if (op == Element::Open) {
            stack.push_back(next);
            ref.opened[e] = next++;
        } else if (op == Element::Close) {
            ref.opened[e] = stack.back();
            stack.pop_back();
        } else {
            ref.lastConsuming = e;
        }
    }
    Ref r = ref.From(0, p);
    if (complete && r == Ref::NeedMore)
        r = Ref::NoMatch;
    if (r == Ref::Match) {
        *endedWithCr = ref.endedWithCr;
        found->start = p;
        found->bytes.assign(s.begin() + std::ptrdiff_t(p), s.begin() + std::ptrdiff_t(ref.end));
        found->captures = ref.caps;
    }
    return r;
}

// Every position, every rule in order, on the whole stream at once (complete: on one whole
// message, after which nothing comes).
std::vector<Found> ReferenceSearch(const std::vector<TestRule>& rules, const std::vector<uint8_t>& s,
                                   bool complete = false) {
    std::vector<Found> out;
    size_t p = 0;
    bool lfBelongs = false;
    while (p < s.size()) {
        if (lfBelongs) {
            lfBelongs = false;
            if (s[p] == '\n') {
                ++p;
                continue;
            }
        }
        bool matched = false;
        for (size_t r = 0; r < rules.size() && !matched; ++r) {
            Found f;
            bool cr = false;
            const Ref result = ReferenceAt(rules[r], s, p, &f, &cr, complete);
            if (result == Ref::NeedMore)
                return out;
            if (result == Ref::Match) {
                f.rule = int(r);
                p += f.bytes.size();
                lfBelongs = cr;
                out.push_back(f);
                matched = true;
            }
        }
        if (!matched)
            ++p;
    }
    return out;
}

// Bytes the streams and the rules are made of: few, so that matches and near misses are common.
constexpr uint8_t kAlphabet[] = {'a', 'B', 'b', '?', '\r', '\n', 0x00, 0x7F};

std::string HexByte(uint8_t b) {
    static const char* digits = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 15]};
}

TestRule RandomRule(std::mt19937& rng) {
    TestRule rule;
    rule.settings.kind = rng() % 2 ? MatchKind::Hex : MatchKind::Text;
    const bool text = rule.settings.kind == MatchKind::Text;
    rule.settings.ignoreCase = text && rng() % 2;
    rule.settings.anyLineEnd = text && rng() % 2;
    const int length = 1 + int(rng() % 6);
    int depth = 0;
    bool lastWroteCr = false;
    int runs = 0;
    for (int k = 0; k < length; ++k) {
        if (rule.captures < kMaxCaptures && rng() % 5 == 0) {
            rule.elements.push_back({Element::Open});
            rule.settings.text += "(";
            ++rule.captures;
            ++depth;
            lastWroteCr = false;
        }
        const uint8_t b = kAlphabet[rng() % sizeof kAlphabet];
        const int kind = int(rng() % 6);
        std::string written;
        if (kind == 0) {
            rule.elements.push_back({Element::Any});
            written = text ? "\\?" : "??";
        } else if (text && kind == 1 && runs < kMaxAnyRuns && rng() % 3 == 0) {
            rule.elements.push_back({Element::AnyRun});
            written = "\\*";
            ++runs;
        } else if (rule.settings.anyLineEnd && (b == '\r' || b == '\n')) {
            rule.elements.push_back({Element::LineEnd});
            // Any spelling of one line end, but never a CR then an LF, which would be one.
            const char* spellings[] = {"\\n", "\\r", "\\r\\n", "\n"};
            written = spellings[rng() % (lastWroteCr ? 3 : 4)];
            if (lastWroteCr && written == "\\n")
                written = "\\r";
        } else {
            rule.elements.push_back({Element::Byte, b});
            if (!text)
                written = HexByte(b) + (rng() % 2 ? " " : "");
            else if (b == '\r')
                written = "\\r";
            else if (b == '\n')
                written = "\\n";
            else if (b == 0)
                written = rng() % 2 ? "\\0" : "\\x00";
            else if (b == 0x7F)
                written = "\\x7f";
            else
                written = std::string(1, char(b));
        }
        rule.settings.text += written;
        lastWroteCr = !written.empty() && (written.back() == '\r' || written.ends_with("\\r"));
        if (depth > 0 && rng() % 3 == 0) {
            rule.elements.push_back({Element::Close});
            rule.settings.text += ")";
            --depth;
            lastWroteCr = false;
        }
    }
    for (; depth > 0; --depth)
        rule.elements.push_back({Element::Close}), rule.settings.text += ")";
    if (std::all_of(rule.elements.begin(), rule.elements.end(), [](Element e) {
            return e.op == Element::AnyRun || e.op == Element::Open || e.op == Element::Close;
        })) {
        rule.elements.push_back({Element::Byte, 'a'});
        rule.settings.text += "a";
    }
    return rule;
}

std::vector<Found> Stream(StreamMatcher& matcher, const std::vector<uint8_t>& s, std::mt19937& rng,
                          size_t maxLength, bool* boundHeld) {
    std::vector<RuleMatch> found;
    for (size_t at = 0; at < s.size();) {
        const size_t n = std::min<size_t>(s.size() - at, rng() % 4 == 0 ? 1 : rng() % 40);
        matcher.Feed(std::span(s).subspan(at, n), found);
        at += n;
        *boundHeld = *boundHeld && matcher.Retained() < std::max<size_t>(maxLength, 1);
    }
    std::vector<Found> out;
    for (const RuleMatch& m : found)
        out.push_back({m.rule, m.start, m.bytes,
                       std::vector<CaptureSpan>(m.captures.begin(), m.captures.begin() + m.captureCount)});
    return out;
}

std::shared_ptr<MatchSet> Compile(const std::vector<TestRule>& rules) {
    std::vector<MatchProgram> programs;
    std::vector<int> tags;
    for (size_t r = 0; r < rules.size(); ++r) {
        ParseError e;
        auto p = CompileMatch(rules[r].settings, &e);
        EXPECT_TRUE(p) << rules[r].settings.text << ": " << e.Message();
        if (!p)
            return nullptr;
        programs.push_back(std::move(*p));
        tags.push_back(int(r));
    }
    return std::make_shared<MatchSet>(std::move(programs), std::move(tags));
}

std::vector<uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

} // namespace

TEST(StreamMatcherTest, FindsWhatThePlainSearchFindsHoweverTheStreamIsCut) {
    std::mt19937 rng(2026);
    for (int trial = 0; trial < 600; ++trial) {
        // Now and then more rules than one mask word holds.
        const int ruleCount = trial % 50 == 0 ? 70 + int(rng() % 10) : 1 + int(rng() % 6);
        std::vector<TestRule> rules;
        for (int r = 0; r < ruleCount; ++r)
            rules.push_back(RandomRule(rng));
        const auto set = Compile(rules);
        ASSERT_TRUE(set);
        std::vector<uint8_t> stream(size_t(rng() % 400));
        for (auto& b : stream)
            b = kAlphabet[rng() % sizeof kAlphabet];
        const std::vector<Found> expected = ReferenceSearch(rules, stream);
        StreamMatcher matcher(set);
        bool boundHeld = true;
        const std::vector<Found> found = Stream(matcher, stream, rng, set->MaxLength(), &boundHeld);
        std::string ruleTexts;
        for (const TestRule& r : rules)
            ruleTexts += "[" + r.settings.text + (r.settings.ignoreCase ? " i" : "") +
                         (r.settings.anyLineEnd ? " e" : "") + "] ";
        ASSERT_EQ(found, expected) << "trial " << trial << ": " << ruleTexts;
        ASSERT_TRUE(boundHeld) << "trial " << trial << ": " << ruleTexts;
    }
}

// Lines longer than a `\*` run may grow: the matcher follows every start at once, so a run that
// reaches its limit hands over to the starts behind it exactly as the plain search tries them.
TEST(StreamMatcherTest, FindsWhatThePlainSearchFindsOnLinesPastTheRunLimit) {
    using E = Element;
    const TestRule aToLineEnd{{MatchKind::Text, "a\\*\\n"}, {{E::Byte, 'a'}, {E::AnyRun}, {E::Byte, '\n'}}, 0};
    const TestRule b{{MatchKind::Text, "b"}, {{E::Byte, 'b'}}, 0};
    const TestRule bAnyA{{MatchKind::Text, "(B\\*)\\?A", true},
                         {{E::Open}, {E::Byte, 'B'}, {E::AnyRun}, {E::Close}, {E::Any}, {E::Byte, 'a'}},
                         1};
    const TestRule quoteRun{{MatchKind::Text, "?\\*?\\n"}, {{E::Byte, '?'}, {E::AnyRun}, {E::Byte, '?'}, {E::Byte, '\n'}}, 0};
    const std::vector<std::vector<TestRule>> lists = {
        {aToLineEnd}, {aToLineEnd, b}, {b, aToLineEnd}, {bAnyA, aToLineEnd}, {quoteRun, bAnyA, b}};
    std::mt19937 rng(2028);
    for (size_t l = 0; l < lists.size(); ++l) {
        const auto set = Compile(lists[l]);
        ASSERT_TRUE(set);
        std::vector<uint8_t> stream(9000);
        for (auto& c : stream)
            c = rng() % 4500 == 0 ? '\n' : "aBb?"[rng() % (l == 0 ? 2 : 4)]; // lines longer than a run
        const std::vector<Found> expected = ReferenceSearch(lists[l], stream);
        StreamMatcher matcher(set);
        bool boundHeld = true;
        const std::vector<Found> found = Stream(matcher, stream, rng, set->MaxLength(), &boundHeld);
        ASSERT_EQ(found, expected) << "list " << l;
        ASSERT_TRUE(boundHeld) << "list " << l;
    }
}

// Lengths of every kind that real protocols carry, a line-start anchor, runs and captures past the
// old limits: streamed in pieces of any size, each request is taken whole and nothing else.
TEST(StreamMatcherTest, TheRulesReadAnyLength) {
    struct Case {
        const char* what;
        MatchSettings match;
        std::string stream;
        std::vector<std::pair<uint64_t, size_t>> found; // start, length
    };
    const std::string body200(203 - 3, 'p');
    const std::string chunk26(26, 'c');
    std::string mib2("\x00\x20\x00\x00", 4);
    mib2 += std::string(64, 'z');
    std::string be32("\x00\x00\x01\x00", 4);
    be32 += std::string(256, 'q');
    const Case cases[] = {
        {"an MQTT publish of 200 bytes, its remaining length a varint, then a PINGREQ",
         {MatchKind::Hex, "30 *v"},
         std::string("\x30\xCB\x01\x00\x01t", 6) + body200 + std::string("\x30\x02\x00\x00", 4),
         {{0, 206}, {206, 4}}},
        {"a varint of more than four bytes is none", {MatchKind::Hex, "30 *v"}, "\x30\xFF\xFF\xFF\xFF\x01x", {}},
        {"an HTTP body sized by Content-Length",
         {MatchKind::Text, "POST \\*\r\nContent-Length: (\\*)\r\n\r\n\\$1d"},
         "POST /x HTTP/1.1\r\nContent-Length: 12\r\n\r\nhello world!POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
         {{0, 52}, {52, 38}}},
        {"a chunk sized in hex, with its CR LF", {MatchKind::Text, "\\^(\\*)\r\n\\$1x+2"}, "1a\r\n" + chunk26 + "\r\n0\r\n\r\n",
         {{0, 32}, {32, 5}}},
        {"a length that is no number is no match", {MatchKind::Text, "(\\*);\\$1d"}, "1x;abc", {}},
        {"little-endian", {MatchKind::Hex, "(?? ??) *$1le"}, std::string("\x03\x00\xAA\xBB\xCC\x01", 6), {{0, 5}}},
        {"32-bit big-endian", {MatchKind::Hex, "(?? ?? ?? ??) *$1"}, be32, {{0, 260}}},
        {"a length past the limit is no match", {MatchKind::Hex, "(?? ?? ?? ??) *$1"}, mib2, {}},
        {"a line start: the stream's first byte and after a line end",
         {MatchKind::Text, "\\^OK"},
         "OKxOK\nOK\r\nOK",
         {{0, 2}, {6, 2}, {10, 2}}},
        {"two runs", {MatchKind::Text, "a(\\*)b(\\*)c"}, "a12b34cxa5b\nbc", {{0, 7}}},
        {"eleven captures and a length from the eleventh",
         {MatchKind::Hex, "(01)(02)(03)(04)(05)(06)(07)(08)(09)(0A)(??) *${11}"},
         std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x02XY", 13),
         {{0, 13}}},
    };
    std::mt19937 rng(2029);
    for (const Case& c : cases) {
        ParseError e;
        auto program = CompileMatch(c.match, &e);
        ASSERT_TRUE(program) << c.what << ": " << e.Message();
        for (int cut = 0; cut < 3; ++cut) {
            StreamMatcher matcher(std::make_shared<MatchSet>(std::vector<MatchProgram>{*program}, std::vector<int>{0}));
            std::vector<RuleMatch> found;
            const std::vector<uint8_t> bytes = Bytes(c.stream);
            for (size_t at = 0; at < bytes.size();) {
                const size_t n = std::min<size_t>(bytes.size() - at, cut == 0 ? bytes.size() : 1 + rng() % (cut == 1 ? 2 : 40));
                matcher.Feed(std::span(bytes).subspan(at, n), found);
                at += n;
            }
            std::vector<std::pair<uint64_t, size_t>> got;
            for (const RuleMatch& m : found)
                got.push_back({m.start, m.bytes.size()});
            EXPECT_EQ(got, c.found) << c.what << " (cut " << cut << ")";
        }
    }
}

TEST(StreamMatcherTest, WholeMessagesAreMatchedEachOnItsOwnAsThePlainSearchDoes) {
    std::mt19937 rng(2027);
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<TestRule> rules;
        for (int r = 0, n = 1 + int(rng() % 6); r < n; ++r)
            rules.push_back(RandomRule(rng));
        const auto set = Compile(rules);
        ASSERT_TRUE(set);
        StreamMatcher matcher(set);
        std::vector<RuleMatch> found;
        std::vector<Found> expected;
        uint64_t offset = 0;
        // A stream piece first: what it leaves kept must not join the messages.
        std::vector<uint8_t> piece(size_t(rng() % 8));
        for (auto& b : piece)
            b = kAlphabet[rng() % sizeof kAlphabet];
        matcher.Feed(piece, found);
        found.clear();
        offset = piece.size();
        for (int m = 0; m < 6; ++m) {
            std::vector<uint8_t> message(size_t(rng() % 30));
            for (auto& b : message)
                b = kAlphabet[rng() % sizeof kAlphabet];
            for (Found f : ReferenceSearch(rules, message, true)) {
                f.start += offset;
                expected.push_back(f);
            }
            matcher.FeedWhole(message, found);
            offset += message.size();
            ASSERT_EQ(matcher.Retained(), 0u);
        }
        std::vector<Found> got;
        for (const RuleMatch& m : found)
            got.push_back({m.rule, m.start, m.bytes,
                           std::vector<CaptureSpan>(m.captures.begin(), m.captures.begin() + m.captureCount)});
        std::string ruleTexts;
        for (const TestRule& r : rules)
            ruleTexts += "[" + r.settings.text + (r.settings.anyLineEnd ? " e" : "") + "] ";
        ASSERT_EQ(got, expected) << "trial " << trial << ": " << ruleTexts;
        ASSERT_EQ(matcher.Consumed(), offset);
    }
}

TEST(StreamMatcherTest, AWholeMessageEndsWhatWouldWaitForMore) {
    // A final CR ends a line; a rule that would need bytes past the message does not hold the
    // next rule back; a request cut over two messages is no request.
    ParseError e;
    std::vector<MatchProgram> programs{*CompileMatch({MatchKind::Text, "*IDN?\\n", true, true}, &e),
                                       *CompileMatch({MatchKind::Hex, "01 (??) *$1"}, &e),
                                       *CompileMatch({MatchKind::Hex, "01"}, &e)};
    StreamMatcher matcher(std::make_shared<MatchSet>(std::move(programs), std::vector<int>{0, 1, 2}));
    std::vector<RuleMatch> found;
    matcher.FeedWhole(Bytes("*idn?\r"), found);
    matcher.FeedWhole(std::vector<uint8_t>{0x01, 0x05, 0xAA}, found);
    matcher.FeedWhole(Bytes("*ID"), found);
    matcher.FeedWhole(Bytes("N?\n"), found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].rule, 0);
    EXPECT_EQ(std::string(found[0].bytes.begin(), found[0].bytes.end()), "*idn?\r");
    EXPECT_EQ(found[1].rule, 2);
    EXPECT_EQ(found[1].start, 6u);
    EXPECT_EQ(matcher.Retained(), 0u);
}

TEST(StreamMatcherTest, TriesTheEarliestPositionFirstThenListOrder) {
    // "bc" starts earlier than "cd"; at one place the first rule in the list wins.
    std::vector<MatchProgram> programs;
    for (const char* text : {"cd", "bc", "b"}) {
        ParseError e;
        programs.push_back(*CompileMatch({MatchKind::Text, text}, &e));
    }
    StreamMatcher matcher(std::make_shared<MatchSet>(std::move(programs), std::vector<int>{10, 11, 12}));
    std::vector<RuleMatch> found;
    const auto s = Bytes("abcdc");
    matcher.Feed(s, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rule, 11);
    EXPECT_EQ(found[0].start, 1u);
    EXPECT_EQ(matcher.Retained(), 1u); // the last "c" could still begin "cd"
}

TEST(StreamMatcherTest, OneUnknownRequestDoesNotBlockTheNextOnes) {
    ParseError e;
    std::vector<MatchProgram> programs{*CompileMatch({MatchKind::Text, "*IDN?\\n", true, true}, &e),
                                       *CompileMatch({MatchKind::Text, "MEAS:VOLT?\\n", true, true}, &e)};
    StreamMatcher matcher(std::make_shared<MatchSet>(std::move(programs), std::vector<int>{0, 1}));
    std::vector<RuleMatch> found;
    for (const char* piece : {"FOO?\r\nmeas:vo", "lt?\r", "\n*idn?\n", "*IDN?"})
        matcher.Feed(Bytes(piece), found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].rule, 1);
    EXPECT_EQ(std::string(found[0].bytes.begin(), found[0].bytes.end()), "meas:volt?\r");
    EXPECT_EQ(found[1].rule, 0);
    EXPECT_EQ(found[1].start, 18u);
    EXPECT_EQ(matcher.Retained(), 5u); // the last "*IDN?" waits for its line end
}

TEST(StreamMatcherTest, KeepsOnlyATailWhateverTheTrafficAndResetForgetsIt) {
    ParseError e;
    std::vector<MatchProgram> programs{*CompileMatch({MatchKind::Hex, "?? ?? 00 00 ?? ?? 01 03"}, &e)};
    StreamMatcher matcher(std::make_shared<MatchSet>(std::move(programs), std::vector<int>{0}));
    std::vector<RuleMatch> found;
    std::mt19937 rng(7);
    std::vector<uint8_t> noise(4096);
    for (auto& b : noise)
        b = uint8_t(0x10 + rng() % 0xE0); // never 00, 01 or 03
    for (int k = 0; k < 100; ++k) {
        matcher.Feed(noise, found);
        ASSERT_LT(matcher.Retained(), 8u);
    }
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(matcher.Consumed() + matcher.Retained(), 100u * noise.size());
    const uint8_t request[] = {0x00, 0x07, 0x00, 0x00, 0x00, 0x06, 0x01};
    matcher.Feed(request, found);
    EXPECT_EQ(matcher.Retained(), 7u);
    matcher.Reset();
    EXPECT_EQ(matcher.Retained(), 0u);
    const uint8_t function[] = {0x03};
    matcher.Feed(function, found); // the request's start went with the old client
    EXPECT_TRUE(found.empty());
}
