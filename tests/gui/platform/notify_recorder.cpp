// A stand-in notification service for tests: owns org.freedesktop.Notifications on the session
// bus and writes every Notify call as one line "summary<TAB>body<TAB>app name<TAB>replaces_id
// <TAB>urgency<TAB>id" to the file named by its argument; the urgency hint as "value:type" (a
// byte is "2:uchar"), or "none". A call that replaces an id keeps that id, as a real service
// does. Prints "ready" once it owns the name.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTextStream>
#include <QVariantMap>

#include <cstdio>

class Recorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit Recorder(QString path) : m_path(std::move(path)) {}

public slots:
    uint Notify(const QString &appName, uint replaces, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hints, int) {
        const uint id = replaces != 0 ? replaces : ++m_id;
        const QVariant urgency = hints.value(QStringLiteral("urgency"));
        const QString urgencyText =
            urgency.isValid() ? QString::number(urgency.toUInt()) + ':' + urgency.typeName() : QStringLiteral("none");
        QFile file(m_path);
        if (file.open(QIODevice::Append | QIODevice::Text)) {
            QTextStream(&file) << summary << '\t' << body << '\t' << appName << '\t' << replaces << '\t' << urgencyText
                               << '\t' << id << '\n';
        }
        return id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

private:
    QString m_path;
    uint m_id = 0;
};

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    Recorder recorder(QString::fromLocal8Bit(argv[1]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &recorder,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications")))
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}

#include "notify_recorder.moc"
