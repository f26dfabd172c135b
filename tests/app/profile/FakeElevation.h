#pragma once

#include <QString>
#include <QStringList>

// The test stand-in for pkexec (fake-elevation/elevate) and its fake systemctl, nft, resolvectl, nscd.
namespace FakeElevation {
// Makes the setting "elevationProgram" name the fake, empties its log and state, resets every mode.
void install();
// HUSHGATE_FAKE_ELEVATION, HUSHGATE_FAKE_SYSTEMCTL, HUSHGATE_FAKE_UNIT_STATE, HUSHGATE_FAKE_NFT: see
// the scripts.
void setMode(const char* variable, const QString& mode);
// One line per elevated command ("elevate: …") and per fake tool call ("nft …").
QStringList calls();
// The file the fake nft keeps its table in.
QString nftStatePath();
}  // namespace FakeElevation
