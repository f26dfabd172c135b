#include "LinuxProtectionStateSource.h"

#include <QtConcurrent/QtConcurrentRun>

LinuxProtectionStateSource::LinuxProtectionStateSource(ProbeSettings settings,
                                                       std::chrono::milliseconds interval, QObject* parent)
    : ProtectionStateSource(parent), settings_(std::move(settings)) {
    interval_.setInterval(interval);
    connect(&interval_, &QTimer::timeout, this, &LinuxProtectionStateSource::refresh);
    connect(&probe_, &QFutureWatcher<ProtectionState>::finished, this, &LinuxProtectionStateSource::finished);
    interval_.start();
}

LinuxProtectionStateSource::~LinuxProtectionStateSource() {
    // The probe ends by its own timeouts; its result has nowhere to go any more.
    probe_.disconnect(this);
}

void LinuxProtectionStateSource::refresh() {
    if (probe_.isRunning()) {
        return;
    }
    interval_.start();  // the next periodic probe counts from this one
    probe_.setFuture(QtConcurrent::run([settings = settings_] { return probeProtection(settings); }));
}

void LinuxProtectionStateSource::finished() {
    const ProtectionState next = probe_.result();
    if (next == state_) return;
    state_ = next;
    emit stateChanged(state_);
}
