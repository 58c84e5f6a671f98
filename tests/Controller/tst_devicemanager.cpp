#include "Communication/InterfaceManager.h"
#include "Controller/DeviceManager.h"
#include "CorvenHelper.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/HrBeltModel.h"
#include "TestSession.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <memory>

namespace {
// Counts the link scans a finished record reload starts.
class CountingLinks : public InterfaceManager
{
public:
    int scans = 0;
    void startScan() override
    {
        ++scans;
        InterfaceManager::startScan();
    }
};
} // namespace

// Device records by serial and Bluetooth address, online flags and the edition's device filter.
class tst_DeviceManager : public QObject
{
    Q_OBJECT

    QTemporaryDir session;

private slots:
    void initTestCase()
    {
        TestSupport::useProgramSettings();
        QVERIFY(TestSession::use(session.path() + QStringLiteral("/session")));
    }

    void addsRecordsBySerialAndAddress()
    {
        DevicesModel devices;
        HrBeltModel belts;
        DeviceManager manager(nullptr, &devices, nullptr, &belts);
        QSignalSpy bySerial(&manager, qOverload<quint64>(&DeviceManager::deviceAdded));
        QSignalSpy byAddress(&manager, qOverload<QString>(&DeviceManager::deviceAdded));

        QVERIFY(!manager.addDeviceBySerial(0x11, QString()));
        QCOMPARE(bySerial.count(), 1);
        QCOMPARE(manager.getDeviceSerial(0), 0x11ULL);
        QVERIFY(manager.addDeviceBySerial(0x11, QString()));
        QCOMPARE(bySerial.count(), 1);

        // A Bluetooth link found first leaves a record without serial; its answer names it.
        QVERIFY(manager.addDeviceByBtAddress(QStringLiteral("a4cf12")));
        QVERIFY(!manager.addDeviceByBtAddress(QStringLiteral("a4cf12")));
        QCOMPARE(byAddress.count(), 1);
        QVERIFY(manager.addDeviceBySerial(0x22, QStringLiteral("a4cf12")));
        QCOMPARE(devices.rowCount(), 2);
        QCOMPARE(manager.getDeviceBtAddress(QStringLiteral("A4CF12"))->getSerial(), 0x22ULL);
        QCOMPARE(bySerial.count(), 1);

        // A second record of a listed serial (an overlapping scan) is refused: the listed one
        // stays and answers.
        CorventeDevice* earlier = manager.getDeviceBySerial(0x11);
        QVERIFY(!manager.addDevice(new CorventeDevice(0x11, QString())));
        QCOMPARE(devices.rowCount(), 2);
        QCOMPARE(manager.getDeviceBySerial(0x11), earlier);
        QVERIFY(!manager.addDevice(earlier));
        qDeleteAll(*devices.getDataList());
    }

    void onlineFlagsAndEditionFilter()
    {
        DevicesModel devices;
        HrBeltModel belts;
        DeviceManager manager(nullptr, &devices, nullptr, &belts);
        CorvenHelper* helper = CorvenHelper::getInstance();
        helper->setSetting(QStringLiteral("selectedApp"), 0); // raw data: "M1QE" sensors
        helper->setSetting(QStringLiteral("ShowAllDeviceTypes"), false);
        manager.addDeviceBySerial(1, QString());
        manager.addDeviceBySerial(2, QString());
        manager.addDeviceBySerial(3, QString());
        manager.getDeviceBySerial(1)->setFirmware(QStringLiteral("190101120000M1QE"));
        manager.getDeviceBySerial(2)->setFirmware(QStringLiteral("190101120000V1QE"));
        manager.getDeviceBySerial(3)->setFirmware(QStringLiteral("190101120000M1QE"));

        QSignalSpy connected(&manager, &DeviceManager::deviceConnected);
        QSignalSpy disconnected(&manager, &DeviceManager::deviceDisconnected);
        manager.setDeviceOnline(1, true);
        manager.setDeviceOnline(1, true);
        manager.setDeviceOnline(2, true);
        manager.setDeviceOnline(0x99, true);
        QCOMPARE(connected.count(), 2);
        QCOMPARE(manager.getConnectedDeviceSerials(), (QList<quint64>{2, 1}));

        QList<CorventeDevice*> fitting = manager.getConnectedCorventesForApp();
        QCOMPARE(fitting.size(), 1);
        QCOMPARE(fitting.first()->getSerial(), 1ULL);
        helper->setSetting(QStringLiteral("ShowAllDeviceTypes"), true);
        QCOMPARE(manager.getConnectedCorventesForApp().size(), 2);

        manager.setDeviceOnline(2, false);
        QCOMPARE(disconnected.count(), 1);
        QCOMPARE(manager.getDeviceBySerial(2)->getState(), CorventeDevice::STATE_NOT_CONNECTED);
        qDeleteAll(*devices.getDataList());
    }

