#include "FakeElevation.h"

#include <QFile>
#include <QSettings>

#include "IsolatedEnvironment.h"

namespace {
QString logPath() {
    return IsolatedEnvironment::root() + QStringLiteral("/fake-elevation.log");
}
}  // namespace

void FakeElevation::install() {
    QSettings settings(QStringLiteral("tarnwick"), QStringLiteral("Hushgate"));
    settings.setValue(QStringLiteral("elevationProgram"),
                      QStringLiteral(HUSHGATE_FAKE_ELEVATION_DIR "/elevate"));
    settings.setValue(QStringLiteral("systemctlProgram"),
                      QStringLiteral(HUSHGATE_FAKE_ELEVATION_DIR "/bin/systemctl"));
    settings.sync();
    QFile::remove(logPath());
    QFile::remove(nftStatePath());
    qputenv("HUSHGATE_FAKE_LOG", QFile::encodeName(logPath()));
    qputenv("HUSHGATE_FAKE_NFT_STATE", QFile::encodeName(nftStatePath()));
    for (const char* variable : {"HUSHGATE_FAKE_ELEVATION", "HUSHGATE_FAKE_SYSTEMCTL", "HUSHGATE_FAKE_NFT",
                                 "HUSHGATE_FAKE_UNIT_STATE"}) {
        qunsetenv(variable);
    }
}

void FakeElevation::setMode(const char* variable, const QString& mode) {
    qputenv(variable, mode.toUtf8());
}

QStringList FakeElevation::calls() {
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString FakeElevation::nftStatePath() {
    return IsolatedEnvironment::root() + QStringLiteral("/nft-table");
}
