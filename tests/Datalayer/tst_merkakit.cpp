/*
 * Tests MerkaKit, which holds its own copies of device records rather than the CorventeDevice
 * objects handed to it. addDevice makes a positioned copy, puts it first in the list, writes the
 * copy's record file at the sensor's path and saves the kit, emitting persistentChanged;
 * removeDevice, clone and the sequential and parallel disk scans are then checked against that
 * behaviour. init() switches TestSession to a folder per test, so each scan sees only the kit the
 * same test wrote.
 */
#include "CorvenHelper.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/MerkaKit.h"
#include "MessageCapture.h"
#include "TestSession.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A kit with two copies of one sensor (left hand, then right hand) around a copy of a sensor
// whose serial is 0.
struct ThreeCopies {
    // Because each new copy goes first, the list ends as right hand, zero, left hand.
    ThreeCopies()
    {
        kit.addDevice(&sensor, CorventeDevice::HUMAN_POS_LEFT_HAND);
        kit.addDevice(&zero, CorventeDevice::HUMAN_POS_UNDEFINED);
        kit.addDevice(&sensor, CorventeDevice::HUMAN_POS_RIGHT_HAND);
    }
    // Declared before kit, so the kit is destroyed first while the sensors it copied still exist.
    CorventeDevice sensor{0x10, QStringLiteral("-")};
    CorventeDevice zero{0x0, QStringLiteral("-")};
    MerkaKit kit{0x99};
};

} // namespace

// The raw-data kit with its own copies of the sensors' device records.
class tst_MerkaKit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void addDevicePutsPositionedCopyFirst();
    void addDeviceRefusesOnlyItsOwnCopies();
    void getDevice();
    void removeDeviceKeepsSensorFile();
    void roundTripKeepsRecordsInOrder();
    void cloneSharesRecords();
    void recordsReadOnThePoolFollowTheKit();

private:
    // Serials and positions in list order, so order can be compared in one step.
    static QList<quint64> serials(const QList<CorventeDevice*>& devices);
    static QList<quint8> positions(const QList<CorventeDevice*>& devices);
    // Loads the kit's file into a fresh kit; null on failure, so callers can QVERIFY it.
    static std::unique_ptr<MerkaKit> reread(MerkaKit& kit);
    static std::unique_ptr<CorventeDevice> rereadDevice(const QString& path);

    QTemporaryDir tmp;
};

void tst_MerkaKit::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
}

void tst_MerkaKit::init()
{
    // Fails the test at once if the session folder cannot be used.
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
}

QList<quint64> tst_MerkaKit::serials(const QList<CorventeDevice*>& devices)
{
    QList<quint64> result;
    for (const CorventeDevice* device : devices)
        result << device->getSerial();
    return result;
}

QList<quint8> tst_MerkaKit::positions(const QList<CorventeDevice*>& devices)
{
    QList<quint8> result;
    for (const CorventeDevice* device : devices)
        result << device->getDevicePosition();
    return result;
}

std::unique_ptr<MerkaKit> tst_MerkaKit::reread(MerkaKit& kit)
{
    auto read = std::make_unique<MerkaKit>(0);
    if (!read->loadFileFromDisk(kit.getAbsoluteFileName(), true))
        return nullptr;
    return read;
}

std::unique_ptr<CorventeDevice> tst_MerkaKit::rereadDevice(const QString& path)
{
    auto read = std::make_unique<CorventeDevice>();
    if (!read->loadFileFromDisk(path, true))
        return nullptr;
    return read;
}

void tst_MerkaKit::addDevicePutsPositionedCopyFirst()
{
    CorventeDevice left(0x10, QStringLiteral("A1:B2:C3:D4:E5:F6"));
    CorventeDevice right(0x20, QStringLiteral("-"));
    left.setDeviceLabel(QStringLiteral("Hand"));
    MerkaKit kit(0x99);
    // Attached before the additions to count one persistentChanged per accepted addDevice.
    QSignalSpy persistent(&kit, &Storable::persistentChanged);

    kit.addDevice(&left, CorventeDevice::HUMAN_POS_LEFT_HAND);
    kit.addDevice(&right, CorventeDevice::HUMAN_POS_RIGHT_FOOT);
    QCOMPARE(persistent.count(), 2);
    const QList<CorventeDevice*> devices = kit.getDevices();
    // The right-foot copy, added last, comes first.
    QCOMPARE(serials(devices), (QList<quint64>{0x20, 0x10}));
    QCOMPARE(positions(devices), (QList<quint8>{CorventeDevice::HUMAN_POS_RIGHT_FOOT, CorventeDevice::HUMAN_POS_LEFT_HAND}));
    // The kit holds copies, not the objects handed in.
    QVERIFY(!devices.contains(&left) && !devices.contains(&right));
    QCOMPARE(devices.at(1)->getDeviceLabel(), QStringLiteral("Hand"));
    QCOMPARE(kit.getKitDeviceSerials(), (QList<quint64>{0x20, 0x10}));
    // The sensor's own record is not moved.
    QCOMPARE(left.getDevicePosition(), quint8(CorventeDevice::HUMAN_POS_UNDEFINED));

    // The copy wrote its own record file, which is the sensor's file.
    const auto sensorFile = rereadDevice(left.getAbsoluteFileName());
    QVERIFY(sensorFile);
    QCOMPARE(sensorFile->getDevicePosition(), quint8(CorventeDevice::HUMAN_POS_LEFT_HAND));
    QCOMPARE(sensorFile->getDeviceLabel(), QStringLiteral("Hand"));

    // The kit file holds the copies.
    const auto stored = reread(kit);
    QVERIFY(stored);
    QCOMPARE(serials(stored->getDevices()), (QList<quint64>{0x20, 0x10}));
    QCOMPARE(positions(stored->getDevices()), positions(devices));
}

