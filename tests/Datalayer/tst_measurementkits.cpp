#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/VeskaKit.h"
#include "TestSession.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
constexpr quint64 kId = 0x5e;

VeskaKit* addStateKit(Measurement& measurement, quint64 kitId, int state)
{
    VeskaKit kit(kitId);
    kit.setKitAttribute(VeskaKit::ATTR_KIT_STATE, state);
    return qobject_cast<VeskaKit*>(measurement.copyKitToMeasurement(&kit));
}
} // namespace

// Who takes part in a measurement (devices, uploads, kits) and the status that follows from
// the kits' states.
class tst_MeasurementKits : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void devicesAndUploads();
    void uploadComplete_data();
    void uploadComplete();
    void kitMembership();
    void kitsReload();
    void status_data();
    void status();
    void statusNeverFalls();
    void editionWithoutKitClass();

private:
    QTemporaryDir tmp;
    std::unique_ptr<Measurement> measurement;
};

void tst_MeasurementKits::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
}

void tst_MeasurementKits::init()
{
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::VESKA));
    measurement = std::make_unique<Measurement>(nullptr, kId);
}

void tst_MeasurementKits::cleanup()
{
    measurement.reset();
}

void tst_MeasurementKits::devicesAndUploads()
{
    QSignalSpy saves(measurement.get(), &Storable::persistentChanged);
    QSignalSpy uploaded(measurement.get(), &Measurement::deviceUploaded);
    measurement->addDeviceToMeasurement(0xab);
    measurement->addDeviceToMeasurement(0xab);
    measurement->addDeviceToMeasurement(0x1c);
    QCOMPARE(saves.count(), 3);
    QStringList serials = measurement->getDeviceSerialsStringInMeasurement();
    serials.sort();
    QCOMPARE(serials, QStringList({ "1c", "ab" }));
    // Labels follow the serials' order; unknown devices are named by their serial.
    QCOMPARE(measurement->getDeviceLabelsStringInMeasurement(), measurement->getDeviceSerialsStringInMeasurement());

    saves.clear();
    measurement->addUploadedDevice(0xab);
    measurement->addUploadedDevice(0xab);
    QCOMPARE(saves.count(), 1);
    QCOMPARE(uploaded.count(), 1);
    QVERIFY(measurement->isDeviceUploaded(0xab));
    measurement->setDeviceNotUploaded(0x1c);
    QCOMPARE(saves.count(), 1);
    measurement->setDeviceNotUploaded(0xab);
    QCOMPARE(saves.count(), 2);
    QVERIFY(!measurement->isDeviceUploaded(0xab));

    measurement->addBtIdentificationToMeasurement("a");
    measurement->addBtIdentificationToMeasurement("a");
    QCOMPARE(measurement->getBtIdentificationsInMeasurement(), QStringLiteral("a;a"));
}

void tst_MeasurementKits::uploadComplete_data()
{
    QTest::addColumn<bool>("hasStop");
    QTest::addColumn<bool>("hasLast");
    QTest::addColumn<quint32>("last");
    QTest::addColumn<bool>("complete");
    QTest::newRow("last equals stop") << true << true << 100u << true;
    QTest::newRow("last below stop") << true << true << 99u << false;
    QTest::newRow("no stop address") << false << true << 5u << true;
    QTest::newRow("no last address") << true << false << 0u << false;
}

void tst_MeasurementKits::uploadComplete()
{
    QFETCH(bool, hasStop);
    QFETCH(bool, hasLast);
    QFETCH(quint32, last);
    QFETCH(bool, complete);
    if (hasStop)
        measurement->setStopAddress(0xab, 100);
    if (hasLast)
        measurement->setLastUploadAddress(0xab, last);
    QCOMPARE(measurement->uploadFromDeviceComplete(0xab), complete);
    QCOMPARE(measurement->getStartAddress(0xab), 0u);
}

void tst_MeasurementKits::kitMembership()
{
    QSignalSpy count(measurement.get(), &Measurement::numberOfKitsChanged);
    QCOMPARE(measurement->getFirstKitIdInMeasurementString(), QStringLiteral("0"));
    VeskaKit* copy = addStateKit(*measurement, 0xbeef, VeskaKit::STATE_STOPPED);
    QVERIFY(copy);
    QCOMPARE(copy->getId(), quint64(0xbeef));
    QVERIFY(QFile::exists(CorvenHelper::getDataPath() + "5e/beef.tsk"));
    QCOMPARE(measurement->property("NumberOfKits").toInt(), 1);
    QCOMPARE(measurement->getFirstKitIdInMeasurementString(), QStringLiteral("beef"));
    QCOMPARE(measurement->getKit(0xbeef), copy);
    QCOMPARE(measurement->getKit(0x1), nullptr);

    // A kit already in the measurement is not copied again.
    VeskaKit again(0xbeef);
    QCOMPARE(measurement->copyKitToMeasurement(&again), nullptr);
    QCOMPARE(measurement->getNumberOfKitsInMeasurement(), 1);
    QCOMPARE(count.count(), 1);

    QSignalSpy deleted(measurement.get(), &Measurement::kitInMeasurementDeleted);
    measurement->removeKit("beef");
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(measurement->getNumberOfKitsInMeasurement(), 0);
    QVERIFY(measurement->getKitList()->isEmpty());
    delete copy;
}

