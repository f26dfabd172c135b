#pragma once

#include "ProtectionProbe.h"
#include "ProtectionStateSource.h"

#include <QFutureWatcher>
#include <QTimer>

#include <chrono>

// Probes on a worker thread when asked and at a steady interval; the GUI thread only reads the result.
class LinuxProtectionStateSource : public ProtectionStateSource {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds defaultInterval{30};

    explicit LinuxProtectionStateSource(ProbeSettings settings = ProbeSettings::installed(),
                                        std::chrono::milliseconds interval = defaultInterval,
                                        QObject* parent = nullptr);
    ~LinuxProtectionStateSource() override;

    const ProtectionState& state() const override { return state_; }
    void refresh() override;

private:
    void finished();

    ProbeSettings settings_;
    ProtectionState state_;
    QTimer interval_;
    QFutureWatcher<ProtectionState> probe_;
};
