/*
 * Rewrites list and configuration files as whole byte strings. Each edit splits the file into
 * lines and derives a key per line: a normalized domain, a trimmed stem or a first field. It then
 * either drops the lines whose key is asked for or appends the keys not yet present. Untouched
 * lines keep their exact bytes, and the returned changes are empty when the text stays the same.
 */
#include "ListEdits.h"

#include <QSet>

#include <functional>

#include "DomainText.h"

namespace {

// The file's lines without their line feeds; a last line without one counts too.
QList<QByteArray> linesOf(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    // Without this, text ending in a line feed would give one extra empty line, and rejoining
    // would add another line feed.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

QByteArray joined(const QList<QByteArray>& lines) {
    QByteArray text;
    for (const QByteArray& line : lines) text += line + '\n';
    return text;
}

// A list line as the proxy reads it: trimmed, "#" lines and empty ones hold no name.
QString nameOnLine(const QByteArray& line) {
    const QString text = QString::fromUtf8(line).trimmed();
    // An empty key means "no key", so comment lines and blank lines are never matched or removed.
    if (text.isEmpty() || text.startsWith(u'#')) return {};
    return normalizeDomain(text);
}

QString firstField(const QByteArray& line) {
    // Splits on single spaces only, so for a tab-separated line the first field is the whole
    // trimmed line.
    return QString::fromUtf8(line.trimmed().split(' ').value(0));
}

ListEdit withoutLines(const QByteArray& text, const std::function<QString(const QByteArray&)>& keyOf,
                      const QSet<QString>& keys) {
    QList<QByteArray> kept;
    ListEdit edit;
    for (const QByteArray& line : linesOf(text)) {
        const QString key = keyOf(line);
        if (!key.isEmpty() && keys.contains(key)) {
            // A name held on several lines is removed from each of them but reported once.
            if (!edit.changed.contains(key)) edit.changed.append(key);
        } else {
            kept.append(line);
        }
    }
    // When nothing matched, the input comes back untouched, so a missing final line feed is not
    // added.
    edit.text = edit.changed.isEmpty() ? text : joined(kept);
    return edit;
}

ListEdit withLines(const QByteArray& text, const std::function<QString(const QByteArray&)>& keyOf,
                   const QStringList& keys) {
    QSet<QString> present;
    const QList<QByteArray> lines = linesOf(text);
    // These are the keys of existing lines, empty ones included; the empty key is skipped below
    // anyway.
    for (const QByteArray& line : lines) present.insert(keyOf(line));
    ListEdit edit{text, {}};
    for (const QString& key : keys) {
        if (key.isEmpty() || present.contains(key)) continue;
        present.insert(key);
        edit.changed.append(key);
    }
    if (edit.changed.isEmpty()) return edit;
    // Keeps the last existing line whole: "a.test" plus b.test becomes "a.test\nb.test\n".
    if (!edit.text.isEmpty() && !edit.text.endsWith('\n')) edit.text += '\n';
    for (const QString& key : edit.changed) edit.text += key.toUtf8() + '\n';
    return edit;
}

QStringList normalized(const QStringList& names) {
    QStringList out;
    for (const QString& name : names) {
        // Invalid names are dropped here, and withLines collapses duplicates in the input.
        if (const auto domain = validatedDomain(name)) out.append(*domain);
    }
    return out;
}

QString trimmedLine(const QByteArray& line) {
    return QString::fromUtf8(line).trimmed();
}

}  // namespace

ListEdit withNames(const QByteArray& list, const QStringList& names) {
    return withLines(list, nameOnLine, normalized(names));
}

ListEdit withoutNames(const QByteArray& list, const QStringList& names) {
    const QStringList keys = normalized(names);
    return withoutLines(list, nameOnLine, QSet<QString>(keys.begin(), keys.end()));
}

ListEdit withStem(const QByteArray& disabled, const QString& stem) {
    return withLines(disabled, trimmedLine, {stem});
}

ListEdit withoutStem(const QByteArray& disabled, const QString& stem) {
    return withoutLines(disabled, trimmedLine, {stem});
}

ListEdit withSubscription(const QByteArray& conf, const QString& name, const QString& url, bool insecure) {
    const QByteArray line =
        (name + u' ' + url + (insecure ? QStringLiteral(" insecure") : QString())).toUtf8();
    QList<QByteArray> lines;
    bool placed = false;
    for (const QByteArray& existing : linesOf(conf)) {
        if (firstField(existing) != name) {
            lines.append(existing);
        } else if (!placed) {  // the first line of the name takes the new one; later ones go
            lines.append(line);
            placed = true;
        }
    }
    if (!placed) lines.append(line);
    const QByteArray text = joined(lines);
    // Same text means the line was already exactly this one, so nothing is reported.
    if (text == conf) return {conf, {}};
    return {text, {QString::fromUtf8(line)}};
}

ListEdit withoutSubscription(const QByteArray& conf, const QString& name) {
    return withoutLines(conf, firstField, {name});
}

bool hasSubscription(const QByteArray& conf, const QString& name) {
    for (const QByteArray& line : linesOf(conf)) {
        if (firstField(line) == name) return true;
    }
    return false;
}
