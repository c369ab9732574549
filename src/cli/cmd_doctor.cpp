// kr29 doctor: why the device cannot be reached, and what to do about it.
#include <cstdio>
#include <cstdlib>

#include "cli/cli_context.h"
#include "link/port_doctor.h"

namespace kr29::cli {
namespace {

int ExitCodeOf(PortTrouble trouble)
{
    switch (trouble) {
    case PortTrouble::NoPort: return kExitNoPort;
    case PortTrouble::Busy:
    case PortTrouble::NotPermitted: return kExitPortBusy;
    case PortTrouble::Advice: break;
    }
    return kExitFailed;
}

void PrintFinding(const PortFinding& finding)
{
    std::printf("- %s\n", finding.explanation.c_str());
    std::printf("  What to do: %s\n", finding.remedy.c_str());
}

int RunDoctor(const GlobalOptions& options)
{
    std::string name = options.port;
    if (name.empty()) {
        if (const char* env = std::getenv("KR29_PORT"); env != nullptr) name = env;
    }
    CliFrontend ui(options);
    Link link(ui);
    ui.link = &link;
    const DoctorReport report = DiagnosePort(link, name, options.baud);

    std::string port = report.portName.empty() ? "No port" : report.portName;
    if (!report.devicePath.empty() && report.devicePath != report.portName) port += " (" + report.devicePath + ")";
    if (report.answered) {
        std::printf("%s: the port opens and a KR29 answers.\n", port.c_str());
        return kExitOk;
    }
    if (!report.firstSeen.empty()) std::printf("%s: %s\n", port.c_str(), report.firstSeen.c_str());
    else if (!report.portName.empty()) std::printf("%s: the port opens, but no KR29 answered.\n", port.c_str());
    for (const PortFinding& finding : report.findings) PrintFinding(finding);
    const PortTrouble trouble = MainTrouble(report.findings);
    if (trouble == PortTrouble::Advice && !report.portName.empty() && report.firstSeen.empty()) {
        PrintFinding({PortTrouble::Advice, "Nothing else was found in the way.",
                      "Check that the logger is switched on and its port is the right one (\"kr29 ports\"); a logger "
                      "in its boot loader answers only a firmware update (\"kr29 update FILE\")."});
    }
    return ExitCodeOf(trouble);
}

}  // namespace

int PortFailureExit(const GlobalOptions& options, const SerialPort& port)
{
    // A file or pipe given as --port is a wrong argument, not a port in trouble.
    if (port.openFailure == PortOpenFailure::NotSerial) return kExitUsage;
    if (!DoctorCanExplain(port.openFailure)) return kExitFailed;
    PrintDoctorHint(options);
    return port.openFailure == PortOpenFailure::NoSuchPort ? kExitNoPort : kExitPortBusy;
}

void PrintDoctorHint(const GlobalOptions& options)
{
    const std::string portOption = options.port.empty() ? "" : " --port " + options.port;
    std::fprintf(stderr, "Run \"kr29%s doctor\" to see why the port cannot be reached.\n", portOption.c_str());
}

void RegisterDoctorCommand(CLI::App& app, Context& context)
{
    auto* doctor = app.add_subcommand("doctor", "Explain why the device cannot be reached, and what to do");
    doctor->callback([&context] { context.exitCode = RunDoctor(context.options); });
}

}  // namespace kr29::cli
