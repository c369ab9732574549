// SPDX-License-Identifier: GPL-3.0-or-later
// Why a device cannot be reached: looks at the port, the device node, the
// programs that hold it and the system services that meddle with serial ports,
// and says in plain words what is wrong and what to do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "link/link_frame.h"
#include "link/serial_port.h"

namespace kr29 {

enum class PortTrouble {
    NoPort,        // no port, a link that leads nowhere, a device without a driver
    Busy,          // another program holds the port
    NotPermitted,  // this user may not open the device
    Advice,        // a service that can get in the way; not by itself a failure
};

struct PortFinding {
    PortTrouble trouble = PortTrouble::Advice;
    std::string explanation;  // what is wrong, in plain words
    std::string remedy;       // what to do about it
};

// What the checks of one OS get to see about the port in question.
struct PortQuestion {
    std::string name;        // "COM5" or a device path; empty: no port was found at all
    std::string devicePath;  // what the name resolved to; empty when it resolved to nothing
    PortOpenFailure openFailure = PortOpenFailure::None;
    bool answered = false;   // a KR29 answered on the open port
};

struct DoctorReport {
    std::string portName;    // the port looked at; empty when there is none
    std::string devicePath;
    bool answered = false;   // the port opened and a KR29 answered
    std::string firstSeen;   // how the port failed, as the open reported it
    std::vector<PortFinding> findings;
};

// Opens the port (name: "COMn" or a device path; empty: the first port listed)
// on link, asks the device for a sign of life at baud, closes the port again,
// and explains whatever went wrong.
DoctorReport DiagnosePort(Link& link, std::string_view name, long baud);

// The checks of this OS on what DiagnosePort saw, with the system's real paths
// and process table. Implemented per OS (port_doctor_linux.cpp, port_doctor_win32.cpp).
std::vector<PortFinding> ExplainPort(const PortQuestion& question);

// The class of the first finding that keeps the port from opening or working:
// NoPort, Busy or NotPermitted; Advice when there is none.
PortTrouble MainTrouble(const std::vector<PortFinding>& findings);

// True when the open failed for a reason DiagnosePort can explain further.
bool DoctorCanExplain(PortOpenFailure failure);

}  // namespace kr29
