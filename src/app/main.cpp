// kr29-updater: the window.
#include <cstdio>
#include <cstring>
#include <exception>

#include <QApplication>
#include <QMessageBox>

#include "app/main_form.h"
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
    kr29::UseFineTimer();  // the port's 1 ms waits, as in the command line
    kr29::MarkProgramRunning();
    Application app(argc, argv);
    // The name the task bar shows for the program.
    QApplication::setApplicationName(QStringLiteral("KR29 Firmware Updater"));
    Q_INIT_RESOURCE(artwork);
    try {
        kr29::TForm1 form;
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
