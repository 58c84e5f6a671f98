/*
 * Drives the program's version and software-update dialogs through a GUI harness, checking what
 * their labels and buttons show. A loopback HTTP server serves the firmware index and image and
 * the host-software index, archive and signature. A simulated sensor on a pseudo-terminal is
 * listed as the only USB port; when it reboots with code 1, a simulated bootloader takes the port
 * and receives the flashed image. initTestCase runs once: it starts the server and libsodium,
 * builds the image, key pair and zipped archive, and shortens time limits. Around each test, init
 * builds a fresh harness whose settings point at the server, startHost installs the port source
 * and opens the window, and cleanup tears everything down and restores the time scales.
 */
#include "Communication/Network/FileDownloader.h"
#include "Communication/SerialPortList.h"
#include "Corven.h"
#include "CorvenHelper.h"
#include "GuiHarness.h"
#include "LoopbackHttpServer.h"
#include "NotificationHub.h"
#include "SensorHost.h"
#include "SimulatedBootloader.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"
#include "TestFiles.h"
#include "Update/Firmware/FirmwareUpdater.h"
#include "Update/Firmware/USBcommunication.h"
#include "Update/HostSoftware/HostSoftwareUpdater.h"

#include <QDir>
#include <QMutex>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

#include <sodium.h>

#include <functional>
#include <memory>

namespace {
// The QML window that startHost creates around the dialogs; its path is built at compile time from
// the test source directory.
const QUrl kHost = QUrl::fromLocalFile(QStringLiteral(CORVEN_TEST_SOURCE_DIR "/Gui/qml/UpdateHost.qml"));
// The revision the served image carries; the dialog must offer it as "Update available (...)", and
// the sensor reports it after flashing.
const QString kNewFirmware = QStringLiteral("200101000000M1QE");
// The image name listed in the served index and requested from kFirmwareFolder; it embeds
// kNewFirmware.
const QString kImageName = QStringLiteral("CorventeFirmware_200101000000M1QE.bin");
// Where the program looks under the server's "/fw/" URL; its middle part matches the
// "release_MERKA" branch that init sets.
const QString kFirmwareFolder = QStringLiteral("/fw/release_MERKA/M1QE/");
// Build date of the newer index entry in hostUpdateShowsBuildAndStates, expected in
// "newestBuildLabel".
const QString kNewestBuild = QStringLiteral("2099.11.03.13.05.26");

// Joins the harness's collected warnings one per line, for QVERIFY2 messages.
QString problemsText(const GuiHarness& gui)
{
    return gui.problems().join(QLatin1Char('\n'));
}

// Builds the host-software folder from the running edition's code name; for MERKA it gives
// "/hs/release_T/CorvenMERKA/Linux64/", which hostUpdateShowsBuildAndStates compares with its
// fixed path.
QString hostFolder()
{
    return QStringLiteral("/hs/release_T/Corven") + CorvenHelper::getInstance()->getAppCodeName()
           + QStringLiteral("/Linux64/");
}

// Makes a libsodium detached signature of data; secret must hold crypto_sign_SECRETKEYBYTES bytes,
// and the result is served as the archive's ".sig" file.
QByteArray signDetached(const QByteArray& data, const QByteArray& secret)
{
    // Pre-sized because crypto_sign_detached writes exactly crypto_sign_BYTES; the length
    // out-pointer is null because that size is fixed.
    QByteArray signature(crypto_sign_BYTES, 0);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(data.constData()), quint64(data.size()),
                         reinterpret_cast<const unsigned char*>(secret.constData()));
    return signature;
}
} // namespace

// The update and version dialogs in the real engine, around a stand-in edition window: the
// firmware comes from a loopback server and goes to a simulated sensor's simulated bootloader;
// the host-software index and archive come from the same server.
class tst_GuiUpdate : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void versionDialogShowsVersions();
    void firmwareUpdateFlashesSensor();
    void firmwareStatusWhenNothingToFlash_data();
    void firmwareStatusWhenNothingToFlash();
    void firmwareReportsShownAsStatus_data();
    void firmwareReportsShownAsStatus();
    void failedRunLetsOperatorClose();
    void manualUpdateRefusesOtherFiles();
    void hostUpdateShowsBuildAndStates_data();
    void hostUpdateShowsBuildAndStates();
    void hostUpdateInactiveFetchesNothing();

