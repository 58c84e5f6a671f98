/*
 * Tests Blueman's device name filter by calling deviceDiscovered directly with constructed
 * QBluetoothDeviceInfo values, with no adapter involved. It then checks a real scan on a machine
 * without an adapter, and a pairing query for an unknown address. btInterfaceFound carries the
 * device name and the 64-bit address.
 */
#include "Communication/Blueman.h"

#include <QtTest>

// Bluetooth discovery without an adapter: device descriptions are fed to the manager as the
// discovery agent would deliver them, and a real scan ends with the agent's error.
class tst_Blueman : public QObject
{
    Q_OBJECT

private slots:
    void nameFilter_data();
    void nameFilter();
    void scanWithoutAdapterEndsWithItsError();
    void unknownAddressIsNotPaired();
};

void tst_Blueman::nameFilter_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("reported");
    // A name is reported when it contains either accepted word as a case-sensitive substring, even
    // inside other letters. Other casing, a split word, an unrelated name or an empty name is not
    // reported.
    QTest::newRow("Corvente alone") << "Corvente" << true;
    QTest::newRow("Tessarin with text around it") << "My Tessarin 0042" << true;
    QTest::newRow("Corvente glued to other letters") << "xCorventex" << true;
    QTest::newRow("both words") << "Tessarin-Corvente" << true;
    QTest::newRow("lower case corvente") << "corvente 12" << false;
    QTest::newRow("upper case TESSARIN") << "TESSARIN" << false;
    QTest::newRow("word split by a blank") << "Corv ente" << false;
    QTest::newRow("other device") << "Polar H10 1234" << false;
    QTest::newRow("no name") << "" << false;
}

void tst_Blueman::nameFilter()
{
    QFETCH(QString, name);
    QFETCH(bool, reported);
    Blueman blueman;
    QSignalSpy found(&blueman, &Blueman::btInterfaceFound);
    const quint64 address = Q_UINT64_C(0x0012A0B1C2D3);

    // Reported as often as the platform reports the device.
    for (int i = 0; i < 2; ++i)
        blueman.deviceDiscovered(QBluetoothDeviceInfo(QBluetoothAddress(address), name, 0));

    // Two identical discoveries give two signals, so Blueman does not filter out repeats.
    QCOMPARE(found.count(), reported ? 2 : 0);
    if (reported) {
        QCOMPARE(found.at(0).at(0).toString(), name);
        QCOMPARE(found.at(0).at(1).value<quint64>(), address);
    }
}

void tst_Blueman::scanWithoutAdapterEndsWithItsError()
{
    // Only without an adapter does the discovery agent fail at once, which the event order below
    // depends on.
    if (!QBluetoothLocalDevice::allDevices().isEmpty())
        QSKIP("This machine has a Bluetooth adapter; a scan would really run.");
    Blueman blueman;
    QStringList events;
    connect(&blueman, &Blueman::btScanStatusChanged, this, [&] {
        events << (blueman.scanRunning() ? QStringLiteral("status:running") : QStringLiteral("status:idle"));
    });
    connect(&blueman, &Blueman::btScanFinished, this, [&] {
        events << (blueman.scanRunning() ? QStringLiteral("finished:running") : QStringLiteral("finished:idle"));
    });

    // Two rounds show that a second scan after a failed one gives the same events. By the time
    // btScanFinished fires, scanRunning is already false.
    for (int scan = 1; scan <= 2; ++scan) {
        events.clear();
        blueman.startScan();
        QTRY_VERIFY(!blueman.scanRunning());
        QCOMPARE(events, (QStringList { "status:running", "status:idle", "finished:idle" }));
        // The failed agent is released.
        QTRY_COMPARE(blueman.findChildren<QBluetoothDeviceDiscoveryAgent*>().size(), 0);
    }
}

void tst_Blueman::unknownAddressIsNotPaired()
{
    Blueman blueman;
    QVERIFY(!blueman.isPaired(Q_UINT64_C(0x112233445566)));
}

QTEST_GUILESS_MAIN(tst_Blueman)
#include "tst_blueman.moc"
