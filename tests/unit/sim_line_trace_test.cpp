// SPDX-License-Identifier: GPL-3.0-or-later
// A recorded trace read as the device's side: which bytes make one request,
// which answer goes with it and after what pause, and where the device restarted.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "line_trace.h"
#include "track_test_support.h"

namespace kr29 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// Builds one trace line as JSON: t, the event name, and any further members passed already
// formatted in rest.
std::string Event(long long t, const std::string& event, const std::string& rest = "")
{
    return "{\"t\":" + std::to_string(t) + ",\"event\":\"" + event + "\"" + rest + "}";
}
std::string Send(long long t, const std::string& hex) { return Event(t, "send", ",\"hex\":\"" + hex + "\""); }
std::string Recv(long long t, const std::string& hex) { return Event(t, "recv", ",\"hex\":\"" + hex + "\""); }
// A failed open carries no port member.
std::string Open(long long t, bool ok) { return Event(t, "open", ok ? ",\"port\":\"COM3\",\"ok\":true" : ",\"ok\":false"); }

// One exchange as the reader should produce it: the bytes sent, the answer pieces with their
// pauses in milliseconds, and whether the device restarted after it.
struct Expected {
    Bytes request;
    std::vector<TraceExchange::Piece> answer;
    bool restartAfter = false;
};

TEST(SimLineTrace, GroupsTheLineIntoExchanges)
{
    struct Case {
        const char* name;
        Lines events;
        std::vector<Expected> exchanges;
    };
    // Pauses come out in whole milliseconds from t. In the first row, the first piece comes 6100 -
    // 1100 = 5000 after the last request byte, giving 5, and the second comes 8600 - 6100 = 2500
    // after the first piece, giving 3. A gap of 20 - 10 gives 0. Sends in a row join into one
    // request, and a send after a receive opens the next exchange. When the device speaks first,
    // the first pause counts from the open: 300100 - 100 gives 300.
    const Case cases[] = {
        {"a request written in pieces, its answer read in pieces",
         {Open(0, true), Send(1000, "A0A2"), Send(1100, "0100"), Recv(6100, "A0"), Recv(8600, "A2")},
         {{{0xA0, 0xA2, 0x01, 0x00}, {{5, {0xA0}}, {3, {0xA2}}}}}},
        {"a request after an answer begins the next exchange",
         {Open(0, true), Send(10, "01"), Recv(20, "02"), Send(30, "03"), Send(40, "04"), Recv(2040, "05")},
         {{{0x01}, {{0, {0x02}}}}, {{0x03, 0x04}, {{2, {0x05}}}}}},
        {"a request without an answer",
         {Open(0, true), Send(10, "0E"), Event(300000, "close")},
         {{{0x0E}, {}}}},
        {"the device speaking first once the port is open",
         {Open(100, true), Recv(300100, "43"), Recv(600100, "43"), Send(600200, "31")},
         {{{}, {{300, {0x43}}, {300, {0x43}}}}, {{0x31}, {}}}},
        {"a close with the port gone until it came back: a restart",
         {Open(0, true), Send(10, "14"), Recv(20, "02"), Event(30, "close"), Open(1000, false), Open(3000, true),
          Send(3100, "61")},
         {{{0x14}, {{0, {0x02}}}, true}, {{0x61}, {}}}},
        {"a write the port did not take: the device had gone",
         {Open(0, true), Send(10, "33"), Event(20, "unsent", ",\"hex\":\"33\""), Event(30, "close")},
         {{{0x33}, {}, true}}},
        {"a close and a reopen that found the port: no restart",
         {Open(0, true), Send(10, "01"), Recv(20, "02"), Event(30, "close"), Open(40, true), Send(50, "01")},
         {{{0x01}, {{0, {0x02}}}}, {{0x01}, {}}}},
    };
    // A close counts as a restart when a failed open follows it before a successful one, and a
    // write that went unsent also counts. A close followed straight by a successful open does not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::vector<TraceExchange> got = ExchangesOf(c.events, error);
        EXPECT_EQ(error, "");
        ASSERT_EQ(got.size(), c.exchanges.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("exchange " + std::to_string(i + 1));
            EXPECT_EQ(got[i].request, c.exchanges[i].request);
            EXPECT_EQ(got[i].restartAfter, c.exchanges[i].restartAfter);
            ASSERT_EQ(got[i].answer.size(), c.exchanges[i].answer.size());
            for (std::size_t k = 0; k < got[i].answer.size(); ++k) {
                EXPECT_EQ(got[i].answer[k].afterMs, c.exchanges[i].answer[k].afterMs) << "piece " << k;
                EXPECT_EQ(got[i].answer[k].bytes, c.exchanges[i].answer[k].bytes) << "piece " << k;
            }
        }
    }
}

