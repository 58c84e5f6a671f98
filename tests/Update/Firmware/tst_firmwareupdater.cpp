#include "Communication/SerialPortList.h"
#include "Controller/DeviceManager.h"
#include "CorvenHelper.h"
#include "Datalayer/CorventeDevice.h"
#include "LoopbackHttpServer.h"
#include "NotificationHub.h"
#include "SensorBench.h"
#include "SensorHost.h"
#include "SimulatedBootloader.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"
#include "TestSupport.h"
#include "Update/Firmware/FirmwareUpdater.h"
#include "Update/Firmware/USBcommunication.h"

#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The firmware update controller against a firmware server on 127.0.0.1 and a simulated
// sensor on a pseudo-terminal that reboots into a simulated bootloader on another one.
class tst_FirmwareUpdater : public QObject
{
    Q_OBJECT

    static constexpr quint64 newRevision = Q_UINT64_C(200101000000);
    static QString imageName() { return QStringLiteral("CorventeFirmware_200101000000M1QE.bin"); }
    static QString folder() { return QStringLiteral("/fw/release_MERKA/M1QE/"); }

    LoopbackHttpServer server;
    QTemporaryDir session;
    QByteArray image;
    std::unique_ptr<SimulatedSensor> sensor;
    std::unique_ptr<SimulatedSensorPty> pty;
    std::unique_ptr<SensorHost> host;
    std::unique_ptr<FirmwareUpdater> updater;
    std::unique_ptr<SimulatedBootloader> bootloader;
    // What the serial-port enumeration lists: the sensor's port or its bootloader's.
    // Read by the port scans, which may run on any thread.
    QList<SerialPortEntry> ports;
    QMutex portsMutex;
    // Set up on each new bootloader before it appears.
    std::function<void(SimulatedBootloader&)> bootloaderSetup;
    // Another opener of the bootloader's port, as the updater first finds it.
    std::unique_ptr<QSerialPort> portHolder;

    static quint64 serial() { return SimulatedSensor::kDefaultSerial; }

    void listPort(const QString& name, quint16 product)
    {
        SerialPortEntry entry;
        entry.portName = name;
        entry.hasIdentifiers = true;
        entry.vendorIdentifier = SerialPortList::kSensorVendorId;
        entry.productIdentifier = product;
        QMutexLocker locker(&portsMutex);
        ports = {entry};
    }

    void serveFirmware(const QByteArray& index, int imageStatus = 200)
    {
        server.setResponse(folder() + "index.txt", 200, index);
        server.setResponse(folder() + imageName(), imageStatus, image);
    }

    QString reportedFirmware() const
    {
        CorventeDevice* device = host->manager->getDeviceBySerial(serial());
        return device ? device->getFirmware() : QString();
    }

    // The sensor reports its firmware revision, as the setup controller asks on connection.
    bool refreshFirmware()
    {
        updater->requestDeviceFirmware(serial());
        return QTest::qWaitFor([this] { return reportedFirmware() == sensor->firmware(); }, 10000);
    }

    // A sensor told to reboot into its bootloader leaves its USB port; the bootloader's port
    // appears in its place.
    void onRebooted(int code)
    {
        if (code != 1)
            return;
        bootloader = std::make_unique<SimulatedBootloader>();
        QVERIFY(bootloader->open());
        bootloader->setSerialReply(bigEndian(serial(), 8));
        if (bootloaderSetup)
            bootloaderSetup(*bootloader);
        listPort(bootloader->portName(), FirmwareUpdater::kBootloaderProductId);
    }

    static bool isFailure(const QList<QVariant>& report) { return report.at(1).toDouble() < 0; }

private slots:
    void initTestCase()
    {
        QVERIFY(server.listen());
        image.resize(1000);
        for (int i = 0; i < image.size(); ++i)
            image[i] = char((i * 7 + 3) & 0xFF);
        FirmwareUpdater::setTimeScaleForTests(0.1);
        USBcommunication::setTimeScaleForTests(0.1);
    }

