// SPDX-License-Identifier: GPL-3.0-or-later
// The two GPSBabel runs that turn our NMEA file into GPX and KML.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/gpsbabel_location.h"

namespace kr29 {

// The program started when no other is configured: gpsbabel from PATH (and on
// Windows from where its installer puts it).
constexpr const char* kDefaultGpsbabelProgram = kGpsbabelName;

enum class GpsbabelOutput { Gpx, Kml };

// The argument vector of one run, file names as single arguments:
//   program -t -i nmea -f NMEANAME [-x track,split=2h,] -o gpx -F OUTPUTFILE
//   program -t -i nmea -f NMEANAME [-x track,split=2h,] -o kml,lines=1,points=0,
//       line_width=5,line_color=A00000A0,floating=0 -F OUTPUTFILE
std::vector<std::string> GpsbabelArguments(const std::string& program, GpsbabelOutput output,
                                           const std::string& nmeaName, const std::string& outputFile,
                                           bool splitTrack);

// The name of the file a conversion makes of a run: BASE.gpx or BASE.kml.
std::string GpsbabelOutputName(GpsbabelOutput output, const std::string& baseName);

// Runs GPSBabel once in workingDirectory (empty: ours), where the file names
// of its arguments are looked up, and waits for it. Empty on success (it ended
// well and the file after -F, the last argument, holds something), else a
// line that says what went wrong; outputName names the file in that line.
std::string RunGpsbabel(const std::vector<std::string>& arguments, const std::string& outputName,
                        const std::string& workingDirectory, int timeoutMs,
                        const std::function<void()>& whileWaiting);

}  // namespace kr29
