/*
 * Checks how Corven starts: meta-type registration, command-line parsing, recognising help and
 * version requests, test-id parsing, test scheduling and the thread-pool limit are called
 * in-process. The built program is also run as a child process in controlled environments.
 * offscreen() builds those environments, runProgram() runs a child with a time limit and keeps its
 * standard error as lines, and onlyLine() reduces a run to the single expected error line or a
 * reason for failure. QtTest runs the slots in their declared order, and earlyMetaTypes relies on
 * coming first.
 */
#include "Corven.h"
#include "Datalayer/Kit.h"
#include "StartUp.h"

#include <QCommandLineParser>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class tst_StartUp : public QObject
{
    Q_OBJECT
private slots:
    // First: later tests build the composition root, which registers some types itself.
    void earlyMetaTypes_data();
    void earlyMetaTypes();
    void commandLine_data();
    void commandLine();
    void helpOrVersionAsked_data();
    void helpOrVersionAsked();
    void testIds_data();
    void testIds();
    void scheduleTests();
    void threadPoolLimit();
    void programHelpAndVersion_data();
    void programHelpAndVersion();
    void programWithoutOpenGL();
    void programWithoutDisplay_data();
    void programWithoutDisplay();
    void programWhoseWindowFailsToLoad();
    void programWarnsOfUnusableSettings();

private:
    // The defaults describe a run that did not end, and they stay as they are when runProgram()
    // gives up on the child.
    struct Run {
        bool ended = false;
        QProcess::ExitStatus status = QProcess::CrashExit;
        int exitCode = -1;
        QStringList errorLines;
    };
    static Run runProgram(const QString& path, const QStringList& args, const QProcessEnvironment& environment);
    static QProcessEnvironment offscreen(bool softwareRendering);
    // The one line of standard error that starts with `start`, after the program ended by
    // itself with `exitCode`; empty, with `why` saying what went otherwise, when it did not.
    static QString onlyLine(const Run& run, int exitCode, const QString& start, QString* why);
};

QString tst_StartUp::onlyLine(const Run& run, int exitCode, const QString& start, QString* why)
{
    // The full error text, used only inside the failure reasons.
    const QString errors = run.errorLines.join(QLatin1Char('\n'));
    // filter() matches `start` anywhere in a line, so the startsWith check below is still needed.
    const QStringList lines = run.errorLines.filter(start);
    // The reason reports the first check that fails, in order: the run did not end, it ended with
    // the wrong status or code, or it did not print exactly one such line. `why` must not be null.
    if (!run.ended)
        *why = QStringLiteral("the program did not end within 120 s");
    else if (run.status != QProcess::NormalExit || run.exitCode != exitCode)
        *why = QStringLiteral("ended with %1 %2, not %3:\n%4")
                   .arg(run.status == QProcess::NormalExit ? "status" : "a crash, code")
                   .arg(run.exitCode)
                   .arg(exitCode)
                   .arg(errors);
    else if (lines.size() != 1 || !lines.first().startsWith(start))
        *why = QStringLiteral("%1 lines starting \"%2\":\n%3").arg(lines.size()).arg(start, errors);
    else
        return lines.first();
    return QString();
}

// Starts from the system environment but forces the offscreen platform and removes the display
// variables, so the child cannot reach a real display. The Qt Quick backend variables are cleared
// so that only softwareRendering decides the renderer.
QProcessEnvironment tst_StartUp::offscreen(bool softwareRendering)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
    environment.remove(QStringLiteral("QMLSCENE_DEVICE"));
    if (softwareRendering)
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    return environment;
}

tst_StartUp::Run tst_StartUp::runProgram(const QString& path, const QStringList& args,
                                         const QProcessEnvironment& environment)
{
    Run run;
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(path, args);
    // After 120 s the child is killed and the run comes back with ended false. A trailing newline
    // in standard error leaves an empty last line.
    if (!program.waitForFinished(120000)) {
        program.kill();
        program.waitForFinished(10000);
        return run;
    }
    run.ended = true;
    run.status = program.exitStatus();
    run.exitCode = program.exitCode();
    run.errorLines = QString::fromLocal8Bit(program.readAllStandardError()).split(QLatin1Char('\n'));
    return run;
}

void tst_StartUp::earlyMetaTypes_data()
{
    QTest::addColumn<QByteArray>("name");
    for (const char* name : {"TrackChunk*", "QHostAddress", "Measurement", "Kit", "Kit*", "PlotterBackendParameters*",
                             "QMap<QString,QString>", "Track*", "QVector<double>"})
        QTest::newRow(name) << QByteArray(name);
}

