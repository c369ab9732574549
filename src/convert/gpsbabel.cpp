// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/gpsbabel.h"

#include <filesystem>

#include "base/file_names.h"
#include "platform/run_program.h"

namespace kr29 {

namespace {

// The first line of what GPSBabel said, which names the problem.
std::string FirstLine(const std::string& text)
{
    // Leading blanks and line ends are skipped, so output that opens with an empty line still
    // yields text. Output that is all blanks gives an empty string, which RunGpsbabel then leaves
    // out of its line.
    const std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    // With no line end after begin, end is npos and the rest of the text is taken. For example, "
    // bad file\nmore" gives "bad file".
    const std::size_t end = text.find_first_of("\r\n", begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

std::vector<std::string> GpsbabelArguments(const std::string& program, GpsbabelOutput output,
                                           const std::string& nmeaName, const std::string& outputFile,
                                           bool splitTrack)
{
    std::vector<std::string> args = {program, "-t", "-i", "nmea", "-f", nmeaName};
    if (splitTrack) {
        args.emplace_back("-x");
        args.emplace_back("track,split=2h,");
    }
    args.emplace_back("-o");
    args.emplace_back(output == GpsbabelOutput::Gpx
                          ? "gpx"
                          : "kml,lines=1,points=0,line_width=5,line_color=A00000A0,floating=0");
    args.emplace_back("-F");
    // The output file must stay the last argument, because RunGpsbabel checks arguments.back() as
    // the file the run wrote.
    args.push_back(outputFile);
    return args;
}

std::string GpsbabelOutputName(GpsbabelOutput output, const std::string& baseName)
{
    return baseName + (output == GpsbabelOutput::Gpx ? ".gpx" : ".kml");
}

std::string RunGpsbabel(const std::vector<std::string>& arguments, const std::string& outputName,
                        const std::string& workingDirectory, int timeoutMs,
                        const std::function<void()>& whileWaiting)
{
    // Each status other than Exited returns at once. A normal exit goes on to the status check and
    // the file check.
    const ProgramRun run = RunProgram(arguments, workingDirectory, timeoutMs, whileWaiting);
    const std::string what = "GPSBabel did not generate " + outputName;
    switch (run.status) {
    case ProgramRun::Status::NotFound:
        return what + ": " + arguments.front() + " not found";
    case ProgramRun::Status::CannotStart:
        return what + ": " + run.error;
    case ProgramRun::Status::TimedOut:
        // The division truncates: 300000 ms shows as "300 s" and 1500 ms as "1 s".
        return what + ": it did not finish within " + std::to_string(timeoutMs / 1000) + " s";
    case ProgramRun::Status::Signalled:
        // For a run that ended on a signal, exitCode carries the signal number.
        return what + ": it ended on signal " + std::to_string(run.exitCode);
    case ProgramRun::Status::Exited:
        break;
    }
    // A nonzero status appends GPSBabel's first output line when there is one, for example "exit
    // status 1 (bad file)".
    if (run.exitCode != 0) {
        const std::string said = FirstLine(run.output);
        return what + ": exit status " + std::to_string(run.exitCode) + (said.empty() ? "" : " (" + said + ")");
    }
    // UTF-8 names: on Windows a plain std::string would be read in the ANSI code page.
    // The file it writes is there before it starts (a temporary of ours): it
    // has done its work once the file holds something.
    const std::filesystem::path written =
        workingDirectory.empty() ? PathOf(arguments.back()) : PathOf(workingDirectory) / PathOf(arguments.back());
    // A relative name is joined to workingDirectory, where GPSBabel ran. An absolute name replaces
    // it under operator/.
    std::error_code ec;
    // ec is tested last because a failed file_size sets ec rather than returning 0. An empty file
    // means GPSBabel left our temporary as we created it, so the run counts as failed and gets
    // only the bare line.
    if (!std::filesystem::is_regular_file(written, ec) || std::filesystem::file_size(written, ec) == 0 || ec)
        return what;
    return {};
}

}  // namespace kr29
