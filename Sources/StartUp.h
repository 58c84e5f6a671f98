#pragma once

#include <QString>

class QCommandLineParser;
class QTranslator;

// The program's command line: help, version, --test <testlist> and --exit-after-test.
struct CommandLineOptions
{
    QString tests;
    bool exitAfterTest = false;
};

void addCommandLineOptions(QCommandLineParser& parser);
CommandLineOptions commandLineOptions(const QCommandLineParser& parser);
void earlyRegiserMetaTypes();

// The translator of the program: for any language but "en" the resource
// "://Translations/corven_<language>.qm" is loaded and the translator installed either way;
// a missing translation is logged and leaves the program in English.
QTranslator* installTranslation(const QString& language);
