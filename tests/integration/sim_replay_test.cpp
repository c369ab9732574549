// SPDX-License-Identifier: GPL-3.0-or-later
// The emulator playing the device's side of a trace: recorded answers to the
// recorded requests, nothing after the first request that differs, a repeat let
// through only when lenient, and the port going away where the device restarted.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "emulator.h"
#include "sim_host.h"

namespace kr29 {
namespace {

using test::Bytes;
using test::HostPort;
using test::TempDir;

// Written as the first line of every trace Start builds.
const char* const kHeader = "{\"format\":\"kr29-line-trace\",\"version\":1}";

class SimReplay : public ::testing::Test {
protected:
    // Called again after host and device are reset, it rewrites the same trace file and replaces
    // both members.
    Emulator& Start(const std::vector<std::string>& events, bool lenient = false)
    {
        const std::string trace = dir / "trace.jsonl";
        std::ofstream out(trace);
        out << kHeader << '\n';
        for (const std::string& line : events) out << line << '\n';
        out.close();
        EmulatorOptions o;
        o.portDir = dir / "ports";
        o.replayFile = trace;
        o.replayFast = true;
        o.replayLenient = lenient;
        // The emulator option for a restart, used where a trace closes and reopens its port.
        o.restartMs = 300;
        device = std::make_unique<Emulator>(o);
        // The sink runs on the device's thread, hence the lock around notes.
        device->SetEventSink([this](const std::string& line) {
            std::lock_guard lock(mutex);
            notes += line + "\n";
        });
        // EXPECT rather than ASSERT, since ASSERT cannot return from a function that returns a
        // reference.
        EXPECT_TRUE(device->Start()) << device->LastError();
        host = std::make_unique<HostPort>(device->LinkPath());
        return *device;
    }
    std::string Notes()
    {
        std::lock_guard lock(mutex);
        return notes;
    }

    TempDir dir;
    std::mutex mutex;   // the device's thread adds to notes until it is gone
    std::string notes;
    // Members are destroyed in reverse order: host, then device, then notes and mutex, so the
    // device's thread stops before what its sink writes into.
    std::unique_ptr<Emulator> device;
    std::unique_ptr<HostPort> host;
};

// Sync answered by an acknowledgement, then the status query by its answer.
const std::vector<std::string> kTwoExchanges = {
    R"({"t":0,"event":"open","port":"COM3","ok":true})",
    R"({"t":10,"event":"send","hex":"A0A20100010100B0B3"})",
    R"({"t":20,"event":"recv","hex":"A0A20100020200B0B3"})",
    R"({"t":30,"event":"send","hex":"A0A2020005050A00B0B3"})",
    R"({"t":40,"event":"recv","hex":"A0A2020085018600B0B3"})",
};

TEST_F(SimReplay, AnswersTheRecordedRequestsAndStopsAtTheFirstThatDiffers)
{
    Emulator& dev = Start(kTwoExchanges);
    host->Send(0x01);
    EXPECT_EQ(host->ReadFrame(2000), Bytes{0x02});
    // played counts exchanges answered so far; after the sync it is 1 of the 2 recorded.
    EXPECT_EQ(dev.Replay().played, 1u);
    EXPECT_FALSE(dev.Replay().failed);

    host->Send(0x05, {6});  // the version query, where the status query was recorded
    // A short wait, since no answer is expected.
    EXPECT_EQ(host->ReadFrame(500), std::nullopt);
    const ReplayProgress progress = dev.Replay();
    EXPECT_TRUE(progress.failed);
    EXPECT_EQ(progress.played, 1u);
    EXPECT_EQ(progress.total, 2u);
    // The note gives the recorded request in full and the received bytes as far as they were
    // compared.
    EXPECT_NE(Notes().find("replay: exchange 2 differs: expected A0 A2 02 00 05 05 0A 00 B0 B3, received A0 A2 02 00 05 06"),
              std::string::npos)
        << Notes();
    host->Send(0x01);
    // Even a request that matches the first exchange gets no answer once the replay has failed.
    EXPECT_EQ(host->ReadFrame(500), std::nullopt) << "nothing more is answered";
}

TEST_F(SimReplay, LenientAnswersARepeatedRequestAgain)
{
    for (bool lenient : {false, true}) {
        SCOPED_TRACE(lenient ? "lenient" : "strict");
        Emulator& dev = Start(kTwoExchanges, lenient);
        host->Send(0x01);
        EXPECT_EQ(host->ReadFrame(2000), Bytes{0x02});
        host->Send(0x01);  // asked again
        // Strict mode treats the repeat as a differing request, so it and the status query that
        // follows both go unanswered.
        EXPECT_EQ(host->ReadFrame(lenient ? 2000 : 500), lenient ? std::optional<Bytes>(Bytes{0x02}) : std::nullopt);
        host->Send(0x05, {5});
        EXPECT_EQ(host->ReadFrame(lenient ? 2000 : 500),
                  lenient ? std::optional<Bytes>(Bytes{0x85, 0x01}) : std::nullopt);
        EXPECT_EQ(dev.Replay().failed, !lenient);
        // The port closes before the emulator goes, and the next iteration's Start makes fresh
        // ones.
        host.reset();
        device.reset();
    }
}

TEST_F(SimReplay, ThePortGoesAwayWhereTheDeviceRestarted)
{
    // After the close the trace records a failed open and then a good one; the emulator removes
    // the port in between.
    Emulator& dev = Start({
        R"({"t":0,"event":"open","port":"COM3","ok":true})",
        R"({"t":10,"event":"send","hex":"A0A20100141400B0B3"})",
        R"({"t":20,"event":"recv","hex":"A0A20100020200B0B3"})",
        R"({"t":30,"event":"close"})",
        R"({"t":500,"event":"open","port":"COM3","ok":false,"error":"no such port"})",
        R"({"t":900,"event":"open","port":"COM3","ok":true})",
        R"({"t":1000,"event":"send","hex":"61"})",
        R"({"t":1100,"event":"recv","hex":"4D454E55"})",
    });
    host->Send(0x14);
    EXPECT_EQ(host->ReadFrame(2000), Bytes{0x02});
    // Generation 2 is the port's second appearance after the recorded close.
    ASSERT_TRUE(dev.WaitForPortGeneration(2, 3000)) << "the port went away and came back";
    HostPort again(dev.LinkPath());
    // Raw bytes with no frame: the trace's second session is plain text.
    again.SendBytes({'a'});
    // The answer is no frame, so it is collected until 300 ms pass quietly.
    EXPECT_EQ(again.ReadUntilQuiet(300), (Bytes{'M', 'E', 'N', 'U'}));
    // Both sends count, one on each side of the restart.
    EXPECT_EQ(dev.Replay().played, 2u);
    EXPECT_FALSE(dev.Replay().failed);
}

}  // namespace
}  // namespace kr29
