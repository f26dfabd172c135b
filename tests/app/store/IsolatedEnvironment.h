#pragma once

#include <QString>

#include <functional>
#include <ostream>

// Every test process runs in its own HOME, XDG folders and TMPDIR, made before QCoreApplication exists.
namespace IsolatedEnvironment {
// The temporary root holding them all.
QString root();
// Runs the event loop until condition holds or five seconds pass; returns whether it holds.
bool waitUntil(const std::function<bool()>& condition);
}  // namespace IsolatedEnvironment

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
