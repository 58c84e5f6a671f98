#include "Corven.h"
#include "CorvenHelper.h"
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
#include <QTranslator>
#include <QtDebug>

void messageOutput(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    logHelper.appendLog(type, context, msg);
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

    auto* app = new QApplication(argc, argv);
    earlyRegiserMetaTypes();
    // Forced values first, so they win over the defaults.
    forceDefaultAppSettings();
    setupDefaultSettings();

    logHelper.prepareStreams();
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

    auto* root = new Corven;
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
