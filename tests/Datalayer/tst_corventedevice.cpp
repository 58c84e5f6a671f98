/*
 * Tests CorventeDevice's stored record and its live state. Before each test function, init points
 * the program at a folder of its own under a temporary directory, so the files that constructors
 * and setters write can be listed and read back. A record is read through loadFileFromDisk in one
 * of two modes. With false, a new parentless record is handed out through loadedDeviceFromDisk and
 * the receiver deletes it. With true, the file is read into the caller's own object, which is what
 * reread does. SignalLog keeps the order of the persistent, volatile, state and link signals, and
 * repeated builds the expected list when a setter runs twice.
 */
#include "CorvenHelper.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/FlashAddress.h"
#include "DeviceRecordFiles.h"
#include "MessageCapture.h"
#include "TestFiles.h"
#include "TestSession.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// Every signal of a record, by name, in emission order.
class SignalLog : public QObject
{
public:
    // Each lambda is connected with the log as its context object, so the connections end when the
    // log is destroyed. State entries carry the enum's number, so tests compare texts such as
    // "state 2".
    explicit SignalLog(CorventeDevice* device)
    {
        connect(device, &Storable::persistentChanged, this, [this] { names << "persistent"; });
        connect(device, &Storable::volatileChanged, this, [this] { names << "volatile"; });
        connect(device, &CorventeDevice::deviceIdle, this, [this] { names << "idle"; });
        connect(device, &CorventeDevice::deviceRunning, this, [this] { names << "running"; });
        connect(device, &CorventeDevice::newDeviceState, this,
                [this](CorventeDevice::DeviceState s) { names << QStringLiteral("state %1").arg(int(s)); });
        connect(device, &CorventeDevice::connected, this, [this] { names << "connected"; });
        connect(device, &CorventeDevice::disconnected, this, [this] { names << "disconnected"; });
    }
    // Hands back everything logged so far and empties the list, so each check sees only the
    // signals since the previous take.
    QStringList take() { return std::exchange(names, {}); }

    QStringList names;
};

// Builds a list with name repeated times times, and an empty list for zero. For example,
// repeated(2, "persistent") gives {"persistent", "persistent"}.
QStringList repeated(int times, const QString& name)
{
    QStringList names;
    for (int i = 0; i < times; ++i)
        names << name;
    return names;
}

// The values of the golden device record (tests/Datalayer/golden/generate.py).
const quint64 kSerial = 0x1a2b3c;
// The tests expect this address to appear as A1B2C3D4E5F6 in file names and as the number
// 0xA1B2C3D4E5F6.
const QString kAddress = QStringLiteral("A1:B2:C3:D4:E5:F6");

} // namespace

class tst_CorventeDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    // Stored record.
    void goldenRecord_data();
    void goldenRecord();
    void currentRecordWrittenByteExact();
    void damagedFile_data();
    void damagedFile();
    void scanAnnouncesDevicesAndKnownAddresses();

    // Identity and file name.
    void construction_data();
    void construction();
    void fileName_data();
    void fileName();
    void nameChangeSavesBeforeErasing_data();
    void nameChangeSavesBeforeErasing();
    void failedSaveUnderNewNameLosesNothing_data();
    void failedSaveUnderNewNameLosesNothing();
    void serialZeroIsNeverWritten();

    // Setters and their signals.
    void persistentSetters_data();
    void persistentSetters();
    void volatileSetters_data();
    void volatileSetters();
    void locationIsStored();
    void stateSignals();
    void onlineSignals();
    void roleFromFeatures_data();
    void roleFromFeatures();

    // Derived values.
    void memoryLevel_data();
    void memoryLevel();
    void decaAddress_data();
    void decaAddress();
    void addressTexts_data();
    void addressTexts();
    void linkAndChargingValues();
    void cloneCopiesWithoutSignals();
    void lastCalibrationFollowsNewestFile();

private:
    // Joins the device folder, the bare name and the .tsd extension as they are, with no separator
    // added.
    static QString deviceFile(const QString& name)
    {
        return CorvenHelper::getDevicePath() + name + QStringLiteral(".tsd");
    }
    // Lists only files, not folders, sorted by name. A comparison with a one-element list
    // therefore also proves that nothing else was written.
    static QStringList deviceFiles() { return QDir(CorvenHelper::getDevicePath()).entryList(QDir::Files, QDir::Name); }
    // A saved record loaded back from its file.
    static std::unique_ptr<CorventeDevice> reread(const QString& path);

    // Each test function gets a subfolder of this directory named after it. Rows of one
    // data-driven function share that name.
    QTemporaryDir tmp;
};

void tst_CorventeDevice::initTestCase()
{
    // The session paths in init are built from this directory, so it must exist first.
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
}

void tst_CorventeDevice::init()
{
    // Qt Test calls init before each test function. A failed QVERIFY here fails that test before
    // its body runs.
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
}

std::unique_ptr<CorventeDevice> tst_CorventeDevice::reread(const QString& path)
{
    auto device = std::make_unique<CorventeDevice>();
    // Passing true reads the file into this object, and a failed read gives null instead of a
    // half-read record.
    if (!device->loadFileFromDisk(path, true))
        return nullptr;
    return device;
}

void tst_CorventeDevice::goldenRecord_data()
{
    QTest::addColumn<quint64>("version");
    // Each row reads the golden file device_<version>.tsd for one record version.
    const quint64 versions[] = {20161025, 20161026, 20161050, 20161101, 20161114, 20170500, 20190106, 20190107};
    for (quint64 v : versions)
        QTest::newRow(qPrintable(QString::number(v))) << v;
}

