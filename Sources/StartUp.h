#pragma once

#include <QString>
#include <QStringList>

class QCommandLineParser;
class QTranslator;

// The program's command line: help, version, --test <testlist> and --exit-after-test.
struct CommandLineOptions
{
    QString tests;
    bool exitAfterTest = false;
};

void addCommandLineOptions(QCommandLineParser& parser);
// Whether an argument asks for the help or version text ("-h", "--help", "-?", "--help-all", "-v",
// "--version" as a whole argument, before "--" and not as the value of --test). Those need no
// window: the program answers them where no display can be reached.
bool asksForHelpOrVersion(const QStringList& arguments);
CommandLineOptions commandLineOptions(const QCommandLineParser& parser);
void earlyRegiserMetaTypes();

// The translator of the program: for any language but "en" the resource
// "://Translations/corven_<language>.qm" is loaded and the translator installed either way;
// a missing translation is logged and leaves the program in English.
QTranslator* installTranslation(const QString& language);
