// SPDX-License-Identifier: GPL-3.0-or-later
// The anonymous trace's masker: identity hidden wherever a frame carries it,
// as the host's parser finds frames, and positions of downloads moved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "link/line_masker.h"
#include "link/line_record.h"
#include "track/sbp_record.h"
#include "track/track_image.h"

namespace kr29 {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr PositionShift kShift{-123456789, 1500000000};

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Frame(std::uint8_t id, const Bytes& data)
{
    return BuildFrame(id, data.data(), static_cast<std::uint16_t>(data.size()));
}

Bytes U32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// The status answer's data: log points, capacity, serial number, user name (18 bytes).
Bytes StatusData(std::uint32_t serial, std::string name)
{
    name.resize(18, '\0');
    return Cat({U32(300), U32(4 << 20), U32(serial), Bytes(name.begin(), name.end())});
}

Bytes Status(std::uint32_t serial, const std::string& name) { return Frame(0x85, StatusData(serial, name)); }

// What the masker makes of one side's bytes, the line closed after them.
Bytes Masked(LineSide side, const Bytes& bytes, const Bytes& hostBefore = {})
{
    LineMasker masker(kShift);
    masker.Take(LineSide::Host, hostBefore.data(), hostBefore.size());
    masker.Take(side, bytes.data(), bytes.size());
    masker.Finish(side);
    return masker.Hand(side, bytes.size());
}

// The frames the host's parser takes from bytes, their payloads.
std::vector<Bytes> Parsed(const Bytes& bytes)
{
    FrameParser parser;
    std::vector<Bytes> frames;
    for (std::uint8_t b : bytes) {
        if (parser.Feed(b)) frames.emplace_back(parser.replyBuffer.begin(), parser.replyBuffer.begin() + parser.replyLength);
    }
    return frames;
}

TEST(LineMasker, IdentityIsMaskedWhereverTheHostFindsAFrame)
{
    const Bytes noise{'$', 'G', 'P', 0xA0, 0x11, 0x0D, 0x0A};
    Bytes gap = Status(987654, "Bob");
    gap.insert(gap.end() - 2, {0x11, 0xA0, 0x22});
    Bytes gapMasked = Status(0, "xxx");
    gapMasked.insert(gapMasked.end() - 2, {0x11, 0xA0, 0x22});
    Bytes badSum = Status(987654, "Bob");
    badSum[badSum.size() - 4] ^= 0x40;
    const Bytes nameData{0x03, 'B', 'o', 'b', 0, 0, 0, 0};
    const Bytes nameMasked{0x03, 'x', 'x', 'x', 0, 0, 0, 0};
    struct Case {
        const char* name;
        LineSide side;
        Bytes input;
        Bytes expected;
    };
    const Case cases[] = {
        {"a clean status answer", LineSide::Device, Status(987654, "Bob"), Status(0, "xxx")},
        {"noise around it", LineSide::Device, Cat({noise, Status(987654, "Bob"), noise}),
         Cat({noise, Status(0, "xxx"), noise})},
        {"bytes between the checksum and B0 B3", LineSide::Device, gap, gapMasked},
        {"a broken length swallowing a whole status answer", LineSide::Device,
         Cat({{0xA0, 0xA2, 0xFF, 0x7F, 0x85}, Status(987654, "Bob"), noise}),
         Cat({{0xA0, 0xA2, 0xFF, 0x7F, 0x85}, Status(0, "xxx"), noise})},
        {"the serial number's echo (82)", LineSide::Device, Frame(0x82, U32(987654)), Frame(0x82, U32(0))},
        {"the user name's echo (83)", LineSide::Device, Frame(0x83, {'B', 'o', 'b', 0}), Frame(0x83, {'x', 'x', 'x', 0})},
        {"the host writing the serial number (05 02)", LineSide::Host, Frame(0x05, Cat({{0x02}, U32(4242)})),
         Frame(0x05, Cat({{0x02}, U32(0)}))},
        {"the host writing the user name (05 03)", LineSide::Host, Frame(0x05, nameData), Frame(0x05, nameMasked)},
        {"the host's 82 goes unchanged: only answers carry 82", LineSide::Host, Frame(0x82, U32(4242)),
         Frame(0x82, U32(4242))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Masked(c.side, c.input), c.expected);
    }

    // Its checksum matched, the frame is written masked, whatever comes before its end.
    LineMasker waiting(kShift);
    const Bytes whole = Status(987654, "Bob");
    waiting.Take(LineSide::Device, whole.data(), whole.size() - 2);
    ASSERT_EQ(waiting.Settled(LineSide::Device), whole.size() - 2);
    const Bytes early = waiting.Hand(LineSide::Device, whole.size() - 2);
    const Bytes masked = Status(0, "xxx");
    EXPECT_EQ(early, Bytes(masked.begin(), masked.end() - 2));

    // A status answer with a wrong checksum is masked and stays refused.
    const Bytes refused = Masked(LineSide::Device, badSum);
    EXPECT_EQ(refused.size(), badSum.size());
    EXPECT_EQ(Bytes(refused.begin() + 4 + 9, refused.begin() + 4 + 13), U32(0));
    EXPECT_TRUE(Parsed(refused).empty());
    EXPECT_TRUE(Parsed(Cat({refused, Status(1, "a")})).size() == 1);
}

// The identity is masked where the host's parser misses the frame that
// carries it too, and the host still decides on every byte as it did.
TEST(LineMasker, IdentityIsMaskedWhereTheHostMissesTheFrame)
{
    // A name as long as the unit takes, the end of its field past a length cut by 8.
    const std::string name = "Bob Lindqvist-K";
    const Bytes status = Status(987654, name);
    Bytes cut = status;
    cut[2] = static_cast<std::uint8_t>(cut[2] - 8);  // the length byte cut by 8
    // A refused frame (its length 6) ending inside the status answer's head.
    const Bytes refusedHead{0xA0, 0xA2, 0x06, 0x00, 0x01, 0x02, 0x03};
    // A frame the host takes, its B0 lost: what follows up to the next B0 is skipped.
    Bytes lostEnd = Frame(0x86, {'V', '1'});
    lostEnd.erase(lostEnd.end() - 2);
    struct Case {
        const char* name;
        Bytes input;
    };
    const Case cases[] = {
        {"status answer with its length byte cut by 8", Cat({cut, Frame(0x02, {})})},
        {"A0 in front of a status answer", Cat({{0xA0}, status})},
        {"a frame across the end of a refused one", Cat({refusedHead, status})},
        {"a frame in the bytes skipped after a lost B0", Cat({lostEnd, status, Frame(0x02, {})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes masked = Masked(LineSide::Device, c.input);
        ASSERT_EQ(masked.size(), c.input.size());
        const auto has = [&](const Bytes& part) {
            return std::search(masked.begin(), masked.end(), part.begin(), part.end()) != masked.end();
        };
        EXPECT_FALSE(has(U32(987654)));
        EXPECT_FALSE(has(Bytes{'B', 'o', 'b'}));
        EXPECT_FALSE(has(Bytes{'s', 't', '-', 'K'}));
        EXPECT_TRUE(has(Cat({Bytes(name.size(), 'x'), {0}})));
        // The host takes the same frames from it (their identity masked), and refuses the same.
        std::vector<Bytes> expected = Parsed(c.input);
        for (Bytes& frame : expected) {
            if (frame[0] == 0x85) frame = StatusData(0, std::string(name.size(), 'x')), frame.insert(frame.begin(), 0x85);
        }
        EXPECT_EQ(Parsed(masked), expected);
    }
}

// A block answer the host never takes (cut short by the next frame) is moved
// as the one it takes after it: no position of the log stands raw anywhere.
TEST(LineMasker, PositionsOfABlockCutShortMoveToo)
{
    Bytes log(2 * kSbpRecordSize);
    SbpRecord r;
    r.utc = PackDateTime(2026, 5, 1, 12, 0, 0);
    r.latitude = 524861234;
    r.longitude = 134012345;
    EncodeSbpRecord(r, log.data());
    r.latitude = 524871234;
    r.longitude = 134022345;
    EncodeSbpRecord(r, log.data() + 32);
    const Bytes read = Frame(0x04, Cat({U32(0x10000), {0x40, 0x00}}));
    const Bytes whole = Frame(0x84, log);
    const Bytes cutShort(whole.begin(), whole.begin() + 4 + 1 + 40);  // its second record's position missing
    const Bytes line = Cat({cutShort, whole});
    const Bytes masked = Masked(LineSide::Device, line, read);
    for (const std::int32_t value : {524861234, 134012345, 524871234, 134022345}) {
        const Bytes raw = U32(static_cast<std::uint32_t>(value));
        EXPECT_EQ(std::search(masked.begin(), masked.end(), raw.begin(), raw.end()), masked.end()) << value;
    }
    const Bytes moved = U32(static_cast<std::uint32_t>(524861234 - 123456789));
    const auto first = std::search(masked.begin(), masked.end(), moved.begin(), moved.end());
    ASSERT_NE(first, masked.end());
    EXPECT_NE(std::search(first + 1, masked.end(), moved.begin(), moved.end()), masked.end()) << "both copies moved alike";
    EXPECT_EQ(Parsed(masked).size(), Parsed(line).size());
}

// NMEA sentences between frames carry the live position: moved by the same
// offset, each keeping its width, its checksum made right.
TEST(LineMasker, PositionsInTextMove)
{
    const std::string rmc = "$GPRMC,101112.000,A,2230.7407,N,11403.0741,E,2.70,45.00,011226,,,A*5C\r\n";
    const std::string gll = "$GPGLL,4916.45,N,12311.12,W,225444,A*31\r\n";
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"RMC", rmc, "$GPRMC,101112.000,A,1010.0000,N,09556.9259,W,2.70,45.00,011226,,,A*"},
        {"GLL, from west to east", gll, "$GPGLL,3655.71,N,02648.88,E,225444,A*"},
        {"text without a hemisphere stays", "dbg: tick 7 sats 7 hdop 1.2\r\n", "dbg: tick 7 sats 7 hdop 1.2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes input = Cat({Frame(0x02, {}), Bytes(c.text.begin(), c.text.end()), Frame(0x02, {})});
        const Bytes masked = Masked(LineSide::Device, input);
        ASSERT_EQ(masked.size(), input.size());
        const std::string text(masked.begin() + 9, masked.begin() + 9 + static_cast<std::ptrdiff_t>(c.text.size()));
        EXPECT_EQ(text.substr(0, c.expected.size()), c.expected);
        const std::size_t star = text.find('*');
        if (star == std::string::npos) continue;
        unsigned sum = 0;
        for (std::size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(text[i]);
        EXPECT_EQ(std::stoul(text.substr(star + 1, 2), nullptr, 16), sum) << text;
    }
}

TEST(LineMasker, EveryOtherFrameGoesUnchanged)
{
    const std::string version = "KR29 V1.23";
    const Bytes line = Cat({
        Frame(0x01, {}), Frame(0x02, {0x1F}), Frame(0x86, Bytes(version.begin(), version.end())),
        Frame(0xB4, {0x2C, 0x01}), Frame(0x93, {0x00}), Frame(0x85, {0x01, 0x02}),  // a status too short for a serial
        Bytes{0xA0, 0xA2, 0x00, 0x00},                                              // a length of 0
        Frame(0x9E, Bytes(200, 0xFF)),
    });
    EXPECT_EQ(Masked(LineSide::Device, line), line);
    const Bytes requests = Cat({Frame(0x1F, {}), Frame(0x05, {0x05}), Frame(0x04, Cat({U32(0x10000), {0x00, 0x08}})),
                                Frame(0x1D, Bytes(4096, 0x5A))});
    EXPECT_EQ(Masked(LineSide::Host, requests), requests);
}

TEST(LineMasker, PositionsOfDownloadsMoveByTheTracesOffset)
{
    // Three log records from the block's start (a record with no position stays as it is).
    Bytes log(3 * kSbpRecordSize);
    SbpRecord r;
    r.satellites = 7;
    r.utc = PackDateTime(2026, 5, 1, 12, 0, 0);
    r.latitude = 524861234;
    r.longitude = 134012345;
    r.altitude = 3400;
    EncodeSbpRecord(r, log.data());
    r.latitude = -895000000;  // moved past the pole: held there
    r.longitude = -1750000000;
    EncodeSbpRecord(r, log.data() + 32);
    SbpRecord none;
    EncodeSbpRecord(none, log.data() + 64);
    const Bytes logRead = Frame(0x04, Cat({U32(0x10000 + 32 * 10), {0x60, 0x00}}));
    const Bytes logAnswer = Masked(LineSide::Device, Frame(0x84, log), logRead);
    const std::vector<Bytes> frames = Parsed(logAnswer);
    ASSERT_EQ(frames.size(), 1u);  // the checksum made right
    const SbpRecord first = DecodeSbpRecord(frames[0].data() + 1);
    EXPECT_EQ(first.latitude, 524861234 - 123456789);
    EXPECT_EQ(first.longitude, 134012345 + 1500000000);
    EXPECT_EQ(first.altitude, 3400);
    EXPECT_EQ(first.utc, r.utc);
    const SbpRecord second = DecodeSbpRecord(frames[0].data() + 1 + 32);
    EXPECT_EQ(second.latitude, -900000000);
    EXPECT_EQ(second.longitude, -1750000000 + 1500000000);
    EXPECT_EQ(Bytes(frames[0].begin() + 1 + 64, frames[0].end()), Bytes(log.begin() + 64, log.end()));

    // Track points: 16 bytes, from address 0; a time word 0 or FFFFFFFF is no point.
    Bytes track(48, 0xFF);
    TrackPoint p;
    p.utc = PackDateTime(2026, 5, 1, 12, 0, 0);
    p.latitude = 100;
    p.longitude = 1790000000;  // past 180 degrees east: comes round from the west
    EncodeTrackPoint(p, track.data() + 16);
    const Bytes trackRead = Frame(0x04, Cat({U32(0x2000), {0x30, 0x00}}));
    const std::vector<Bytes> trackFrames = Parsed(Masked(LineSide::Device, Frame(0x84, track), trackRead));
    ASSERT_EQ(trackFrames.size(), 1u);
    const TrackPoint moved = DecodeTrackPoint(trackFrames[0].data() + 1 + 16);
    EXPECT_EQ(moved.latitude, 100 - 123456789);
    EXPECT_EQ(moved.longitude, std::int64_t{1790000000} + 1500000000 - 3600000000);
    EXPECT_EQ(Bytes(trackFrames[0].begin() + 1, trackFrames[0].begin() + 17), Bytes(16, 0xFF));

    // A block that starts inside a record (its read's address tells where).
    const Bytes offRead = Frame(0x04, Cat({U32(0x10000 + 16), {0x20, 0x00}}));
    Bytes off(32);
    std::copy(log.begin() + 16, log.begin() + 32, off.begin());  // the first record's second half
    std::copy(log.begin() + 32, log.begin() + 48, off.begin() + 16);
    const std::vector<Bytes> offFrames = Parsed(Masked(LineSide::Device, Frame(0x84, off), offRead));
    ASSERT_EQ(offFrames.size(), 1u);
    const auto at = [&](std::size_t i) {
        const std::uint8_t* d = offFrames[0].data() + 1 + i;
        return static_cast<std::int32_t>(d[0] | d[1] << 8 | d[2] << 16 | static_cast<std::uint32_t>(d[3]) << 24);
    };
    EXPECT_EQ(at(0), 134012345 + 1500000000);  // the first record's longitude
    EXPECT_EQ(at(28), -900000000);             // the second's latitude; its longitude is in the next block
}

TEST(LineMasker, ShiftsAreFarAndDifferPerTrace)
{
    const PositionShift a = DrawPositionShift();
    EXPECT_GE(std::abs(a.latitude), 50000000);
    EXPECT_GE(std::abs(a.longitude), 300000000);
    EXPECT_LE(std::abs(a.longitude), 1800000000);
    bool differs = false;
    for (int i = 0; i < 5 && !differs; ++i) {
        const PositionShift b = DrawPositionShift();
        differs = b.latitude != a.latitude || b.longitude != a.longitude;
    }
    EXPECT_TRUE(differs);
}

// The recorder writes its events in the order they happened, a frame held
// back until whole keeping its place, and the command without the user's paths.
TEST(LineMasker, AnonymousTraceKeepsTheOrderOfEvents)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / fs::path(u8"kr29 masker ü");
    fs::create_directories(dir);
    const std::string path = (dir / "t.jsonl").string();
    {
        LineRecorder recorder;
        recorder.SetAnonymous(true, {"download"});
        std::string error;
        ASSERT_TRUE(recorder.Start(path, "kr29", "1.0",
                                   {"/home/bob/bin/kr29", "--record=/home/bob/t.jsonl", "--port", "COM3", "download",
                                    "-o", "000987654_Bob_20260501.sbp"},
                                   error))
            << error;
        recorder.PortOpened("COM3", "/dev/serial/by-id/usb-KR29_987654-if00", 460800);
        recorder.PortOpened("/dev/serial/by-id/usb-KR29_987654-if00", "/dev/ttyACM0", 460800);
        const Bytes status = Status(987654, "Bob");
        const Bytes broken{0xA0, 0xA2, 0xFF, 0x7F};
        recorder.Received(broken.data(), broken.size());
        const Bytes request = Frame(0x05, {0x05});
        recorder.Sent(request.data(), request.size());
        recorder.Received(status.data(), 10);
        recorder.Received(status.data() + 10, status.size() - 10);
        recorder.PortClosed();
    }
    std::ifstream in(dir / "t.jsonl");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    EXPECT_EQ(all.find("bob"), std::string::npos) << all;
    EXPECT_EQ(all.find("987654"), std::string::npos) << all;
    EXPECT_EQ(all.find("/dev/"), std::string::npos) << all;
    EXPECT_NE(all.find(R"("command":["kr29","--record=file.jsonl","--port","COM3","download","-o","file.sbp"])"),
              std::string::npos)
        << all;
    const std::size_t open = all.find(R"("event":"open")");
    const std::size_t firstRecv = all.find(R"("event":"recv","hex":"A0A2FF7F")");
    const std::size_t send = all.find(R"("event":"send")");
    const std::size_t secondRecv = all.find(R"("event":"recv")", send);
    const std::size_t close = all.find(R"("event":"close")");
    EXPECT_LT(open, firstRecv);
    EXPECT_LT(firstRecv, send);
    EXPECT_LT(send, secondRecv);
    EXPECT_LT(secondRecv, close);
    EXPECT_NE(close, std::string::npos);
}

}  // namespace
}  // namespace kr29

namespace kr29 {
namespace {

// Every word that is no option name, number, COMn name or word the front end
// knows is shown by its kind alone.
TEST(LineMasker, AnonymousCommandKeepsOnlyWhatNamesNoOne)
{
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"a short option with its file", {"kr29", "download", "-o/home/jörg/000987654_Jörg.sbp"}, {"kr29", "download", "-ofile.sbp"}},
        {"a name without an extension", {"kr29", "download", "-o", "000987654_Bob_20261217"}, {"kr29", "download", "-o", "text"}},
        {"a long option with its value", {"kr29", "--port=/dev/serial/by-id/usb-V_KR29_AB12-if00", "info"}, {"kr29", "--port=file", "info"}},
        {"a device path", {"kr29", "--port", "/dev/serial/by-id/usb-V_KR29_AB12-if00", "info"}, {"kr29", "--port", "file", "info"}},
        {"numbers and COMn names stay", {"kr29", "--port", "COM3", "download", "--block-kb", "2"}, {"kr29", "--port", "COM3", "download", "--block-kb", "2"}},
        {"known values stay", {"/opt/bin/kr29", "nmea", "on", "set-username", "xxx"}, {"kr29", "nmea", "on", "set-username", "xxx"}},
        {"an unknown word goes", {"kr29", "set-username", "Jörg"}, {"kr29", "set-username", "text"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnonymousCommand(c.words, {"download", "info", "nmea", "on", "set-username", "xxx"}), c.shown);
    }
}

}  // namespace
}  // namespace kr29