void tst_CorventeDevice::goldenRecord()
{
    QFETCH(quint64, version);
    CorventeDevice scanner;
    // The record read from the file arrives as the first argument of loadedDeviceFromDisk, and it
    // is not the scanner itself.
    QSignalSpy loaded(&scanner, &CorventeDevice::loadedDeviceFromDisk);
    QSignalSpy known(&scanner, &CorventeDevice::foundKnownBluetoothAddress);
    QVERIFY(scanner.loadFileFromDisk(DeviceRecordFiles::golden(QStringLiteral("device_%1.tsd").arg(version)), false));
    QCOMPARE(loaded.count(), 1);
    // The announced record has no parent, so the unique_ptr takes ownership and deletes it.
    std::unique_ptr<CorventeDevice> device(loaded.at(0).at(0).value<CorventeDevice*>());
    QVERIFY(device && device.get() != &scanner);
    QVERIFY(!device->parent());
    QCOMPARE(known.count(), 1);
    // foundKnownBluetoothAddress carries the address as a number first and the serial second.
    QCOMPARE(known.at(0).at(0).toULongLong(), Q_UINT64_C(0xA1B2C3D4E5F6));
    QCOMPARE(known.at(0).at(1).toULongLong(), kSerial);

    // Always read.
    QCOMPARE(device->getSerial(), kSerial);
    QCOMPARE(device->getId(), kSerial);
    QCOMPARE(device->getBtAddressString(), kAddress);
    QCOMPARE(device->getUsbPort(), QStringLiteral("/dev/ttyACM0"));
    // Gated fields: the stored value above the gate, the initial value otherwise.
    auto gated = [version](quint64 gate, auto stored, auto initial) { return version > gate ? stored : initial; };
    // gated compares with a strict >. The label gate 20161025 gives "-" for the 20161025 file and
    // the stored label from 20161026 on. The firmware gate 20161100 gives "0" for every version up
    // to 20161050.
    QCOMPARE(device->getFirmware(), gated(20161100, QStringLiteral("180227103500V1QE"), QStringLiteral("0")));
    QCOMPARE(device->getDeviceLabel(), gated(20161025, QString::fromUtf8("Hüfte links"), QStringLiteral("-")));
    QCOMPARE(device->getHeartRateDeviceLabel(), gated(20161027, QStringLiteral("Polar H7"), QStringLiteral("-")));
    QCOMPARE(device->getHeartRateBtAddress(), gated(20161101, QStringLiteral("00:22:D0:11:22:33"), QStringLiteral("-")));
    QCOMPARE(device->getDecaNID(), gated(20161114, Q_UINT64_C(0x0000DECA00000001), Q_UINT64_C(0)));
    QCOMPARE(device->getDecaEUI(), gated(20161114, Q_UINT64_C(0x1122334455667788), Q_UINT64_C(0)));
    QCOMPARE(device->getDevicePosition(), gated(20170500, quint8(CorventeDevice::HUMAN_POS_RIGHT_FOOT), quint8(0)));
    QCOMPARE(device->getDeviceLocation(), gated(20170500, QVector3D(1.5f, -2.25f, 0.125f), QVector3D()));
    QCOMPARE(device->getDeviceRole(), gated(20170500, quint8(CorventeDevice::ROLE_ANCHOR), quint8(CorventeDevice::ROLE_TAG)));
    QCOMPARE(device->getLastModification(),
             gated(20190106, QDateTime(QDate(2019, 1, 7), QTime(13, 45, 30, 250), Qt::UTC), QDateTime()));

    // Nothing of the volatile half comes from a file.
    QCOMPARE(device->getState(), CorventeDevice::STATE_NOT_CONNECTED);
    // 4000 is the battery voltage a record has before any value is set, since files never carry
    // it.
    QCOMPARE(device->getBatVoltage(), quint16(4000));
    QVERIFY(!device->getOnline());
    QVERIFY(!device->getLastCalibration().isValid());
}

void tst_CorventeDevice::currentRecordWrittenByteExact()
{
    const QByteArray goldenBytes = TestFiles::read(DeviceRecordFiles::golden(QStringLiteral("device_20190107.tsd")));
    QDataStream in(goldenBytes);
    // operator>> on a pointer allocates the record, and the test then takes ownership of it.
    CorventeDevice* device = nullptr;
    in >> device;
    QVERIFY(device);
    std::unique_ptr<CorventeDevice> owner(device);
    QCOMPARE(in.status(), QDataStream::Ok);
    // atEnd proves the golden file holds exactly one record with no trailing bytes.
    QVERIFY(in.atEnd());

    QByteArray written;
    QDataStream out(&written, QIODevice::WriteOnly);
    // Writing through a const pointer uses the same stream operator that saving uses. Comparing as
    // hex makes a failure show which bytes differ.
    out << static_cast<const CorventeDevice*>(device);
    QCOMPARE(written.toHex(), goldenBytes.toHex());

    // A save writes the same record, with the time of the save.
    device->setSerial(kSerial + 1);
    const auto stored = reread(device->getAbsoluteFileName());
    QVERIFY(stored);
    QCOMPARE(stored->getDeviceLabel(), device->getDeviceLabel());
    QCOMPARE(stored->getLastModification(), device->getLastModification());
    // The save stamps the current time, so it must lie within a minute of now.
    QVERIFY(device->getLastModification().secsTo(QDateTime::currentDateTime()) < 60);
}

void tst_CorventeDevice::damagedFile_data()
{
    // The helper supplies rows with the file column read by damagedFile, and fails the data
    // function if it cannot build them.
    QVERIFY(DeviceRecordFiles::addDamagedRows(QStringLiteral("device")));
}

