#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// `cmake --install` of this build into a fresh prefix gives a tree that runs on its own: the
// program with its QML module and sample data beside it, its core library from the prefix,
// and its window loaded with no warning.
class tst_GuiInstall : public QObject
{
    Q_OBJECT
private slots:
    void installedProgramOpensItsWindow();
};

void tst_GuiInstall::installedProgramOpensItsWindow()
{
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(CORVEN_CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(CORVEN_BINARY_DIR), QStringLiteral("--prefix"), prefix.path()});
    QVERIFY(install.waitForFinished(300000));
    const QByteArray installed = install.readAll();
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0, installed.constData());

    const QString bin = prefix.path() + QStringLiteral("/bin/");
    QVERIFY2(QFileInfo(bin + QStringLiteral("corven")).isExecutable(), installed.constData());
    QVERIFY2(QFile::exists(bin + QStringLiteral("qml/Material/qmldir")), installed.constData());
    QVERIFY2(QFile::exists(bin + QStringLiteral("qml/Material/fonts/MaterialIcons-Regular.ttf")), installed.constData());
    QCOMPARE(QFile::exists(bin + QStringLiteral("sampledata.zip")), bool(CORVEN_INSTALLS_SAMPLEDATA));
    // Nothing of the tests or the tools.
    QVERIFY(!QFile::exists(bin + QStringLiteral("corven_testlauncher")));
    QVERIFY(!QFile::exists(bin + QStringLiteral("corven_sampledata")));

    TestSupport::useProgramSettings();
    TestSupport::clearSettings();
    TestSupport::setSetting("Logging/WriteLogToStdOut", true);
    TestSupport::setSetting("Logging/LoggingFilter", QStringLiteral("*.debug=false\n*.info=false\ndefault.debug=true"));
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only what the installed tree itself provides.
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    env.remove(QStringLiteral("QML2_IMPORT_PATH"));
    env.remove(QStringLiteral("QML_IMPORT_PATH"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.setWorkingDirectory(QDir::tempPath());
    program.start(bin + QStringLiteral("corven"), QStringList());
    QVERIFY(program.waitForStarted(20000));
    QByteArray output;
    QTRY_VERIFY2_WITH_TIMEOUT((output += program.readAll()).contains("Init Gui done."), output.constData(), 60000);
    QCOMPARE(program.state(), QProcess::Running);
    // The core library the program runs on is the installed one.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    QByteArray core;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        if (line.contains("libcorven_core"))
            core = line.mid(line.indexOf('/'));
    }
    program.kill();
    program.waitForFinished(10000);
    output += program.readAll();
    QVERIFY2(core.startsWith(QFile::encodeName(QDir(prefix.path()).canonicalPath())), core.constData());
    // A module the window imports and cannot find, a missing file or a binding error: all warnings.
    QVERIFY2(!output.contains("Warning") && !output.contains("qrc:/") && !output.contains("is not installed"),
             output.constData());
}

QTEST_MAIN(tst_GuiInstall)
#include "tst_gui_install.moc"