void tst_MerkaKit::addDeviceRefusesOnlyItsOwnCopies()
{
    CorventeDevice sensor(0x10, QStringLiteral("-"));
    MerkaKit kit(0x99);
    kit.addDevice(&sensor, CorventeDevice::HUMAN_POS_LEFT_HAND);
    QSignalSpy persistent(&kit, &Storable::persistentChanged);

    // One of the kit's own copies, or null, adds nothing and emits nothing.
    kit.addDevice(kit.getDevices().first(), CorventeDevice::HUMAN_POS_RIGHT_HAND);
    kit.addDevice(nullptr, CorventeDevice::HUMAN_POS_RIGHT_HAND);
    QCOMPARE(persistent.count(), 0);
    QCOMPARE(kit.getDevices().size(), 1);

    // The same sensor handed in again is a second copy.
    kit.addDevice(&sensor, CorventeDevice::HUMAN_POS_RIGHT_HAND);
    QCOMPARE(persistent.count(), 1);
    QCOMPARE(kit.getKitDeviceSerials(), (QList<quint64>{0x10, 0x10}));
}

void tst_MerkaKit::getDevice()
{
    ThreeCopies three;
    MerkaKit& kit = three.kit;
    QVERIFY(kit.hasDevice(0x10));
    QVERIFY(kit.hasDevice(0x0));
    QVERIFY(!kit.hasDevice(0x11));
    // Zero serials count like any other.
    QCOMPARE(kit.getKitDeviceSerials(), (QList<quint64>{0x10, 0x0, 0x10}));

    // The copy added last is the list's first.
    CorventeDevice* found = kit.getDevice(0x10);
    QCOMPARE(found, kit.getDevices().first());
    QCOMPARE(found->getDevicePosition(), quint8(CorventeDevice::HUMAN_POS_RIGHT_HAND));

    // Collects log messages while alive; a miss logs one message with the serial in hexadecimal.
    MessageCapture log;
    QVERIFY(!kit.getDevice(0xab));
    QCOMPARE(log.count(QStringLiteral("Device with id ab not found, returing NULL")), 1);
}

void tst_MerkaKit::removeDeviceKeepsSensorFile()
{
    ThreeCopies three;
    MerkaKit& kit = three.kit;
    // Watches the right-hand copy so its freeing can be checked.
    QPointer<CorventeDevice> copy = kit.getDevice(0x10);
    QSignalSpy persistent(&kit, &Storable::persistentChanged);

    // Both copies with serial 0x10 go in one call, and the spy sees two signals.
    kit.removeDevice(0x10);
    QCOMPARE(persistent.count(), 2);
    QCOMPARE(kit.getKitDeviceSerials(), (QList<quint64>{0x0}));
    QVERIFY2(!copy, "a copy no kit holds is freed");
    // The sensor's record file, which the copies wrote, stays on disk.
    QVERIFY(QFileInfo::exists(three.sensor.getAbsoluteFileName()));
    // Removing a serial no longer held emits nothing.
    kit.removeDevice(0x10);
    QCOMPARE(persistent.count(), 2);
    const auto stored = reread(kit);
    QVERIFY(stored);
    QCOMPARE(stored->getKitDeviceSerials(), (QList<quint64>{0x0}));
}