    void init()
    {
        QVERIFY(SensorHost::prepare(session.path() + QStringLiteral("/session"), 0.3));
        TestSupport::setSetting("selectedApp", 0);
        TestSupport::setSetting("Updater/FirmwareUrl", server.url("/fw/").toString());
        TestSupport::setSetting("Updater/RemoteBranch", "release_MERKA");
        QCOMPARE(CorvenHelper::getInstance()->getAppDeviceType(), QStringLiteral("M1QE"));
        sensor = std::make_unique<SimulatedSensor>();
        pty = std::make_unique<SimulatedSensorPty>(sensor.get());
        connect(sensor.get(), &SimulatedSensor::rebooted, this, &tst_FirmwareUpdater::onRebooted);
        listPort(pty->slavePath(), SerialPortList::kSensorProductId);
        SerialPortList::setSourceForTests([this] {
            QMutexLocker locker(&portsMutex);
            return SensorHost::presentPorts(ports);
        });
        host = std::make_unique<SensorHost>();
        updater = std::make_unique<FirmwareUpdater>(host->manager, host->measurements);
        QTRY_VERIFY_WITH_TIMEOUT(host->manager->getDeviceOnline(serial()), 10000);
        QVERIFY(refreshFirmware());
        bootloaderSetup = nullptr;
    }

    void cleanup()
    {
        updater.reset();
        host.reset();
        portHolder.reset();
        bootloader.reset();
        pty.reset();
        sensor.reset();
        SerialPortList::setSourceForTests({});
        QDir(CorvenHelper::getFirmwarePath()).removeRecursively();
    }

    void downloadLatestFirmware_data()
    {
        QTest::addColumn<QByteArray>("index");
        QTest::addColumn<int>("imageStatus");
        QTest::addColumn<bool>("expectOk");

        const QByteArray good = "CorventeFirmware_190101120000M1QE.bin\n" + imageName().toLatin1();
        QTest::newRow("last line names the image") << good << 200 << true;
        QTest::newRow("trailing line end still names the image") << good + "\r\n\n" << 200 << true;
        QTest::newRow("index missing") << QByteArray() << 200 << false;
        QTest::newRow("index naming another sensor model")
            << QByteArray("CorventeFirmware_200101000000V1QE.bin") << 200 << false;
        QTest::newRow("index naming a path outside the folder")
            << QByteArray("CorventeFirmware_../../../../etc/passwd") << 200 << false;
        QTest::newRow("garbled index") << QByteArray("\x00\xff\x10garbage\x1a", 12) << 200 << false;
        QTest::newRow("image download failing") << good << 404 << false;
    }

    // The revision and the image count only when both downloads succeeded and the image is
    // stored whole; otherwise nothing is reported updatable and no image is left to flash.
    void downloadLatestFirmware()
    {
        QFETCH(QByteArray, index);
        QFETCH(int, imageStatus);
        QFETCH(bool, expectOk);
        serveFirmware(index, imageStatus);
        if (index.isEmpty())
            server.setResponse(folder() + "index.txt", 404, "not here");
        QSignalSpy updatable(NotificationHub::instance(), &NotificationHub::updatableDevices);

        QCOMPARE(updater->downloadLatestFirmware(), expectOk);
        updater->checkUpdatableDevices();

        QCOMPARE(updatable.count(), 1);
        const QString imagePath = updater->fwRevisionToFilename(newRevision);
        if (expectOk) {
            QCOMPARE(updater->getCurrentFwRevision(), newRevision);
            QCOMPARE(updatable.first(), (QList<QVariant>{1, QStringLiteral("200101000000M1QE")}));
            QFile stored(imagePath);
            QVERIFY(stored.open(QIODevice::ReadOnly));
            QCOMPARE(stored.readAll(), image);
        } else {
            QCOMPARE(updater->getCurrentFwRevision(), quint64(0));
            QCOMPARE(updatable.first(), (QList<QVariant>{0, QStringLiteral("0")}));
            QVERIFY(!QFile::exists(imagePath));
        }
        QVERIFY(QDir(CorvenHelper::getFirmwarePath()).entryList({"*.part"}, QDir::Files).isEmpty());
    }