    void sensorNamedWhileReloadScans_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("stored with a Bluetooth address") << QStringLiteral("a1b2c3");
        QTest::newRow("stored without one, same file name") << QString();
    }

    // The link scan runs while a reload's record scan is still on the thread pool: a link can
    // name its sensor before the stored record is listed. The stored values stay, listed and on
    // disk, and the scan's copy is refused.
    void sensorNamedWhileReloadScans()
    {
        QFETCH(QString, address);
        QVERIFY(TestSession::use(session.path() + QStringLiteral("/session")));
        QString file;
        {
            CorventeDevice stored(0x55, address);
            stored.setDeviceLabel(QStringLiteral("Left wrist"));
            stored.setDevicePosition(3);
            file = stored.getAbsoluteFileName();
        }
        QVERIFY(QFile::exists(file));
        DevicesModel devices;
        HrBeltModel belts;
        DeviceManager manager(nullptr, &devices, nullptr, &belts);
        QSignalSpy added(&manager, qOverload<quint64>(&DeviceManager::deviceAdded));

        manager.reloadStorables();
        // Before the scan's records are handed over (nothing ran the event loop yet).
        QVERIFY(!manager.addDeviceBySerial(0x55, QString()));
        CorventeDevice* listed = manager.getDeviceBySerial(0x55);
        QVERIFY(listed);
        QCOMPARE(listed->getDeviceLabel(), QStringLiteral("Left wrist"));
        QCOMPARE(listed->getDevicePosition(), quint8(3));
        QCOMPARE(listed->getBtAddressString(), address);
        QCOMPARE(added.count(), 1);

        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(devices.rowCount(), 1);
        QCOMPARE(manager.getDeviceBySerial(0x55), listed);

        CorventeDevice reread;
        QVERIFY(reread.loadManualFromDisk(file));
        QCOMPARE(reread.getDeviceLabel(), QStringLiteral("Left wrist"));
        QCOMPARE(reread.getDevicePosition(), quint8(3));
        QCOMPARE(QDir(QFileInfo(file).path()).entryList(QDir::Files).size(), 1);
        qDeleteAll(*devices.getDataList());
    }

    // The program deletes its links before this object, so a stored-record scan still running
    // at teardown ends on a manager whose links are gone.
    void reloadEndingAfterTheLinksWent()
    {
        QVERIFY(TestSession::use(session.path() + QStringLiteral("/session")));
        TestSupport::setSetting("Network/WifiReceiverActive", false);
        CorventeDevice stored(0x44, QString());
        QVERIFY(stored.saveToDiskImmediate());
        DevicesModel devices;
        HrBeltModel belts;
        DeviceManager manager(nullptr, &devices, nullptr, &belts);
        auto links = std::make_unique<CountingLinks>();
        links->stopScan();
        manager.setInterfaceManager(links.get());

        // A reload lists the stored record, then starts the link scan.
        manager.reloadStorables();
        QTRY_COMPARE_WITH_TIMEOUT(links->scans, 1, 30000);
        QCOMPARE(devices.rowCount(), 1);
        QCOMPARE(manager.getDeviceSerial(0), 0x44ULL);

        QList<Storable*> earlier = *devices.getDataList();
        manager.reloadStorables();
        links.reset();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        // The scan's end was queued before its task ended; it finds no links to scan with.
        QTRY_COMPARE_WITH_TIMEOUT(devices.rowCount(), 1, 30000);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(manager.getInterfaceManager(), nullptr);
        manager.tryConnectAllDevices();
        QCOMPARE(manager.numberOfConnectedIntefaces(), 0);
        qDeleteAll(earlier + *devices.getDataList());
    }
};

QTEST_MAIN(tst_DeviceManager)
#include "tst_devicemanager.moc"
