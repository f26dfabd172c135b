/*
 * Encodes each line as UTF-8, adds a line feed and writes it to standard output or standard error.
 */
#include "StandardOutput.h"

#include <cstdio>

namespace {
void writeLine(std::FILE* stream, const QString& line) {
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    // Flushed after every line, so nothing waits in the buffer.
    std::fflush(stream);
}
}  // namespace

void printLine(const QString& line) {
    writeLine(stdout, line);
}
void printErrorLine(const QString& line) {
    writeLine(stderr, line);
}
