// SPDX-License-Identifier: GPL-3.0-or-later
// kr29 ports, info, fw-mode, and the connect-run-disconnect wrapper.
#include <cstdlib>
#include <iostream>

#include "cli/cli_context.h"
#include "base/text_format.h"
#include "link/port_map.h"

namespace kr29::cli {

// Joins the rates of BaudTable with single blanks in table order, so rates 4800 and 9600 give
// "4800 9600", with no blank before the first or after the last.
std::string BaudRatesText()
{
    std::string text;
    for (long rate : BaudTable) {
        // Appended piece by piece: GCC 12 takes "text" + std::string for an
        // overlapping copy here (its bug 105329) when it inlines for MinGW.
        if (!text.empty()) text += ' ';
        text += std::to_string(rate);
    }
    return text;
}

// Chooses the port in this order: --port, then KR29_PORT, then the first listed serial port.
// Returns false with *failureExit set to kExitNoPort when no port is listed, or kExitUsage when
// the name is no port name; failureExit may be null. The request is reset only once a port is
// known, so a failure leaves it as it was.
bool BuildConnectRequest(const GlobalOptions& options, Operation operation, ConnectRequest& request, int* failureExit)
{
    std::string port = options.port;
    if (port.empty()) {
        // An empty KR29_PORT leaves the port empty, so the listing below is still used.
        if (const char* env = std::getenv("KR29_PORT"); env != nullptr) port = env;
    }
    if (port.empty()) {
        std::vector<PortEntry> ports = ListSerialPorts();
        if (ports.empty()) {
            std::cerr << "No serial port found (give one with --port).\n";
            PrintDoctorHint(options.port);
            if (failureExit != nullptr) *failureExit = kExitNoPort;
            return false;
        }
        // Takes the first entry in ListSerialPorts order and names it COMn by its number.
        port = ComPort(ports.front().number).Name();
    }
    request = ConnectRequest{};
    request.operation = operation;
    request.baudIndex = BaudIndexOf(options.baud);
    if (!IsPortName(port)) {
        if (failureExit != nullptr) *failureExit = kExitUsage;
        return false;
    }
    // A name with a slash or backslash goes as a device path with port number 0; any other name is
    // parsed as COMn and only its number is kept. "/dev/ttyUSB0" gives that path and number 0;
    // "COM7" gives an empty path and number 7.
    const bool path = port.find_first_of("/\\") != std::string::npos;
    request.devicePath = path ? port : std::string();
    // IsPortName has already accepted this parse, so the fallback to 0 is not reached on this
    // path.
    request.portNumber = path ? 0 : ComPort::Parse(port).value_or(ComPort(0)).Number();
    return true;
}

// Prints its own reason to stderr on rejection, so callers only need to return the usage exit.
bool IsPortName(const std::string& port)
{
    if (port.find_first_of("/\\") != std::string::npos) return true;
    if (ComPort::Parse(port)) return true;
    std::cerr << "Not a port name: " << port << " (use COMn or a device path)\n";
    return false;
}

// Builds the request, connects, runs body and disconnects. ui.link is set before Connect so the
// frontend can reach the link while connecting. The exit is the request failure, PortFailureExit
// when no connection came about, or else body's code. A null body just connects and disconnects
// with exit 0. Disconnect runs only if the session is still connected after body.
int RunConnected(const GlobalOptions& options, Operation operation,
                 const std::function<int(Session&, CliFrontend&)>& body,
                 const std::function<JsonObject()>& interruptedData)
{
    ConnectRequest request;
    int failureExit = kExitFailed;
    if (!BuildConnectRequest(options, operation, request, &failureExit)) return failureExit;
    CliFrontend ui(options);
    ui.interruptedData = interruptedData;
    Session session(ui);
    AttachRecorder(options, session);
    ui.link = &session.link;
    Connect(session, request);
    if (!session.connected) return PortFailureExit(options, session.link.port);
    session.link.uartGauge.tag = 1;
    int code = body ? body(session, ui) : kExitOk;
    if (session.connected) Disconnect(session);
    return code;
}

namespace {

// One line per port; %-3d pads the number to three columns, so port 5 at /dev/ttyS4 gives "COM5
// /dev/ttyS4".
std::string PortsText(const std::vector<PortEntry>& ports)
{
    std::string text;
    for (const PortEntry& port : ports) {
        text += FormatText("COM%-3d %s", port.number, port.devicePath.c_str());
        if (!port.description.empty()) text += "  (" + port.description + ")";
        text += '\n';
    }
    // With no port the text lists where ports are looked for instead, so the empty case still
    // tells the user where to look.
    if (ports.empty()) {
        text += "No serial port found. Ports come from:\n";
        for (const std::string& source : PortSources()) text += "  " + source + '\n';
    }
    return text;
}

// The port list as the result's data: {"ports": [...], "sources": [...]}.
JsonObject PortsData(const std::vector<PortEntry>& ports)
{
    JsonArray list;
    for (const PortEntry& port : ports) {
        // Each port goes in as the text of its own JSON object, named from its number as the text
        // listing names it.
        list.Append(JsonObject()
                        .Add("name", ComPort(port.number).Name())
                        .Add("number", static_cast<long long>(port.number))
                        .Add("device", port.devicePath)
                        .Add("description", port.description)
                        .Text());
    }
    JsonArray sources;
    for (const std::string& source : PortSources()) sources.Append(JsonString(source));
    JsonObject data;
    data.AddJson("ports", list.Text()).AddJson("sources", sources.Text());
    return data;
}

// The shift divides logCapacity by 32 for the capacity reported in points, e.g. 65536 gives 2048;
// the JSON and text show the same figures.
void DescribeDevice(const Session& session, Outcome& outcome)
{
    const DeviceInfo& info = session.deviceInfo;
    outcome.data.Add("firmware", session.firmwareVersionText)
        .Add("serialNumber", static_cast<long long>(info.serialNumber))
        .Add("username", info.username)
        .Add("logPoints", static_cast<long long>(info.logPoints))
        .Add("logCapacityPoints", static_cast<long long>(info.logCapacity >> 5))
        .Add("proposedLogFile", session.proposedLogFile);
    // The serial number is zero-padded to nine digits, so 1234 prints as "000001234".
    outcome.text = FormatText("Firmware:   %s\n", session.firmwareVersionText.c_str()) +
                   FormatText("Serial:     %09ld\n", static_cast<long>(info.serialNumber)) +
                   "Username:   " + info.username + '\n' +
                   FormatText("Log points: %d of %u\n", info.logPoints, info.logCapacity >> 5) +
                   "Log file:   " + session.proposedLogFile + '\n';
}

}  // namespace

// Lists ports without opening any, so it succeeds even when none is found.
Outcome RunPorts(const GlobalOptions&)
{
    const std::vector<PortEntry> ports = ListSerialPorts();
    return {kExitOk, PortsData(ports), PortsText(ports)};
}

Outcome RunInfo(const GlobalOptions& options, const InfoOptions& info)
{
    // Any op other than "test", the empty one included, connects for the data link.
    const Operation operation = info.op == "test" ? Operation::Test : Operation::DataLink;
    Outcome outcome;
    // The body fills outcome in place; when connecting fails it never runs, so data and text stay
    // empty and only the exit code is set.
    outcome.exitCode = RunConnected(options, operation, [&outcome](Session& session, CliFrontend&) {
        DescribeDevice(session, outcome);
        return kExitOk;
    });
    return outcome;
}

// Connects only to have the device restart for an update. Only ConnectResult::RestartedForUpdate
// gives exit 0 with empty data; any other result goes through PortFailureExit, which gives
// kExitFailed unless the port's open failure is one the doctor explains.
Outcome RunFirmwareMode(const GlobalOptions& options)
{
    ConnectRequest request;
    int failureExit = kExitFailed;
    if (!BuildConnectRequest(options, Operation::FirmwareUpdate, request, &failureExit)) return {failureExit, {}, {}};
    CliFrontend ui(options);
    Session session(ui);
    AttachRecorder(options, session);
    ui.link = &session.link;
    const ConnectResult result = Connect(session, request);
    if (result == ConnectResult::RestartedForUpdate) return {};
    return {PortFailureExit(options, session.link.port), {}, {}};
}

}  // namespace kr29::cli
