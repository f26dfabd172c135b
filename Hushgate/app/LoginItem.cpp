/*
 * Manages the program's XDG autostart entry. status reads whichever entry QStandardPaths finds
 * first. registerItem writes the user's entry through writeEntry, which replaces the file in one
 * step. unregisterItem deletes the user's entry and, if a system-wide entry still enables the
 * program, writes a user entry marked Hidden=true to shadow it. The DesktopEntry functions build
 * the entry text, with its escaped Exec value, and read the Hidden key back.
 */
#include "LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// Relative to each config directory, so the same path names the user's entry and every system-wide
// one.
const QString entryRelativePath = QStringLiteral("autostart/") + LoginItem::entryName;

// The entry in effect: the user's, else the first system-wide one.
QString effectiveEntryPath() {
    // Returns an empty string when no config directory holds the entry.
    return QStandardPaths::locate(QStandardPaths::GenericConfigLocation, entryRelativePath);
}

std::optional<QString> writeEntry(const QString& path, const QByteArray& text) {
    const QString folder = QFileInfo(path).absolutePath();
    // Creates missing parent folders, since a fresh account may have no autostart folder yet.
    if (!QDir().mkpath(folder)) {
        return QStringLiteral("cannot create the folder ") + folder;
    }
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so any failure,
    // including a short write, leaves the previous entry intact.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        return path + QStringLiteral(": ") + file.errorString();
    }
    return std::nullopt;
}

}  // namespace

LoginItem LoginItem::mainApp() {
    return LoginItem(QCoreApplication::applicationFilePath());
}

QString LoginItem::userEntryPath() {
    // Unlike locate, this names the user's file whether or not it exists, which is where register
    // and unregister write.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           entryRelativePath;
}

LoginItem::Status LoginItem::status() const {
    const QString path = effectiveEntryPath();
    if (path.isEmpty()) {
        return Status::notRegistered;
    }
    QFile file(path);
    // An unreadable entry is treated as absent, just like a hidden one; status only ever returns
    // notRegistered or enabled.
    if (!file.open(QIODevice::ReadOnly) || DesktopEntry::isHidden(file.readAll())) {
        return Status::notRegistered;
    }
    return Status::enabled;
}

std::optional<QString> LoginItem::registerItem() const {
    return writeEntry(userEntryPath(), DesktopEntry::autostartEntry(executablePath_));
}

std::optional<QString> LoginItem::unregisterItem() const {
    const QString path = userEntryPath();
    QFile file(path);
    // A missing user file is not an error, so unregistering twice succeeds.
    if (file.exists() && !file.remove()) {
        return path + QStringLiteral(": ") + file.errorString();
    }
    // A system-wide entry still starts the program: the user's hidden entry overrides it.
    if (status() == Status::enabled) {
        // The user's directory is searched first, so this hidden entry is the one status finds,
        // and it reports notRegistered.
        return writeEntry(path, DesktopEntry::autostartEntry(executablePath_, true));
    }
    return std::nullopt;
}

namespace DesktopEntry {

QByteArray autostartEntry(const QString& executablePath, bool hidden) {
    QString text = QStringLiteral(
                       "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Hushgate\n"
                       "Comment=Keeps adult web sites out of reach and forces safe search\n"
                       "Exec=") +
                   execValue(executablePath) +
                   QStringLiteral(
                       "\n"
                       "Icon=com.tarnwick.hushgate\n"
                       "Terminal=false\n"
                       "NoDisplay=true\n"
                       "X-GNOME-Autostart-enabled=true\n");
    // Hidden=true is appended last, so the rest of the entry is identical to the enabled form.
    if (hidden) {
        text += QStringLiteral("Hidden=true\n");
    }
    return text.toUtf8();
}

// Applies two layers. Example: for /a$b the $ forces quoting and gets a backslash, giving "/a\$b".
// The string-escape pass then doubles that backslash, giving "/a\\$b".
QString execValue(const QString& executablePath) {
    // Quoting rules of the Exec key, then the escapes of any string value.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString argument;
    const bool quote = std::any_of(executablePath.begin(), executablePath.end(),
                                   [](QChar c) { return reserved.contains(c); });
    for (const QChar c : executablePath) {
        // Inside double quotes only these four characters need a backslash; an unquoted path never
        // contains them, because each of them is in the reserved set.
        if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\')) {
            argument += u'\\';
        }
        argument += c;
    }
    if (quote) {
        argument = u'"' + argument + u'"';
    }
    // A lone % would begin a field code in Exec, so every % is doubled.
    argument.replace(u'%', QStringLiteral("%%"));
    QString value;
    for (const QChar c : argument) {
        // This second pass is the general string-value escaping, applied to the already quoted
        // argument.
        switch (c.unicode()) {
            case u'\\':
                value += QStringLiteral("\\\\");
                break;
            case u'\n':
                value += QStringLiteral("\\n");
                break;
            case u'\t':
                value += QStringLiteral("\\t");
                break;
            case u'\r':
                value += QStringLiteral("\\r");
                break;
            default:
                value += c;
        }
    }
    return value;
}

// Only keys inside the [Desktop Entry] group count, and the first Hidden key there decides.
// "Hidden = true" gives true, while "Hidden=True" gives false. A line starting with "=" is skipped
// because equals must be above zero.
bool isHidden(const QByteArray& entryText) {
    bool inMainGroup = false;
    for (const QByteArray& rawLine : entryText.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (inMainGroup && equals > 0 && line.left(equals).trimmed() == "Hidden") {
            return line.mid(equals + 1).trimmed() == "true";
        }
    }
    return false;
}

}  // namespace DesktopEntry
