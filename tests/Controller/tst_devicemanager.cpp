#include "Controller/DeviceManager.h"
#include "CorvenHelper.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/HrBeltModel.h"
#include "TestSession.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <QtTest>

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
};

QTEST_MAIN(tst_DeviceManager)
#include "tst_devicemanager.moc"
