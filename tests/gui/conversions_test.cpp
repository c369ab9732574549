// SPDX-License-Identifier: GPL-3.0-or-later
// The window's file conversions, which need no device: Convert on the Log Data
// and Browse pages (SBP to NMEA, PLT, GPX and KML) and
// Button_TRK_TO_RMC. Files go to the current directory, which each test makes a
// scratch directory of. A stand-in xdg-open first in PATH notes what the window
// asks to open, so nothing opens on the machine; a stand-in gpsbabel that fails
// shows what the window makes of GPSBabel's failure; a PATH without gpsbabel
// shows our own GPX and KML.
#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTest>

#include "window_fixture.h"
#include "platform/run_program.h"
#include "track/track_image.h"
#include "unit/track_test_support.h"

using namespace kr29;
using namespace kr29::test;

class ConversionsTest : public QObject, WindowFixture {
    Q_OBJECT

private:
    std::unique_ptr<TempDir> work_;  // the current directory while a test runs
    std::unique_ptr<TempDir> bin_;   // stand-in programs, first in PATH
    QString startDir_;
    QByteArray startPath_;

    QString Statistics() { return Control<QLabel>(f(), "Label_convert_statistic")->text(); }
    void Click(const char* button)
    {
        auto* control = Control<QPushButton>(f(), button);
        QVERIFY2(control->isEnabled(), button);
        control->click();
    }
    std::filesystem::path Work() const { return work_->path(); }

    // A stand-in program in bin_: a shell script body.
    void StandIn(const std::string& name, const std::string& body)
    {
        const std::string path = *bin_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0755);
    }
    // What the stand-in xdg-open was given, once it has run.
    std::string Opened() const { return ReadText(bin_->path() / "opened"); }

    std::string WriteTrack(const std::string& relativeName, std::size_t records)
    {
        const std::filesystem::path path = Work() / relativeName;
        std::filesystem::create_directories(path.parent_path());
        WriteBytes(path, TrackRecordBytes(records));
        return path.string();
    }

