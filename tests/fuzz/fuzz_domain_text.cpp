// normalizeDomain and isValidDomain on any text (UTF-8, or raw UTF-16 with lone surrogates).
// Input: one mode byte (even: UTF-8, odd: UTF-16), then the text.
#include <QString>
#include <QStringList>

#include <cstdint>

#include "DomainText.h"
#include "FuzzCheck.h"
#include "HostsSections.h"

namespace {

QString textOf(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    const bool utf16 = data[0] & 1;
    ++data, --size;
    if (!utf16) return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString text;
    for (std::size_t i = 0; i + 1 < size; i += 2) text += QChar(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return text;
}

bool allowedInDomain(char32_t codePoint) {
    if (codePoint == U'.' || codePoint == U'-') return true;
    const auto category = QChar::category(codePoint);
    return (category >= QChar::Mark_NonSpacing && category <= QChar::Number_Other) ||
           (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString typed = textOf(data, size);
    const QString domain = normalizeDomain(typed);
    const bool valid = isValidDomain(typed);

    // What normalizing leaves: a piece of the lower-cased text, nothing from the first "/" on. White
    // space behind a removed prefix or before a cut path stays.
    FUZZ_CHECK(lowerCased(typed).contains(domain));
    FUZZ_CHECK(domain.size() <= lowerCased(typed).size());
    FUZZ_CHECK(!domain.contains(u'/'));
    FUZZ_CHECK(domain.isEmpty() || !trimmedDomainWhiteSpace(lowerCased(typed)).isEmpty());
    FUZZ_CHECK(normalizeDomain(typed) == domain);  // a function of its input alone

    // Valid means non-empty, holds a ".", and is made only of letters, marks, digits, "." and "-".
    if (valid) {
        FUZZ_CHECK(!domain.isEmpty());
        FUZZ_CHECK(domain.contains(u'.'));
        for (const char32_t codePoint : domain.toUcs4()) FUZZ_CHECK(allowedInDomain(codePoint));
        FUZZ_CHECK(!domain.contains(u' ') && !domain.contains(u':') && !domain.contains(u'@'));
    } else if (!domain.isEmpty() && domain.contains(u'.')) {
        bool allAllowed = true;
        for (const char32_t codePoint : domain.toUcs4()) allAllowed = allAllowed && allowedInDomain(codePoint);
        // toUcs4 turns a lone surrogate into itself, which is no letter: both sides refuse it.
        FUZZ_CHECK(!allAllowed);
    }

    // The hosts section writes the normalized name and its "www." form, each on both loopbacks.
    const QString section = blockedSectionText({typed});
    FUZZ_CHECK(section.startsWith(markerStart + u'\n') && section.endsWith(markerEnd));
    if (!domain.isEmpty()) {
        FUZZ_CHECK(section.contains(QStringLiteral("\n127.0.0.1 ") + domain + u'\n'));
        FUZZ_CHECK(section.contains(QStringLiteral("\n::1 ") + domain + u'\n'));
        // An inner line break stays in the name (the hosts service writes what normalizing leaves).
        const qsizetype namedLines = domain.startsWith(QStringLiteral("www.")) ? 2 : 4;
        FUZZ_CHECK(section.count(u'\n') == 1 + namedLines * (1 + domain.count(u'\n')));
    } else {
        FUZZ_CHECK(section == markerStart + u'\n' + markerEnd);
    }
    return 0;
}