void tst_StartUp::earlyMetaTypes()
{
    QFETCH(QByteArray, name);
    // Called for every row. The lookup is by the type's name string, so a name such as
    // "QMap<QString,QString>" must match the registered spelling exactly.
    earlyRegiserMetaTypes();
    const int id = QMetaType::type(name.constData());
    QVERIFY(id != QMetaType::UnknownType);
    // A value made by the registry from a copy is a usable one.
    if (name == "Kit") {
        const Kit kit(0x5eed);
        // QMetaType::create with a source pointer copy-constructs the value, and destroy() frees
        // it again.
        auto* copy = static_cast<Kit*>(QMetaType::create(id, &kit));
        QCOMPARE(copy->getID(), quint64(0x5eed));
        QMetaType::destroy(id, copy);
    }
}

void tst_StartUp::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("tests");
    QTest::addColumn<bool>("exitAfter");
    QTest::newRow("nothing") << QStringList() << "" << false;
    // The test list is passed on as written, empty parts included.
    QTest::newRow("list and exit") << QStringList { "--test", "1,,2", "--exit-after-test" } << "1,,2" << true;
    QTest::newRow("exit flag alone") << QStringList { "--exit-after-test" } << "" << true;
    QTest::newRow("empty list") << QStringList { "--test", "" } << "" << false;
}

void tst_StartUp::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, tests);
    QFETCH(bool, exitAfter);
    QCommandLineParser parser;
    addCommandLineOptions(parser);
    // The parser skips the first argument as the program name, so "corven" is put in front.
    QVERIFY(parser.parse(QStringList { "corven" } + args));
    const CommandLineOptions options = commandLineOptions(parser);
    QCOMPARE(options.tests, tests);
    QCOMPARE(options.exitAfterTest, exitAfter);
}

void tst_StartUp::helpOrVersionAsked_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("asked");
    QTest::newRow("nothing") << QStringList() << false;
    for (const char* option : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
        QTest::newRow(option) << QStringList{option} << true;
    QTest::newRow("after other options") << QStringList{"--exit-after-test", "--version"} << true;
    QTest::newRow("test list only") << QStringList{"--test", "1,2"} << false;
    // "--help" here is consumed as the value of --test, and after "--" it is a positional
    // argument, so neither asks for help.
    QTest::newRow("as the value of --test") << QStringList{"--test", "--help"} << false;
    QTest::newRow("after the end of options") << QStringList{"--", "--help"} << false;
    // Qt's own options hold the letters of -h and -v; they start the window as before.
    QTest::newRow("Qt's -reverse") << QStringList{"-reverse"} << false;
    QTest::newRow("Qt's -stylesheet") << QStringList{"-stylesheet", "a.qss"} << false;
}

// Only a whole help or version argument is answered without a window.
void tst_StartUp::helpOrVersionAsked()
{
    QFETCH(QStringList, args);
    QFETCH(bool, asked);
    QCOMPARE(asksForHelpOrVersion(QStringList{"corven"} + args), asked);
}

void tst_StartUp::testIds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<quint64>>("ids");
    // Parts are split at commas; empty or non-numeric parts become 0, and "-1" wraps to the
    // largest quint64.
    QTest::newRow("empty part becomes 0") << "1,,2" << QList<quint64> { 1, 0, 2 };
    QTest::newRow("empty list") << "" << QList<quint64> {};
    QTest::newRow("not a number becomes 0") << "abc,7" << QList<quint64> { 0, 7 };
    QTest::newRow("negative wraps") << "-1" << QList<quint64> { Q_UINT64_C(0xFFFFFFFFFFFFFFFF) };
}

void tst_StartUp::testIds()
{
    QFETCH(QString, text);
    QFETCH(QList<quint64>, ids);
    QCOMPARE(Corven::parseTestIds(text), ids);
}

void tst_StartUp::scheduleTests()
{
    // Gui::Skip builds the composition root without opening a window.
    Corven root(Corven::Gui::Skip);
    // An empty list schedules nothing and leaves exitAfterTest false, even though true is passed.
    root.scheduleTests("", true);
    QVERIFY(root.testList().isEmpty());
    QVERIFY(!root.exitAfterTest());
    root.scheduleTests("1,,2", true);
    // testList keeps the text parts, empty one included, and scheduledTests holds their parsed
    // ids.
    QCOMPARE(root.testList(), (QStringList { "1", "", "2" }));
    QCOMPARE(root.scheduledTests(), (QList<quint64> { 1, 0, 2 }));
    QVERIFY(root.exitAfterTest());
}