private:
    // MERKA by default: the firmware and host-software paths the tests serve assume that edition.
    bool startHost(int edition = CorvenHelper::MERKA);
    // Calls the dialog's QML show() and waits up to 20 s for "opened"; false when the object is
    // missing or has no show().
    bool openDialog(const QString& name);
    // The named item is in a window and shown.
    bool shown(const QString& name) const
    {
        QQuickItem* found = gui->item(name);
        return found && found->window() && found->isVisible();
    }
    // Empty string when the item is missing, so a comparison fails instead of dereferencing null.
    QString text(const QString& name) const { return gui->item(name) ? gui->item(name)->property("text").toString() : QString(); }
    void listPort(const QString& name, quint16 product);
    void onRebooted(int code);
    void serveFirmware();

    // One server for the whole run. Tests set responses by path, and init puts the firmware paths
    // back to 404.
    LoopbackHttpServer server;
    // Holds the staging tree and new.zip built in initTestCase for the whole run.
    QTemporaryDir work;
    // 1000 bytes, served as the firmware file and compared with what the bootloader received.
    QByteArray image;
    // Made once; the public key goes hex-encoded into "Updater/SigningPublicKey", and the secret
    // key signs the archive.
    QByteArray publicKey;
    QByteArray secretKey;
    // Zip holding bin/CorvenHostSoftwareUpdater, served as Corven_new.zip.
    QByteArray archive;
    // Recreated in init and destroyed in cleanup, so each test starts a new program with its own
    // settings.
    std::unique_ptr<GuiHarness> gui;
    // Not owned here: the window lives in gui's engine, and cleanup clears the pointer before gui
    // goes.
    QObject* host = nullptr;
    // Only tests that plug a sensor create these; the pty is given the sensor's raw pointer, and
    // cleanup resets the pty before the sensor.
    std::unique_ptr<SimulatedSensor> sensor;
    std::unique_ptr<SimulatedSensorPty> pty;
    std::unique_ptr<SimulatedBootloader> bootloader;
    // What the program's USB scan lists: the sensor's port or its bootloader's; read by scans
    // on any thread.
    QList<SerialPortEntry> ports;
    // Guards ports, since listPort replaces the list while the program's scans may read it on
    // other threads.
    QMutex portsMutex;
};

void tst_GuiUpdate::initTestCase()
{
    // Binds the loopback server; if it fails, the whole test case stops.
    QVERIFY(server.listen());
    // sodium_init returns 0 the first time, 1 if already done and -1 on failure, hence the >= 0
    // check.
    QVERIFY(sodium_init() >= 0);
    // Less than the 1024 bytes the bootloader ends up holding, so the flash test expects padding
    // after the image.
    image.resize(1000);
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 13 + 5) & 0xFF);
    // Every test runs with these shortened limits (0.1 is a tenth); firmwareUpdateFlashesSensor
    // raises the first two, and cleanup sets them back.
    FirmwareUpdater::setTimeScaleForTests(0.1);
    USBcommunication::setTimeScaleForTests(0.1);
    FileDownloader::setTimeScaleForTests(0.05);
    publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                        reinterpret_cast<unsigned char*>(secretKey.data()));

    // An update archive with an updater program that the test never starts.
    const QString staging = work.filePath(QStringLiteral("staging"));
    // The zip is made from staging with "bin" as its only argument, so entry paths start at
    // "bin/".
    QVERIFY(QDir().mkpath(staging + QStringLiteral("/bin")));
    const QString program = staging + QStringLiteral("/bin/CorvenHostSoftwareUpdater");
    // A shell script that exits 0, made owner-executable below; the test only checks that it
    // appears at updaterProgramPath after extraction.
    QVERIFY(TestFiles::write(program, "#!/bin/sh\nexit 0\n"));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcess zip;
    zip.setWorkingDirectory(staging);
    // Runs the external zip tool quietly and recursively; if it is missing from PATH, the wait or
    // the exit-code check below fails.
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), work.filePath(QStringLiteral("new.zip")),
                                      QStringLiteral("bin")});
    QVERIFY(zip.waitForFinished(60000));
    QCOMPARE(zip.exitCode(), 0);
    // Read into memory once and served in every host-update row; an empty read means the zip step
    // produced nothing.
    archive = TestFiles::read(work.filePath(QStringLiteral("new.zip")));
    QVERIFY(!archive.isEmpty());
}

