#include "DomainText.h"

#include <QStringView>

namespace {

bool startsWithLatin1(QStringView text, QLatin1StringView prefix) {
    return text.startsWith(prefix, Qt::CaseSensitive);
}

// Accepts letters, marks and digits of any script; ASCII digits are category Nd.
bool isAllowedDomainCodePoint(char32_t codePoint) {
    if (codePoint == u'.' || codePoint == u'-') return true;
    switch (QChar::category(codePoint)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other:
            return true;
        default:
            return false;
    }
}

}  // namespace

QString lowerCased(const QString& text) {
    // QString::toLower applies the full (special-casing) mappings per code point.
    return text.toLower();
}

bool isDomainWhiteSpace(char32_t codePoint) {
    // C0 controls and U+0085 are not in category Z, so they are listed explicitly.
    if ((codePoint >= 0x09 && codePoint <= 0x0D) || codePoint == 0x85) return true;
    switch (QChar::category(codePoint)) {
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            return false;
    }
}

QString trimmedDomainWhiteSpace(const QString& text) {
    // Every character of the set lies in the BMP, so UTF-16 units can be tested one by one.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isDomainWhiteSpace(text.at(begin).unicode())) ++begin;
    while (end > begin && isDomainWhiteSpace(text.at(end - 1).unicode())) --end;
    return text.mid(begin, end - begin);
}

QString normalizeDomain(const QString& text) {
    QString result = trimmedDomainWhiteSpace(lowerCased(text));
    QStringView view(result);
    if (startsWithLatin1(view, QLatin1StringView("https://"))) {
        view = view.sliced(8);
    } else if (startsWithLatin1(view, QLatin1StringView("http://"))) {
        view = view.sliced(7);
    }
    if (startsWithLatin1(view, QLatin1StringView("www."))) view = view.sliced(4);
    if (const qsizetype slash = view.indexOf(u'/'); slash >= 0) view = view.first(slash);
    // Returns the trimmed string itself when no prefix or path was cut, avoiding a copy.
    return view.size() == result.size() ? result : view.toString();
}

bool isValidDomain(const QString& text) {
    const QString domain = normalizeDomain(text);
    // A name without a dot, such as "localhost", is rejected.
    if (domain.isEmpty() || !domain.contains(u'.')) return false;
    // Walk code points, not UTF-16 units; a lone surrogate has a category outside L, M and N.
    for (qsizetype i = 0; i < domain.size(); ++i) {
        char32_t codePoint = domain.at(i).unicode();
        if (QChar::isHighSurrogate(codePoint) && i + 1 < domain.size() && domain.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(domain.at(i), domain.at(i + 1));
            ++i;
        }
        // Punctuation fails here, so "example.com:8080" is invalid.
        if (!isAllowedDomainCodePoint(codePoint)) return false;
    }
    return true;
}

QString comparableDomain(const QString& domain) {
    return domain.normalized(QString::NormalizationForm_C);
}

bool sameDomain(const QString& a, const QString& b) {
    // The cheap exact comparison runs first; both texts are normalized only when it fails.
    return a == b || comparableDomain(a) == comparableDomain(b);
}

std::optional<QString> validatedDomain(const QString& text) {
    if (!isValidDomain(text)) return std::nullopt;
    return normalizeDomain(text);
}