void tst_StartUp::threadPoolLimit()
{
    // One core is left free, but the limit never drops below 1: 1 and 2 both give 1, and 8 gives
    // 7.
    QCOMPARE(Corven::threadPoolLimit(1), 1);
    QCOMPARE(Corven::threadPoolLimit(8), 7);
    QCOMPARE(Corven::threadPoolLimit(2), 1);
}

void tst_StartUp::programHelpAndVersion_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("printed");
    // Help output is recognised by its --test option line; the version rows expect a fixed build
    // stamp.
    const QString help = QStringLiteral("--test <testlist>");
    // The version line: application name and build date.
    const QString version = QStringLiteral(" 2019.10.03.13.05.26");
    QTest::newRow("--help, no display") << QStringList{"--help"} << QString() << QString() << help;
    QTest::newRow("-h, a display nobody serves") << QStringList{"-h"} << ":487" << QString() << help;
    QTest::newRow("--help-all, a platform that does not exist") << QStringList{"--help-all"} << QString() << "nowhere"
                                                                << help;
    QTest::newRow("--help after the test list") << QStringList{"--test", "1", "--help"} << QString() << QString()
                                                << help;
    QTest::newRow("--version, no display") << QStringList{"--version"} << QString() << QString() << version;
    QTest::newRow("-v, a display nobody serves") << QStringList{"-v"} << ":487" << QString() << version;
}

// Help and version print their text and end with status 0 anywhere, a display or not.
void tst_StartUp::programHelpAndVersion()
{
    QFETCH(QStringList, args);
    QFETCH(QString, display);
    QFETCH(QString, platform);
    QFETCH(QString, printed);
    QProcessEnvironment environment = offscreen(false);
    // The platform forced by offscreen() is removed again, so each row alone decides whether a
    // display or a platform is set.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(CORVEN_PROGRAM_PATH, args);
    // Help and version must finish without trying a window, within the same 120 s limit.
    QVERIFY2(program.waitForFinished(120000), "the program did not end within 120 s");
    const QString text = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
             qPrintable(QStringLiteral("exit code %1:\n%2").arg(program.exitCode()).arg(errors)));
    QVERIFY2(text.contains(printed), qPrintable(text));
    QVERIFY2(!errors.contains(QLatin1String("Cannot open the window")), qPrintable(errors));
    // Help rows also check two option descriptions; version rows must print exactly one line.
    if (printed.startsWith(QLatin1String("--test"))) {
        QVERIFY(text.contains(QLatin1String("List of testcases to execute")));
        QVERIFY(text.contains(QLatin1String("Application stops after tests are run.")));
    } else {
        QCOMPARE(text.count(QLatin1Char('\n')), 1);
    }
}

// The offscreen platform offers OpenGL but cannot make a context: one line that says what to
// do instead, and exit code 1 rather than an abort.
void tst_StartUp::programWithoutOpenGL()
{
    // The hardware renderer on the offscreen platform must fail with exit code 1 and exactly one
    // explanatory line on standard error.
    const Run run = runProgram(CORVEN_PROGRAM_PATH, {}, offscreen(false));
    QString why;
    const QString line = onlyLine(run, 1, QStringLiteral("Cannot draw the window: "), &why);
    QVERIFY2(!line.isEmpty(), qPrintable(why));
    QVERIFY(line.contains(QLatin1String("OpenGL context")));
    QVERIFY(line.contains(QLatin1String("xvfb-run")));
}

void tst_StartUp::programWithoutDisplay_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("shown");
    QTest::newRow("none set") << QString() << QString() << "(DISPLAY is not set, WAYLAND_DISPLAY is not set)";
    QTest::newRow("one nobody serves") << ":487" << QString()
                                       << "(DISPLAY is \":487\", WAYLAND_DISPLAY is not set)";
    QTest::newRow("a platform that does not exist")
        << QString() << "nowhere" << "(DISPLAY is not set, WAYLAND_DISPLAY is not set, QT_QPA_PLATFORM is \"nowhere\")";
}