void tst_CorventeDevice::damagedFile()
{
    QFETCH(QString, file);
    MessageCapture log;
    CorventeDevice scanner;
    QSignalSpy loaded(&scanner, &CorventeDevice::loadedDeviceFromDisk);
    QSignalSpy known(&scanner, &CorventeDevice::foundKnownBluetoothAddress);
    QVERIFY(!scanner.loadFileFromDisk(file, false));
    // Adding the two counts checks at once that neither signal fired for a damaged file.
    QCOMPARE(loaded.count() + known.count(), 0);

    // Read into a record of its own, a damaged file leaves the record as it was.
    CorventeDevice inPlace(0x77, QStringLiteral("77"));
    QVERIFY(!inPlace.loadFileFromDisk(file, true));
    QCOMPARE(inPlace.getSerial(), quint64(0x77));
    QCOMPARE(inPlace.getBtAddressString(), QStringLiteral("77"));
    QCOMPARE(inPlace.getDeviceLabel(), QStringLiteral("Corvente 77"));
    QCOMPARE(inPlace.getFirmware(), QStringLiteral("0"));

    // As an element of another record, it reads as no record at all.
    const QByteArray bytes = TestFiles::read(file);
    QDataStream in(bytes);
    // element starts non-null, so finding it null afterwards proves operator>> reset it. The
    // non-Ok status lets an outer reader notice the failure.
    CorventeDevice* element = &inPlace;
    in >> element;
    QVERIFY(!element);
    QVERIFY(in.status() != QDataStream::Ok);
}

void tst_CorventeDevice::scanAnnouncesDevicesAndKnownAddresses()
{
    // Each constructor with a non-zero serial writes its own file, which gives the three files
    // counted below.
    CorventeDevice withAddress(0x10, kAddress);
    CorventeDevice withoutAddress(0x20, QStringLiteral("-"));
    CorventeDevice replyAddress(0x30, QStringLiteral("a1b2c3d4e5f7"));
    QCOMPARE(deviceFiles().size(), 3);

    // A serial of 0 is never written (see construction), so the scan finds only the three records
    // above.
    CorventeDevice scanner(0, QString());
    QSignalSpy loaded(&scanner, &CorventeDevice::loadedDeviceFromDisk);
    QSignalSpy known(&scanner, &CorventeDevice::foundKnownBluetoothAddress);
    scanner.scanForFilesAndLoad();
    QCOMPARE(loaded.count(), 3);
    // Every announced record is a new parentless object, so the receiver deletes it here.
    for (const QList<QVariant>& args : loaded)
        delete args.at(0).value<CorventeDevice*>();
    // No known address for the unknown one ("-").
    QCOMPARE(known.count(), 2);
    // Keyed by serial so the check does not depend on the order the scan reads files in.
    QMap<quint64, quint64> addresses;
    for (const QList<QVariant>& args : known)
        addresses.insert(args.at(1).toULongLong(), args.at(0).toULongLong());
    QCOMPARE(addresses.value(0x10), Q_UINT64_C(0xA1B2C3D4E5F6));
    // The lower-case address without colons parses to a number of the same form, 0xA1B2C3D4E5F7.
    QCOMPARE(addresses.value(0x30), Q_UINT64_C(0xA1B2C3D4E5F7));
}

void tst_CorventeDevice::construction_data()
{
    QTest::addColumn<quint64>("serial");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("written");
    QTest::newRow("1a2b3c is labelled by its last four digits") << Q_UINT64_C(0x1a2b3c) << "Corvente 2b3c" << true;
    QTest::newRow("ab keeps its whole text") << Q_UINT64_C(0xab) << "Corvente ab" << true;
    QTest::newRow("serial 0 stays unlabelled and unwritten") << Q_UINT64_C(0) << "-" << false;
}

void tst_CorventeDevice::construction()
{
    QFETCH(quint64, serial);
    QFETCH(QString, label);
    QFETCH(bool, written);
    // Construction with a non-zero serial saves at once, so the derived label can be read back
    // from disk.
    CorventeDevice device(serial, kAddress);
    QCOMPARE(device.getDeviceLabel(), label);
    QCOMPARE(device.getId(), serial);
    QCOMPARE(device.getFirmware(), QStringLiteral("0"));
    QCOMPARE(device.getState(), CorventeDevice::STATE_NOT_CONNECTED);
    QCOMPARE(deviceFiles().size(), written ? 1 : 0);
    if (written)
        QCOMPARE(reread(device.getAbsoluteFileName())->getDeviceLabel(), label);
}

void tst_CorventeDevice::fileName_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");
    // A file name is the serial in hex, an underscore, then the address without colons. Serial
    // 0x1f and A1:B2:C3:D4:E5:F6 give 1f_A1B2C3D4E5F6.
    QTest::newRow("colons vanish, letters keep their case") << "A1:B2:C3:D4:E5:F6" << "1f_A1B2C3D4E5F6";
    QTest::newRow("unknown address") << "-" << "1f_-";
    QTest::newRow("address reply text") << "a1b2c3d4e5f6" << "1f_a1b2c3d4e5f6";
    // The dots and slashes are dropped and the space becomes an underscore, so "../../x y" gives
    // 1f_x_y inside the device folder.
    QTest::newRow("separators cannot leave the folder") << "../../x y" << "1f_x_y";
}

