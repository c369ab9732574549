// SPDX-License-Identifier: GPL-3.0-or-later
// kr29 doctor: why the device cannot be reached, and what to do about it.
#include <cstdio>
#include <cstdlib>

#include "cli/cli_context.h"
#include "cli/exit_codes.h"
#include "link/port_doctor.h"

namespace kr29::cli {
namespace {

const char* TroubleName(PortTrouble trouble)
{
    switch (trouble) {
    case PortTrouble::NoPort: return "no-port";
    case PortTrouble::Busy: return "busy";
    case PortTrouble::NotPermitted: return "not-permitted";
    case PortTrouble::Advice: break;
    }
    return "advice";
}

// The findings to show: the doctor's, and a last piece of advice when it
// found nothing in the way of a port that opened without an answer.
std::vector<PortFinding> FindingsToShow(const DoctorReport& report)
{
    std::vector<PortFinding> findings = report.findings;
    if (MainTrouble(findings) == PortTrouble::Advice && !report.portName.empty() && report.firstSeen.empty()) {
        findings.push_back({PortTrouble::Advice, "Nothing else was found in the way.",
                            "Check that the logger is switched on and its port is the right one (\"kr29 ports\"); a "
                            "logger in its boot loader answers only a firmware update (\"kr29 update FILE\")."});
    }
    return findings;
}

std::string ReportText(const DoctorReport& report, const std::vector<PortFinding>& findings)
{
    std::string port = report.portName.empty() ? "No port" : report.portName;
    if (!report.devicePath.empty() && report.devicePath != report.portName) port += " (" + report.devicePath + ")";
    if (report.answered) return port + ": the port opens and a KR29 answers.\n";
    std::string text;
    if (!report.firstSeen.empty()) text = port + ": " + report.firstSeen + '\n';
    else if (!report.portName.empty()) text = port + ": the port opens, but no KR29 answered.\n";
    for (const PortFinding& finding : findings)
        text += "- " + finding.explanation + "\n  What to do: " + finding.remedy + '\n';
    return text;
}

JsonObject ReportData(const DoctorReport& report, const std::vector<PortFinding>& findings)
{
    JsonArray list;
    for (const PortFinding& finding : findings) {
        list.Append(JsonObject()
                        .Add("trouble", TroubleName(finding.trouble))
                        .Add("explanation", finding.explanation)
                        .Add("remedy", finding.remedy)
                        .Text());
    }
    JsonObject data;
    data.Add("port", report.portName).Add("device", report.devicePath).Add("answered", report.answered);
    data.Add("firstSeen", report.firstSeen).AddJson("findings", list.Text());
    return data;
}

}  // namespace

Outcome RunDoctor(const GlobalOptions& options)
{
    std::string name = options.port;
    if (name.empty()) {
        if (const char* env = std::getenv("KR29_PORT"); env != nullptr) name = env;
    }
    // A name that is no port's is wrong usage here as for every other command.
    if (!name.empty() && !IsPortName(name)) return {kExitUsage, {}, {}};
    CliFrontend ui(options);
    Link link(ui);
    ui.link = &link;
    // Its open, its sign of life and the answer go into a trace as any command's.
    if (options.recorder != nullptr && options.recorder->On()) link.port.recorder = options.recorder;
    const DoctorReport report = DiagnosePort(link, name, options.baud);
    const std::vector<PortFinding> findings = FindingsToShow(report);
    const int exitCode = report.answered ? kExitOk : ExitCodeOf(MainTrouble(findings));
    return {exitCode, ReportData(report, findings), ReportText(report, findings)};
}

int PortFailureExit(const GlobalOptions& options, const SerialPort& port)
{
    // A file or pipe given as --port is a wrong argument, not a port in trouble.
    if (port.openFailure == PortOpenFailure::NotSerial) return kExitUsage;
    if (!DoctorCanExplain(port.openFailure)) return kExitFailed;
    PrintDoctorHint(options.port);
    return port.openFailure == PortOpenFailure::NoSuchPort ? kExitNoPort : kExitPortBusy;
}

void PrintDoctorHint(const std::string& port)
{
    const std::string portOption = port.empty() ? "" : " --port " + port;
    std::fprintf(stderr, "Run \"kr29%s doctor\" to see why the port cannot be reached.\n", portOption.c_str());
}

}  // namespace kr29::cli
