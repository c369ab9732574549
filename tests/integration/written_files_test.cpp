// SPDX-License-Identifier: GPL-3.0-or-later
// What kr29 download -o and kr29 convert leave of the files they replace: the
// permissions, owner and group the user set, a symbolic link into another
// folder, the files of the last good GPSBabel run when a run fails, is killed
// or stopped with Ctrl+C; and what they say of a folder that takes no new file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "emulator.h"
#include "sim_host.h"
#include "support/run_command.h"
#include "track/sbp_record.h"

namespace kr29 {
namespace {

namespace fs = std::filesystem;
using test::RunShell;
using test::ShellWord;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const std::string& path, const std::string& text, mode_t mode)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

struct FileRights {
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

FileRights RightsOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_mode & 07777, st.st_uid, st.st_gid};
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An SBP file of a few records that GPSBabel reads as a track.
std::vector<std::uint8_t> SmallLog()
{
    std::vector<std::uint8_t> bytes(5 * kSbpRecordSize);
    for (std::size_t i = 0; i < 5; ++i) {
        SbpRecord r;
        r.satellites = 6;
        r.utc = PackDateTime(2016, 9, 7, 12, 0, static_cast<int>(i));
        r.latitude = 225000000 + static_cast<std::int32_t>(i) * 1000;
        r.longitude = 1140500000;
        EncodeSbpRecord(r, bytes.data() + i * kSbpRecordSize);
    }
    return bytes;
}

class WrittenFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("KR29_PORT_DIR", (dir / "ports").c_str(), 1);
        work = dir / "work";
        fs::create_directory(work);
        const std::vector<std::uint8_t> log = SmallLog();
        std::ofstream(work + "/ride.sbp", std::ios::binary)
            .write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(log.size()));
    }
    void TearDown() override { ::unsetenv("KR29_PORT_DIR"); }

    Emulator& StartDevice()
    {
        EmulatorOptions options;
        options.portDir = dir / "ports";
        options.points = 300;
        device = std::make_unique<Emulator>(options);
        EXPECT_TRUE(device->Start()) << device->LastError();
        return *device;
    }

    // kr29 with these arguments in the work folder, a folder of stand-ins first on PATH.
    std::string Kr29In(const std::string& folder, const std::string& args, int& status)
    {
        return RunShell("env PATH=" + ShellWord(dir / "bin") + ":\"$PATH\" " + ShellWord(KR29_CLI_PATH) + " " + args,
                        status, folder);
    }

    // A stand-in for GPSBabel on PATH: notes the permissions of the file it is
    // to write, writes half a GPX into it, leaves a mark (gpx.started or
    // kml.started) beside the stand-in, then does what then says.
    void InstallFailingGpsbabel(const std::string& then)
    {
        fs::create_directories(dir / "bin");
        const std::string path = dir / "bin/gpsbabel";
        std::ofstream(path) << "#!/bin/sh\n"
                               "while [ $# -gt 0 ]; do case \"$1\" in -F) out=\"$2\";; esac; shift; done\n"
                               "stat -c %a \"$out\" >> "
                            << ShellWord(dir / "bin/modes") << "\nprintf '<gpx><trk><trkpt lat=\"1\"' > \"$out\"\n"
                            << "case \"$out\" in *.gpx.*) mark=gpx;; *) mark=kml;; esac\n"
                            << ": > " << ShellWord(dir / "bin") << "/$mark.started\n"
                            << then << "\n";
        ::chmod(path.c_str(), 0755);
    }

    // The last good run's files, private to their owner.
    void WriteGoodFiles()
    {
        WriteText(work + "/ride.gpx", "good gpx", 0600);
        WriteText(work + "/ride.kml", "good kml", 0600);
    }

    void ExpectGoodFilesKept()
    {
        EXPECT_EQ(ReadText(work + "/ride.gpx"), "good gpx");
        EXPECT_EQ(ReadText(work + "/ride.kml"), "good kml");
        EXPECT_EQ(RightsOf(work + "/ride.gpx").mode, 0600u);
        EXPECT_EQ(FilesIn(work), (std::vector<std::string>{"ride.NMEA", "ride.gpx", "ride.kml", "ride.plt", "ride.sbp"}))
            << "no temporary stays";
    }

    test::TempDir dir;
    std::string work;
    std::unique_ptr<Emulator> device;
};