private slots:
    void init()
    {
        StartEnvironment();
        work_ = std::make_unique<TempDir>();
        bin_ = std::make_unique<TempDir>();
        StandIn("xdg-open", "printf '%s' \"$1\" > \"" + (*bin_ / "opened.tmp") + "\"\nmv \"" + (*bin_ / "opened.tmp") +
                                "\" \"" + (*bin_ / "opened") + "\"\n");
        startPath_ = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(bin_->path().string()) + ':' + startPath_);
        startDir_ = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(Work().string()));
        StartForm();
    }
    void cleanup()
    {
        form_.reset();
        QDir::setCurrent(startDir_);
        qputenv("PATH", startPath_);
        bin_.reset();
        work_.reset();
        env_.reset();
    }

    void convertWritesTheFourFilesAndOpensTheKml()
    {
        QVERIFY2(!FindProgram("gpsbabel").empty(), "gpsbabel is not installed (make deps)");
        const std::string sbp = WriteTrack("logs/track.sbp", 600);
        Control<QLineEdit>(f(), "Edit_Filename")->setText(QString::fromStdString(sbp));
        Control<QCheckBox>(f(), "CheckBox_Google_Earth_View")->setChecked(true);

        // What the window shows while the conversion dispatches its events.
        struct Tick {
            qint64 ms;
            bool kml, line, hourglass, convertEnabled;
        };
        std::vector<Tick> ticks;
        QElapsedTimer clock;
        qint64 lineMs = -1;
        const QString generated = QStringLiteral("track.kml(plt,nmea,gpx) files generated");
        auto* memo = Control<QPlainTextEdit>(f(), "Memo_MP");
        const QMetaObject::Connection lineWatch = connect(memo, &QPlainTextEdit::textChanged, this, [&] {
            if (lineMs < 0 && memo->toPlainText().endsWith(generated)) lineMs = clock.elapsed();
        });
        QTimer watch;
        watch.setInterval(50);
        connect(&watch, &QTimer::timeout, this, [&] {
            const QCursor* cursor = QApplication::overrideCursor();
            ticks.push_back({clock.elapsed(), std::filesystem::exists(Work() / "track.kml"), lineMs >= 0,
                             cursor && cursor->shape() == Qt::WaitCursor,
                             Control(f(), "BitBtn_offline_convert")->isEnabled()});
        });
        clock.start();
        watch.start();
        Click("BitBtn_offline_convert");
        const qint64 endMs = clock.elapsed();
        watch.stop();
        disconnect(lineWatch);

        QVERIFY(recorder_.messages.isEmpty());
        QCOMPARE(Control<QLineEdit>(f(), "Edit_StringGrid")->text(), QString::fromStdString(sbp));
        QCOMPARE(FilesIn(Work()),
                 (std::vector<std::string>{"logs", "track.NMEA", "track.gpx", "track.kml", "track.plt"}));
        const std::string nmea = ReadText(Work() / "track.NMEA");
        QCOMPARE(std::count(nmea.begin(), nmea.end(), '\n'), std::ptrdiff_t{1200});
        QVERIFY(ReadText(Work() / "track.plt").starts_with(kPltHeader));
        QVERIFY(ReadText(Work() / "track.gpx").find("<trkpt") != std::string::npos);
        QVERIFY(ReadText(Work() / "track.kml").find("A00000A0") != std::string::npos);
        QCOMPARE(Statistics(), QStringLiteral("[Total:600,No Fix:0,Bad:0]"));
        // The port list's timer may add its own lines while the conversion waits.
        const QStringList lines = ProgressLines();
        const qsizetype converting = lines.lastIndexOf(QStringLiteral("converting..."));
        QVERIFY(converting >= 0);
        QCOMPARE(lines.indexOf(generated, converting), lines.lastIndexOf(generated));
        QVERIFY(lines.lastIndexOf(generated) > converting);
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(Control(f(), "BitBtn_offline_convert")->isEnabled());

        // The hourglass shows and Convert is held while the conversion runs; it
        // waits a second on either side of its last line, dispatching events.
        QVERIFY(!ticks.empty());
        QVERIFY(std::any_of(ticks.begin(), ticks.end(), [](const Tick& t) { return t.hourglass; }));
        QVERIFY(std::none_of(ticks.begin(), ticks.end(), [](const Tick& t) { return t.convertEnabled; }));
        const auto before = std::count_if(ticks.begin(), ticks.end(), [](const Tick& t) { return t.kml && !t.line; });
        const auto after = std::count_if(ticks.begin(), ticks.end(), [](const Tick& t) { return t.line; });
        QVERIFY2(before >= 3 && after >= 3, qPrintable(QStringLiteral("%1 ticks before, %2 after").arg(before).arg(after)));
        QVERIFY2(endMs - lineMs >= 900, qPrintable(QString::number(endMs - lineMs)));

        // Google Earth View: the KML goes to the desktop's opener, by its full path.
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(bin_->path() / "opened"), 20000);
        QCOMPARE(Opened(), (Work() / "track.kml").string());
    }

    void failingGpsbabelIsReported()
    {
        // The two runs go side by side: each notes its arguments in a file of its own.
        StandIn("gpsbabel", "printf '%s|' \"$@\" > \"" + (*bin_ / "gpsbabel-args.") + "$$\"\necho 'no luck' >&2\nexit 1\n");
        const std::string sbp = WriteTrack("track.sbp", 100);
        Control<QLineEdit>(f(), "Edit_Filename")->setText(QString::fromStdString(sbp));
        Control<QCheckBox>(f(), "CheckBox_Google_Earth_View")->setChecked(true);
        Control<QCheckBox>(f(), "CheckBox_splite_track")->setChecked(true);
        Click("BitBtn_offline_convert");

        // GPSBabel's failure is said, and our own writer makes the two files instead.
        QVERIFY2(recorder_.messages.isEmpty(), qPrintable(recorder_.messages.join('\n')));
        const QStringList lines = ProgressLines();
        for (const char* name : {"gpx", "kml"}) {
            const QString said = QStringLiteral("GPSBabel did not generate track.%1: exit status 1 (no luck); "
                                                "track.%1 written by kr29 instead")
                                     .arg(QLatin1String(name));
            QVERIFY2(lines.contains(said), qPrintable(lines.join('\n')));
        }
        QCOMPARE(FilesIn(Work()),
                 (std::vector<std::string>{"track.NMEA", "track.gpx", "track.kml", "track.plt", "track.sbp"}));
        QCOMPARE(Statistics(), QStringLiteral("[Total:100,No Fix:0,Bad:0]"));
        QVERIFY(!QApplication::overrideCursor());
        // The split check box reaches both runs; no KML, so nothing to open.
        std::vector<std::string> args;
        for (const auto& entry : std::filesystem::directory_iterator(bin_->path()))
            if (entry.path().filename().string().rfind("gpsbabel-args.", 0) == 0) {
                // GPSBabel reads and writes temporaries beside the files
                // ("track.gpx.3f9a1c.part"): their random part is left out.
                static const std::regex temporary(R"((track\.(NMEA|gpx|kml))\.[0-9A-Za-z]+\.part\|)");
                args.push_back(std::regex_replace(ReadText(entry.path()), temporary, "$1.*.part|"));
            }
        std::sort(args.begin(), args.end());
        QCOMPARE(args, (std::vector<std::string>{
                           "-t|-i|nmea|-f|track.NMEA.*.part|-x|track,split=2h,|-o|gpx|-F|track.gpx.*.part|",
                           "-t|-i|nmea|-f|track.NMEA.*.part|-x|track,split=2h,|-o|"
                           "kml,lines=1,points=0,line_width=5,line_color=A00000A0,floating=0|-F|track.kml.*.part|"}));
        // Our KML stands in for GPSBabel's: it is the one opened.
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(bin_->path() / "opened"), 20000);
        QCOMPARE(Opened(), (Work() / "track.kml").string());
    }

    // A machine without GPSBabel: PATH holds only the stand-in opener.
    void convertWithoutGpsbabelWritesGpxAndKmlItself()
    {
        qputenv("PATH", QByteArray::fromStdString(bin_->path().string()));
        const std::string sbp = WriteTrack("track.sbp", 100);
        Control<QLineEdit>(f(), "Edit_Filename")->setText(QString::fromStdString(sbp));
        Click("BitBtn_offline_convert");

        QVERIFY2(recorder_.messages.isEmpty(), qPrintable(recorder_.messages.join('\n')));
        // The port list's timer may add its own lines while the conversion waits.
        QVERIFY(ProgressLines().contains(QStringLiteral("track.kml(plt,nmea,gpx) files generated")));
        QCOMPARE(FilesIn(Work()),
                 (std::vector<std::string>{"track.NMEA", "track.gpx", "track.kml", "track.plt", "track.sbp"}));
        const std::string gpx = ReadText(Work() / "track.gpx");
        QCOMPARE(std::count(gpx.begin(), gpx.end(), '\n') > 100, true);
        QVERIFY(gpx.find("<trkpt lat=\"22.500000000\" lon=\"114.050000000\">") != std::string::npos);
        QVERIFY(ReadText(Work() / "track.kml").find("<LineString>") != std::string::npos);
        QCOMPARE(Statistics(), QStringLiteral("[Total:100,No Fix:0,Bad:0]"));
    }

    // The settings name a GPSBabel that is on no PATH: the window starts that one.
    void convertTakesGpsbabelFromTheSettings()
    {
        TempDir elsewhere;
        const std::string program = elsewhere / "my-gpsbabel";
        std::ofstream(program) << "#!/bin/sh\necho 'the configured one' >&2\nexit 1\n";
        ::chmod(program.c_str(), 0755);
        WindowEnvironment::Settings()->setValue(QStringLiteral("GPSBabel"), QString::fromStdString(program));
        const std::string sbp = WriteTrack("track.sbp", 10);
        Control<QLineEdit>(f(), "Edit_Filename")->setText(QString::fromStdString(sbp));
        Click("BitBtn_offline_convert");

        // The configured one ran (and failed, so our writer took over).
        QVERIFY2(recorder_.messages.isEmpty(), qPrintable(recorder_.messages.join('\n')));
        QVERIFY2(ProgressLines().contains(QStringLiteral("GPSBabel did not generate track.gpx: exit status 1 (the "
                                                         "configured one); track.gpx written by kr29 instead")),
                 qPrintable(ProgressLines().join('\n')));
    }

    void convertRefusesWhatItCannotConvert()
    {
        WriteBytes(Work() / "notes.txt", {1, 2, 3});
        WriteBytes(Work() / "empty.sbp", {});
        const QString earlier = QStringLiteral("[Total:7]");
        struct Case {
            const char* name;
            const char* button;   // BitBtn_offline_convert converts Edit_Filename, BitBtn_MapView Edit_StringGrid
            const char* file;
            QString message;
            QString statistics;   // the label afterwards
            QString gridFile;     // Edit_StringGrid afterwards
        } const cases[] = {
            {"no such file", "BitBtn_offline_convert", "gone.sbp", "File not exist!", earlier, "before"},
            {"not an SBP file", "BitBtn_offline_convert", "notes.txt", "Wrong .SBP file Error", earlier, "notes.txt"},
            {"empty SBP file", "BitBtn_offline_convert", "empty.sbp", " Failed to generate KML file!",
             "[Total:0,No Fix:0,Bad:0]", "empty.sbp"},
            {"browse file gone", "BitBtn_MapView", "gone.sbp", "gone.sbp not found!", "[Total:0,No Fix:0,Bad:0]",
             "gone.sbp"},
        };
        for (const Case& c : cases) {
            qInfo("%s", c.name);
            recorder_.messages.clear();
            Control<QLabel>(f(), "Label_convert_statistic")->setText(earlier);
            const bool browse = std::string(c.button) == "BitBtn_MapView";
            Control<QLineEdit>(f(), "Edit_StringGrid")->setText(browse ? QString::fromLatin1(c.file) : QStringLiteral("before"));
            Control<QLineEdit>(f(), "Edit_Filename")->setText(QString::fromLatin1(c.file));
            // The Browse page's Convert is hidden and waits for a download; its handler runs here.
            if (browse)
                f().BitBtn_MapViewClick();
            else
                Click(c.button);
            QCOMPARE(recorder_.messages, QStringList{c.message});
            QCOMPARE(Statistics(), c.statistics);
            QCOMPARE(Control<QLineEdit>(f(), "Edit_StringGrid")->text(), c.gridFile);
            QVERIFY(!QApplication::overrideCursor());
            QCOMPARE(FilesIn(Work()), (std::vector<std::string>{"empty.sbp", "notes.txt"}));
        }
    }

    void trackImageToRmcText()
    {
        // Usable without a device: it converts a file already on disk.
        QVERIFY(!f().session().connected);
        std::vector<std::uint8_t> image(kTrackImageSize, 0xFF);
        for (std::size_t i = 0; i < 5; ++i) {
            TrackPoint p{PackUnixTime(kTrackStart + static_cast<std::int64_t>(i)),
                         225000000 + static_cast<std::int32_t>(i) * 1000, 1140500000, 1050, 90, 20};
            EncodeTrackPoint(p, image.data() + kTrackAreaSize + i * kTrackPointSize);
        }
        struct Case {
            const char* name;
            std::vector<std::uint8_t> bytes;  // written as KR29_TRK_64KB.bin; empty: no file
            QString message;
        } const cases[] = {
            {"no image", {}, "import trk file(64K bin) failed!"},
            {"one byte short", std::vector<std::uint8_t>(kTrackImageSize - 1, 0xFF),
             "Import trk file(64K bin) file size error!"},
            {"image", image, "TRK To RMC conversion complete!"},
        };
        for (const Case& c : cases) {
            qInfo("%s", c.name);
            recorder_.messages.clear();
            if (!c.bytes.empty()) WriteBytes(Work() / "KR29_TRK_64KB.bin", c.bytes);
            Click("Button_TRK_TO_RMC");
            QCOMPARE(recorder_.messages, QStringList{c.message});
        }
        QCOMPARE(FilesIn(Work()), (std::vector<std::string>{"KR29_TRK_64KB.bin", "TRK_0_RMC.TXT", "TRK_1_RMC.TXT",
                                                            "TRK_2_RMC.TXT", "TRK_3_RMC.TXT"}));
        // Worked out by hand: 12:14:56 on 7 September 2016 onward, 22.5 N
        // (+0.0001 a point), 114.05 E, 50 m, course 90, 20 km/h (10.80 knots).
        const std::string expected =
            "$GPGGA,121456,2230.0000,N,11403.0000,E,1,04,,50.0,M,,,,*0F\r\n"
            "$GPRMC,121456.000,A,2230.0000,N,11403.0000,E,10.80,90.00,070916,,*0B\r\n"
            "$GPGGA,121457,2230.0060,N,11403.0000,E,1,04,,50.0,M,,,,*08\r\n"
            "$GPRMC,121457.000,A,2230.0060,N,11403.0000,E,10.80,90.00,070916,,*0C\r\n"
            "$GPGGA,121458,2230.0120,N,11403.0000,E,1,04,,50.0,M,,,,*02\r\n"
            "$GPRMC,121458.000,A,2230.0120,N,11403.0000,E,10.80,90.00,070916,,*06\r\n"
            "$GPGGA,121459,2230.0180,N,11403.0000,E,1,04,,50.0,M,,,,*09\r\n"
            "$GPRMC,121459.000,A,2230.0180,N,11403.0000,E,10.80,90.00,070916,,*0D\r\n"
            "$GPGGA,121500,2230.0240,N,11403.0000,E,1,04,,50.0,M,,,,*0B\r\n"
            "$GPRMC,121500.000,A,2230.0240,N,11403.0000,E,10.80,90.00,070916,,*0F\r\n";
        QCOMPARE(ReadText(Work() / "TRK_1_RMC.TXT"), expected);
        for (const char* empty : {"TRK_0_RMC.TXT", "TRK_2_RMC.TXT", "TRK_3_RMC.TXT"})
            QCOMPARE(ReadText(Work() / empty), std::string());
    }
};

QTEST_MAIN(ConversionsTest)
#include "conversions_test.moc"
