#include "Corven.h"
#include "Datalayer/Kit.h"
#include "StartUp.h"

#include <QCommandLineParser>
#include <QProcess>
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
    void testIds_data();
    void testIds();
    void scheduleTests();
    void threadPoolLimit();
    void programHelpAndVersion();
};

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
    earlyRegiserMetaTypes();
    const int id = QMetaType::type(name.constData());
    QVERIFY(id != QMetaType::UnknownType);
    // A value made by the registry from a copy is a usable one.
    if (name == "Kit") {
        const Kit kit(0x5eed);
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
    QVERIFY(parser.parse(QStringList { "corven" } + args));
    const CommandLineOptions options = commandLineOptions(parser);
    QCOMPARE(options.tests, tests);
    QCOMPARE(options.exitAfterTest, exitAfter);
}

void tst_StartUp::testIds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<quint64>>("ids");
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
    Corven root(Corven::Gui::Skip);
    root.scheduleTests("", true);
    QVERIFY(root.testList().isEmpty());
    QVERIFY(!root.exitAfterTest());
    root.scheduleTests("1,,2", true);
    QCOMPARE(root.testList(), (QStringList { "1", "", "2" }));
    QCOMPARE(root.scheduledTests(), (QList<quint64> { 1, 0, 2 }));
    QVERIFY(root.exitAfterTest());
}

void tst_StartUp::threadPoolLimit()
{
    QCOMPARE(Corven::threadPoolLimit(1), 1);
    QCOMPARE(Corven::threadPoolLimit(8), 7);
    QCOMPARE(Corven::threadPoolLimit(2), 1);
}

void tst_StartUp::programHelpAndVersion()
{
    QProcess help;
    help.start(CORVEN_PROGRAM_PATH, { "--help" });
    QVERIFY(help.waitForFinished(30000));
    QCOMPARE(help.exitCode(), 0);
    const QByteArray text = help.readAllStandardOutput();
    QVERIFY2(text.contains("--test <testlist>"), text.constData());
    QVERIFY(text.contains("List of testcases to execute"));
    QVERIFY(text.contains("Application stops after tests are run."));

    QProcess version;
    version.start(CORVEN_PROGRAM_PATH, { "--version" });
    QVERIFY(version.waitForFinished(30000));
    QCOMPARE(version.exitCode(), 0);
    QVERIFY(!version.readAllStandardOutput().trimmed().isEmpty());
}

QTEST_MAIN(tst_StartUp)
#include "tst_startup.moc"
