// SPDX-License-Identifier: GPL-3.0-or-later
// kr29-updater: the window.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>

#include "app/file_name_text.h"
#include "app/main_form.h"
#include "link/line_record.h"
#include "platform/fine_timer.h"
#include "platform/running_mark.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// An exception that escapes a handler is shown, and the program goes on.
class Application : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            ShowException(error.what());
        } catch (...) {
            ShowException("Unknown error");
        }
        return false;
    }

    static void ShowException(const char* text)
    {
        QMessageBox::critical(activeWindow(), applicationName(), QString::fromUtf8(text));
    }
};

// --record FILE (or $KR29_RECORD) and --record-anonymous: a trace of the serial
// line, as the command line writes it. False when it was asked for and cannot be made.
bool StartRecording(kr29::LineRecorder& recorder)
{
    std::vector<std::string> words;
    for (const QString& arg : QCoreApplication::arguments()) words.push_back(arg.toStdString());
    std::string path = qEnvironmentVariable("KR29_RECORD").toStdString();
    bool anonymous = false;
    std::string error;
    if (!kr29::FindRecordOptions(words, path, anonymous, error)) {
        Application::ShowException(error.c_str());
        return false;
    }
    if (path.empty()) return true;
    recorder.SetAnonymous(anonymous);
    if (recorder.Start(path, "kr29-updater", KR29_VERSION, words, error)) return true;
    Application::ShowException(error.c_str());
    return false;
}

}  // namespace

int main(int argc, char* argv[])
{
    // --version is answered before anything needs a display; --full starts the
    // window in its full view. Qt's own options are Qt's.
    bool fullView = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--full") == 0) fullView = true;
        if (std::strcmp(argv[i], "--version") == 0) {
#ifdef _WIN32
            // A window program has no console of its own: started from one
            // without redirection, it writes to its parent's.
            HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
            if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS))
                std::freopen("CONOUT$", "w", stdout);
#endif
            std::puts("kr29-updater " KR29_VERSION);
            return 0;
        }
    }
    {
        // Wrong usage is told before any window (a script may start the program).
        std::string path;
        bool anonymous = false;
        std::string error;
        if (!kr29::FindRecordOptions(std::vector<std::string>(argv, argv + argc), path, anonymous, error)) {
#ifdef _WIN32
            HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
            if ((err == nullptr || err == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS))
                std::freopen("CONOUT$", "w", stderr);
#endif
            std::fprintf(stderr, "kr29-updater: %s\n", error.c_str());
            return 2;
        }
    }
    kr29::UseFineTimer();  // the port's 1 ms waits, as in the command line
    kr29::MarkProgramRunning();
    Application app(argc, argv);
    // The name the task bar shows for the program.
    QApplication::setApplicationName(QStringLiteral("KR29 Firmware Updater"));
    Q_INIT_RESOURCE(artwork);
    try {
        kr29::LineRecorder recorder;  // outlives the window, which may close the port last
        if (!StartRecording(recorder)) return 2;
        kr29::TForm1 form;
        if (recorder.On()) form.session().link.port.recorder = &recorder;
        QObject::connect(&form, &kr29::TForm1::terminateRequested, &app, [] { QCoreApplication::exit(0); });
        form.UseWorkFolder(QCoreApplication::applicationDirPath());
        if (fullView) form.SetFullView(true);
        form.show();
        return app.exec();
    } catch (const std::exception& error) {
        Application::ShowException(error.what());
        return 1;
    }
}