// A private log stays private, one owned by another account keeps its owner
// (where we may set it, as root), and a link into a synced folder stays a
// link with the new log where it leads.
TEST_F(WrittenFilesTest, DownloadKeepsPermissionsOwnerAndLink)
{
    const bool root = ::geteuid() == 0;
    fs::create_directory(dir / "synced");
    WriteText(work + "/private.sbp", "old", 0600);
    WriteText(work + "/shared.sbp", "old", 0640);
    if (root) {
        ASSERT_EQ(::chown((work + "/shared.sbp").c_str(), 65534, 65534), 0);
    }
    WriteText(dir / "synced/ride.sbp", "old", 0600);
    fs::create_symlink("../synced/ride.sbp", work + "/linked.sbp");
    const struct {
        const char* name;
        std::string file;  // where the log lands
        FileRights rights;
    } cases[] = {
        {"private.sbp", work + "/private.sbp", {0600, ::geteuid(), ::getegid()}},
        {"shared.sbp", work + "/shared.sbp", root ? FileRights{0640, 65534, 65534} : FileRights{0640, 0, 0}},
        {"linked.sbp", dir / "synced/ride.sbp", {0600, ::geteuid(), ::getegid()}},
    };
    Emulator& dev = StartDevice();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int status = -1;
        const std::string out = Kr29In(work, "--yes --port " + dev.ComName() + " download -o " + c.name, status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_TRUE(test::ReadFileBytes(c.file) == dev.LogBytes());
        const FileRights rights = RightsOf(c.file);
        EXPECT_EQ(rights.mode, c.rights.mode) << std::oct << rights.mode;
        if (root || std::string(c.name) != "shared.sbp") {
            EXPECT_EQ(rights.owner, c.rights.owner);
            EXPECT_EQ(rights.group, c.rights.group);
        }
    }
    EXPECT_TRUE(fs::is_symlink(work + "/linked.sbp"));
    EXPECT_EQ(FilesIn(dir / "synced"), std::vector<std::string>{"ride.sbp"});
    EXPECT_EQ(FilesIn(work), (std::vector<std::string>{"linked.sbp", "private.sbp", "ride.sbp", "shared.sbp"}));
}

// Each of the four files keeps its permissions, and a KML linked into a
// synced folder is written there, whichever writer makes GPX and KML.
TEST_F(WrittenFilesTest, ConvertKeepsPermissionsAndLinks)
{
    fs::create_directory(dir / "synced");
    for (const char* writer : {"builtin", "gpsbabel"}) {
        SCOPED_TRACE(writer);
        for (const char* name : {"ride.NMEA", "ride.plt", "ride.gpx"}) WriteText(work + "/" + name, "old", 0600);
        WriteText(dir / "synced/ride.kml", "old", 0640);
        fs::remove(work + "/ride.kml");
        fs::create_symlink(dir / "synced/ride.kml", work + "/ride.kml");
        int status = -1;
        const std::string out = Kr29In(work, std::string("convert --writer ") + writer + " ride.sbp", status);
        ASSERT_EQ(status, 0) << out;
        for (const char* name : {"ride.NMEA", "ride.plt", "ride.gpx"}) {
            EXPECT_NE(ReadText(work + "/" + name), "old") << name;
            EXPECT_EQ(RightsOf(work + "/" + name).mode, 0600u) << name;
        }
        EXPECT_TRUE(fs::is_symlink(work + "/ride.kml"));
        EXPECT_NE(ReadText(dir / "synced/ride.kml").find("<kml"), std::string::npos);
        EXPECT_EQ(RightsOf(dir / "synced/ride.kml").mode, 0640u);
        EXPECT_EQ(FilesIn(dir / "synced"), std::vector<std::string>{"ride.kml"});
        EXPECT_EQ(FilesIn(work), (std::vector<std::string>{"ride.NMEA", "ride.gpx", "ride.kml", "ride.plt", "ride.sbp"}));
    }
}

