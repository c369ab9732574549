// kr29 ports, info, fw-mode, and the connect-run-disconnect wrapper.
#include <cstdlib>
#include <iostream>

#include "cli/cli_context.h"
#include "link/port_map.h"

namespace kr29::cli {

std::string BaudRatesText()
{
    std::string text;
    for (long rate : BaudTable) text += (text.empty() ? "" : " ") + std::to_string(rate);
    return text;
}

CLI::Validator BaudRateValidator()
{
    return CLI::Validator(
        [](std::string& value) -> std::string {
            for (long rate : BaudTable)
                if (value == std::to_string(rate)) return {};
            return value + " is not a baud rate of the device; use one of " + BaudRatesText();
        },
        "RATE");
}

bool BuildConnectRequest(const GlobalOptions& options, Operation operation, ConnectRequest& request, int* failureExit)
{
    std::string port = options.port;
    if (port.empty()) {
        if (const char* env = std::getenv("KR29_PORT"); env != nullptr) port = env;
    }
    if (port.empty()) {
        std::vector<PortEntry> ports = ListSerialPorts();
        if (ports.empty()) {
            std::cerr << "No serial port found (give one with --port).\n";
            PrintDoctorHint(options);
            if (failureExit != nullptr) *failureExit = kExitNoPort;
            return false;
        }
        port = "COM" + std::to_string(ports.front().number);
    }
    request = ConnectRequest{};
    request.operation = operation;
    request.baudIndex = BaudIndexOf(options.baud);
    if (port.find_first_of("/\\") != std::string::npos) {
        request.devicePath = port;
        request.portNumber = 0;
    } else {
        request.portNumber = PortNumberOfName(port);
        if (request.portNumber < 1 || request.portNumber > 255) {
            std::cerr << "Not a port name: " << port << " (use COMn or a device path)\n";
            if (failureExit != nullptr) *failureExit = kExitUsage;
            return false;
        }
    }
    return true;
}

int RunConnected(Context& context, Operation operation, const std::function<int(Session&, CliFrontend&)>& body)
{
    ConnectRequest request;
    int failureExit = kExitFailed;
    if (!BuildConnectRequest(context.options, operation, request, &failureExit)) return failureExit;
    CliFrontend ui(context.options);
    Session session(ui);
    ui.link = &session.link;
    Connect(session, request);
    if (!session.connected) return PortFailureExit(context.options, session.link.port);
    session.link.uartGauge.tag = 1;
    int code = body ? body(session, ui) : kExitOk;
    if (session.connected) Disconnect(session);
    return code;
}

namespace {

void PrintPorts()
{
    const std::vector<PortEntry> ports = ListSerialPorts();
    for (const PortEntry& port : ports) {
        std::printf("COM%-3d %s", port.number, port.devicePath.c_str());
        if (!port.description.empty()) std::printf("  (%s)", port.description.c_str());
        std::printf("\n");
    }
    if (ports.empty()) {
        std::printf("No serial port found. Ports come from:\n");
        for (const std::string& source : PortSources()) std::printf("  %s\n", source.c_str());
    }
}

// The port list as the result's data: {"ports": [...], "sources": [...]}.
void PortsAsJson(JsonObject& data)
{
    JsonArray list;
    for (const PortEntry& port : ListSerialPorts()) {
        list.Append(JsonObject()
                        .Add("name", "COM" + std::to_string(port.number))
                        .Add("number", static_cast<long long>(port.number))
                        .Add("device", port.devicePath)
                        .Add("description", port.description)
                        .Text());
    }
    JsonArray sources;
    for (const std::string& source : PortSources()) sources.Append(JsonString(source));
    data.AddJson("ports", list.Text()).AddJson("sources", sources.Text());
}

int ShowInfo(Session& session, Context& context)
{
    const DeviceInfo& info = session.deviceInfo;
    if (context.options.json) {
        context.result.Add("firmware", session.firmwareVersionText)
            .Add("serialNumber", static_cast<long long>(info.serialNumber))
            .Add("username", info.username)
            .Add("logPoints", static_cast<long long>(info.logPoints))
            .Add("logCapacityPoints", static_cast<long long>(info.logCapacity >> 5))
            .Add("proposedLogFile", session.proposedLogFile);
        return kExitOk;
    }
    std::printf("Firmware:   %s\n", session.firmwareVersionText.c_str());
    std::printf("Serial:     %09ld\n", static_cast<long>(info.serialNumber));
    std::printf("Username:   %s\n", info.username.c_str());
    std::printf("Log points: %d of %u\n", info.logPoints, info.logCapacity >> 5);
    std::printf("Log file:   %s\n", session.proposedLogFile.c_str());
    return kExitOk;
}

}  // namespace

void RegisterConnectionCommands(CLI::App& app, Context& context)
{
    auto* ports = app.add_subcommand("ports", "List each COMn with its device");
    AddJsonFlag(ports, context);
    ports->callback([&context] {
        if (context.options.json)
            PortsAsJson(context.result);
        else
            PrintPorts();
        context.exitCode = kExitOk;
    });

    auto* info = app.add_subcommand("info", "Connect, show firmware version and logger status, disconnect");
    static std::string op = "data-link";
    info->add_option("--op", op, "Operation: data-link or test")
        ->check(CLI::IsMember({"data-link", "test"}));
    AddJsonFlag(info, context);
    info->callback([&context] {
        Operation operation = op == "test" ? Operation::Test : Operation::DataLink;
        context.exitCode =
            RunConnected(context, operation, [&context](Session& s, CliFrontend&) { return ShowInfo(s, context); });
    });

    auto* fwMode = app.add_subcommand("fw-mode", "Restart the device into its firmware update mode");
    fwMode->callback([&context] {
        ConnectRequest request;
        int failureExit = kExitFailed;
        if (!BuildConnectRequest(context.options, Operation::FirmwareUpdate, request, &failureExit)) {
            context.exitCode = failureExit;
            return;
        }
        CliFrontend ui(context.options);
        Session session(ui);
        ui.link = &session.link;
        const ConnectResult result = Connect(session, request);
        context.exitCode = result == ConnectResult::RestartedForUpdate ? kExitOk
                                                                        : PortFailureExit(context.options, session.link.port);
    });
}

}  // namespace kr29::cli
