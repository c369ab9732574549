#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "cli/cli_context.h"
#include "cli/console.h"
#include "link/serial_port.h"

namespace kr29::cli {

void CliFrontend::AddProgressLine(std::string_view line)
{
    if (options_.quiet) return;
    EndBar();
    std::cout << line << '\n' << std::flush;
}

void CliFrontend::AddSummaryLine(std::string_view line)
{
    // The summary memo gets the transfer summary, whose lines were printed as
    // progress lines already; it is printed here only when those are silenced.
    if (!options_.quiet) return;
    EndBar();
    std::cout << line << '\n' << std::flush;
}

void CliFrontend::AppendTrace(std::string_view text)
{
    if (traceToStdout) {
        std::cout << text << std::flush;
    } else if (trace.size() < (1u << 20)) {
        trace.append(text);
    }
}

void CliFrontend::ShowMessage(std::string_view text)
{
    EndBar();
    std::cerr << text << '\n' << std::flush;
}

bool CliFrontend::AskYesNo(std::string_view text)
{
    EndBar();
    if (options_.yes) {
        std::cerr << text << " [y/N] y (--yes)\n";
        return true;
    }
    if (!IsTerminal(Stream::In)) {
        std::cerr << text << " [y/N] n (no terminal; use --yes)\n";
        return false;
    }
    std::cerr << text << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

void CliFrontend::ShowGauge(GaugeId, long progress, long maximum)
{
    if (options_.quiet || !IsTerminal(Stream::Err) || maximum <= 0) return;
    int percent = static_cast<int>(progress * 100 / maximum);
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    const int width = 40;
    const int filled = percent * width / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(width - filled), ' ').c_str(), percent);
    std::fflush(stderr);
}

// On a terminal one line that updates; otherwise a plain line at the start
// and every ten seconds, so a log shows that something runs without filling up.
void CliFrontend::ShowActivity(std::string_view what, int seconds)
{
    if (options_.quiet) return;
    const bool terminal = IsTerminal(Stream::Err);
    if (what.empty()) {
        if (activityShown_) std::fputc('\n', stderr);
        activityShown_ = false;
        return;
    }
    if (terminal) {
        EndBar();
        std::fprintf(stderr, "\r%.*s: %d s\x1b[K", static_cast<int>(what.size()), what.data(), seconds);
        std::fflush(stderr);
        activityShown_ = true;
    } else if (seconds % 10 == 0) {
        std::cout << what << ": " << seconds << " s\n" << std::flush;
    }
}

void CliFrontend::PumpMessages()
{
    if (!InterruptRequested()) return;
    EndBar();
    if (activityShown_) std::fputc('\n', stderr);
    std::string what = "Interrupted";
    if (link != nullptr && link->activePort != nullptr) {
        // Closing puts the port's own settings back, as a finished command does.
        const std::string port = link->activePort->devicePath;
        CloseSerialPort(link->activePort);
        link->activePort = nullptr;
        what += "; " + port + " closed";
    }
    std::cerr << what << ".\n" << std::flush;
    std::exit(kExitInterrupted);
}

void CliFrontend::EndBar()
{
    if (lastPercent_ >= 0) {
        std::fputc('\n', stderr);
        lastPercent_ = -1;
    }
}

}  // namespace kr29::cli
