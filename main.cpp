#include "Corven.h"
#include "CorvenHelper.h"
#include "Datalayer/SessionLock.h"
#include "DefaultSettings.h"
#include "Helper.h"
#include "Log/LoggingHelper.h"
#include "StartUp.h"
#include "TypedSetting.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QLoggingCategory>
#include <QStringList>
#include <QTranslator>
#include <QtDebug>

#include <cstdio>
#include <cstdlib>

void messageOutput(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    logHelper.appendLog(type, context, msg);
}

// Until the application object stands: when no platform plugin starts (no display set, or one
// that cannot be reached) Qt aborts with advice to reinstall the program. Say what is missing
// instead and end with status 2; every other message goes out as Qt prints it.
void startMessageOutput(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    if (type == QtFatalMsg && msg.contains(QLatin1String("no Qt platform plugin could be initialized"))) {
        const auto shown = [](const char* name) {
            if (!qEnvironmentVariableIsSet(name))
                return QStringLiteral("%1 is not set").arg(QLatin1String(name));
            return QStringLiteral("%1 is \"%2\"").arg(QLatin1String(name), qEnvironmentVariable(name));
        };
        QString where = shown("DISPLAY") + QStringLiteral(", ") + shown("WAYLAND_DISPLAY");
        if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            where += QStringLiteral(", ") + shown("QT_QPA_PLATFORM");
        const QString text = QStringLiteral("Cannot open the window: no display could be reached (%1). Start the "
                                            "program from a desktop session, or without one under a virtual X "
                                            "server (xvfb-run, see the README) - the program ends.")
                                 .arg(where);
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::fflush(stderr);
        std::_Exit(2);
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, msg)));
}

int main(int argc, char** argv)
{
    Q_INIT_RESOURCE(qml);
    qDebug() << "Corven Application started.";

    CorvenHelper::getInstance()->setCompanyAndProduct(QStringLiteral("Corven"), QStringLiteral("Corven"));
    Helper::getInstance()->setCompanyAndProduct(QStringLiteral("Corven"), QStringLiteral("Corven"));
    QCoreApplication::setOrganizationName(QStringLiteral("Corven"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("corven.invalid"));

    if (TypedSetting::readBool(QStringLiteral("Gui/GuiVirtualKeyboard")))
        qputenv("QT_IM_MODULE", QByteArray("qtvirtualkeyboard"));
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);

    // Help and version print a text and end in the parser: on the offscreen platform they need no
    // display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (asksForHelpOrVersion(arguments))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));

    qInstallMessageHandler(startMessageOutput);
    auto* app = new QApplication(argc, argv);
    qInstallMessageHandler(nullptr);
    earlyRegiserMetaTypes();
    // Forced values first, so they win over the defaults.
    forceDefaultAppSettings();
    setupDefaultSettings();

    // The log files open once the session is claimed (in Corven): lines until then wait.
    qInstallMessageHandler(messageOutput);

    QCoreApplication::setApplicationName(CorvenHelper::getInstance()->nameHostSoftware());
    QCoreApplication::setApplicationVersion(CorvenHelper::buildDateHostSoftware());

    const QString iconPath = QStringLiteral(":/qml/Corven.ico");
    QApplication::setWindowIcon(QIcon(iconPath));
    qDebug() << "Set App icon:" << iconPath << "Icon bytes readable: " << QFileInfo(iconPath).size();

    CorvenHelper::getInstance()->setLoggingFilter();
    qSetMessagePattern(QStringLiteral("%{category} %{message}"));

    auto* parser = new QCommandLineParser;
    addCommandLineOptions(*parser);
    parser->process(*app);

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QVariant languageSetting = Helper::getInstance()->getSetting(QStringLiteral("Gui/GuiLanguage"));
    QTranslator* translator =
        installTranslation(languageSetting.isValid() ? languageSetting.toString() : QStringLiteral("en"));

    // The session this program takes stays its own whatever another program chooses.
    SessionLock::keepHeldSession();
    auto* root = new Corven;
    logHelper.prepareStreams();
    const CommandLineOptions options = commandLineOptions(*parser);
    qDebug() << " tests to execute: " << options.tests << " exit after tests: "
             << (options.exitAfterTest ? "true" : "false");
    root->scheduleTests(options.tests, options.exitAfterTest);

    // Without its window the program ends, through the event loop and the ordered shutdown.
    if (!root->guiLoaded())
        QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    const int exitCode = app->exec();

    delete root;
    delete translator;
    delete parser;
    delete app;
    qInstallMessageHandler(nullptr);
    return exitCode;
}
