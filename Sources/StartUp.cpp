/*
 * Runs before the main window is shown. It declares the command line options on a
 * QCommandLineParser and reads them back into CommandLineOptions. It also scans the raw arguments
 * for help or version requests, registers meta types and installs the translator.
 * addCommandLineOptions must run before the parser processes the arguments, and commandLineOptions
 * only after.
 */
#include "StartUp.h"

#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/PlotterBackendParameters.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QTranslator>
#include <QtDebug>
#include <QVector>

void addCommandLineOptions(QCommandLineParser& parser)
{
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(QStringLiteral("test"),
                                        QStringLiteral("List of testcases to execute"),
                                        QStringLiteral("testlist")));
    parser.addOption(QCommandLineOption(QStringLiteral("exit-after-test"),
                                        QStringLiteral("Application stops after tests are run.")));
}

// Examples: "prog --test -h" gives false because -h is the test list, and "prog x -v" gives true.
bool asksForHelpOrVersion(const QStringList& arguments)
{
    static const QStringList answered{QStringLiteral("-h"), QStringLiteral("--help"), QStringLiteral("-?"),
                                      QStringLiteral("--help-all"), QStringLiteral("-v"), QStringLiteral("--version")};
    // The first argument is the program itself.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // Everything after "--" is positional, so no help request can follow it.
        if (argument == QLatin1String("--"))
            return false;
        if (argument == QLatin1String("--test")) {
            // Skips the value that --test takes.
            ++i;
            continue;
        }
        if (answered.contains(argument))
            return true;
    }
    return false;
}

CommandLineOptions commandLineOptions(const QCommandLineParser& parser)
{
    CommandLineOptions options;
    options.tests = parser.value(QStringLiteral("test"));
    options.exitAfterTest = parser.isSet(QStringLiteral("exit-after-test"));
    return options;
}

void earlyRegiserMetaTypes()
{
    // Registering by name lets these types travel through queued connections and QVariant.
    // Registration must happen before any such connection delivers them.
    qRegisterMetaType<TrackChunk*>("TrackChunk*");
    qRegisterMetaType<QHostAddress>("QHostAddress");
    qRegisterMetaType<Measurement>("Measurement");
    qRegisterMetaType<Kit>("Kit");
    qRegisterMetaType<Kit*>("Kit*");
    // A Qt object cannot be copied: the parameter record travels as a pointer.
    qRegisterMetaType<PlotterBackendParameters*>("PlotterBackendParameters*");
    qRegisterMetaType<Track*>("Track*");
    qRegisterMetaType<QMap<QString, QString>>("QMap<QString,QString>");
    qRegisterMetaType<QVector<double>>("QVector<double>");
}

QTranslator* installTranslation(const QString& language)
{
    auto* translator = new QTranslator;
    // For "en" the translator is neither loaded nor installed. It has no parent, so the caller
    // owns it in every case.
    if (language == QLatin1String("en"))
        return translator;
    const QString file = QStringLiteral("://Translations/corven_") + language + QStringLiteral(".qm");
    if (!translator->load(file))
        qWarning().noquote() << "No translation" << file << "- the program stays in English.";
    // Installed even after a failed load; an empty translator translates nothing.
    QCoreApplication::installTranslator(translator);
    return translator;
}