void tst_CorventeDevice::fileName()
{
    QFETCH(QString, address);
    QFETCH(QString, name);
    CorventeDevice device(0x1f, address);
    QCOMPARE(device.generateFileName(), name);
    QCOMPARE(device.displayName(), QStringLiteral("1f"));
    // The folder holds exactly one file: the generated name with .tsd appended.
    QCOMPARE(deviceFiles(), QStringList{name + QStringLiteral(".tsd")});
}

void tst_CorventeDevice::nameChangeSavesBeforeErasing_data()
{
    QTest::addColumn<QString>("setter");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<bool>("oldErased");
    QTest::newRow("new address") << "address" << "C0:FF:EE:00:00:01" << "1f_C0FFEE000001" << true;
    QTest::newRow("new serial") << "serial" << "20" << "20_A1B2C3D4E5F6" << true;
    // Without its colons the new address equals the old one, so the file name stays the same and
    // nothing is erased.
    QTest::newRow("address differing only in dropped characters keeps the file")
        << "address" << "A1B2C3D4E5F6" << "1f_A1B2C3D4E5F6" << false;
}

void tst_CorventeDevice::nameChangeSavesBeforeErasing()
{
    QFETCH(QString, setter);
    QFETCH(QString, value);
    QFETCH(QString, newName);
    QFETCH(bool, oldErased);

    CorventeDevice device(0x1f, kAddress);
    device.setDeviceLabel(QStringLiteral("Läufer"));
    const QString oldPath = deviceFile(QStringLiteral("1f_A1B2C3D4E5F6"));
    QVERIFY(QFileInfo::exists(oldPath));

    // What is on disk when the change is announced.
    QStringList filesAtSignal;
    // Takes a snapshot of the folder at the moment persistentChanged fires. This shows whether the
    // save and the erase were already done when listeners heard of the change.
    connect(&device, &Storable::persistentChanged, this, [&] { filesAtSignal = deviceFiles(); });
    if (setter == QLatin1String("address"))
        device.setBtAddress(value);
    else
        device.setSerial(value.toULongLong(nullptr, 16));

    // Only the new file exists when the signal fires. In the row where the name is unchanged, the
    // new name is the old one, so oldPath still exists below.
    QCOMPARE(filesAtSignal, QStringList{newName + QStringLiteral(".tsd")});
    QCOMPARE(deviceFiles(), filesAtSignal);
    QCOMPARE(QFileInfo::exists(oldPath), !oldErased);
    const auto stored = reread(deviceFile(newName));
    QVERIFY(stored);
    QCOMPARE(stored->getDeviceLabel(), QStringLiteral("Läufer"));
    QCOMPARE(stored->getBtAddressString(), device.getBtAddressString());
    QCOMPARE(stored->getSerial(), device.getSerial());
    // The id follows the serial, so two records never share one.
    QCOMPARE(device.getId(), device.getSerial());
    QCOMPARE(stored->getId(), device.getSerial());

    // Setting the same value again neither saves nor announces anything.
    filesAtSignal.clear();
    QSignalSpy persistent(&device, &Storable::persistentChanged);
    if (setter == QLatin1String("address"))
        device.setBtAddress(value);
    else
        device.setSerial(value.toULongLong(nullptr, 16));
    // Repeating the same address or serial leaves the name unchanged, and no persistentChanged is
    // emitted.
    QCOMPARE(persistent.count(), 0);
}

void tst_CorventeDevice::failedSaveUnderNewNameLosesNothing_data()
{
    QTest::addColumn<QString>("setter");
    QTest::newRow("address") << "address";
    QTest::newRow("serial") << "serial";
}

void tst_CorventeDevice::failedSaveUnderNewNameLosesNothing()
{
    QFETCH(QString, setter);
    CorventeDevice device(0x1f, kAddress);
    const QString oldPath = deviceFile(QStringLiteral("1f_A1B2C3D4E5F6"));
    const QByteArray oldBytes = TestFiles::read(oldPath);
    const bool address = setter == QLatin1String("address");
    const QString newPath = deviceFile(address ? QStringLiteral("1f_C0FFEE000001") : QStringLiteral("20_A1B2C3D4E5F6"));

    // A folder in place of the new file: the save under the new name fails.
    QVERIFY(QDir().mkpath(newPath));
    MessageCapture log;
    if (address)
        device.setBtAddress(QStringLiteral("C0:FF:EE:00:00:01"));
    else
        device.setSerial(0x20);
    // After the failed save the old file still holds its exact bytes, and no attempt to erase it
    // was logged.
    QCOMPARE(TestFiles::read(oldPath), oldBytes);
    QVERIFY(QFileInfo(newPath).isDir());
    QCOMPARE(log.countContaining(QStringLiteral("Failed to erase")), 0);

    // The next save that succeeds replaces the old file.
    QVERIFY(QDir(newPath).removeRecursively());
    // The label setter saves again. With the folder gone the write succeeds, and only then is the
    // old file removed.
    device.setDeviceLabel(QStringLiteral("after the failure"));
    QVERIFY(!QFileInfo::exists(oldPath));
    QCOMPARE(deviceFiles(), QStringList{QFileInfo(newPath).fileName()});
    QCOMPARE(reread(newPath)->getDeviceLabel(), QStringLiteral("after the failure"));
}

