// kr29 --json, read back with a real JSON parser (Qt's): every stdout line is
// an object, the last one the command's result, against the emulator.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "cli/json_output.h"
#include "firmware_test_support.h"

namespace kr29 {
namespace {

using test::Bytes;

// stdout only: the JSON channel. stderr may carry plain text.
std::string Kr29Stdout(const std::string& args, int& status)
{
    std::string out;
    FILE* p = ::popen(("timeout 60 " + std::string(KR29_CLI_PATH) + " " + args + " 2>/dev/null").c_str(), "r");
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    status = WEXITSTATUS(::pclose(p));
    return out;
}

// Every line parsed; fails the test on a line that is not a JSON object.
std::vector<QJsonObject> JsonLines(const std::string& out)
{
    std::vector<QJsonObject> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_TRUE(doc.isObject()) << "not a JSON object: " << line << " (" << error.errorString().toStdString() << ")";
        lines.push_back(doc.object());
    }
    return lines;
}

// The last line is the result, of this command, with the program's exit status.
QJsonObject ResultOf(const std::string& out, const char* command, int status)
{
    const std::vector<QJsonObject> lines = JsonLines(out);
    if (lines.empty()) {
        ADD_FAILURE() << "no output";
        return {};
    }
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_NE(lines[i]["type"].toString(), "result") << out;
    const QJsonObject result = lines.back();
    EXPECT_EQ(result["type"].toString(), "result") << out;
    EXPECT_EQ(result["command"].toString(), command) << out;
    EXPECT_EQ(result["exitCode"].toInt(-1), status) << out;
    EXPECT_EQ(result["ok"].toBool(), status == 0) << out;
    return result;
}

class CommandLineJson : public test::FirmwareUpdateFixture {};

TEST_F(CommandLineJson, DeviceCommandsEndWithTheirResult)
{
    Emulator& dev = StartDevice();
    const std::string port = "--port " + dev.ComName() + " ";
    int status = -1;

    std::string out = Kr29Stdout("ports --json", status);
    QJsonObject data = ResultOf(out, "ports", status)["data"].toObject();
    ASSERT_EQ(data["ports"].toArray().size(), 1) << out;
    EXPECT_EQ(data["ports"].toArray()[0].toObject()["name"].toString().toStdString(), dev.ComName());

    out = Kr29Stdout(port + "info --json", status);
    EXPECT_EQ(status, 0);
    data = ResultOf(out, "info", status)["data"].toObject();
    EXPECT_EQ(data["serialNumber"].toInteger(), 12345) << out;
    EXPECT_EQ(data["username"].toString(), "Anna") << out;
    EXPECT_EQ(data["logPoints"].toInt(), 1000) << out;
    EXPECT_FALSE(data["firmware"].toString().isEmpty()) << out;

    out = Kr29Stdout(port + "selftest rtc battery --json", status);
    EXPECT_EQ(status, 0);
    data = ResultOf(out, "selftest", status)["data"].toObject();
    const QJsonArray items = data["items"].toArray();
    ASSERT_EQ(items.size(), 2) << out;
    EXPECT_EQ(items[0].toObject()["name"].toString(), "rtc");
    EXPECT_TRUE(items[1].toObject()["passed"].toBool()) << out;
    EXPECT_TRUE(data["battery"].isDouble()) << out;

    const std::string file = dir / "log.sbp";
    out = Kr29Stdout(port + "download --json -o " + file, status);
    EXPECT_EQ(status, 0);
    data = ResultOf(out, "download", status)["data"].toObject();
    EXPECT_EQ(data["file"].toString().toStdString(), file);
    EXPECT_TRUE(data["complete"].toBool()) << out;
    EXPECT_EQ(std::filesystem::file_size(file), 1000u * 32u);
    bool progress = false;
    for (const QJsonObject& line : JsonLines(out)) progress = progress || line["type"].toString() == "progress";
    EXPECT_TRUE(progress) << out;

    // A failure is a result too, with the program's exit status in it.
    out = Kr29Stdout("--port COM201 info --json", status);
    EXPECT_NE(status, 0);
    ResultOf(out, "info", status);
}

TEST_F(CommandLineJson, UpdateGivesTheLabelAndTheOutcome)
{
    EmulatorOptions options;
    options.bootloader = true;
    Emulator& dev = StartDevice(options);
    const Bytes image = test::FirmwareImage(3000, "V1.2B0034C");
    const std::string file = WriteFile("fw.bin", image);
    int status = -1;
    const std::string out = Kr29Stdout("--port " + dev.ComName() + " update --json " + file, status);
    EXPECT_EQ(status, 0) << out;
    const QJsonObject data = ResultOf(out, "update", status)["data"].toObject();
    EXPECT_EQ(data["versionLabel"].toString(), "V1.2B0034C") << out;
    EXPECT_TRUE(data["programmed"].toBool()) << out;
    EXPECT_EQ(dev.FirmwareBytes(), image);
}

// What a device or a file name may hold comes out as valid JSON that reads
// back as the same text; bytes that are not UTF-8 become U+FFFD.
TEST(JsonString, ReadsBackAsTheSameText)
{
    struct Case {
        std::string text;
        QString expected;
    } cases[] = {
        {"plain", "plain"},
        {"quote \" backslash \\ slash /", "quote \" backslash \\ slash /"},
        {"tab\tnew\nline\r\x01\x1f\x7f", "tab\tnew\nline\r\x01\x1f\x7f"},
        {"K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x9b\xb0", QString::fromUtf8("K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x9b\xb0")},
        {"bad \xff end", QString::fromUtf8("bad \xef\xbf\xbd end")},
        {"cut \xe2\x82", QString::fromUtf8("cut \xef\xbf\xbd\xef\xbf\xbd")},
        {"overlong \xc0\xaf", QString::fromUtf8("overlong \xef\xbf\xbd\xef\xbf\xbd")},
        {"surrogate \xed\xa0\x80", QString::fromUtf8("surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd")},
        {std::string("nul \0 inside", 12), QString::fromUtf8("nul \0 inside", 12)},
    };
    for (const Case& c : cases) {
        const std::string json = "[" + cli::JsonString(c.text) + "]";
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
        ASSERT_TRUE(doc.isArray()) << json << ": " << error.errorString().toStdString();
        EXPECT_EQ(doc.array()[0].toString(), c.expected) << json;
    }
}

}  // namespace
}  // namespace kr29
