#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The files the helper writes as root. Every write goes to a new file beside the target and is renamed
// over it after fsync, so the target is whole before and after, even on a full disk.

// The file's bytes; an empty text when it does not exist; nullopt (and why) when it cannot be read.
std::optional<QByteArray> readListFile(const QString& path, QString* error);

// Replaces path with bytes (mode 0644, the folder made 0755 when missing). Returns an error text or nothing.
std::optional<QString> writeListFile(const QString& path, const QByteArray& bytes);

struct HostsRewrite {
    std::optional<QString> error;  // why the file could not be read or written
    bool changed = false;
};

// Reads the hosts file (following a symbolic link to the real file), computes its new text and, when it
// differs, writes it beside the real file with the same owner and mode and renames it into place. A file
// that is a mount point (a bind-mounted /etc/hosts) is rewritten in place, its new size reserved first.
HostsRewrite rewriteHostsFile(const QString& path,
                              const std::function<QByteArray(const QByteArray&)>& newText);