void tst_CorventeDevice::serialZeroIsNeverWritten()
{
    CorventeDevice device(0, kAddress);
    MessageCapture log;
    // With serial 0, saveToDisk reports failure. The label and address setters that follow write
    // nothing either.
    QVERIFY(!device.saveToDisk());
    device.setDeviceLabel(QStringLiteral("not yet"));
    device.setBtAddress(QStringLiteral("C0:FF:EE:00:00:01"));
    QVERIFY(deviceFiles().isEmpty());

    // The serial query of the link gives it its serial: now it is written, under its id.
    device.setSerial(0x5);
    QCOMPARE(device.getId(), quint64(0x5));
    // The name combines the new id 5 with the address set while the serial was 0.
    QCOMPARE(deviceFiles(), QStringList{QStringLiteral("5_C0FFEE000001.tsd")});
    QCOMPARE(reread(deviceFile(QStringLiteral("5_C0FFEE000001")))->getDeviceLabel(), QStringLiteral("not yet"));
    QCOMPARE(log.countContaining(QStringLiteral("Failed to erase")), 0);
}

void tst_CorventeDevice::persistentSetters_data()
{
    QTest::addColumn<QString>("setter");
    QTest::addColumn<int>("emitsForSameValueTwice");
    // Label, position and calibration emit persistentChanged on every call, even for the same
    // value. The other setters emit it only when the value changes.
    QTest::newRow("label always saves") << "label" << 2;
    QTest::newRow("position always saves") << "position" << 2;
    QTest::newRow("last calibration always saves") << "calibration" << 2;
    QTest::newRow("firmware only on a change") << "firmware" << 1;
    QTest::newRow("role only on a change") << "role" << 1;
    QTest::newRow("network id only on a change") << "nid" << 1;
    QTest::newRow("EUI only on a change") << "eui" << 1;
    QTest::newRow("USB port only on a change") << "port" << 1;
}

void tst_CorventeDevice::persistentSetters()
{
    QFETCH(QString, setter);
    QFETCH(int, emitsForSameValueTwice);
    CorventeDevice device(0x1f, kAddress);
    const QString path = device.getAbsoluteFileName();
    SignalLog signalLog(&device);

    // A fixed time keeps both calibration calls at the same value.
    const QDateTime calibrated(QDate(2020, 2, 2), QTime(2, 2));
    auto apply = [&] {
        if (setter == QLatin1String("label"))
            device.setDeviceLabel(QStringLiteral("left foot"));
        else if (setter == QLatin1String("position"))
            device.setDevicePosition(CorventeDevice::HUMAN_POS_LEFT_FOOT);
        else if (setter == QLatin1String("calibration"))
            device.setLastCalibration(calibrated);
        else if (setter == QLatin1String("firmware"))
            device.setFirmware(QStringLiteral("190101120000M1QE"));
        else if (setter == QLatin1String("role"))
            device.setDeviceRole(CorventeDevice::ROLE_TIMEMASTER);
        else if (setter == QLatin1String("nid"))
            device.setDecaNID(0xDECA);
        else if (setter == QLatin1String("eui"))
            device.setDecaEUI(0xE0E1);
        else
            device.setUsbPort(QStringLiteral("ttyACM3"));
    };
    apply();
    apply();
    // Each row's setter runs twice with one value. The row's count of persistent signals is
    // expected, and no volatile signal.
    QCOMPARE(signalLog.take(), repeated(emitsForSameValueTwice, QStringLiteral("persistent")));

    // Each change is in the file at once.
    const auto stored = reread(path);
    QVERIFY(stored);
    QCOMPARE(stored->getDeviceLabel(), device.getDeviceLabel());
    QCOMPARE(stored->getDevicePosition(), device.getDevicePosition());
    QCOMPARE(stored->getFirmware(), device.getFirmware());
    QCOMPARE(stored->getDeviceRole(), device.getDeviceRole());
    QCOMPARE(stored->getDecaNID(), device.getDecaNID());
    QCOMPARE(stored->getDecaEUI(), device.getDecaEUI());
    QCOMPARE(stored->getUsbPort(), device.getUsbPort());
    // The calibration date is shown, not stored.
    QVERIFY(!stored->getLastCalibration().isValid());
}

void tst_CorventeDevice::volatileSetters_data()
{
    QTest::addColumn<QString>("setter");
    QTest::addColumn<int>("emitsForSameValueTwice");
    QTest::newRow("USB link") << "usb" << 1;
    QTest::newRow("Bluetooth link") << "bt" << 1;
    QTest::newRow("WiFi link") << "wifi" << 1;
    QTest::newRow("WiFi link quality") << "quality" << 1;
    QTest::newRow("ping time") << "ping" << 1;
    // NaN never compares equal to itself, so the second identical call still counts as a change
    // and emits again.
    QTest::newRow("ping time NaN counts as a change") << "ping nan" << 2;
    QTest::newRow("battery") << "battery" << 1;
    QTest::newRow("memory level") << "memory" << 1;
    QTest::newRow("charging") << "charging" << 1;
    QTest::newRow("charging current") << "current" << 1;
    QTest::newRow("feature word") << "features" << 1;
}

void tst_CorventeDevice::volatileSetters()
{
    QFETCH(QString, setter);
    QFETCH(int, emitsForSameValueTwice);
    CorventeDevice device(0x1f, kAddress);
    const QByteArray stored = TestFiles::read(device.getAbsoluteFileName());
    SignalLog signalLog(&device);

    auto apply = [&] {
        if (setter == QLatin1String("usb"))
            device.setUsbConnected(true);
        else if (setter == QLatin1String("bt"))
            device.setBtConnected(true);
        else if (setter == QLatin1String("wifi"))
            device.setWifiConnected(true);
        else if (setter == QLatin1String("quality"))
            device.newWifiLinkQuality(-42);
        else if (setter == QLatin1String("ping"))
            device.newPingTime(12.5);
        else if (setter == QLatin1String("ping nan"))
            device.newPingTime(std::nan(""));
        else if (setter == QLatin1String("battery"))
            device.setBatVoltage(3712);
        else if (setter == QLatin1String("memory"))
            device.setMemoryLevel(42);
        else if (setter == QLatin1String("charging"))
            device.setIsCharging(true);
        else if (setter == QLatin1String("current"))
            device.setChargingCurrent(80);
        else
            device.setFeatures(0x30);
    };
    apply();
    apply();
    QCOMPARE(signalLog.take(), repeated(emitsForSameValueTwice, QStringLiteral("volatile")));
    // Volatile setters never save, so the file keeps the bytes it had after construction.
    QCOMPARE(TestFiles::read(device.getAbsoluteFileName()), stored);
}

