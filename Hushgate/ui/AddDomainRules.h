#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

#include "BlockedDomain.h"

// The add-domain form's decisions, free of widgets and services.

// The add button and the Return key are enabled: the trimmed text is not empty and is a valid domain.
bool isValidInput(const QString& text);

// Why `domain` (already normalized) cannot be added, or nothing when it is new. Stored records are
// tested first, compared canonically; then the built-in list, exactly.
std::optional<QString> rejectionMessage(const QString& domain, const QList<BlockedDomain>& stored,
                                        const QSet<QString>& builtIn);
