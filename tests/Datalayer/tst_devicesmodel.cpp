/*
 * Exercises DevicesModel, the list model over device objects, with a fresh session folder for each
 * test function. Each test builds its own model, makes devices through device() and prepends them.
 * The fixture keeps ownership of the devices, while the model only gets raw pointers. Edits made
 * through the model are checked twice: on the live object, and on a second object loaded from the
 * device's file by reread(). cleanup() takes the model out of the helper singleton before the
 * devices are freed, so no later test finds a pointer to a model that is already gone.
 */
#include "Controller/MeasurementController.h"
#include "CorvenHelper.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/MeasurementsModel.h"
#include "TestSession.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVector3D>
#include <QtTest>

#include <memory>
#include <vector>

// The device list model: its roles, label and location edits, lookups by serial and removal.
class tst_DevicesModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void roleNames();
    void roleValues_data();
    void roleValues();
    void labelEditSaved_data();
    void labelEditSaved();
    void locationEditSaved();
    void otherRolesNotEditable();
    void lookupsBySerial();
    void rowsUnderTesterAndRemovalErasesFile();
    void measurementsOnDeviceModel_data();
    void measurementsOnDeviceModel();
    void helperLooksUpThroughTheModel();

private:
    // Makes a device that the fixture owns until cleanup(). Every device gets the same address
    // text, so only the serial tells them apart.
    CorventeDevice* device(quint64 serial);
    // The device's file as it is stored now.
    std::unique_ptr<CorventeDevice> reread(CorventeDevice* stored);

    // Root of the per-function session folders; QTemporaryDir removes it when the fixture is
    // destroyed.
    QTemporaryDir tmp;
    // Owns every device made by device(). The models under test only hold pointers, so these must
    // outlive them within a test; cleanup() empties the vector.
    std::vector<std::unique_ptr<CorventeDevice>> devices;
};

void tst_DevicesModel::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
}

void tst_DevicesModel::init()
{
    // Each test function gets its own session folder named after it. The rows of a data-driven
    // function share that folder, because the name carries no data tag.
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
    // Creates the program folders that the device files checked below are stored under.
    QVERIFY(CorvenHelper::getInstance()->assureAllDirectoriesExist());
}

void tst_DevicesModel::cleanup()
{
    CorvenHelper::getInstance()->setDevicesModel(nullptr);
    devices.clear();
}

CorventeDevice* tst_DevicesModel::device(quint64 serial)
{
    devices.push_back(std::make_unique<CorventeDevice>(serial, QStringLiteral("00:11:22:33:44:55")));
    return devices.back().get();
}

std::unique_ptr<CorventeDevice> tst_DevicesModel::reread(CorventeDevice* stored)
{
    // A blank device, so every value compared afterwards must come from the file and not from the
    // live object.
    auto copy = std::make_unique<CorventeDevice>();
    // A failed load gives nullptr, which callers catch with QVERIFY(stored) before reading from
    // it.
    if (!copy->loadFileFromDisk(stored->getAbsoluteFileName(), true))
        return nullptr;
    return copy;
}

void tst_DevicesModel::roleNames()
{
    DevicesModel model;
    const QHash<int, QByteArray> names = model.roleNames();
    // The name table and the column count must agree: 27 each.
    QCOMPARE(names.size(), 27);
    QCOMPARE(model.columnCount(), 27);
    // The anchor position role exists as a number but has no name; roleValues shows that it yields
    // no value either.
    QVERIFY(!names.contains(DevicesModel::DecaAnchorPosition));
    // 257 is Qt::UserRole + 1, so the first role sits directly above Qt's own roles. These two
    // numbers pin where the enum starts and where BluetoothEnabled lands.
    QCOMPARE(int(DevicesModel::BtAddressRole), 257);
    QCOMPARE(int(DevicesModel::BluetoothEnabled), 284);
    // Exposed names differ from the enum names; for example, the serial role is published as
    // "Name".
    QCOMPARE(names.value(DevicesModel::DeviceSerialRole), QByteArray("Name"));
    QCOMPARE(names.value(DevicesModel::StateRole), QByteArray("DevState"));
    QCOMPARE(names.value(DevicesModel::LastCalibration), QByteArray("LastCalib"));
    const QList<QByteArray> values = names.values();
    // Every name is distinct: a duplicate would collapse in the set and leave fewer than 27.
    QCOMPARE(QSet<QByteArray>(values.begin(), values.end()).size(), 27);
}

