// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/exit_codes.h"

namespace kr29::cli {

int ExitCodeOf(DownloadResult result) { return result == DownloadResult::Complete ? kExitOk : kExitFailed; }

int ExitCodeOf(CommandResult result) { return result == CommandResult::Acknowledged ? kExitOk : kExitFailed; }

// Busy and NotPermitted share the port-busy status. Advice falls out of the switch and maps to
// failed.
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

// The checks run in order, so an interrupted run reports interrupted even if every device passed.
// A report that failed to write turns an all-passed run into failed.
int ExitCodeOf(const StationSummary& summary)
{
    if (summary.interrupted) return kExitInterrupted;
    if (!summary.poolRefused.empty()) return kExitFailed;
    // When no devices were seen, the result is no port, checked before any refused ports.
    if (summary.devices == 0) return kExitNoPort;
    if (!summary.refusedPorts.empty()) return kExitPortBusy;
    return summary.passed == summary.devices && !summary.reportFailed ? kExitOk : kExitFailed;
}

// Every result other than Programmed and Unconfirmed maps to failed.
int ExitCodeOf(FirmwareUpdateResult result)
{
    switch (result) {
    case FirmwareUpdateResult::Programmed: return kExitOk;
    case FirmwareUpdateResult::Unconfirmed: return kExitUnconfirmed;
    default: return kExitFailed;
    }
}

int ExitCodeOf(const GeotagSummary& summary)
{
    if (summary.interrupted) return kExitInterrupted;
    // Any error text, or at least one failed photo, makes the run fail.
    return summary.error.empty() && summary.failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace kr29::cli
