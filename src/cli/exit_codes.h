// SPDX-License-Identifier: GPL-3.0-or-later
// What each core result means as the program's exit status (cli_output.h
// lists the statuses): one table for every command, so that a result means
// the same whichever command ends with it.
#pragma once

#include "cli/cli_output.h"
#include "device/device_commands.h"
#include "firmware/firmware_update.h"
#include "geotag/geotag.h"
#include "link/port_doctor.h"
#include "station/station.h"
#include "transfer/block_download.h"

namespace kr29::cli {

int ExitCodeOf(DownloadResult result);
int ExitCodeOf(CommandResult result);
// doctor: what it found first.
int ExitCodeOf(PortTrouble trouble);
int ExitCodeOf(const StationSummary& summary);
// A port that did not open is not mapped here: the caller asks PortFailureExit.
int ExitCodeOf(FirmwareUpdateResult result);
// geotag: a photo that was not a photo or not written fails the run; one
// without a position does not.
int ExitCodeOf(const GeotagSummary& summary);

}  // namespace kr29::cli