// Started where no window can open: one line says what is missing, and the program ends with
// status 2 instead of an abort with advice to reinstall it.
void tst_StartUp::programWithoutDisplay()
{
    QFETCH(QString, display);
    QFETCH(QString, platform);
    QFETCH(QString, shown);
    // The software renderer is chosen, so the failure comes from the missing display and not from
    // OpenGL.
    QProcessEnvironment environment = offscreen(true);
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    const Run run = runProgram(CORVEN_PROGRAM_PATH, {}, environment);
    QString why;
    const QString line = onlyLine(run, 2, QStringLiteral("Cannot open the window: no display could be reached "), &why);
    QVERIFY2(!line.isEmpty(), qPrintable(why));
    QVERIFY2(line.contains(shown), qPrintable(line));
    QVERIFY(line.contains(QLatin1String("xvfb-run")));
    // No advice to reinstall may appear, since the program itself is intact.
    QVERIFY(run.errorLines.filter(QStringLiteral("Reinstalling")).isEmpty());
}

// A program without its QML modules beside it (built or packaged alone): the engine's reasons
// reach standard error, not only the log.
void tst_StartUp::programWhoseWindowFailsToLoad()
{
    QTemporaryDir alone;
    QVERIFY(alone.isValid());
    // A lone copy of the executable with no QML modules beside it. The temporary directory is
    // removed when the test ends.
    const QString copy = alone.filePath(QStringLiteral("corven"));
    QVERIFY(QFile::copy(CORVEN_PROGRAM_PATH, copy));
    const Run run = runProgram(copy, {}, offscreen(true));
    QVERIFY2(run.ended, "the program did not end within 120 s");
    const QString errors = run.errorLines.join(QLatin1Char('\n'));
    QVERIFY2(run.status == QProcess::NormalExit, qPrintable(errors));
    QCOMPARE(run.exitCode, 1);
    // The failure message must be a whole line of its own, so indexOf compares lines exactly.
    const int failed = run.errorLines.indexOf(
        QStringLiteral("The main window qrc:/qml/Screens/VESKA/main.qml failed to load - the program ends."));
    QVERIFY2(failed >= 0, qPrintable(errors));
    // The engine's own messages follow, each once.
    QVERIFY2(run.errorLines.value(failed + 1).startsWith(QLatin1String("qrc:/qml/Screens/VESKA/main.qml:")),
             qPrintable(errors));
    QVERIFY2(run.errorLines.filter(QStringLiteral("module \"Material\" is not installed")).size() == 1,
             qPrintable(errors));
}

// Values read at start that are no numbers or switches: one line each on standard error, the
// program runs with the defaults, and the file keeps what the operator wrote.
void tst_StartUp::programWarnsOfUnusableSettings()
{
    // Each value is of the wrong kind for its setting, and each must be warned about once.
    const QList<QPair<QString, QString>> unusable{
        {QStringLiteral("Interfaces/DeviceStateRefreshInterval"), QStringLiteral("abc")},
        {QStringLiteral("VESKA/BtleBurstTries"), QStringLiteral("300")},
        {QStringLiteral("Proximity/BeaconReceiverEnabled"), QStringLiteral("yes")},
        {QStringLiteral("VESKA/AutomaticMode"), QStringLiteral("1")},
        {QStringLiteral("Gui/GuiShowWelcomeScreen"), QStringLiteral("no")},
    };
    {
        // The inner block destroys the QSettings object before the child starts, so the values are
        // written to the file first.
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Corven"),
                           QStringLiteral("Corven"));
        for (const auto& entry : unusable)
            settings.setValue(entry.first, entry.second);
    }
    // An id without a test ends the run at once.
    const Run run = runProgram(CORVEN_TESTLAUNCHER_PATH, {"--test", "8", "--exit-after-test"}, offscreen(true));
    QVERIFY2(run.ended, "the program did not end within 120 s");
    const QString errors = run.errorLines.join(QLatin1Char('\n'));
    QVERIFY2(run.status == QProcess::NormalExit, qPrintable(errors));
    QCOMPARE(run.exitCode, 1);
    for (const auto& entry : unusable) {
        // Each unusable value must produce exactly one warning line naming its key and value.
        const QStringList lines = run.errorLines.filter(QStringLiteral("Setting %1 = \"%2\" is not ").arg(entry.first, entry.second));
        QVERIFY2(lines.size() == 1, qPrintable(entry.first + QStringLiteral(":\n") + errors));
    }
    // A fresh QSettings reads the file again: the program must have left each value exactly as
    // written.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Corven"), QStringLiteral("Corven"));
    for (const auto& entry : unusable)
        QCOMPARE(settings.value(entry.first).toString(), entry.second);
}

QTEST_MAIN(tst_StartUp)
#include "tst_startup.moc"
