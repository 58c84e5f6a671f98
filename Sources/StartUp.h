#pragma once

#include <QString>

class QCommandLineParser;

// The program's command line: help, version, --test <testlist> and --exit-after-test.
struct CommandLineOptions
{
    QString tests;
    bool exitAfterTest = false;
};

void addCommandLineOptions(QCommandLineParser& parser);
CommandLineOptions commandLineOptions(const QCommandLineParser& parser);
void earlyRegiserMetaTypes();
