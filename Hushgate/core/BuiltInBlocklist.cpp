/*
 * Loads the adult-domain list compiled into the program as a Qt resource, parses it line by line,
 * and keeps both a list and a set of it in function-local statics that are built once on first
 * use.
 */
#include "BuiltInBlocklist.h"

#include <QFile>
#include <QStringDecoder>

// Resources of a static library are linked in only when referenced.
static void initBlocklistResource() {
    // Called from a function outside any namespace, as Q_INIT_RESOURCE requires.
    Q_INIT_RESOURCE(nsfw_blocklist);
}

namespace {

bool isLineBreak(char16_t u) {
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isBlank(QChar c) {
    return c.unicode() == u'\t' || c.category() == QChar::Separator_Space;
}

}  // namespace

QStringList parseBuiltInBlocklist(const QByteArray& utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(utf8);
    // A single invalid byte discards the whole list rather than only part of it.
    if (decoder.hasError()) return {};

    QStringList entries;
    const QStringView view(text);
    qsizetype lineStart = 0;
    // The loop runs to size inclusive so that a last line with no trailing break is still taken; a
    // CRLF pair yields an empty line between its two characters, and that line is skipped.
    for (qsizetype i = 0; i <= view.size(); ++i) {
        if (i < view.size() && !isLineBreak(view.at(i).unicode())) continue;
        qsizetype begin = lineStart;
        qsizetype end = i;
        lineStart = i + 1;
        while (begin < end && isBlank(view.at(begin))) ++begin;
        while (end > begin && isBlank(view.at(end - 1))) --end;
        // "#" only starts a comment as the first character after trimming.
        if (begin == end || view.at(begin) == u'#') continue;
        entries.append(view.sliced(begin, end - begin).toString());
    }
    return entries;
}

QStringList loadBuiltInBlocklist(const QString& path) {
    initBlocklistResource();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return parseBuiltInBlocklist(file.readAll());
}

const QStringList& builtInBlocklist() {
    static const QStringList list = loadBuiltInBlocklist();
    return list;
}

const QSet<QString>& builtInBlocklistSet() {
    // Built from the cached list, so the resource is read once even if both accessors are used.
    static const QSet<QString> set = [] {
        const QStringList& list = builtInBlocklist();
        QSet<QString> result;
        result.reserve(list.size());
        for (const QString& domain : list) result.insert(domain);
        return result;
    }();
    return set;
}