    void checkUpdatableDevices_data()
    {
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<int>("expected");
        QTest::newRow("older revision of the model") << "190101120000M1QE" << 1;
        QTest::newRow("newer revision of the model") << "210101000000M1QE" << 1;
        QTest::newRow("same revision") << "200101000000M1QE" << 0;
        QTest::newRow("another sensor model") << "190101120000V1QE" << 0;
    }

    void checkUpdatableDevices()
    {
        QFETCH(QString, firmware);
        QFETCH(int, expected);
        serveFirmware(imageName().toLatin1());
        QVERIFY(updater->downloadLatestFirmware());
        sensor->setFirmware(firmware);
        QVERIFY(refreshFirmware());
        QSignalSpy updatable(NotificationHub::instance(), &NotificationHub::updatableDevices);
        updater->checkUpdatableDevices();
        QCOMPARE(updatable.count(), 1);
        QCOMPARE(updatable.first().at(0).toInt(), expected);
    }

    void setManualUpdateFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("expectOk");
        QTest::newRow("existing x.bin") << "x.bin" << QByteArray("image") << true;
        QTest::newRow("x.tar.bin: complete suffix is tar.bin") << "x.tar.bin" << QByteArray("image") << false;
        QTest::newRow("x.BIN: suffix compared case-sensitively") << "x.BIN" << QByteArray("image") << false;
        QTest::newRow("empty x.bin") << "x.bin" << QByteArray() << false;
        QTest::newRow("missing x.bin") << "" << QByteArray() << false;
    }

    void setManualUpdateFile()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        QFETCH(bool, expectOk);
        QTemporaryDir dir;
        QString path = dir.filePath(name.isEmpty() ? QStringLiteral("x.bin") : name);
        if (!name.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        TestSupport::setSetting("LastManualFirmwarePath", "unchanged");
        QCOMPARE(updater->setManualUpdateFile(QUrl::fromLocalFile(path).toString()), expectOk);
        QCOMPARE(CorvenHelper::getInstance()->getLastManualFirmwarePath(),
                 expectOk ? QFileInfo(path).absolutePath() : QStringLiteral("unchanged"));
    }

    void flashesOutdatedSensorEndToEnd_data()
    {
        QTest::addColumn<bool>("portHeldAtFirst");
        QTest::newRow("port free") << false;
        // Opening the port fails at the first listings (its lock is taken); it is asked
        // again at a later one instead of being passed over for good.
        QTest::newRow("port held at first") << true;
    }

    // The outdated sensor is rebooted into its bootloader, identified by its serial, flashed
    // with the downloaded image and counted done once it is back with the new revision.
    void flashesOutdatedSensorEndToEnd()
    {
        QFETCH(bool, portHeldAtFirst);
        if (portHeldAtFirst) {
            bootloaderSetup = [this](SimulatedBootloader& b) {
                portHolder = std::make_unique<QSerialPort>(b.portName());
                QVERIFY(portHolder->open(QIODevice::ReadWrite));
            };
        }
        serveFirmware(imageName().toLatin1());
        QVERIFY(updater->downloadLatestFirmware());
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressFwUpdate);
        // The task the updater is in as it reports flashing over (0.99).
        QList<int> taskAtFlashingOver;
        QObject watcher; // ends the connection with this test
        connect(NotificationHub::instance(), &NotificationHub::progressFwUpdate, &watcher,
                [this, &taskAtFlashingOver](const QString&, double value) {
                    if (qAbs(value - 0.99) < 1e-6)
                        taskAtFlashingOver << updater->getCurrentTask();
                });
        connect(host->manager, &DeviceManager::deviceConnected, updater.get(),
                &AppController::requestDeviceFirmware);
        updater->checkUpdatableDevices();
        updater->setEnabled(true);
        updater->start();

        if (portHeldAtFirst) {
            QTRY_VERIFY_WITH_TIMEOUT(bootloader, 20000);
            // Several listings (one each 100 ms) find the port taken.
            QTest::qWait(600);
            QCOMPARE(bootloader->commandCount('s'), 0);
            portHolder.reset();
        }
        QTRY_VERIFY_WITH_TIMEOUT(bootloader && bootloader->resetDone(), 20000);
        // The sensor starts its new firmware and its USB port comes back on its own, as soon as
        // the bootloader has reset, not when the test has seen the updater waiting for it: the
        // updater's return window (12 s scaled) must not run out on a loaded machine while the
        // test is still polling.
        sensor->setFirmware(QStringLiteral("200101000000M1QE"));
        QVERIFY(pty->plug());
        listPort(pty->slavePath(), SerialPortList::kSensorProductId);
        QByteArray padded = image;
        padded.append(QByteArray(1024 - image.size(), char(0x1A)));
        QCOMPARE(bootloader->image(), padded);
        QCOMPARE(bootloader->commandCount('s'), 1);
        QTRY_COMPARE_WITH_TIMEOUT(updater->getCurrentTask(), FirmwareUpdater::UPDATER_IDLE, 20000);
        // Flashing over sent the updater to wait for the sensor's return.
        QCOMPARE(taskAtFlashingOver, QList<int>{FirmwareUpdater::UPDATER_REBOOTING});

        QVERIFY(progress.count() >= 3);
        double last = 0.0;
        int flashingOver = 0;
        for (const QList<QVariant>& report : qAsConst(progress)) {
            const double value = report.at(1).toDouble();
            QVERIFY2(value >= last, qPrintable(report.at(0).toString()));
            last = value;
            // Sent as float: 0.99 arrives only nearly.
            flashingOver += qAbs(value - 0.99) < 1e-6 ? 1 : 0;
        }
        QCOMPARE(flashingOver, 1);
        QVERIFY(progress.at(0).at(0).toString().startsWith(QStringLiteral("Update in progress: ")));
        QCOMPARE(progress.last().at(0).toString(), QStringLiteral("Update done"));
        QCOMPARE(progress.last().at(1).toDouble(), 1.0);
        QCOMPARE(reportedFirmware(), QStringLiteral("200101000000M1QE"));
    }

    void failingRunIsNeverReportedDone_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("bootloader never ready") << "silent";
        QTest::newRow("bootloader refuses every block") << "refuse";
        QTest::newRow("bootloader gives no serial number") << "no serial";
        QTest::newRow("image gone before flashing") << "no image";
    }

    // A run that cannot flash its sensor ends with a failure report; it never reaches 0.99
    // (flashing over) or 1 (done).
    void failingRunIsNeverReportedDone()
    {
        QFETCH(QString, fault);
        serveFirmware(imageName().toLatin1());
        QVERIFY(updater->downloadLatestFirmware());
        bootloaderSetup = [fault](SimulatedBootloader& b) {
            if (fault == "silent")
                b.setReadyReply(QByteArray());
            else if (fault == "refuse")
                b.setFault(SimulatedBootloader::RefuseBlock, 2, -1);
            else if (fault == "no serial")
                b.setSerialReply(QByteArray());
        };
        if (fault == "no image")
            QVERIFY(QFile::remove(updater->fwRevisionToFilename(newRevision)));
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressFwUpdate);
        updater->checkUpdatableDevices();
        updater->setEnabled(true);
        updater->start();

        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && isFailure(progress.last()), 30000);
        QVERIFY(progress.last().at(0).toString().startsWith(QStringLiteral("Update failed")));
        for (const QList<QVariant>& report : qAsConst(progress))
            QVERIFY2(report.at(1).toDouble() < 0.985, qPrintable(report.at(0).toString()));
        QCOMPARE(updater->getCurrentTask(), FirmwareUpdater::UPDATER_IDLE);
        QVERIFY(bootloader);
        QVERIFY(!bootloader->resetDone());
    }
};

QTEST_MAIN(tst_FirmwareUpdater)
#include "tst_firmwareupdater.moc"