void tst_DevicesModel::roleValues_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("value");
    // Each row names a role and the value read from row 0 of a model that holds the single device
    // set up in roleValues.
    QTest::newRow("Name: lower-case hex serial") << int(DevicesModel::DeviceSerialRole) << QVariant("1a2b3c");
    // 3987 mV is shown in volts with two decimals: 3.987 rounds to 3.99.
    QTest::newRow("battery 3987 mV reads 3.99") << int(DevicesModel::BatteryVoltageRole) << QVariant("3.99");
    // The network id is all ones, ~quint64(0). It must come back as the full unsigned decimal text
    // of 2^64 - 1, not as a negative number.
    QTest::newRow("UWB network id as decimal text") << int(DevicesModel::DecaNID) << QVariant("18446744073709551615");
    // The features are 0x80000 | 0x1, and the role returns only the 0x80000 bit, as a number
    // rather than a bool.
    QTest::newRow("Bluetooth bit of the features") << int(DevicesModel::BluetoothEnabled) << QVariant(quint64(0x80000));
    QTest::newRow("WiFi quality keeps its sign") << int(DevicesModel::WifiQuality) << QVariant(-40);
    QTest::newRow("state number") << int(DevicesModel::StateRole) << QVariant(int(CorventeDevice::STATE_IDLE));
    QTest::newRow("online") << int(DevicesModel::OnlineRole) << QVariant(true);
    QTest::newRow("anchor position has no value") << int(DevicesModel::DecaAnchorPosition) << QVariant();
    // A role outside the model's table, here Qt::DisplayRole, reads an empty QVariant.
    QTest::newRow("role below the table") << int(Qt::DisplayRole) << QVariant();
}

void tst_DevicesModel::roleValues()
{
    QFETCH(int, role);
    QFETCH(QVariant, value);
    DevicesModel model;
    CorventeDevice* d = device(0x1a2b3c);
    // Each setter below feeds one row of roleValues_data, so all rows read the same device.
    d->setBatVoltage(3987);
    d->setDecaNID(~quint64(0));
    d->setFeatures(0x80000 | 0x1);
    d->setWifiConnected(true);
    d->newWifiLinkQuality(-40);
    d->setOnline(true);
    d->setState(CorventeDevice::STATE_IDLE);
    model.prependItem(d);
    QCOMPARE(model.index(0, 0).data(role), value);
    // Row 1 does not exist: siblingAtRow gives an invalid index, and data() must return an empty
    // QVariant for any role.
    QCOMPARE(model.data(model.index(0, 0).siblingAtRow(1), role), QVariant());
}

void tst_DevicesModel::labelEditSaved_data()
{
    QTest::addColumn<quint64>("serial");
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("label");
    QTest::newRow("entered label") << quint64(0x1a2b3c) << "Left hip" << "Left hip";
    // An empty label falls back to a fixed prefix plus the last four hex digits: 0x1a2b3c is
    // "1a2b3c", which gives "2b3c".
    QTest::newRow("empty: last four hex digits") << quint64(0x1a2b3c) << "" << "Corvente 2b3c";
    // "ab" has fewer than four digits, so the whole hex text follows the prefix.
    QTest::newRow("empty, short serial: whole hex text") << quint64(0xab) << "" << "Corvente ab";
}

