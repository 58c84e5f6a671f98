#include "Communication/Network/CloudSyncWorker.h"
#include "CorvenHelper.h"
#include "GuiHarness.h"
#include "Helper.h"
#include "StandInTools.h"
#include "StartUp.h"
#include "TestPorts.h"

#include <QHostAddress>
#include <QQuickItem>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <unistd.h>

#include <memory>

// The synchronisation dialog of the raw-data window in German, as the program starts with
// Gui/GuiLanguage "ge": the state texts are the translated ones, and a run in progress is still
// told apart by its "Sync:" prefix. The sync's server is a loopback port 80 that accepts and
// never answers, so the run stays in its first step until the test closes it.
class tst_GuiSyncDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void germanStateTexts();
};

void tst_GuiSyncDialog::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("needs root: the sync connects to the default port 80, where the test's server must listen");
    if (!TestPorts::claimPort(80))
        QSKIP("127.0.0.1:80 is claimed by another test program");
}

void tst_GuiSyncDialog::germanStateTexts()
{
    QTemporaryDir tools;
    QVERIFY(tools.isValid());
    QVERIFY(StandInTools::write(tools.path(), QStringLiteral("ping"), "exit 0"));
    StandInTools::putFirstOnPath(tools.path());
    // Pings every second.
    CloudSyncWorker::setTimeScaleForTests(0.2);
    QTcpServer silent;
    // A program outside this suite's port claims (a web server, a suite run in another root)
    // may hold the port.
    if (!silent.listen(QHostAddress::LocalHost, 80) && silent.serverError() == QAbstractSocket::AddressInUseError)
        QSKIP("127.0.0.1:80 is in use by another program");
    QVERIFY2(silent.isListening(), qPrintable(silent.errorString()));
    QList<QTcpSocket*> held;
    connect(&silent, &QTcpServer::newConnection, this, [&]() {
        while (QTcpSocket* socket = silent.nextPendingConnection())
            held.append(socket);
    });

    GuiHarness gui;
    gui.setSetting("Gui/GuiShowWelcomeScreen", false);
    gui.setSetting("Gui/GuiShowSplashScreen", false);
    gui.setSetting("Gui/GuiLanguage", QStringLiteral("ge"));
    gui.setSetting("CloudSync/Enabled", QStringLiteral("true"));
    gui.setSetting("CloudSync/UseHTTPS", QStringLiteral("false"));
    gui.setSetting("CloudSync/AddressFTP", QStringLiteral("127.0.0.1"));
    gui.beforeStart([] {
        // What the program's start does with the language setting.
        installTranslation(Helper::getInstance()->getSetting(QStringLiteral("Gui/GuiLanguage")).toString());
    });
    QVERIFY2(gui.start(CorvenHelper::MERKA), qPrintable(gui.failure()));

    // The action is enabled once the first ping found the host; the bar's buttons are made
    // anew then, so a click that came too early is tried again, as a user would.
    QObject* dialog = gui.object(QStringLiteral("dialogSynchronization"));
    QVERIFY(dialog);
    const auto opened = [&]() {
        return gui.triggerAction(QStringLiteral("Synchronization"))
            && QTest::qWaitFor([&]() { return dialog->property("opened").toBool(); }, 3000);
    };
    QTRY_VERIFY_WITH_TIMEOUT(opened(), 40000);
    QQuickItem* state = gui.item(QStringLiteral("syncState"));
    QVERIFY(state);
    QCOMPARE(state->property("text").toString(), QStringLiteral("Cloud Ruhezustand"));
    gui.screenshot(QStringLiteral("idle"));

    QVERIFY(gui.click(QStringLiteral("synchronizeButton")));
    QTRY_COMPARE_WITH_TIMEOUT(state->property("text").toString(), QStringLiteral("Sync: Prüfe Server"), 20000);
    QVERIFY(dialog->property("syncing").toBool());
    QVERIFY(!gui.item(QStringLiteral("synchronizeButton"))->isVisible());
    QTRY_VERIFY(!held.isEmpty());
    gui.screenshot(QStringLiteral("running"));

    // The server goes away: the run fails, and the dialog offers a new one.
    silent.close();
    qDeleteAll(held);
    QTRY_COMPARE_WITH_TIMEOUT(state->property("text").toString(),
                              QStringLiteral("Fehler: Synchronisation fehlgeschlagen, bitte erneut versuchen"), 60000);
    QVERIFY(!dialog->property("syncing").toBool());
    QVERIFY(gui.item(QStringLiteral("synchronizeButton"))->isVisible());
    gui.screenshot(QStringLiteral("failed"));
    QVERIFY2(gui.problems().isEmpty(), qPrintable(gui.problems().join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_GuiSyncDialog)
#include "tst_gui_syncdialog.moc"
