/*
 * Connects the logging of the display-free code to Qt's logging categories. installLogging sets
 * the filter rules, tells tlog whether debug messages are worth building, and installs a sink that
 * maps each message to its Qt category and filters it there.
 */
#include "monitor/logging.h"

#include "platform/log.h"

#include <QString>

// QtWarningMsg is the lowest level shown by default, so debug output stays off until a filter rule
// enables it.
Q_LOGGING_CATEGORY(lcEngine, "tarnvik.engine", QtWarningMsg)
Q_LOGGING_CATEGORY(lcMonitor, "tarnvik.monitor", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDetail, "tarnvik.detail", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSettings, "tarnvik.settings", QtWarningMsg)
Q_LOGGING_CATEGORY(lcShell, "tarnvik.shell", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPlatform, "tarnvik.platform", QtWarningMsg)
Q_LOGGING_CATEGORY(lcProbe, "tarnvik.probe", QtWarningMsg)

namespace {

const QLoggingCategory &categoryOf(tlog::Category category) {
    switch (category) {
    case tlog::Category::engine:
        return lcEngine();
    case tlog::Category::monitor:
        return lcMonitor();
    case tlog::Category::detail:
        return lcDetail();
    case tlog::Category::settings:
        return lcSettings();
    case tlog::Category::shell:
        return lcShell();
    case tlog::Category::platform:
        return lcPlatform();
    case tlog::Category::probe:
        return lcProbe();
    }
    // Reached only by a value outside the cases above; such a message is still logged, under the
    // monitor category.
    return lcMonitor();
}

} // namespace

void installLogging(bool verbose) {
    if (verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("tarnvik.*.debug=true"));
    // Display-free code builds debug messages only when some category shows them.
    bool anyDebug = false;
    // Must follow the filter rules, since it reads their effect. Debug enabled for one category
    // alone turns on the single switch for all, and the sink then drops the debug messages of the
    // others.
    for (tlog::Category category :
         {tlog::Category::engine, tlog::Category::monitor, tlog::Category::detail, tlog::Category::settings,
          tlog::Category::shell, tlog::Category::platform, tlog::Category::probe})
        anyDebug = anyDebug || categoryOf(category).isDebugEnabled();
    tlog::setDebugEnabled(anyDebug);
    tlog::setSink([](tlog::Category category, tlog::Level level, std::string_view message) {
        const QLoggingCategory &target = categoryOf(category);
        // The view need not end in a null character, so its size is passed along.
        const QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
        if (level == tlog::Level::debug) {
            if (target.isDebugEnabled())
                QMessageLogger(nullptr, 0, nullptr, target.categoryName()).debug().noquote() << text;
        } else if (target.isWarningEnabled()) {
            // QMessageLogger does not consult the category's filter itself, hence the checks
            // before both calls. Any level other than debug comes out as a warning.
            QMessageLogger(nullptr, 0, nullptr, target.categoryName()).warning().noquote() << text;
        }
    });
}
