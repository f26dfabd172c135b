/*
 * Checks the text helpers behind blocklist loading. lowerCase folds only ASCII letters, and
 * isValidUtf8 accepts well-formed UTF-8 only. blocklistEntries splits text into lines, trims
 * whitespace, drops blank and comment lines, and lower-cases what is left. It returns std::nullopt
 * for a whole text containing invalid UTF-8.
 */
#include "DomainName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hushgate::proxy {
namespace {

using Entries = std::vector<std::string>;

TEST(DomainName, LowerCaseFoldsAsciiLettersOnly) {
    // Only A–Z change: characters next to them in ASCII, such as '@', '[', '`' and '{', stay as
    // they are.
    EXPECT_EQ(lowerCase("AZaz09-_.@[`{"), "azaz09-_.@[`{");
    EXPECT_EQ(lowerCase("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // ÉTÉ: only the T folds
}

TEST(DomainName, Utf8Validity) {
    EXPECT_TRUE(isValidUtf8(std::string_view("plain ascii that is longer than eight bytes")));
    EXPECT_TRUE(isValidUtf8(std::string_view("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF")));
    // The length is given explicitly because the char-pointer constructor would stop at the NUL.
    EXPECT_TRUE(isValidUtf8(std::string_view("nul\0inside", 10)));
    // The rejected inputs are stray continuation bytes, overlong forms, surrogates, code points
    // past U+10FFFF, bytes F5 and above, and truncated sequences, one of them after twelve ASCII
    // bytes.
    for (const char* bad :
         {"\xFF", "\x80", "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF",
          "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xE2\x82", "twelve bytes\xE2\x82"}) {
        EXPECT_FALSE(isValidUtf8(std::string_view(bad))) << ::testing::PrintToString(std::string(bad));
    }
}

struct LineCase {
    const char* label;
    std::string text;
    Entries entries;
};

class BlocklistLineRules : public ::testing::TestWithParam<LineCase> {};

TEST_P(BlocklistLineRules, Entries) {
    EXPECT_EQ(blocklistEntries(GetParam().text), GetParam().entries);
}

// The rows pin the line rules. Unicode line breaks (NEL, LS, PS) split lines. Zs spaces are
// trimmed but a zero-width space is not. '#' starts a comment only as the first non-space
// character. Inner text, trailing dots and duplicates are kept in order. A leading byte order mark
// is dropped, and non-ASCII letters keep their case.
INSTANTIATE_TEST_SUITE_P(
    Rows, BlocklistLineRules,
    ::testing::Values(
        LineCase{"lf", "a.com\nb.com\n", {"a.com", "b.com"}},
        LineCase{"crlf", "a.com\r\nb.com\r\n", {"a.com", "b.com"}},
        LineCase{"noFinalBreak", "a.com\nb.com", {"a.com", "b.com"}},
        LineCase{"crVtFf", "a.com\rb.com\vc.com\fd.com", {"a.com", "b.com", "c.com", "d.com"}},
        LineCase{"unicodeBreaks",
                 "a.com\xC2\x85"
                 "b.com\xE2\x80\xA8"
                 "c.com\xE2\x80\xA9"
                 "d.com",
                 {"a.com", "b.com", "c.com", "d.com"}},
        LineCase{"spacesCaseAndTab", "  Example.COM\t\n", {"example.com"}},
        LineCase{"zsSeparatorsTrimmed",
                 "\xC2\xA0"
                 "a.com\xE3\x80\x80\n\xE2\x80\x83"
                 "b.com\xE2\x80\xAF\n\xE1\x9A\x80"
                 "c.com\xE2\x81\x9F",
                 {"a.com", "b.com", "c.com"}},
        LineCase{"zeroWidthSpaceIsNotZs",
                 "\xE2\x80\x8B"
                 "a.com",
                 {"\xE2\x80\x8B"
                  "a.com"}},
        LineCase{"comments", "# list\n   # indented\n\t#tab\n\xE3\x80\x80# ideographic\na.com", {"a.com"}},
        LineCase{"trailingNoteKept", "example.com # note\n", {"example.com # note"}},
        LineCase{"innerSpacesKept", "foo bar\n", {"foo bar"}},
        LineCase{"trailingDotKept", "example.com.\n", {"example.com."}},
        LineCase{"duplicatesKeptInOrder", "b.com\nA.com\nb.com\n", {"b.com", "a.com", "b.com"}},
        LineCase{"onlyBlank", "\n \r\n\t\n", {}}, LineCase{"empty", "", {}},
        LineCase{"byteOrderMarkIsASignature",
                 "\xEF\xBB\xBF"
                 "a.com\n",
                 {"a.com"}},
        LineCase{"nonAsciiCaseKept", "\xC3\x89XAMPLE.com", {"\xC3\x89xample.com"}}),
    [](const auto& row) { return std::string(row.param.label); });

// Breaks are found a word at a time between plain runs: every kind, at every offset within a word.
TEST(BlocklistFile, EveryBreakAtEveryOffset) {
    for (const std::string lineBreak : {"\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
        // Offsets 1 to 17 put the first break at every position across more than two 8-byte words.
        for (std::size_t offset = 1; offset <= 17; ++offset) {
            const std::string first(offset, 'a');
            // The tab and no-break space before the second break are trimmed, and the final "Z" is
            // lower-cased to "z".
            const std::string text = first + lineBreak + "b.example.com\t\xC2\xA0" + lineBreak + "Z";
            EXPECT_EQ(blocklistEntries(text), (std::vector<std::string>{first, "b.example.com", "z"}))
                << offset << " " << ::testing::PrintToString(lineBreak);
        }
    }
}

TEST(BlocklistFile, InvalidUtf8CannotBeRead) {
    // One bad line rejects the whole text, even when valid entries come before it.
    EXPECT_EQ(blocklistEntries("a.com\n\xFF\nb.com"), std::nullopt);
    EXPECT_EQ(blocklistEntries("a.com\n\xED\xA0\x80"), std::nullopt);
}

}  // namespace
}  // namespace hushgate::proxy