// GPSBabel that fails or is killed halfway through its file: asked for
// alone, the last good GPX and KML stay as they were (and private); in auto
// our own writer takes over. GPSBabel's temporary was never more readable
// than the file it was to replace.
TEST_F(WrittenFilesTest, FailingGpsbabelLeavesTheLastGoodFiles)
{
    const struct {
        const char* name;
        const char* then;
        const char* writer;
        int status;
    } cases[] = {
        {"exits 1", "exit 1", "gpsbabel", 1},
        {"killed", "kill -9 $$", "gpsbabel", 1},
        {"killed, auto", "kill -9 $$", "auto", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallFailingGpsbabel(c.then);
        fs::remove(dir / "bin/modes");
        WriteGoodFiles();
        int status = -1;
        const std::string out = Kr29In(work, std::string("convert --writer ") + c.writer + " ride.sbp", status);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_EQ(ReadText(dir / "bin/modes"), "600\n600\n");
        if (c.status != 0) {
            EXPECT_NE(out.find("GPSBabel did not generate ride.gpx"), std::string::npos) << out;
            ExpectGoodFilesKept();
        } else {
            EXPECT_NE(out.find("ride.gpx written by kr29 instead"), std::string::npos) << out;
            EXPECT_NE(ReadText(work + "/ride.gpx").find("<trkpt"), std::string::npos);
            EXPECT_EQ(RightsOf(work + "/ride.gpx").mode, 0600u);
        }
    }
}

// kr29 started in a process group of its own with args, in the work folder;
// once the shell condition ready holds, the group gets SIGINT, as a terminal
// sends it on Ctrl+C. The output ends with kr29's exit status.
std::string InterruptWhenReady(const std::string& work, const std::string& path, const std::string& args,
                               const std::string& ready)
{
    const std::string script = "PATH=" + ShellWord(path) + ":\"$PATH\" setsid " + ShellWord(KR29_CLI_PATH) + " " +
                               args + " & pid=$!\n"
                               "i=0; until " + ready + "; do i=$((i+1)); [ $i -gt 1200 ] && break; sleep 0.05; done\n"
                               "kill -s INT -- -$pid; wait $pid; echo \"status $?\"";
    int status = -1;
    return RunShell("sh -c " + ShellWord(script), status, work);
}

// Ctrl+C while GPSBabel writes, and while a download writes: the program
// ends with 130, the good files stay and no temporary is left.
TEST_F(WrittenFilesTest, CtrlCLeavesTheLastGoodFilesAndNoTemporary)
{
    InstallFailingGpsbabel("exec sleep 60");
    WriteGoodFiles();
    const std::string marks = ShellWord(dir / "bin");
    std::string out = InterruptWhenReady(work, dir / "bin", "convert --writer gpsbabel ride.sbp",
                                         "[ -e " + marks + "/gpx.started ] && [ -e " + marks + "/kml.started ]");
    EXPECT_NE(out.find("status 130"), std::string::npos) << out;
    ExpectGoodFilesKept();

    EmulatorOptions options;
    options.portDir = dir / "ports";
    options.points = 20000;    // 640 KB ...
    options.lineRate = 20000;  // ... at 20 KB/s: half a minute, far longer than the wait for the first block
    device = std::make_unique<Emulator>(options);
    ASSERT_TRUE(device->Start()) << device->LastError();
    out = InterruptWhenReady(work, dir / "bin", "--yes --port " + device->ComName() + " download -o ride.sbp",
                             "[ -n \"$(find . -name 'ride.sbp.*.part' -size +0)\" ]");
    EXPECT_NE(out.find("status 130"), std::string::npos) << out;
    EXPECT_TRUE(test::ReadFileBytes(work + "/ride.sbp") == SmallLog());
    ExpectGoodFilesKept();
}

// A file that may be written in a folder that takes no new file: it is never
// written in place, and the message says why.
TEST_F(WrittenFilesTest, ReadOnlyFolderIsNamedAndTheFileStays)
{
    if (::geteuid() == 0) GTEST_SKIP() << "run as root, which writes into a read-only folder all the same";
    const std::string folder = dir / "read-only";
    fs::create_directory(folder);
    WriteText(folder + "/ride.sbp", "old log", 0666);
    WriteText(folder + "/ride.NMEA", "old nmea", 0666);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    struct Writable {
        std::string folder;
        ~Writable() { ::chmod(folder.c_str(), 0755); }  // or the temporary folder could not go
    } restore{folder};

    Emulator& dev = StartDevice();
    int status = -1;
    std::string out = Kr29In(work, "--yes --port " + dev.ComName() + " download -o " + ShellWord(folder + "/ride.sbp"),
                             status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("cannot write beside " + folder + "/ride.sbp: the folder is read-only"), std::string::npos)
        << out;
    EXPECT_EQ(ReadText(folder + "/ride.sbp"), "old log");

    out = Kr29In(folder, "convert --writer builtin ride.sbp", status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("Cannot write ride.NMEA: cannot write beside ride.NMEA: the folder is read-only"),
              std::string::npos)
        << out;
    EXPECT_EQ(ReadText(folder + "/ride.NMEA"), "old nmea");
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"ride.NMEA", "ride.sbp"}));
}

}  // namespace
}  // namespace kr29
