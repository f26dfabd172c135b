#pragma once

#include <QString>

#include <optional>

// The one rule for turning typed or listed text into a bare, lower-case host name.

// Full Unicode lower-casing, code point by code point (one-to-many mappings included).
QString lowerCased(const QString& text);

// Tab to CR, U+0085 and every character of general category Z.
bool isDomainWhiteSpace(char32_t codePoint);

// The text without domain white space at either end; inner characters stay.
QString trimmedDomainWhiteSpace(const QString& text);

// Lower-cases, trims, drops one "https://" or "http://", one "www." and everything from the first "/".
QString normalizeDomain(const QString& text);

// Non-empty after normalizing, holds a ".", and every code point is a letter, mark, digit, "." or "-".
bool isValidDomain(const QString& text);

// The normalized name when the text is a valid domain, otherwise nothing: the form in which a stored or
// listed name may reach a system file (only letters, marks, digits, "." and "-").
std::optional<QString> validatedDomain(const QString& text);

// The form in which two domain texts are compared: canonical equivalents become equal (NFC).
QString comparableDomain(const QString& domain);

// True when the two texts are canonically equivalent.
bool sameDomain(const QString& a, const QString& b);