TEST(SimLineTrace, RefusesWhatItCannotRead)
{
    // Any line that cannot be read refuses the whole trace: there are no exchanges and the error
    // is not empty.
    const struct {
        const char* name;
        std::string line;
    } cases[] = {
        {"bytes that are not hex", Send(10, "A0G2")},
        {"an odd number of digits", Send(10, "A0A")},
        {"no time", "{\"event\":\"send\",\"hex\":\"A0\"}"},
        {"a time too long for any number", "{\"t\":99999999999999999999999,\"event\":\"send\",\"hex\":\"A0\"}"},
        {"a time one past the largest", "{\"t\":9223372036854775808,\"event\":\"send\",\"hex\":\"A0\"}"},
        {"a negative time", "{\"t\":-5,\"event\":\"send\",\"hex\":\"A0\"}"},
        {"a line that is no JSON", "{\"t\":10,\"event\":\"send\",\"hex\":\"A0"},
    };
    // 9223372036854775808 is one past the largest signed 64-bit value, so t must fit in int64
    // exactly. Negative times are refused too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_TRUE(ExchangesOf({c.line}, error).empty());
        EXPECT_NE(error, "");
    }
}

// A trace saved again by another tool: blanks around the colons and commas,
// the members in another order, escapes in strings.
TEST(SimLineTrace, ReadsTheJsonWhateverItsLayout)
{
    const Lines events = {
        R"({ "event" : "open", "t" : 0, "port" : "COM\u0033", "ok" : true })",
        R"({"hex": "A0A2", "t": 1000, "event": "send"})",
        R"(  { "t" : 3000 , "event" : "recv" , "hex" : "02" }  )",
    };
    std::string error;
    const std::vector<TraceExchange> got = ExchangesOf(events, error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].request, (Bytes{0xA0, 0xA2}));
    ASSERT_EQ(got[0].answer.size(), 1u);
    EXPECT_EQ(got[0].answer[0].afterMs, 2);
    EXPECT_EQ(got[0].answer[0].bytes, Bytes{0x02});
}

class SimLineTraceFile : public ::testing::Test {
protected:
    // Writes text to the file, then loads it. ok is the expected result, and the error must be
    // empty exactly when the load succeeds.
    LineTrace Load(const std::string& text, bool ok = true)
    {
        {
            // The inner block closes the stream, so the whole text is on disk before LoadLineTrace
            // opens the file.
            std::ofstream out(path, std::ios::binary);
            out << text;
        }
        LineTrace trace;
        std::string error;
        EXPECT_EQ(LoadLineTrace(path, trace, error), ok) << error;
        EXPECT_EQ(error.empty(), ok);
        return trace;
    }

    test::TempDir dir;
    // The literal is split after \xA4 because a hex escape would otherwise swallow the following
    // "ce" as more hex digits. The name holds non-ASCII UTF-8 bytes and a space, so loading is
    // exercised on such a path.
    const std::string path = dir / "tr\xC3\xA4" "ce one.jsonl";
};

// Each trace file starts with this line, naming the format and its version.
const std::string kHeaderLine = "{\"format\":\"kr29-line-trace\",\"version\":1}\n";
// Makes two exchanges: request 01 answered by 02, and request 03 with no answer yet.
const std::string kEvents = Open(0, true) + "\n" + Send(10, "01") + "\n" + Recv(20, "02") + "\n" + Send(30, "03") + "\n";

TEST_F(SimLineTraceFile, ALastLineCutShortIsLeftOutWithAWarning)
{
    // A run killed mid-line: the exchanges before the cut replay.
    LineTrace trace = Load(kHeaderLine + kEvents + R"({"t":40,"event":"recv","he)");
    EXPECT_EQ(trace.exchanges.size(), 2u);
    // Only the unfinished last line is dropped, and only because it has no line end.
    EXPECT_NE(trace.warning.find("cut short"), std::string::npos) << trace.warning;

    // Whole lines, the last without its line end: nothing is cut.
    trace = Load(kHeaderLine + kEvents + Recv(40, "04"));
    ASSERT_EQ(trace.exchanges.size(), 2u);
    // The final recv, which has no line end, becomes the answer to request 03.
    EXPECT_EQ(trace.exchanges[1].answer.size(), 1u);
    EXPECT_EQ(trace.warning, "");

    // A broken line that did end is no cut: the trace is refused.
    Load(kHeaderLine + kEvents + "{\"t\":40,\"ev\n", false);
    // So is a broken line before the last.
    Load(kHeaderLine + "{\"t\":1,\"ev\n" + kEvents, false);
}

TEST_F(SimLineTraceFile, RefusesAFileThatIsNoTraceOfThisVersion)
{
    // A newer version, another format, a header cut short and an empty file are each refused.
    for (const std::string& header : {std::string("{\"format\":\"kr29-line-trace\",\"version\":2}\n"),
                                      std::string("{\"format\":\"other\",\"version\":1}\n"),
                                      std::string("{\"format\":\"kr29-line-trace\",\"vers"), std::string()}) {
        SCOPED_TRACE(header);
        Load(header + kEvents, false);
    }
    // The header with blanks is read as it is.
    EXPECT_EQ(Load("{ \"version\" : 1, \"format\" : \"kr29-line-trace\" }\n" + kEvents).exchanges.size(), 2u);
}

}  // namespace
}  // namespace kr29