void tst_GuiUpdate::init()
{
    // Settings are set on the harness before startHost starts the program.
    gui = std::make_unique<GuiHarness>();
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
    // With RemoteBranch, this makes the program request kFirmwareFolder paths on the loopback
    // server.
    gui->setSetting("Updater/FirmwareUrl", server.url(QStringLiteral("/fw/")).toString());
    gui->setSetting("Updater/RemoteBranch", "release_MERKA");
    // Host-software updates are off unless a test switches them on;
    // hostUpdateInactiveFetchesNothing relies on this default.
    gui->setSetting("Updater/UpdaterActive", false);
    // Both firmware files answer 404 until serveFirmware runs, so the dialog's default status is
    // "No update found". This also overwrites responses a previous test left on the shared server.
    server.setResponse(kFirmwareFolder + "index.txt", 404, "none");
    server.setResponse(kFirmwareFolder + kImageName, 404, "none");
}

void tst_GuiUpdate::cleanup()
{
    // Restores the scales firmwareUpdateFlashesSensor raised, so later tests keep the short
    // limits.
    FirmwareUpdater::setTimeScaleForTests(0.1);
    USBcommunication::setTimeScaleForTests(0.1);
    host = nullptr;
    // The program is destroyed before the simulated devices, then bootloader, pty and finally the
    // sensor the pty was given.
    gui.reset();
    bootloader.reset();
    pty.reset();
    sensor.reset();
    // An empty source replaces the lambda, which captures this and reads ports.
    SerialPortList::setSourceForTests({});
    // A test without a sensor of its own must not list the last one's port: its number may
    // belong to another process's sensor by now.
    QMutexLocker locker(&portsMutex);
    ports.clear();
}

bool tst_GuiUpdate::startHost(int edition)
{
    // Installed before start so the program's first scan already sees the listed port; each call
    // converts a copy of ports taken under the mutex.
    SerialPortList::setSourceForTests([this] {
        QMutexLocker locker(&portsMutex);
        return SensorHost::presentPorts(ports);
    });
    // On failure, gui->failure() holds the reason the callers print.
    if (!gui->start(edition))
        return false;
    host = gui->create(kHost);
    // A root object that is not a QQuickWindow casts to null, and startHost returns false.
    auto* window = qobject_cast<QQuickWindow*>(host);
    // Waits up to 20 s for the window to be exposed on screen.
    return window && QTest::qWaitForWindowExposed(window, 20000);
}

bool tst_GuiUpdate::openDialog(const QString& name)
{
    QObject* target = gui->object(name);
    if (!target || !QMetaObject::invokeMethod(target, "show"))
        return false;
    return QTest::qWaitFor([target]() { return target->property("opened").toBool(); }, 20000);
}

void tst_GuiUpdate::listPort(const QString& name, quint16 product)
{
    // Vendor and product identifiers let the scan tell the device apart: kSensorProductId for a
    // sensor, kBootloaderProductId for a bootloader.
    SerialPortEntry entry;
    entry.portName = name;
    entry.hasIdentifiers = true;
    entry.vendorIdentifier = SerialPortList::kSensorVendorId;
    entry.productIdentifier = product;
    QMutexLocker locker(&portsMutex);
    // Replaces the list rather than appending, so exactly one device is listed and the previous
    // port disappears in the same step.
    ports = {entry};
}

// A sensor told to reboot into its bootloader leaves its port; the bootloader's port appears.
void tst_GuiUpdate::onRebooted(int code)
{
    // Only code 1 brings up a bootloader; any other reboot code leaves the port list as it is.
    if (code != 1)
        return;
    bootloader = std::make_unique<SimulatedBootloader>();
    QVERIFY(bootloader->open());
    // Packs the sensor's serial most-significant byte first: i = 0 shifts by 56 and i = 7 by 0, so
    // 0x0102030405060708 becomes bytes 01 02 … 08.
    QByteArray serial(8, 0);
    for (int i = 0; i < 8; ++i)
        serial[i] = char((sensor->serial() >> (8 * (7 - i))) & 0xFF);
    bootloader->setSerialReply(serial);
    // Listed only after open() succeeded and the serial reply is set.
    listPort(bootloader->portName(), FirmwareUpdater::kBootloaderProductId);
}

void tst_GuiUpdate::serveFirmware()
{
    // The index lists an older image and kImageName, one per line; the test expects the program to
    // offer kNewFirmware.
    server.setResponse(kFirmwareFolder + "index.txt", 200,
                       "CorventeFirmware_190101120000M1QE.bin\n" + kImageName.toLatin1());
    server.setResponse(kFirmwareFolder + kImageName, 200, image);
}