void tst_CorventeDevice::locationIsStored()
{
    CorventeDevice device(0x1f, kAddress);
    SignalLog signalLog(&device);
    device.setDeviceLocation(QVector3D(1.0f, 2.5f, -3.0f));
    device.setDeviceLocation(QVector3D(1.0f, 2.5f, -3.0f));
    // The location announces only volatileChanged, yet the reread below shows it is written to the
    // file.
    QCOMPARE(signalLog.take(), QStringList{QStringLiteral("volatile")});
    QCOMPARE(reread(device.getAbsoluteFileName())->getDeviceLocation(), QVector3D(1.0f, 2.5f, -3.0f));

    const QVector3D withNan(std::nanf(""), 0.0f, 0.0f);
    device.setDeviceLocation(withNan);
    device.setDeviceLocation(withNan);
    // A NaN component makes the vectors compare unequal, so each identical call emits.
    QCOMPARE(signalLog.take(), repeated(2, QStringLiteral("volatile")));
}

void tst_CorventeDevice::stateSignals()
{
    CorventeDevice device(0x1f, kAddress);
    SignalLog signalLog(&device);
    device.setState(CorventeDevice::STATE_IDLE);
    // The order is volatileChanged, then deviceIdle or deviceRunning, then newDeviceState with the
    // number. STATE_IDLE is 2 and STATE_RUNNING is 4.
    QCOMPARE(signalLog.take(), (QStringList{"volatile", "idle", "state 2"}));
    device.setState(CorventeDevice::STATE_IDLE);
    // Setting the state the device already has emits nothing.
    QVERIFY(signalLog.take().isEmpty());
    device.setState(CorventeDevice::STATE_RUNNING);
    QCOMPARE(signalLog.take(), (QStringList{"volatile", "running", "state 4"}));
    device.setState(CorventeDevice::STATE_IDLE);
    QCOMPARE(signalLog.take(), (QStringList{"volatile", "idle", "state 2"}));
    device.setState(CorventeDevice::STATE_PAUSED);
    // STATE_PAUSED (5) has no signal of its own beyond the volatile change and newDeviceState.
    QCOMPARE(signalLog.take(), (QStringList{"volatile", "state 5"}));
    // A state byte outside the known values is kept as it came.
    device.setState(CorventeDevice::DeviceState(200));
    QCOMPARE(signalLog.take(), (QStringList{"volatile", "state 200"}));
    // An unknown state is kept and announced, and only its text falls back to the generic one.
    QCOMPARE(device.getStateString(), QStringLiteral("Unknown Device State"));
}

void tst_CorventeDevice::onlineSignals()
{
    CorventeDevice device(0x1f, kAddress);
    SignalLog signalLog(&device);
    device.setOnline(true);
    QCOMPARE(signalLog.take(), (QStringList{"volatile", "connected"}));
    device.setOnline(true);
    QVERIFY(signalLog.take().isEmpty());
    device.setState(CorventeDevice::STATE_RUNNING);
    // Clears the signals of reaching STATE_RUNNING so the next check sees only going offline.
    signalLog.take();

    device.setOnline(false);
    // Going offline emits the online change, then the forced move to STATE_NOT_CONNECTED (7) with
    // its volatile and state signals, and disconnected last.
    QCOMPARE(signalLog.take(), (QStringList{"volatile", "volatile", "state 7", "disconnected"}));
    QCOMPARE(device.getState(), CorventeDevice::STATE_NOT_CONNECTED);
    QCOMPARE(device.getStateString(), QStringLiteral("Not Connected"));
}

void tst_CorventeDevice::roleFromFeatures_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<quint64>("features");
    QTest::addColumn<int>("role");
    // Feature bits 27 and 28 decide the role in edition 2.
    const quint64 roleBit = Q_UINT64_C(1) << 27;
    const quint64 timemasterBit = Q_UINT64_C(1) << 28;
    QTest::newRow("football: both bits make a time master")
        << 2 << (roleBit | timemasterBit) << int(CorventeDevice::ROLE_TIMEMASTER);
    QTest::newRow("football: role bit makes an anchor") << 2 << roleBit << int(CorventeDevice::ROLE_ANCHOR);
    QTest::newRow("football: neither bit makes a tag") << 2 << Q_UINT64_C(0x10) << int(CorventeDevice::ROLE_TAG);
    // In edition 1 the feature word leaves the role at ROLE_ANCHOR, even with both bits set.
    QTest::newRow("activity edition leaves the role") << 1 << (roleBit | timemasterBit) << int(CorventeDevice::ROLE_ANCHOR);
}

