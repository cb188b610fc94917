// The program's entry: engine start-up, the application object, the main window and the
// message loop. The process ends without tearing anything down, because the monitoring threads
// are never stopped and may still be blocked in a receive, a sleep or a hand-off.

#include "engine/global_unit.h"
#include "monitor/commandline.h"
#include "monitor/handoff.h"
#include "monitor/logging.h"
#include "monitor/mainfm.h"
#include "monitor/resourcereader.h"
#include "platform/secretstore.h"
#include "platform/termination.h"
#include "probe/report.h"
#include "probe/serve.h"
#include "settings/smtppassword.h"
#include "shell/aboutfm.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    // The headless probe needs no display: it runs before any application object exists.
    if (wantsServe(argc, argv)) {
        const int status = serveMain(argc, argv);
        std::fflush(nullptr);
        std::_Exit(status);
    }
    // The rest of the command line is read before any display is opened: help, version, the
    // report and a bad command line need none.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(QString::fromLocal8Bit(argv[i]));
    const CommandLine line = parseCommandLine(arguments);
    switch (line.action) {
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
        std::fputs(line.text.toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::Error:
        std::fprintf(stderr, "tarnvik: %s\n", line.text.toLocal8Bit().constData());
        return 2;
    case CommandLine::Action::Report: {
        ReportRequest request;
        request.file = line.reportFile.toLocal8Bit().toStdString();
        request.count = line.count;
        request.interval = line.interval;
        request.datalength = line.datalength;
        const int status = runReport(request, stdout);
        std::fflush(nullptr);
        std::_Exit(status);
    }
    case CommandLine::Action::Run:
        break;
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
    auto *mainForm = new Tmainform(arguments.mid(1));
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
