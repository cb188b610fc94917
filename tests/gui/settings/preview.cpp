// Shows the settings dialog over a stand-in main window, on the page given as the first argument
// (0, 1 or 2), for the given number of seconds (default 5); for screenshots under Xvfb.

#include "engine/global_unit.h"
#include "settings/mailsetting.h"

#include <QApplication>
#include <QTabWidget>
#include <QTimer>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const int page = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 0;
    const int seconds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 5;
    Tmailsetting &m = golbal().mailset;
    m.smtpserver = "smtp.example.test";
    m.sendfrom = "monitor@example.test";
    m.sendto = "admin@example.test";
    m.subject = "Tarnvik report";
    m.emailtext = "first line\r\nsecond line";
    m.sendsetting = "all";
    m.authentication = true;
    m.option1 = "dGVzdGVy";
    m.option2 = "cHc=";
    golbal().datalength = 8;
    QWidget main;
    main.resize(593, 621);
    main.setWindowTitle(QStringLiteral("Tarnvik"));
    main.show();
    auto *dialog = new Tmailsettingform(&main);
    dialog->show();
    dialog->PageControl1->setCurrentIndex(page);
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    return app.exec();
}