void tst_CorventeDevice::roleFromFeatures()
{
    QFETCH(int, edition);
    QFETCH(quint64, features);
    QFETCH(int, role);
    CorventeDevice device(0x1f, kAddress);
    // Starting as ROLE_ANCHOR makes the rows that expect an anchor show that no role change
    // happened.
    device.setDeviceRole(CorventeDevice::ROLE_ANCHOR);
    // The edition is set after construction, so it only affects the setFeatures call below.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), edition);
    SignalLog signalLog(&device);
    device.setFeatures(features);
    QCOMPARE(int(device.getDeviceRole()), role);
    QCOMPARE(device.getDeviceFeatures(), features);
    const bool roleChanged = role != CorventeDevice::ROLE_ANCHOR;
    // A role change announces persistentChanged before volatileChanged, and the role is saved, as
    // the reread shows.
    const QStringList expected = roleChanged ? QStringList{"persistent", "volatile"} : QStringList{"volatile"};
    QCOMPARE(signalLog.take(), expected);
    QCOMPARE(int(reread(device.getAbsoluteFileName())->getDeviceRole()), role);
}

void tst_CorventeDevice::memoryLevel_data()
{
    QTest::addColumn<quint32>("lastAddress");
    QTest::addColumn<int>("level");
    // FlashAddress(unit, block, page) packs the fields read back in the log line below. Unit 1 at
    // block 0 expects 50.
    QTest::newRow("second unit begins at half") << FlashAddress(1, 0, 0).toQuint32() << 50;
    // Unit 1 at block 4095 expects 99, and unit 0 at block 2048 expects 25. The page alone at
    // block 0 expects 0.
    QTest::newRow("last page is 99") << FlashAddress(1, 4095, 63).toQuint32() << 99;
    QTest::newRow("middle of the first unit") << FlashAddress(0, 2048, 0).toQuint32() << 25;
    QTest::newRow("one block is 0") << FlashAddress(0, 0, 63).toQuint32() << 0;
    // 0x02000000 has unit 2, and 0x00000140 has block 1 with page 64. These, like all ones, keep
    // the earlier level of 7.
    QTest::newRow("unit 2 is outside: level kept") << quint32(0x02000000) << 7;
    QTest::newRow("page 64 is outside: level kept") << quint32(0x00000140) << 7;
    QTest::newRow("all ones is outside: level kept") << quint32(0xFFFFFFFF) << 7;
}

void tst_CorventeDevice::memoryLevel()
{
    QFETCH(quint32, lastAddress);
    QFETCH(int, level);
    CorventeDevice device(0x1f, kAddress);
    device.setMemoryLevel(7);
    MessageCapture log;
    device.calcMemoryLevel(lastAddress);
    QCOMPARE(int(device.getMemoryLevel()), level);
    // The first logged message splits the address into unit (top byte), block (next 16 bits) and
    // page (low byte). For example, 0x00000140 gives 0, 1 and 64.
    QCOMPARE(log.messages.first(), QStringLiteral("----got LUN: %1 block: %2 page %3")
                                       .arg(lastAddress >> 24)
                                       .arg((lastAddress >> 8) & 0xFFFF)
                                       .arg(lastAddress & 0xFF));
}

void tst_CorventeDevice::decaAddress_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("address");
    // With EUI 0x1122334455667788, tags and time masters expect the lowest byte (0x88), anchors
    // the next byte (0x77), and role 5 expects 0.
    QTest::newRow("tag: lowest byte") << int(CorventeDevice::ROLE_TAG) << 0x88;
    QTest::newRow("time master: lowest byte") << int(CorventeDevice::ROLE_TIMEMASTER) << 0x88;
    QTest::newRow("anchor: second byte") << int(CorventeDevice::ROLE_ANCHOR) << 0x77;
    QTest::newRow("role 5: none") << 5 << 0;
}

void tst_CorventeDevice::decaAddress()
{
    QFETCH(int, role);
    QFETCH(int, address);
    CorventeDevice device(0x1f, kAddress);
    device.setDecaEUI(0x1122334455667788);
    device.setDeviceRole(quint8(role));
    QCOMPARE(int(device.getDecaAddress()), address);
}

void tst_CorventeDevice::addressTexts_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("identification");
    QTest::addColumn<quint64>("number");
    // The expected text is the first six characters upper-cased, a dash, then the next four.
    // Colons count as characters, so "A1:B2:C3:D4:E5:F6" gives "A1:B2:-C3:D".
    QTest::newRow("twelve digits keep ten") << "a1b2c3d4e5f6" << "A1B2C3-D4E5" << Q_UINT64_C(0xA1B2C3D4E5F6);
    QTest::newRow("colons keep their places") << "A1:B2:C3:D4:E5:F6" << "A1:B2:-C3:D" << Q_UINT64_C(0xA1B2C3D4E5F6);
    // Short texts give what there is: "-" gives "--" and "1a" gives "1A-". A text that is not hex,
    // like "no:address", gives the number 0.
    QTest::newRow("unknown address") << "-" << "--" << Q_UINT64_C(0);
    QTest::newRow("not hexadecimal") << "no:address" << "NO:ADD-RESS" << Q_UINT64_C(0);
    QTest::newRow("short reply text") << "1a" << "1A-" << Q_UINT64_C(0x1a);
}

void tst_CorventeDevice::addressTexts()
{
    QFETCH(QString, address);
    QFETCH(QString, identification);
    QFETCH(quint64, number);
    // Serial 0 keeps these records from writing files.
    CorventeDevice device(0, address);
    QCOMPARE(device.getBtIdentificationString(), identification);
    QCOMPARE(device.getBtAddressQuint64(), number);
    QCOMPARE(device.getBtAddressString(), address);
}

