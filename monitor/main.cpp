// The program's entry: engine start-up, the application object, the main window and the
// message loop. The process ends without tearing anything down, because the monitoring threads
// are never stopped and may still be blocked in a receive, a sleep or a hand-off.

#include "engine/commandline.h"
#include "engine/global_unit.h"
#include "engine/resolve.h"
#include "engine/smtppassword.h"
#include "monitor/logging.h"
#include "monitor/mainfm.h"
#include "monitor/resourcereader.h"
#include "platform/display.h"
#include "platform/secretstore.h"
#include "platform/termination.h"
#include "probe/report.h"
#include "probe/serve.h"
#include "shell/aboutfm.h"
#include "shell/handoff.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char *argv[]) {
    // The command line is read before any display is opened: help, version, the console modes
    // and a bad command line need none.
    const CommandLine line = parseCommandLine(std::vector<std::string>(argv, argv + argc));
    setAddressFamily(familyNumbered(line.family));
    switch (line.action) {
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
        std::fputs(line.text.c_str(), stdout);
        return 0;
    case CommandLine::Action::Error:
        std::fprintf(stderr, "tarnvik: %s\n", line.text.c_str());
        return 2;
    case CommandLine::Action::Serve:
    case CommandLine::Action::Report: {
        const int status = line.action == CommandLine::Action::Serve ? serveMain(line) : runReport(line, stdout);
        std::fflush(nullptr);
        std::_Exit(status);
    }
    case CommandLine::Action::Run:
        break;
    }
    // Without a display the window system would abort the process: say so in one line, and
    // point to the modes that need none.
    if (const std::string missing = platform::missingDisplay(); !missing.empty()) {
        std::fprintf(stderr,
                     "tarnvik: %s: the window needs a display; without one use --report FILE or --serve FILE "
                     "(see --help)\n",
                     missing.c_str());
        return 2;
    }
    engine_startup(readResource);
    QApplication app(argc, argv);
    installHandOff();
    // --verbose shows the debug log of every tarnvik category on standard error.
    installLogging(line.verbose);
    QPixmap icon;
    const ImageData &appico = golbal().appico;
    if (icon.loadFromData(appico.data(), static_cast<uint>(appico.size())))
        QApplication::setWindowIcon(QIcon(icon));
    QApplication::setApplicationName(QStringLiteral("Tarnvik"));
    // The program ends by its own commands only: the main window goes into the tray and the mini
    // window stays, so no window closing may end it by itself.
    QApplication::setQuitOnLastWindowClosed(false);

    // The SMTP password goes to the desktop's secret store where the session offers one.
    setPasswordStore(platform::openDesktopSecretStore("Tarnvik", std::chrono::seconds(5)));

    // Created once and never destroyed: its threads may hand steps to it until the very end.
    auto *mainForm = new Tmainform(line);
    // One About box made at start and never shown.
    new Taboutform(mainForm, mainForm->programFolder());
    mainForm->show();
    // A session that ends (logout, shutdown) sends SIGTERM: the run ends as Exit ends it, and
    // the list is saved on the way out.
    platform::onTerminationSignal(mainForm, [mainForm](int) { mainForm->Exit1Click(); });

    // From the moment the loop is told to end, workers' hand-offs are refused, not queued.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { beginClosing(); });
    app.exec();
    beginClosing();
    mainForm->FormDestroy();

    // No destructors: workers may still touch the state object, the sockets and Qt.
    std::fflush(nullptr);
    std::_Exit(0);
}
