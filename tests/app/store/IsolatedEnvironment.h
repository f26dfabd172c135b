#pragma once

#include <QString>

// Every test process runs in its own HOME, XDG folders and TMPDIR, made before QCoreApplication exists.
namespace IsolatedEnvironment {
// The temporary root holding them all.
QString root();
}  // namespace IsolatedEnvironment