void tst_CorventeDevice::linkAndChargingValues()
{
    CorventeDevice device(0x1f, kAddress);
    device.newWifiLinkQuality(-30);
    device.setChargingCurrent(90);
    // The link quality and the charging current read as 0 until WiFi is connected or charging is
    // on. The values set earlier then appear, so they were kept.
    QCOMPARE(device.getWifiLinkQuality(), qint8(0));
    QCOMPARE(device.getChargingCurrent(), quint8(0));
    device.setWifiConnected(true);
    device.setIsCharging(true);
    QCOMPARE(device.getWifiLinkQuality(), qint8(-30));
    QCOMPARE(device.getChargingCurrent(), quint8(90));

    QVERIFY(!device.isStreaming());
    device.setFeatures(0x10);
    // Bit 0x10 or bit 0x20 alone makes the device streaming, and bit 40 does not matter.
    QVERIFY(device.isStreaming());
    device.setFeatures(0x20 | (Q_UINT64_C(1) << 40));
    QVERIFY(device.isStreaming());
    // 0xFFFFFFCF sets every low bit except 0x10 and 0x20, so the device is not streaming.
    device.setFeatures(0xFFFFFFCF);
    QVERIFY(!device.isStreaming());
}

void tst_CorventeDevice::cloneCopiesWithoutSignals()
{
    CorventeDevice device(0x1f, kAddress);
    device.setUsbPort(QStringLiteral("ttyACM1"));
    device.setFirmware(QStringLiteral("190101120000M1QE"));
    device.setDeviceLabel(QStringLiteral("left"));
    device.setDecaNID(1);
    device.setDecaEUI(2);
    device.setDeviceRole(CorventeDevice::ROLE_ANCHOR);
    device.setDevicePosition(CorventeDevice::HUMAN_POS_LEFT_SHIN);
    device.setDeviceLocation(QVector3D(1, 2, 3));
    device.setLastCalibration(QDateTime::currentDateTime());
    device.setUsbConnected(true);
    device.setWifiConnected(true);
    device.newWifiLinkQuality(-5);
    device.newPingTime(3.5);
    device.setOnline(true);
    device.setState(CorventeDevice::STATE_RUNNING);
    device.setBatVoltage(3900);
    device.setMemoryLevel(12);
    device.setIsCharging(true);
    device.setChargingCurrent(70);
    device.setFeatures(0x30);
    const QStringList filesBefore = deviceFiles();

    // clone returns a new object with no parent, which the unique_ptr owns.
    std::unique_ptr<CorventeDevice> copy(device.clone());
    QVERIFY(!copy->parent());
    QCOMPARE(copy->getSerial(), device.getSerial());
    QCOMPARE(copy->getBtAddressString(), kAddress);
    QCOMPARE(copy->getUsbPort(), QStringLiteral("ttyACM1"));
    QCOMPARE(copy->getFirmware(), QStringLiteral("190101120000M1QE"));
    QCOMPARE(copy->getDeviceLabel(), QStringLiteral("left"));
    QCOMPARE(copy->getDecaNID(), quint64(1));
    QCOMPARE(copy->getDecaEUI(), quint64(2));
    QCOMPARE(copy->getDeviceRole(), quint8(CorventeDevice::ROLE_ANCHOR));
    QCOMPARE(copy->getDevicePosition(), quint8(CorventeDevice::HUMAN_POS_LEFT_SHIN));
    QCOMPARE(copy->getDeviceLocation(), QVector3D(1, 2, 3));
    QVERIFY(copy->getUsbConnected() && copy->getWifiConnected() && !copy->getBtConnected());
    QCOMPARE(copy->getWifiLinkQuality(), qint8(-5));
    QCOMPARE(copy->getPingTime(), 3.5);
    QVERIFY(copy->getOnline());
    QCOMPARE(copy->getState(), CorventeDevice::STATE_RUNNING);
    QCOMPARE(copy->getBatVoltage(), quint16(3900));
    QCOMPARE(copy->getMemoryLevel(), quint8(12));
    QVERIFY(copy->getIsCharging());
    // Not copied: charging current, feature word, calibration date, id.
    QCOMPARE(copy->getChargingCurrent(), quint8(0));
    QCOMPARE(copy->getDeviceFeatures(), quint64(0));
    QVERIFY(!copy->getLastCalibration().isValid());
    QCOMPARE(copy->getId(), quint64(0));
    // Cloning wrote no file and changed none.
    QCOMPARE(deviceFiles(), filesBefore);
}

void tst_CorventeDevice::lastCalibrationFollowsNewestFile()
{
    CorventeDevice device(0xab12, kAddress);
    SignalLog signalLog(&device);
    // With no calibration file yet, the date stays invalid and nothing is emitted.
    device.updateLastCalibration();
    QVERIFY(signalLog.take().isEmpty());
    QVERIFY(!device.getLastCalibration().isValid());

    // The calibration record carries 0xab12, the same value as the device's serial.
    CalibrationDataMatrix calibration(0x1f, 0xab12, calibrationMatrixElipsoid());
    QVERIFY(calibration.saveToDisk());
    const QDateTime fitted(QDate(2021, 6, 1), QTime(12, 0));
    QFile file(calibration.getAbsoluteFileName());
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Sets a fixed modification time on the calibration file, which updateLastCalibration is
    // expected to report.
    QVERIFY(file.setFileTime(fitted, QFileDevice::FileModificationTime));
    file.close();

    device.updateLastCalibration();
    QCOMPARE(device.getLastCalibration(), fitted);
    // A new date emits persistentChanged once. A second update with the same newest file emits
    // nothing.
    QCOMPARE(signalLog.take(), QStringList{QStringLiteral("persistent")});
    device.updateLastCalibration();
    QVERIFY(signalLog.take().isEmpty());
}

// Runs the tests under a QCoreApplication. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_CorventeDevice)
#include "tst_corventedevice.moc"