void tst_DevicesModel::labelEditSaved()
{
    QFETCH(quint64, serial);
    QFETCH(QString, entered);
    QFETCH(QString, label);
    DevicesModel model;
    CorventeDevice* d = device(serial);
    // Starts from a different label, so the check below proves the edit replaced it.
    d->setDeviceLabel(QStringLiteral("before"));
    model.prependItem(d);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The serial is passed as lower-case hex text, the only spelling the text lookups match (see
    // lookupsBySerial).
    model.setDataBySerial(QString::number(serial, 16), entered, DevicesModel::DeviceLabel);
    QCOMPARE(model.getDataBySerial(QString::number(serial, 16), DevicesModel::DeviceLabel), label);
    // The edit must announce itself through dataChanged so that views refresh.
    QVERIFY(!changed.isEmpty());
    // The label must reach the device file, not only the object in memory.
    auto stored = reread(d);
    QVERIFY(stored);
    QCOMPARE(stored->getDeviceLabel(), label);
}

void tst_DevicesModel::locationEditSaved()
{
    DevicesModel model;
    CorventeDevice* d = device(0x77);
    model.prependItem(d);
    // Writing by row number stores the vector on the device and saves the file; the read-back goes
    // through both the model and the file.
    model.setData(0, QVariant::fromValue(QVector3D(1.5f, -2.0f, 3.0f)), DevicesModel::DeviceLocation);
    QCOMPARE(model.index(0, 0).data(DevicesModel::DeviceLocation).value<QVector3D>(), QVector3D(1.5f, -2.0f, 3.0f));
    auto stored = reread(d);
    QVERIFY(stored);
    QCOMPARE(stored->getDeviceLocation(), QVector3D(1.5f, -2.0f, 3.0f));
    // A value that is no vector places the device at the origin.
    model.setData(0, QStringLiteral("somewhere"), DevicesModel::DeviceLocation);
    QCOMPARE(d->getDeviceLocation(), QVector3D());
}

void tst_DevicesModel::otherRolesNotEditable()
{
    DevicesModel model;
    CorventeDevice* d = device(0x77);
    model.prependItem(d);
    const QString label = d->getDeviceLabel();
    // Battery and serial are read-only roles, and row 5 is out of range while only row 0 exists.
    // None of these three writes may change the device.
    model.setData(0, QStringLiteral("3.00"), DevicesModel::BatteryVoltageRole);
    model.setData(0, QStringLiteral("x"), DevicesModel::DeviceSerialRole);
    model.setData(5, QStringLiteral("x"), DevicesModel::DeviceLabel);
    // 4000 is what a new device reports when nothing has set its voltage, so this proves the
    // "3.00" write was ignored.
    QCOMPARE(d->getBatVoltage(), quint16(4000));
    QCOMPARE(d->getDeviceLabel(), label);
    // Only the row-number overload writes: the QModelIndex overload of setData returns false and
    // leaves the label as it was.
    QVERIFY(!model.setData(model.index(0, 0), QStringLiteral("x"), DevicesModel::DeviceLabel));
    QCOMPARE(d->getDeviceLabel(), label);
}

void tst_DevicesModel::lookupsBySerial()
{
    DevicesModel model;
    // Two devices share serial 0xab. Prepending puts each new row at 0, so earlier ends at row 0,
    // 0xcd at row 1 and later at row 2.
    CorventeDevice* later = device(0xab);
    CorventeDevice* earlier = device(0xab);
    model.prependItem(later);
    model.prependItem(device(0xcd));
    model.prependItem(earlier);
    // A lookup by serial returns the first matching row, so the duplicate at row 2 is never
    // reached this way.
    QCOMPARE(model.getDeviceBySerial(0xab), earlier);
    QCOMPARE(model.getDeviceIndexBySerial("ab"), 0);
    QCOMPARE(model.getDeviceBySerial(0xef), nullptr);
    // Row 3 is one past the end; both it and -1 give nullptr.
    QCOMPARE(model.getDeviceByIndex(3), nullptr);
    QCOMPARE(model.getDeviceByIndex(-1), nullptr);
    // getSerials keeps row order and duplicates; an empty model gives an empty list.
    QCOMPARE(model.getSerials(), QStringList({ "ab", "cd", "ab" }));
    QCOMPARE(DevicesModel().getSerials(), QStringList());

    // Text lookups match the lower-case hex text exactly: upper case or leading zeros find
    // nothing, and a role without a value reads empty.
    QCOMPARE(model.getDataBySerial("AB", DevicesModel::DeviceSerialRole), QString());
    QCOMPARE(model.getDataBySerial("00ab", DevicesModel::DeviceSerialRole), QString());
    QCOMPARE(model.getDataBySerial("ab", DevicesModel::DecaAnchorPosition), QString());
    const QString label = earlier->getDeviceLabel();
    // A serial text that matches nothing turns setDataBySerial into a no-op.
    model.setDataBySerial("AB", QStringLiteral("changed"), DevicesModel::DeviceLabel);
    QCOMPARE(earlier->getDeviceLabel(), label);
}

void tst_DevicesModel::rowsUnderTesterAndRemovalErasesFile()
{
    DevicesModel model;
    // The tester checks every insertion and removal signal below against Qt's model rules and
    // fails the test on a breach.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    CorventeDevice* first = device(0x1);
    CorventeDevice* second = device(0x2);
    model.prependItem(first);
    model.prependItem(second);
    // Prepending has already stored the device's file.
    QVERIFY(QFile::exists(first->getAbsoluteFileName()));
    // first is online with a new battery value when its row goes; the removal still erases its
    // file.
    first->setOnline(true);
    first->setBatVoltage(3700);
    // first was prepended before second, so it sits at row 1.
    QVERIFY(model.removeRow(1));
    QVERIFY(!QFile::exists(first->getAbsoluteFileName()));
    QCOMPARE(model.getSerials(), QStringList({ "2" }));
    // clear() drops the remaining row but, unlike removeRow, leaves that device's file in place.
    model.clear();
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(QFile::exists(second->getAbsoluteFileName()));
}

void tst_DevicesModel::measurementsOnDeviceModel_data()
{
    QTest::addColumn<QString>("serialText");
    QTest::addColumn<bool>("found");
    QTest::newRow("hex serial") << "1a2b" << true;
    // Both spellings parse to 0x1a2b, the serial compared below.
    QTest::newRow("upper case reads the same number") << "1A2B" << true;
    // Zero and text that is not hex both give no model.
    QTest::newRow("zero") << "0" << false;
    QTest::newRow("not hexadecimal") << "xyz" << false;
}

void tst_DevicesModel::measurementsOnDeviceModel()
{
    QFETCH(QString, serialText);
    QFETCH(bool, found);
    MeasurementController controller;
    DevicesModel model;
    // The devices model hands the request on to this controller. A hit must return the very object
    // the controller gives out for 0x1a2b.
    model.setMesurementController(&controller);
    MeasurementsModel* byModel = model.getMeasurementsOnDeviceModel(serialText);
    QCOMPARE(byModel != nullptr, found);
    if (found)
        QCOMPARE(byModel, controller.getMeasurementsOnDeviceModel(0x1a2b));
}

void tst_DevicesModel::helperLooksUpThroughTheModel()
{
    DevicesModel model;
    CorventeDevice* d = device(0x1a2b);
    d->setFirmware(QStringLiteral("180927101010D1QE"));
    d->setDeviceLabel(QStringLiteral("Right foot"));
    model.prependItem(d);
    CorvenHelper* helper = CorvenHelper::getInstance();
    // The helper answers the lookups below through this model until cleanup() clears the pointer.
    helper->setDevicesModel(&model);
    QCOMPARE(helper->getDeviceLabel(0x1a2b), QStringLiteral("Right foot"));
    // The serial string is read as hex regardless of case.
    QCOMPARE(helper->getDeviceLabelBySerialString("1A2B"), QStringLiteral("Right foot"));
    QCOMPARE(helper->getDeviceFw(0x1a2b), QStringLiteral("180927101010D1QE"));
    // The revision is the leading digit run of the firmware text, taken as a number.
    QCOMPARE(helper->getDeviceFwRevision(0x1a2b), quint64(180927101010));
    // An unknown serial falls back to its hex text as the label and to "DEVICE_OFFLINE" as the
    // firmware.
    QCOMPARE(helper->getDeviceLabel(0x99), QStringLiteral("99"));
    QCOMPARE(helper->getDeviceFw(0x99), QStringLiteral("DEVICE_OFFLINE"));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_DevicesModel)
#include "tst_devicesmodel.moc"
