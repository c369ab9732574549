// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/port_doctor.h"

#include "link/port_map.h"

namespace kr29 {

DoctorReport DiagnosePort(Link& link, std::string_view name, long baud)
{
    DoctorReport report;
    report.portName = std::string(name);
    // An empty name picks the first listed port; when no port is listed at all, nothing is opened
    // and the findings come from the no-port checks.
    if (report.portName.empty()) {
        const std::vector<PortEntry> ports = ListSerialPorts();
        if (ports.empty()) {
            report.findings = ExplainPort(PortQuestion{});
            return report;
        }
        report.portName = ComPort(ports.front().number).Name();
    }

    link.activePort = OpenSerialPort(report.portName, baud, link.port, kPortRingCapacity, kPortInputAreaSize);
    report.devicePath = link.port.devicePath;
    if (link.activePort == nullptr) {
        // firstSeen is filled only when the open fails.
        report.firstSeen = link.port.openError;
    } else {
        // The same sign of life a connection asks for; a boot loader stays silent to it.
        ResetRxBuffer(link.activePort);
        SendCommand(link.activePort, msg::kSync);
        report.answered = WaitForReply(link, msg::kAck, 2500);
        // The port is closed and activePort cleared on both outcomes, so the link is left with no
        // open port.
        CloseSerialPort(link.activePort);
        link.activePort = nullptr;
    }
    // A device that answered gets no findings.
    if (report.answered) return report;

    PortQuestion question;
    question.name = report.portName;
    question.devicePath = report.devicePath;
    // question.answered stays false, because only ports that gave no answer reach this point.
    question.openFailure = link.port.openFailure;
    report.findings = ExplainPort(question);
    return report;
}

PortTrouble MainTrouble(const std::vector<PortFinding>& findings)
{
    for (const PortFinding& finding : findings) {
        // Findings keep the order in which ExplainPort appended them, so the first blocking one
        // wins.
        if (finding.trouble != PortTrouble::Advice) return finding.trouble;
    }
    return PortTrouble::Advice;
}

bool DoctorCanExplain(PortOpenFailure failure)
{
    return failure == PortOpenFailure::NoSuchPort || failure == PortOpenFailure::Busy ||
           failure == PortOpenFailure::NotPermitted;
}

}  // namespace kr29
