#pragma once

#include "ProtectionState.h"

#include <QString>

#include <chrono>

// Where the probes look. installed() gives the real places; tests build their own.
struct ProbeSettings {
    QString statusFile;           // the proxy's status.json
    QString systemctl;            // program asked for the unit's state, run as the user
    QString unit;                 // the proxy's service unit
    SocketAddress defaultListen;  // when the status file is missing or unreadable
    SocketAddress redirectProbe;  // an address nothing listens on, reached only through the redirect
    std::chrono::milliseconds timeout{1000};

    // /run/hushgate/status.json, /usr/bin/systemctl, 127.0.0.1:53 and 127.0.0.153:53. Development
    // builds take HUSHGATE_RUNTIME_DIR and HUSHGATE_SYSTEMCTL from the environment instead.
    static ProbeSettings installed();
};

// Runs both canary probes and asks for the unit's state. Blocks for up to about three timeouts: call it
// away from the GUI thread.
ProtectionState probeProtection(const ProbeSettings& settings);

// One canary query to `server`: passed when the NXDOMAIN reply with the query's id arrives in time.
ProtectionState::Check probeCanary(const SocketAddress& server, std::chrono::milliseconds timeout);
