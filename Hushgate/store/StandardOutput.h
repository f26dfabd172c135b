#pragma once

#include <QString>

// One finished line (no format template) plus a line feed, written and flushed at once.
void printLine(const QString& line);       // standard output
void printErrorLine(const QString& line);  // standard error
