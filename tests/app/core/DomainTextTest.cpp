#include "DomainText.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct TypedText {
    const char16_t* typed;
    const char16_t* normalized;
    bool valid;
};

// Lets GoogleTest print a failing row as its quoted typed text.
void PrintTo(const TypedText& row, std::ostream* out) {
    *out << '"' << QString::fromUtf16(row.typed).toStdString() << '"';
}

class TypedTextTest : public testing::TestWithParam<TypedText> {};

TEST_P(TypedTextTest, NormalizesAndValidates) {
    const TypedText& row = GetParam();
    const QString typed = QString::fromUtf16(row.typed);
    EXPECT_EQ(normalizeDomain(typed), QString::fromUtf16(row.normalized));
    EXPECT_EQ(isValidDomain(typed), row.valid);
}

INSTANTIATE_TEST_SUITE_P(
    Typed, TypedTextTest,
    testing::Values(
        TypedText{u"  HTTPS://WWW.Shop.Test/path/page ", u"shop.test", true},
        TypedText{u"http://shop.test/", u"shop.test", true}, TypedText{u"shop.test/", u"shop.test", true},
        TypedText{u"www.shop.test", u"shop.test", true},
        TypedText{u"www.www.shop.test", u"www.shop.test", true},
        TypedText{u"wwwshop.test", u"wwwshop.test", true},
        TypedText{u"https://http://shop.test", u"http:", false},
        TypedText{u"ftp://shop.test", u"ftp:", false}, TypedText{u"https:// shop.test", u" shop.test", false},
        TypedText{u"shop.test:8080", u"shop.test:8080", false},
        TypedText{u"shop.test?q=1", u"shop.test?q=1", false},
        TypedText{u"user@shop.test", u"user@shop.test", false},
        TypedText{u"shop_name.test", u"shop_name.test", false}, TypedText{u"localhost", u"localhost", false},
        TypedText{u"www.", u"", false}, TypedText{u"https://", u"", false}, TypedText{u"", u"", false},
        TypedText{u" \t\r\n \u00A0\u2028\u2029\u0085\u000B\u000C\u3000", u"", false},
        TypedText{u"b\u00FCcher.test", u"b\u00FCcher.test", true}, TypedText{u"10.0.0.1", u"10.0.0.1", true},
        TypedText{u"-.-", u"-.-", true}, TypedText{u"shop\t.test", u"shop\t.test", false},
        // Full lower-casing: capital I with dot above becomes i and a combining dot (a mark).
        TypedText{u"\u0130STANBUL.TEST", u"i\u0307stanbul.test", true},
        // Supplementary-plane letters are judged as whole code points.
        TypedText{u"\U00010400.test", u"\U00010428.test", true},
        TypedText{u"\U0001F600.test", u"\U0001F600.test", false},
        // A lone surrogate is no letter.
        TypedText{u"a\xD800.test", u"a\xD800.test", false},
        // Zero-width space is a format character, not white space: it stays and fails.
        TypedText{u"\u200Bshop.test", u"\u200Bshop.test", false},
        // White space behind a removed prefix stays.
        TypedText{u"www. shop.test", u" shop.test", false},
        TypedText{u"\u0665\u0666.test", u"\u0665\u0666.test", true}, TypedText{u"HTTP://WWW.", u"", false}));

TEST(DomainTextTest, NormalizationIsNotIdempotent) {
    EXPECT_EQ(normalizeDomain(normalizeDomain(u"www.www.shop.test"_qs)), u"shop.test"_qs);
}

// A precomposed ü and u plus a combining diaeresis differ as strings but count as the same domain.
// comparableDomain yields the precomposed form. Dropping the mark, as in bucher, is not
// equivalent.
TEST(DomainTextTest, ComparesCanonicalEquivalents) {
    const QString composed = QString::fromUtf16(u"b\u00FCcher.test");
    const QString decomposed = QString::fromUtf16(u"bu\u0308cher.test");
    ASSERT_NE(composed, decomposed);
    EXPECT_TRUE(sameDomain(composed, decomposed));
    EXPECT_EQ(comparableDomain(decomposed), composed);
    EXPECT_FALSE(sameDomain(composed, u"bucher.test"_qs));
}

}  // namespace