void tst_MeasurementKits::kitsReload()
{
    addStateKit(*measurement, 0xbeef, VeskaKit::STATE_PROCESSED);
    addStateKit(*measurement, 0xcafe, VeskaKit::STATE_STOPPED);
    QVERIFY(measurement->loadKitsForMeasurement());
    QCOMPARE(measurement->getKitList()->size(), 2);
    Kit* reloaded = measurement->getKit(0xbeef);
    QVERIFY(reloaded);
    QCOMPARE(reloaded->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), int(VeskaKit::STATE_PROCESSED));

    // Without loaded kits, removing leaves the id in the measurement.
    Measurement unloaded(nullptr, kId);
    unloaded.copyKitToMeasurement(reloaded);
    qDeleteAll(*unloaded.getKitList());
    unloaded.getKitList()->clear();
    unloaded.removeKit("beef");
    QCOMPARE(unloaded.getNumberOfKitsInMeasurement(), 1);
}

void tst_MeasurementKits::status_data()
{
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<int>("running");
    QTest::addColumn<int>("status");
    const int stopped = VeskaKit::STATE_STOPPED;
    const int running = VeskaKit::STATE_RUNNING;
    const int ready = VeskaKit::STATE_CONFIGURED;
    QTest::newRow("no kits") << QList<int>() << int(Measurement::STATUS_NONE) << int(Measurement::MEASUREMENT_PENDING);
    QTest::newRow("all ready") << QList<int>({ ready, ready }) << int(Measurement::STATUS_NONE)
                               << int(Measurement::MEASUREMENT_PENDING);
    QTest::newRow("one running") << QList<int>({ running, ready }) << int(Measurement::STATUS_PARTLY)
                                 << int(Measurement::MEASUREMENT_ACTIVE);
    QTest::newRow("all stopped") << QList<int>({ stopped, stopped }) << int(Measurement::STATUS_COMPLETELY)
                                 << int(Measurement::MEASUREMENT_FINISHED);
}

void tst_MeasurementKits::status()
{
    QFETCH(QList<int>, states);
    QFETCH(int, running);
    QFETCH(int, status);
    quint64 kitId = 1;
    for (int state : states)
        QVERIFY(addStateKit(*measurement, kitId++, state));
    QCOMPARE(measurement->isInKitStateQML(VeskaKit::STATE_RUNNING), running);
    QSignalSpy changed(measurement.get(), &Measurement::measurementStatusChanged);
    QCOMPARE(measurement->updateMeasurementStatus(), status != Measurement::MEASUREMENT_PENDING);
    QCOMPARE(int(measurement->getStorableState()), status);
    QCOMPARE(changed.count(), status != Measurement::MEASUREMENT_PENDING ? 1 : 0);
}

void tst_MeasurementKits::statusNeverFalls()
{
    VeskaKit* kit = addStateKit(*measurement, 1, VeskaKit::STATE_STOPPED);
    QVERIFY(measurement->updateMeasurementStatus());
    QVERIFY(!measurement->updateMeasurementStatus());
    kit->setKitAttribute(VeskaKit::ATTR_KIT_STATE, int(VeskaKit::STATE_CONFIGURED));
    QVERIFY(!measurement->updateMeasurementStatus());
    QCOMPARE(int(measurement->getStorableState()), int(Measurement::MEASUREMENT_FINISHED));
}

void tst_MeasurementKits::editionWithoutKitClass()
{
    VeskaKit* kit = addStateKit(*measurement, 1, VeskaKit::STATE_CONFIGURED);
    QVERIFY(kit);
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::KOLVAR));
    // No kit is looked at: all (none) have reached the state.
    QCOMPARE(measurement->isInKitState(VeskaKit::STATE_STOPPED), Measurement::STATUS_COMPLETELY);
    VeskaKit other(2);
    QCOMPARE(measurement->copyKitToMeasurement(&other), nullptr);
    QCOMPARE(measurement->getNumberOfKitsInMeasurement(), 2);
}

QTEST_GUILESS_MAIN(tst_MeasurementKits)
#include "tst_measurementkits.moc"