void tst_MerkaKit::roundTripKeepsRecordsInOrder()
{
    CorventeDevice a(0x1a, QStringLiteral("-"));
    CorventeDevice b(0x2b, QStringLiteral("-"));
    CorventeDevice c(0x3c, QStringLiteral("-"));
    MerkaKit kit(0x99);
    kit.addDevice(&a, CorventeDevice::HUMAN_POS_LEFT_FOOT);
    kit.addDevice(&b, CorventeDevice::HUMAN_POS_RIGHT_LEG);
    kit.addDevice(&c, CorventeDevice::HUMAN_POS_UNDEFINED);
    kit.setKitState(MerkaKit::ATTR_KIT_STATE, MerkaKit::STATE_UPLOADED);
    kit.setKitAttributeQML(MerkaKit::ATTR_KIT_SENSOR_CONFIG, QStringLiteral("true"));
    // Set so the read-back can show that processed versions are not stored.
    kit.setIsProcessed(257);

    MerkaKit scanner(0);
    QSignalSpy loaded(&scanner, &Kit::loadedKitFromDisk);
    // Scans the session folder and emits loadedKitFromDisk for the kit found; the test takes that
    // kit into a unique_ptr and deletes it.
    scanner.scanForFilesAndLoad();
    QCOMPARE(loaded.count(), 1);
    std::unique_ptr<MerkaKit> read(qobject_cast<MerkaKit*>(loaded.at(0).at(0).value<Kit*>()));
    QVERIFY(read);
    QCOMPARE(read->getID(), quint64(0x99));
    // Newest first, as in the list: c, b, a.
    QCOMPARE(read->getKitDeviceSerials(), (QList<quint64>{0x3c, 0x2b, 0x1a}));
    QCOMPARE(positions(read->getDevices()), (QList<quint8>{CorventeDevice::HUMAN_POS_UNDEFINED, CorventeDevice::HUMAN_POS_RIGHT_LEG,
                                                           CorventeDevice::HUMAN_POS_LEFT_FOOT}));
    QCOMPARE(read->getKitAttribute(MerkaKit::ATTR_KIT_STATE), QVariant(int(MerkaKit::STATE_UPLOADED)));
    QCOMPARE(read->getKitAttributeQML(MerkaKit::ATTR_KIT_SENSOR_CONFIG), QStringLiteral("true"));
    // Processed versions are no part of the raw-data kit's file.
    QCOMPARE(read->getProcessedVersion(257), 0.0);
}

void tst_MerkaKit::cloneSharesRecords()
{
    CorventeDevice sensor(0x10, QStringLiteral("-"));
    auto kit = std::make_unique<MerkaKit>(0x99);
    kit->addDevice(&sensor, CorventeDevice::HUMAN_POS_LEFT_HAND);
    kit->setKitState(MerkaKit::ATTR_KIT_STATE, MerkaKit::STATE_RUNNING);
    kit->setIsProcessed(257);

    std::unique_ptr<MerkaKit> copy(kit->clone());
    // The clone has no parent, so the unique_ptr is its only owner here.
    QVERIFY(copy && !copy->parent());
    QCOMPARE(copy->getID(), quint64(0x99));
    QCOMPARE(copy->getKitAttribute(MerkaKit::ATTR_KIT_STATE), QVariant(int(MerkaKit::STATE_RUNNING)));
    QCOMPARE(copy->getProcessedVersion(257), 0.0);
    // Equal pointers: the clone shares the kit's device records instead of copying them.
    QCOMPARE(copy->getDevices(), kit->getDevices());

    // A change to a shared record shows in both kits; the record outlives the first kit.
    QPointer<CorventeDevice> shared = copy->getDevices().first();
    shared->setBatVoltage(3700);
    QCOMPARE(kit->getDevice(0x10)->getBatVoltage(), quint16(3700));
    // The shared record stays while one kit still holds it and is freed with the last one.
    kit.reset();
    QVERIFY(shared);
    QCOMPARE(copy->getDevice(0x10), shared.data());
    copy.reset();
    QVERIFY(!shared);
}

void tst_MerkaKit::recordsReadOnThePoolFollowTheKit()
{
    CorventeDevice a(0x1a, QStringLiteral("-"));
    CorventeDevice b(0x2b, QStringLiteral("-"));
    MerkaKit kit(0x99);
    kit.addDevice(&a, CorventeDevice::HUMAN_POS_LEFT_HAND);
    kit.addDevice(&b, CorventeDevice::HUMAN_POS_LEFT_HAND);

    auto* scanner = new MerkaKit(0);
    QSignalSpy loaded(scanner, &Kit::loadedKitFromDisk);
    QSignalSpy finished(scanner, &Storable::scanFinished);
    // The parallel scan finishes later, so the test waits up to 10 s for scanFinished.
    scanner->scanForFilesAndLoadParallel(true);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(loaded.count(), 1);
    std::unique_ptr<MerkaKit> read(qobject_cast<MerkaKit*>(loaded.at(0).at(0).value<Kit*>()));
    QVERIFY(read);
    // The kit and its records arrive on the main thread, so main-thread code can use and delete
    // them.
    QCOMPARE(read->thread(), QCoreApplication::instance()->thread());
    QCOMPARE(read->getDevices().size(), 2);
    for (CorventeDevice* device : read->getDevices())
        QCOMPARE(device->thread(), QCoreApplication::instance()->thread());
}

QTEST_GUILESS_MAIN(tst_MerkaKit)
#include "tst_merkakit.moc"