void tst_GuiUpdate::versionDialogShowsVersions()
{
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(openDialog(QStringLiteral("versionInfo")));
    CorvenHelper* helper = CorvenHelper::getInstance();
    QCOMPARE(text(QStringLiteral("versionProduct")), helper->nameHostSoftware());
    QCOMPARE(text(QStringLiteral("versionBuildDate")), CorvenHelper::buildDateHostSoftware());
    QCOMPARE(text(QStringLiteral("versionRevision")), CorvenHelper::revisionHostSoftware());
    // One item per address named versionIpAddress_0 upward; with two addresses, items _0 and _1
    // must match and _2 must not exist.
    const QStringList addresses = helper->getIpAddresses();
    for (int i = 0; i < addresses.size(); ++i)
        QCOMPARE(text(QStringLiteral("versionIpAddress_%1").arg(i)), addresses.at(i));
    QVERIFY(!gui->item(QStringLiteral("versionIpAddress_%1").arg(addresses.size())));
    QVERIFY(text(QStringLiteral("versionContact")).contains(QStringLiteral("mailto:")));
    QQuickItem* logo = gui->item(QStringLiteral("versionLogo"));
    // QML's Image.Ready is status 1, so the logo has loaded.
    QCOMPARE(logo->property("status").toInt(), 1); // Image.Ready
    QVERIFY(logo->height() > 0);
    gui->screenshot(QStringLiteral("open"));
    // Any warning the harness collected during the test fails it.
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// An outdated sensor is flashed from the dialog: the image from the server reaches the
// bootloader byte for byte and the dialog ends with "Successfully updated.".
void tst_GuiUpdate::firmwareUpdateFlashesSensor()
{
    // The whole flash succeeds here: the bootloader's acknowledgements get the program's own
    // time limit (a tenth of it leaves 100 ms per block, too little for a screen test on a
    // loaded machine), the sensor's return a third of its own.
    FirmwareUpdater::setTimeScaleForTests(0.3);
    USBcommunication::setTimeScaleForTests(1.0);
    serveFirmware();
    // The sensor keeps its default revision until after the flash, and the dialog must still offer
    // kNewFirmware for it.
    sensor = std::make_unique<SimulatedSensor>();
    pty = std::make_unique<SimulatedSensorPty>(sensor.get());
    // Connected before the port is listed, so the reboot into the bootloader always lists the
    // bootloader's port.
    connect(sensor.get(), &SimulatedSensor::rebooted, this, &tst_GuiUpdate::onRebooted);
    listPort(pty->slavePath(), SerialPortList::kSensorProductId);
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    auto* online = qobject_cast<QAbstractItemModel*>(
        gui->engine()->rootContext()->contextProperty(QStringLiteral("devOnlineModel")).value<QObject*>());
    QTRY_COMPARE_WITH_TIMEOUT(online->rowCount(), 1, 60000);
    // The program has read the sensor's firmware revision.
    const int firmwareRole = online->roleNames().key(QByteArrayLiteral("Firmware"));
    QTRY_COMPARE_WITH_TIMEOUT(online->data(online->index(0, 0), firmwareRole).toString(), sensor->firmware(), 60000);

    QVERIFY(openDialog(QStringLiteral("softwareUpdater")));
    // Hidden because init leaves "Updater/UpdaterActive" false.
    QVERIFY(!shown(QStringLiteral("hostSoftwareUpdateColumn")));
    QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("fwStatusText")),
                              QStringLiteral("Update available (%1)").arg(kNewFirmware), 60000);
    QCOMPARE(text(QStringLiteral("numberUpdatableDevicesText")), QStringLiteral("1"));
    // Hidden outside expert mode; manualUpdateRefusesOtherFiles turns expert mode on and sees the
    // button.
    QVERIFY(!shown(QStringLiteral("manualUpdateButton")));
    gui->screenshot(QStringLiteral("available"));

    QVERIFY(gui->click(QStringLiteral("updateButton")));
    // During a run, both closing and starting again are disabled.
    QVERIFY(!gui->item(QStringLiteral("dialogNegativeButton"))->isEnabled());
    QVERIFY(!gui->item(QStringLiteral("updateButton"))->isEnabled());
    // bootloader stays null until onRebooted, and the && keeps the check from dereferencing it.
    QTRY_VERIFY_WITH_TIMEOUT(bootloader && bootloader->resetDone(), 30000);
    QByteArray padded = image;
    // 1024 − 1000 = 24 bytes of 0x1A follow the image; the bootloader must hold exactly this.
    padded.append(QByteArray(1024 - image.size(), char(0x1A)));
    QCOMPARE(bootloader->image(), padded);
    gui->screenshot(QStringLiteral("flashed"));

    // The sensor comes back with the new firmware.
    sensor->setFirmware(kNewFirmware);
    QVERIFY(pty->plug());
    // Replaces the bootloader's port with the sensor's again.
    listPort(pty->slavePath(), SerialPortList::kSensorProductId);
    QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("fwStatusText")), QStringLiteral("Successfully updated."), 60000);
    QQuickItem* close = gui->item(QStringLiteral("dialogNegativeButton"));
    QVERIFY(close->isEnabled());
    QCOMPARE(close->property("text").toString(), QStringLiteral("Done"));
    gui->screenshot(QStringLiteral("done"));

    QVERIFY(gui->click(QStringLiteral("dialogNegativeButton")));
    QObject* dialog = gui->object(QStringLiteral("softwareUpdater"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    auto* updater = gui->engine()->rootContext()->contextProperty(QStringLiteral("fwUpdater")).value<FirmwareUpdater*>();
    QCOMPARE(updater->getCurrentTask(), FirmwareUpdater::UPDATER_IDLE);
    // Polling stops with the dialog: no more reports reach it.
    QSignalSpy reports(NotificationHub::instance(), &NotificationHub::updatableDevices);
    // wait() returns false after 1.5 s without an updatableDevices signal, which is the expected
    // outcome.
    QVERIFY(!reports.wait(1500));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiUpdate::firmwareStatusWhenNothingToFlash_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<bool>("serve");
    QTest::addColumn<QString>("sensorFirmware");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("count");
    // Rows: no served index gives "No update found"; the KIMTO edition gives "Unsupported device
    // type"; a sensor already on kNewFirmware gives "Up-to-date". Each row expects a count of "0".
    QTest::newRow("no firmware server") << int(CorvenHelper::MERKA) << false << QString() << "No update found" << "0";
    QTest::newRow("edition without a sensor model") << int(CorvenHelper::KIMTO) << true << QString()
                                                    << "Unsupported device type" << "0";
    QTest::newRow("sensor already on the newest image") << int(CorvenHelper::MERKA) << true << kNewFirmware
                                                        << "Up-to-date" << "0";
}

void tst_GuiUpdate::firmwareStatusWhenNothingToFlash()
{
    QFETCH(int, edition);
    QFETCH(bool, serve);
    QFETCH(QString, sensorFirmware);
    QFETCH(QString, status);
    QFETCH(QString, count);
    if (serve)
        serveFirmware();
    // Only the row with a firmware revision plugs a sensor; the others list no port.
    if (!sensorFirmware.isEmpty()) {
        sensor = std::make_unique<SimulatedSensor>();
        sensor->setFirmware(sensorFirmware);
        pty = std::make_unique<SimulatedSensorPty>(sensor.get());
        listPort(pty->slavePath(), SerialPortList::kSensorProductId);
    }
    QVERIFY2(startHost(edition), qPrintable(gui->failure() + problemsText(*gui)));
    // Waits until the program has read the sensor's revision, so the status is judged with the
    // device known.
    if (sensor) {
        auto* online = qobject_cast<QAbstractItemModel*>(
            gui->engine()->rootContext()->contextProperty(QStringLiteral("devOnlineModel")).value<QObject*>());
        QTRY_COMPARE_WITH_TIMEOUT(online->rowCount(), 1, 60000);
        const int firmwareRole = online->roleNames().key(QByteArrayLiteral("Firmware"));
        QTRY_COMPARE_WITH_TIMEOUT(online->data(online->index(0, 0), firmwareRole).toString(), sensorFirmware, 60000);
    }
    QVERIFY(openDialog(QStringLiteral("softwareUpdater")));
    QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("fwStatusText")), status, 20000);
    QCOMPARE(text(QStringLiteral("numberUpdatableDevicesText")), count);
    // No row allows an update or shows the progress circle.
    QVERIFY(!gui->item(QStringLiteral("updateButton"))->isEnabled());
    QVERIFY(!shown(QStringLiteral("fwProgressCircle")));
    gui->screenshot(QStringLiteral("status"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiUpdate::firmwareReportsShownAsStatus_data()
{
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("percent");
    QTest::addColumn<bool>("closeEnabled");
    // Progress is a fraction; the expected percent label is empty outside "Updating". Per the row
    // names it rounds to two places: 0.985 becomes 0.99 (starting up) and 0.995 becomes 1 (done,
    // close enabled).
    QTest::newRow("half way") << 0.5 << "Updating. Please wait..." << "50%" << false;
    QTest::newRow("0.004 rounds to 0 %") << 0.004 << "Updating. Please wait..." << "0%" << false;
    QTest::newRow("0.985 rounds to 0.99: starting up") << 0.985 << "Starting up. Please wait..." << "" << false;
    QTest::newRow("0.99 starting up") << 0.99 << "Starting up. Please wait..." << "" << false;
    QTest::newRow("0.995 rounds to 1: done") << 0.995 << "Successfully updated." << "" << true;
}

// Reports of a run as the controller sends them, shown in the dialog.
void tst_GuiUpdate::firmwareReportsShownAsStatus()
{
    QFETCH(double, progress);
    QFETCH(QString, status);
    QFETCH(QString, percent);
    QFETCH(bool, closeEnabled);
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(openDialog(QStringLiteral("softwareUpdater")));
    // Nothing to flash here: the failed index download reports nothing updatable.
    QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("fwStatusText")), QStringLiteral("No update found"), 20000);
    QVERIFY(!gui->item(QStringLiteral("updateButton"))->isEnabled());
    QObject* dialog = gui->object(QStringLiteral("softwareUpdater"));
    // Puts the dialog into its running state without a real run; the close button is then
    // disabled.
    QVERIFY(QMetaObject::invokeMethod(dialog, "startUpdateGUI"));
    QVERIFY(!gui->item(QStringLiteral("dialogNegativeButton"))->isEnabled());

    // The test emits the report itself, as the controller would, with progress taken from the row.
    emit NotificationHub::instance()->progressFwUpdate(QStringLiteral("Update in progress: x"), progress, 1);
    QCOMPARE(text(QStringLiteral("fwStatusText")), status);
    QCOMPARE(gui->item(QStringLiteral("dialogNegativeButton"))->isEnabled(), closeEnabled);
    // Null when the object is missing or is not a QQuickItem; QVERIFY then fails.
    QQuickItem* circle = gui->object(QStringLiteral("fwProgressCircle")) ? qobject_cast<QQuickItem*>(gui->object(QStringLiteral("fwProgressCircle"))) : nullptr;
    QVERIFY(circle);
    // The circle stays visible while the run is under way and hides once close is enabled.
    QCOMPARE(circle->isVisible(), !closeEnabled);
    QCOMPARE(gui->object(QStringLiteral("fwProgressValue"))->property("text").toString(), percent);
    gui->screenshot(QStringLiteral("report"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// A run that fails says so and no longer holds the dialog open.
void tst_GuiUpdate::failedRunLetsOperatorClose()
{
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(openDialog(QStringLiteral("softwareUpdater")));
    QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("fwStatusText")), QStringLiteral("No update found"), 20000);
    QObject* dialog = gui->object(QStringLiteral("softwareUpdater"));
    QVERIFY(QMetaObject::invokeMethod(dialog, "startUpdateGUI"));
    // A report at 0.4 followed by one with progress −1: the failure message is shown verbatim,
    // close is enabled again and the percent is cleared.
    emit NotificationHub::instance()->progressFwUpdate(QStringLiteral("Update in progress: x"), 0.4, 1);
    emit NotificationHub::instance()->progressFwUpdate(QStringLiteral("Update failed: no bootloader answered"), -1, 1);
    QCOMPARE(text(QStringLiteral("fwStatusText")), QStringLiteral("Update failed: no bootloader answered"));
    QVERIFY(gui->item(QStringLiteral("dialogNegativeButton"))->isEnabled());
    QCOMPARE(gui->object(QStringLiteral("fwProgressValue"))->property("text").toString(), QString());
    gui->screenshot(QStringLiteral("failed"));
    QVERIFY(gui->click(QStringLiteral("dialogNegativeButton")));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiUpdate::manualUpdateRefusesOtherFiles()
{
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    // The host window's expertMode property makes the manual-update button appear.
    host->setProperty("expertMode", true);
    QVERIFY(openDialog(QStringLiteral("softwareUpdater")));
    QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("fwStatusText")), QStringLiteral("No update found"), 20000);
    QVERIFY(shown(QStringLiteral("manualUpdateButton")));
    gui->screenshot(QStringLiteral("expert"));
    // Cancelling the file chooser starts nothing.
    QVERIFY(gui->click(QStringLiteral("manualUpdateButton")));
    QObject* chooser = nullptr;
    // The chooser is created on demand, so the test polls until it exists and is visible.
    QTRY_VERIFY((chooser = gui->object(QStringLiteral("manualFirmwareDialog"))) && chooser->property("visible").toBool());
    QCOMPARE(chooser->property("title").toString(), QStringLiteral("Choose Firmware update file"));
    QCOMPARE(chooser->property("nameFilters").toStringList(),
             (QStringList{QStringLiteral("Corven firmware files (*.bin)"), QStringLiteral("All files (*)")}));
    gui->screenshot(QStringLiteral("chooser"));
    // reject() acts as Cancel: the chooser object goes away and the status stays unchanged.
    QVERIFY(QMetaObject::invokeMethod(chooser, "reject"));
    QTRY_VERIFY(!gui->object(QStringLiteral("manualFirmwareDialog")));
    QCOMPARE(text(QStringLiteral("fwStatusText")), QStringLiteral("No update found"));

    QTemporaryDir files;
    QVERIFY(TestFiles::write(files.filePath(QStringLiteral("notes.txt")), "not firmware"));
    QVERIFY(TestFiles::write(files.filePath(QStringLiteral("image.bin")), image));
    QObject* dialog = gui->object(QStringLiteral("softwareUpdater"));
    auto* updater = gui->engine()->rootContext()->contextProperty(QStringLiteral("fwUpdater")).value<FirmwareUpdater*>();
    // A non-firmware file and a path that does not exist are both refused: the status stays the
    // same, close stays enabled and the updater stays idle.
    for (const QString& name : {QStringLiteral("notes.txt"), QStringLiteral("missing.bin")}) {
        QVERIFY(QMetaObject::invokeMethod(dialog, "manualFileChosen",
                                          Q_ARG(QVariant, QUrl::fromLocalFile(files.filePath(name)).toString())));
        QCOMPARE(text(QStringLiteral("fwStatusText")), QStringLiteral("No update found"));
        QVERIFY(gui->item(QStringLiteral("dialogNegativeButton"))->isEnabled());
        QCOMPARE(updater->getCurrentTask(), FirmwareUpdater::UPDATER_IDLE);
    }
    // A real image file starts a run.
    QVERIFY(QMetaObject::invokeMethod(dialog, "manualFileChosen",
                                      Q_ARG(QVariant, QUrl::fromLocalFile(files.filePath(QStringLiteral("image.bin"))).toString())));
    // A .bin file starts a run at once, and its folder, not the file, is remembered as the last
    // manual path.
    QCOMPARE(text(QStringLiteral("fwStatusText")), QStringLiteral("Entering update mode..."));
    QCOMPARE(CorvenHelper::getInstance()->getLastManualFirmwarePath(), files.path());
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiUpdate::hostUpdateShowsBuildAndStates_data()
{
    QTest::addColumn<bool>("goodSignature");
    QTest::newRow("signed archive: ready to install") << true;
    QTest::newRow("wrongly signed archive: back to idle with the reason") << false;
}

void tst_GuiUpdate::hostUpdateShowsBuildAndStates()
{
    QFETCH(bool, goodSignature);
    // Switches the host updater on with its own URL and branch and the hex public key that the
    // archive's signature is checked against.
    gui->setSetting("Updater/UpdaterActive", true);
    gui->setSetting("Updater/HostSoftwareUrl", server.url(QStringLiteral("/hs/")).toString());
    gui->setSetting("Updater/RemoteBranch", "release_T");
    gui->setSetting("Updater/SigningPublicKey", QString::fromLatin1(publicKey.toHex()));
    // Two entries; the test expects the one dated kNewestBuild, with file Corven_new.zip, to be
    // offered.
    const QByteArray index = QStringLiteral("[{\"BuildDate\":\"2019.09.03.13.05.26\",\"FileName\":\"old.zip\"},"
                                            "{\"BuildDate\":\"%1\",\"FileName\":\"Corven_new.zip\",\"ReleaseNotes\":\"n\"}]")
                                 .arg(kNewestBuild)
                                 .toUtf8();
    QByteArray signature = signDetached(archive, secretKey);
    if (!goodSignature) {
        // Flips the lowest bit of the first signature byte, so verification must fail; the harness
        // is told to accept the log line that results.
        signature[0] = char(signature[0] ^ 0x01);
        gui->allow(QStringLiteral("HostSoftwareUpdater: Update not verified: the signature does not match the archive"));
    }
    // The program's edition decides the folder; MERKA is the one started below.
    const QString folder = QStringLiteral("/hs/release_T/CorvenMERKA/Linux64/");
    server.setResponse(folder + "index.json", 200, index);
    server.setResponse(folder + "Corven_new.zip", 200, archive);
    // Served under the archive's name plus ".sig".
    server.setResponse(folder + "Corven_new.zip.sig", 200, signature);
    // After a failed run the updater may check the index again on its own and log a failed
    // check; that line is the back end's, not the dialog's.
    gui->allow(QStringLiteral("HostSoftwareUpdater: Update check failed: ")
               + server.url(folder + QStringLiteral("index.json")).toString());
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    // Checks that the program's own folder agrees with the fixed path used above.
    QCOMPARE(hostFolder(), folder);

    QVERIFY(openDialog(QStringLiteral("softwareUpdater")));
    QVERIFY(shown(QStringLiteral("hostSoftwareUpdateColumn")));
    QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("newestBuildLabel")), kNewestBuild, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("hostStatusLabel")), QStringLiteral("Ready to download"), 20000);
    QVERIFY(!shown(QStringLiteral("upToDateLabel")));
    QCOMPARE(text(QStringLiteral("hostUpdateButton")), QStringLiteral("Download"));
    gui->screenshot(QStringLiteral("available"));

    // Attached before the click, so every status text is recorded in order.
    QSignalSpy statusTexts(gui->item(QStringLiteral("hostStatusLabel")), SIGNAL(textChanged(QString)));
    QVERIFY(gui->click(QStringLiteral("hostUpdateButton")));
    if (goodSignature) {
        // Signed path: exactly "Downloading", "Extracting", "Ready to install"; the button reads
        // "Start Update" and the program has been extracted.
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("hostStatusLabel")), QStringLiteral("Ready to install"), 30000);
        QCOMPARE(text(QStringLiteral("hostUpdateButton")), QStringLiteral("Start Update"));
        QVERIFY(gui->item(QStringLiteral("hostUpdateButton"))->isEnabled());
        QVERIFY(QFile::exists(HostSoftwareUpdater::updaterProgramPath()));
        QStringList texts;
        for (const QList<QVariant>& change : qAsConst(statusTexts))
            texts << change.at(0).toString();
        QCOMPARE(texts, (QStringList{QStringLiteral("Downloading update..."), QStringLiteral("Extracting update..."),
                                     QStringLiteral("Ready to install")}));
    } else {
        // Wrongly signed path: back to "Idle" with a reason shown, the button disabled and nothing
        // extracted.
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("hostStatusLabel")), QStringLiteral("Idle"), 30000);
        QVERIFY(!gui->item(QStringLiteral("hostUpdateButton"))->isEnabled());
        QVERIFY(!text(QStringLiteral("hostStateReason")).isEmpty());
        QVERIFY(!QFile::exists(HostSoftwareUpdater::updaterProgramPath()));
    }
    gui->screenshot(QStringLiteral("after download"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiUpdate::hostUpdateInactiveFetchesNothing()
{
    // UpdaterActive stays false from init; the URL is set so that any host request would still
    // reach the server and be counted.
    gui->setSetting("Updater/HostSoftwareUrl", server.url(QStringLiteral("/hs/")).toString());
    gui->setSetting("Updater/RemoteBranch", "release_T");
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    // Counted after start, so only requests caused by opening the dialog are included.
    const int before = server.requestCount();
    QVERIFY(openDialog(QStringLiteral("softwareUpdater")));
    QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("fwStatusText")), QStringLiteral("No update found"), 20000);
    QVERIFY(!shown(QStringLiteral("hostSoftwareUpdateColumn")));
    // Only the firmware index was asked for.
    QCOMPARE(server.requestCount() - before, 1);
    // The one request was the firmware index.
    QVERIFY(server.lastRequestLine().contains("index.txt"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// Generates main() to run every private slot; the .moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(tst_GuiUpdate)
#include "tst_gui_update.moc"
