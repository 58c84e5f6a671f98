/*
 * Runs the activity edition's kit, belt and measurement screens in a live QML engine and checks
 * each click against the back-end models, the kit files on disk and simulated sensors reached over
 * pseudo-terminals. init builds a fresh GuiHarness for every test and cleanup destroys it and
 * empties the sensor port list, so no test sees another's kits, windows or ports. Each test
 * registers any sensor ports first, then calls startHost, which starts the harness, creates the
 * host window and picks a section. Items are found and clicked by objectName, dialogs are awaited
 * with waitOpen, and measurement tests first call kitInMeasurement to get a pending measurement
 * holding one kit. Every test ends by requiring gui->problems() to be empty.
 */
#include "Controller/MeasurementController.h"
#include "CorvenHelper.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/VeskaKit.h"
#include "Datalayer/VeskaKitModel.h"
#include "GuiHarness.h"
#include "SensorHost.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

namespace {
// The host QML file that startHost creates; its path is fixed at build time from the test source
// directory macro.
const QUrl kHost = QUrl::fromLocalFile(QStringLiteral(CORVEN_TEST_SOURCE_DIR "/Gui/qml/VeskaKitsHost.qml"));
// Serial numbers of the two simulated sensors; their hex() form names the device rows, as in
// "unassignedDevice_" + hex(kFirstSerial), and is what the kit's serial attributes hold.
constexpr quint64 kFirstSerial = Q_UINT64_C(0x00C0FFEE000000A1);
constexpr quint64 kSecondSerial = Q_UINT64_C(0x00C0FFEE000000B2);
// Model code "V" at index 12: a sensor of the activity edition.
const QString kFirmware = QStringLiteral("190101120000V1QE");
// Sensor feature bits the kit screens switch.
constexpr int kTimedIdentify = 0;
// Indexes passed to SimulatedSensor::feature(); kTimedIdentify is checked while a sensor is being
// chosen, kIdentify once it is assigned and again after the configuration closes.
constexpr int kIdentify = 15;
// Colours compared with SimulatedSensor::color(): white while a sensor is chosen or after it is
// released, the other two once it is assigned to the hip or the backpack slot.
constexpr quint32 kWhite = 0xFFFFFF;
constexpr quint32 kHipColour = 0x1F8FFF;
constexpr quint32 kBackpackColour = 0xFFA600;
// Values written to the host's "section" property by startHost and by the belt test when it
// switches screens.
enum Section { KitsSection = 0, BeltsSection = 1, MeasurementSection = 2 };

// Lower-case hexadecimal with no prefix and no leading zeros, so kFirstSerial gives
// "c0ffee000000a1"; object names and stored serial attributes use this same form.
QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// Scans every recorded emission of the spied signal and compares its third argument, as bytes,
// with the token; returns true on the first match and false when nothing has been recorded yet.
bool sawCommand(const QSignalSpy& spy, const QByteArray& token)
{
    for (const QList<QVariant>& command : spy) {
        if (command.at(2).toByteArray() == token)
            return true;
    }
    return false;
}
} // namespace

// The activity edition's kit and belt sections and its subject form, in the real engine with the
// real back end, around a stand-in window; the sensors are simulated behind pseudo-terminals.
class tst_GuiVeskaKits : public QObject
{
    Q_OBJECT
private slots:
    // Called before every test function and before each data row, so each run gets a new harness
    // with these two settings switched off before anything starts.
    void init();
    // The host pointer is dropped before the harness that created it is destroyed. Emptying the
    // port list matters because each test's pseudo-terminals are locals that are gone by now, and
    // a later test without sensors must find no ports.
    void cleanup();
    void kitCreatedWithSensorsByClicks();
    void cancellingTheConfiguration_data();
    void cancellingTheConfiguration();
    void deletingAKitErasesItsFile();
    void emptyListsExplainThemselves_data();
    void emptyListsExplainThemselves();
    void beltScanFindsBeltAndKitTakesIt();
    void scanWithoutSensorExplains();
    void dashboardButtonFollowsKitState_data();
    void dashboardButtonFollowsKitState();
    void subjectFieldRanges_data();
    void subjectFieldRanges();
    void subjectSourcesAndClear();
    void secondOkKeepsFirstEdits();

private:
    // Fails if the harness will not start, if the created object is not a window, or if the window
    // is not exposed within 20 seconds; the section is set only after exposure.
    bool startHost(int section);
    // Reads a context property of the engine's root context by name; a missing property or a
    // non-object value gives a null pointer, and the typed helpers below also yield null on a type
    // mismatch.
    QObject* model(const char* name) const;
    KitModel* kits() const { return qobject_cast<KitModel*>(model("kitModel")); }
    KitModel* kitsInMeasurement() const { return qobject_cast<KitModel*>(model("kitInMeasurementModel")); }
    // Polls for up to ten seconds; a missing object fails at once.
    bool waitOpen(const QString& dialog, bool open = true);
    // A kit of that name in a new pending measurement, shown by the host's measurement list.
    QString kitInMeasurement(const QString& name);
    bool openSubjectForm(const QString& kitName);
    QString helperText(const QString& field) const;

    std::unique_ptr<GuiHarness> gui;
    QObject* host = nullptr;
};

void tst_GuiVeskaKits::init()
{
    gui = std::make_unique<GuiHarness>();
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
    gui->setSetting("VESKA/AutomaticMode", false);
}

void tst_GuiVeskaKits::cleanup()
{
    host = nullptr;
    gui.reset();
    SensorHost::listSensorPorts({});
}

bool tst_GuiVeskaKits::startHost(int section)
{
    if (!gui->start(CorvenHelper::VESKA))
        return false;
    host = gui->create(kHost);
    auto* window = qobject_cast<QQuickWindow*>(host);
    if (!window || !QTest::qWaitForWindowExposed(window, 20000))
        return false;
    host->setProperty("section", section);
    return true;
}

QObject* tst_GuiVeskaKits::model(const char* name) const
{
    return gui->engine()->rootContext()->contextProperty(QString::fromLatin1(name)).value<QObject*>();
}

bool tst_GuiVeskaKits::waitOpen(const QString& dialog, bool open)
{
    QObject* target = gui->object(dialog);
    // An open wait polls the popup's "opened" property for true, while a close wait polls
    // "visible" for false.
    return target && QTest::qWaitFor([target, open]() {
        return target->property(open ? "opened" : "visible").toBool() == open;
    }, 10000);
}

// Creates a kit through the invokable createKitQML, with the name and five empty strings, and
// keeps the id string it returns; that id stays empty if the call cannot be made.
QString tst_GuiVeskaKits::kitInMeasurement(const QString& name)
{
    KitModel* all = kits();
    QString id;
    QMetaObject::invokeMethod(all, "createKitQML", Q_RETURN_ARG(QString, id), Q_ARG(QString, name),
                              Q_ARG(QString, QString()), Q_ARG(QString, QString()), Q_ARG(QString, QString()),
                              Q_ARG(QString, QString()), Q_ARG(QString, QString()));
    auto* controller = qobject_cast<MeasurementController*>(model("measurementController"));
    Measurement* measurement = controller->generateMeasurementOnHost();
    // The measurement starts one hour from now and stops two hours from now, so at 10:00 it runs
    // from 11:00 to 12:00.
    measurement->setMeasurementType(1);
    const QDateTime now = QDateTime::currentDateTime();
    measurement->setStartTime(now.addSecs(3600));
    measurement->setStopTime(now.addSecs(7200));
    controller->addMeasurementOnHostToList(measurement);
    // The new kit is marked selected before the selected kits are added to the measurement, which
    // is named by its hexadecimal id.
    all->setKitSelected(all->getKitByIdString(id), true);
    all->addSelectedKitsToMeasurement(hex(measurement->getMeasurementID()));
    // Fills the host's second kit model from the measurement; that model, not the full kit list,
    // backs the measurement section.
    kitsInMeasurement()->loadKitsForMeasurement(measurement);
    // A wrong row count is only logged; the calling test then fails later when it cannot find the
    // kit's row.
    if (kitsInMeasurement()->rowCount() != 1)
        qWarning() << "kits in measurement" << kitsInMeasurement()->rowCount();
    // Handing the measurement to the host is what makes its kit rows appear, so tests wait for
    // those rows after this call.
    host->setProperty("activeMeasurement", QVariant::fromValue<QObject*>(measurement));
    return id;
}

bool tst_GuiVeskaKits::openSubjectForm(const QString& kitName)
{
    // Because of the short-circuit, nothing waits for the form when the click finds no item.
    return gui->click(QStringLiteral("kitSubject_") + kitName) && waitOpen(QStringLiteral("soldierDetailsForm"));
}

// A missing field yields "(no field)" instead of a crash, so a comparison fails with a readable
// value.
QString tst_GuiVeskaKits::helperText(const QString& field) const
{
    QQuickItem* item = gui->item(QStringLiteral("subjectField_") + field);
    return item ? item->property("helperText").toString() : QStringLiteral("(no field)");
}

void tst_GuiVeskaKits::kitCreatedWithSensorsByClicks()
{
    // Both sensors report the same firmware, so they differ only by serial.
    SimulatedSensor first(kFirstSerial);
    SimulatedSensor second(kSecondSerial);
    first.setFirmware(kFirmware);
    second.setFirmware(kFirmware);
    SimulatedSensorPty firstPty(&first);
    SimulatedSensorPty secondPty(&second);
    // Ports are registered before the host starts so the back end finds both sensors, and the spy
    // exists before any command can be sent.
    SensorHost::listSensorPorts({ firstPty.slavePath(), secondPty.slavePath() });
    QSignalSpy firstCommands(&first, &SimulatedSensor::commandReceived);
    QVERIFY2(startHost(KitsSection), qPrintable(gui->failure() + gui->problems().join('\n')));
    auto* unassigned = qobject_cast<QAbstractItemModel*>(model("devUnassignedModel"));
    // Both sensors must be listed as unassigned, with up to 20 seconds allowed, before the device
    // selection can offer them.
    QTRY_COMPARE_WITH_TIMEOUT(unassigned->rowCount(), 2, 20000);

    // A new kit: label, then the hip sensor through the device selection.
    QVERIFY(gui->click(QStringLiteral("newKitButton")));
    QVERIFY(waitOpen(QStringLiteral("kitConfiguration")));
    // Ok stays disabled until a label is typed.
    QVERIFY(!gui->item(QStringLiteral("dialogPositiveButton"))->isEnabled());
    // The label carries markup on purpose; it must be stored and displayed exactly as typed.
    QVERIFY(gui->typeText(QStringLiteral("kitLabelField"), QStringLiteral("<b>Alpha</b>")));
    QVERIFY(gui->click(QStringLiteral("hipSensorButton")));
    QVERIFY(waitOpen(QStringLiteral("deviceSelection")));
    QTRY_VERIFY(gui->item(QStringLiteral("unassignedDevice_") + hex(kFirstSerial)));
    QVERIFY(gui->item(QStringLiteral("unassignedDevice_") + hex(kSecondSerial)));
    gui->screenshot(QStringLiteral("device_selection"));
    QVERIFY(gui->click(QStringLiteral("unassignedDevice_") + hex(kFirstSerial)));
    // The chosen sensor lights up white for its timed identification.
    QTRY_COMPARE_WITH_TIMEOUT(first.color(), kWhite, 10000);
    // Either evidence counts: a "<SetFeature>" command seen by the sensor, or the timed identify
    // feature found set on it.
    QTRY_VERIFY_WITH_TIMEOUT(sawCommand(firstCommands, "<SetFeature>") || first.feature(kTimedIdentify), 10000);
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("kitConfiguration")));
    // Confirming the selection recolours the sensor and switches on its identify feature, while
    // the configuration dialog stays open.
    QTRY_COMPARE_WITH_TIMEOUT(first.color(), kHipColour, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(first.feature(kIdentify), 10000);
    QCOMPARE(gui->item(QStringLiteral("hipSensorName"))->property("text").toString(), hex(kFirstSerial));
    QCOMPARE(gui->item(QStringLiteral("hipSensorButton"))->property("text").toString(), QStringLiteral("Release"));

    // The backpack sensor: only the second sensor is still offered.
    QVERIFY(gui->click(QStringLiteral("backpackSensorButton")));
    QVERIFY(waitOpen(QStringLiteral("deviceSelection")));
    QTRY_VERIFY(gui->item(QStringLiteral("unassignedDevice_") + hex(kSecondSerial)));
    // The hip sensor is assigned now, so only one row is left in the selection.
    QVERIFY(!gui->item(QStringLiteral("unassignedDevice_") + hex(kFirstSerial)));
    QVERIFY(gui->click(QStringLiteral("unassignedDevice_") + hex(kSecondSerial)));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("kitConfiguration")));
    QTRY_COMPARE_WITH_TIMEOUT(second.color(), kBackpackColour, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(second.feature(kIdentify), 10000);
    gui->screenshot(QStringLiteral("configured"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("kitConfiguration"), false));
    // Closing the configuration switches both identify lights off.
    QTRY_VERIFY_WITH_TIMEOUT(!first.feature(kIdentify) && !second.feature(kIdentify), 10000);

    // In the kit model and on disk.
    KitModel* all = kits();
    QCOMPARE(all->rowCount(), 1);
    Kit* kit = all->getKitByIndex(0);
    QCOMPARE(kit->getKitAttributeQML(VeskaKit::ATTR_KIT_NAME), QStringLiteral("<b>Alpha</b>"));
    QCOMPARE(kit->getKitAttributeQML(VeskaKit::ATTR_HIP_SERIAL), hex(kFirstSerial));
    QCOMPARE(kit->getKitAttributeQML(VeskaKit::ATTR_BACKPACK_SERIAL), hex(kSecondSerial));
    // Kit files are named by the kit's hexadecimal id with a ".tsk" suffix; reading the file into
    // a fresh VeskaKit checks what was written, not what the model holds.
    const QString file = CorvenHelper::getKitPath() + hex(kit->getID()) + QStringLiteral(".tsk");
    VeskaKit stored(0);
    QVERIFY2(stored.loadManualFromDisk(file), qPrintable(file));
    QCOMPARE(stored.getName(), QStringLiteral("<b>Alpha</b>"));
    QCOMPARE(stored.getHipSerial(), kFirstSerial);
    QCOMPARE(stored.getBpSerial(), kSecondSerial);

    // The list row shows the name as typed, markup and all.
    const QString name = QStringLiteral("<b>Alpha</b>");
    // The row's objectName holds the raw markup, and textFormat must be plain text so the tags are
    // shown, not rendered.
    QQuickItem* label = gui->item(QStringLiteral("kitName_") + name);
    QVERIFY(label);
    QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
    gui->screenshot(QStringLiteral("listed"));

    // Releasing the hip sensor: white again, and offered again.
    QVERIFY(gui->click(QStringLiteral("kitSettings_") + name));
    QVERIFY(waitOpen(QStringLiteral("kitConfiguration")));
    // The button's text is "Release" while a sensor is assigned, so this click frees the hip
    // sensor at once, without any confirmation.
    QVERIFY(gui->click(QStringLiteral("hipSensorButton")));
    QTRY_COMPARE_WITH_TIMEOUT(first.color(), kWhite, 10000);
    QCOMPARE(kit->getKitAttributeQML(VeskaKit::ATTR_HIP_SERIAL), QString());
    QCOMPARE(gui->item(QStringLiteral("hipSensorName"))->property("text").toString(), QStringLiteral("(not assigned)"));
    // Unassigned sensors went from 2 to 0 as both were assigned; releasing the hip sensor brings
    // the count back to 1.
    QTRY_COMPARE(unassigned->rowCount(), 1);
    QVERIFY(gui->click(QStringLiteral("dialogNegativeButton")));
    QVERIFY(waitOpen(QStringLiteral("kitConfiguration"), false));
    // A named kit stays when its configuration is cancelled.
    QCOMPARE(all->rowCount(), 1);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));
}

void tst_GuiVeskaKits::cancellingTheConfiguration_data()
{
    // Cancelling a new kit: with no label typed the kit is dropped, and with a label it stays.
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("kitsLeft");
    QTest::newRow("before a label: no kit") << QString() << 0;
    QTest::newRow("after a label: kit kept") << QStringLiteral("Bravo") << 1;
}

void tst_GuiVeskaKits::cancellingTheConfiguration()
{
    QFETCH(QString, label);
    QFETCH(int, kitsLeft);
    QVERIFY2(startHost(KitsSection), qPrintable(gui->failure() + gui->problems().join('\n')));
    QVERIFY(gui->click(QStringLiteral("newKitButton")));
    QVERIFY(waitOpen(QStringLiteral("kitConfiguration")));
    // The new kit exists while it is configured.
    QCOMPARE(kits()->rowCount(), 1);
    if (!label.isEmpty())
        QVERIFY(gui->typeText(QStringLiteral("kitLabelField"), label));
    QVERIFY(gui->click(QStringLiteral("dialogNegativeButton")));
    QVERIFY(waitOpen(QStringLiteral("kitConfiguration"), false));
    QTRY_COMPARE(kits()->rowCount(), kitsLeft);
    // The count of files in the kit directory must match the kits left, so an unlabelled kit
    // leaves no file behind; this assumes the directory holds no other files.
    QCOMPARE(QDir(CorvenHelper::getKitPath()).entryList(QDir::Files).size(), kitsLeft);
    if (kitsLeft)
        QCOMPARE(kits()->getKitByIndex(0)->getKitAttributeQML(VeskaKit::ATTR_KIT_NAME), label);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));
}

void tst_GuiVeskaKits::deletingAKitErasesItsFile()
{
    QVERIFY2(startHost(KitsSection), qPrintable(gui->failure() + gui->problems().join('\n')));
    QString id;
    // The kit is created straight through the model, the same way kitInMeasurement does it, so
    // only the deletion goes through the screen.
    QMetaObject::invokeMethod(kits(), "createKitQML", Q_RETURN_ARG(QString, id), Q_ARG(QString, QStringLiteral("Charlie")),
                              Q_ARG(QString, QString()), Q_ARG(QString, QString()), Q_ARG(QString, QString()),
                              Q_ARG(QString, QString()), Q_ARG(QString, QString()));
    QTRY_VERIFY(gui->item(QStringLiteral("kitDelete_Charlie")));
    QCOMPARE(QDir(CorvenHelper::getKitPath()).entryList(QDir::Files).size(), 1);
    QVERIFY(gui->click(QStringLiteral("kitDelete_Charlie")));
    QVERIFY(waitOpen(QStringLiteral("kitDeleteDialog")));
    // The confirmation dialog names the kit before anything is removed.
    QCOMPARE(gui->item(QStringLiteral("kitDeleteName"))->property("text").toString(), QStringLiteral("Charlie"));
    gui->screenshot(QStringLiteral("asking"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QTRY_COMPARE(kits()->rowCount(), 0);
    QCOMPARE(QDir(CorvenHelper::getKitPath()).entryList(QDir::Files).size(), 0);
    // Once the last kit is gone, the empty-list row takes its place.
    QTRY_VERIFY(gui->item(QStringLiteral("noKitsRow")));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));
}

void tst_GuiVeskaKits::emptyListsExplainThemselves_data()
{
    // Columns: the section to show, the objectName of its info button, the expected dialog title,
    // and the prefix the explanation must start with.
    QTest::addColumn<int>("section");
    QTest::addColumn<QString>("infoButton");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("start");
    QTest::newRow("kits") << int(KitsSection) << "noKitsInfo" << "No Kits defined" << "There are no Kit definitions";
    // The measurement section uses the same info button name as the kit list but gives its own
    // title.
    QTest::newRow("kits of a measurement") << int(MeasurementSection) << "noKitsInfo" << "No Kits in measurement"
                                           << "No Kits in measurement";
    QTest::newRow("belts") << int(BeltsSection) << "noBeltsInfo" << "No available heart rate belts"
                           << "Please power on at least one BTLE heart rate belt and press \"Scan\"";
}

// No sensors and no kits exist, so every section starts empty. The title is compared exactly, the
// explanation only by its start, and a failure prints the full explanation text.
void tst_GuiVeskaKits::emptyListsExplainThemselves()
{
    QFETCH(int, section);
    QFETCH(QString, infoButton);
    QFETCH(QString, title);
    QFETCH(QString, start);
    QVERIFY2(startHost(section), qPrintable(gui->failure() + gui->problems().join('\n')));
    QTRY_VERIFY(gui->item(infoButton));
    gui->screenshot(QStringLiteral("empty"));
    QVERIFY(gui->click(infoButton));
    QVERIFY(waitOpen(QStringLiteral("dialogExplanation")));
    QObject* explanation = gui->object(QStringLiteral("dialogExplanation"));
    QCOMPARE(explanation->property("title").toString(), title);
    QVERIFY2(explanation->property("explanationText").toString().startsWith(start),
             qPrintable(explanation->property("explanationText").toString()));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));
}

void tst_GuiVeskaKits::beltScanFindsBeltAndKitTakesIt()
{
    SimulatedSensor sensor(kFirstSerial);
    sensor.setFirmware(kFirmware);
    // The sensor answers a BTLE scan with a single belt whose name contains markup and whose type
    // is "t2".
    sensor.setBtleScanReport(SimulatedSensor::btleScanLine("A0B1C2D3E4F5", "t2", -60, "Belt <i>7</i>"));
    SimulatedSensorPty pty(&sensor);
    SensorHost::listSensorPorts({ pty.slavePath() });
    QSignalSpy commands(&sensor, &SimulatedSensor::commandReceived);
    QVERIFY2(startHost(BeltsSection), qPrintable(gui->failure() + gui->problems().join('\n')));
    auto* online = qobject_cast<QAbstractItemModel*>(model("devOnlineModel"));
    // The scan needs an online sensor, so the test waits up to 20 seconds for it.
    QTRY_COMPARE_WITH_TIMEOUT(online->rowCount(), 1, 20000);

    const QString beltName = QStringLiteral("Belt <i>7</i>");
    QVERIFY(gui->click(QStringLiteral("scanBeltsButton")));
    QVERIFY(waitOpen(QStringLiteral("beltScanningDialog")));
    // Opening the scan dialog must send "<StartBtleScan>" to the sensor.
    QTRY_VERIFY_WITH_TIMEOUT(sawCommand(commands, "<StartBtleScan>"), 10000);
    auto* belts = qobject_cast<QAbstractItemModel*>(model("hrBeltModel"));
    QTRY_COMPARE_WITH_TIMEOUT(belts->rowCount(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("beltRow_") + beltName), 20000);
    gui->screenshot(QStringLiteral("scanning"));
    QCOMPARE(gui->item(QStringLiteral("beltName_") + beltName)->property("textFormat").toInt(), int(Qt::PlainText));
    // The scan dialog runs its time and closes by itself; no need to wait for it here.
    QMetaObject::invokeMethod(gui->object(QStringLiteral("beltScanningDialog")), "close");
    QVERIFY(waitOpen(QStringLiteral("beltScanningDialog"), false));
    gui->screenshot(QStringLiteral("found"));

    // A kit takes the belt through the belt selection.
    host->setProperty("section", int(KitsSection));
    QVERIFY(gui->click(QStringLiteral("newKitButton")));
    QVERIFY(waitOpen(QStringLiteral("kitConfiguration")));
    QVERIFY(gui->typeText(QStringLiteral("kitLabelField"), QStringLiteral("Delta")));
    QVERIFY(gui->click(QStringLiteral("beltButton")));
    QVERIFY(waitOpen(QStringLiteral("beltSelection")));
    QTRY_VERIFY(gui->item(QStringLiteral("unassignedBelt_") + beltName));
    // Ok in the belt selection stays disabled until a belt is picked.
    QVERIFY(!gui->item(QStringLiteral("dialogPositiveButton"))->isEnabled());
    QVERIFY(gui->click(QStringLiteral("unassignedBelt_") + beltName));
    gui->screenshot(QStringLiteral("belt_selection"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("kitConfiguration")));
    Kit* kit = kits()->getKitByIndex(0);
    QVERIFY(kit);
    QCOMPARE(kit->getKitAttributeQML(VeskaKit::ATTR_HR_NAME), beltName);
    // Only the presence of an address is checked; its value is not compared with the scan line.
    QVERIFY(!kit->getKitAttributeQML(VeskaKit::ATTR_HR_ADDRESS).isEmpty());
    QCOMPARE(kit->getKitAttributeQML(VeskaKit::ATTR_HR_TYPE), QStringLiteral("t2"));
    QCOMPARE(gui->item(QStringLiteral("beltName"))->property("text").toString(), beltName);

    // Releasing the belt clears address, name and type together.
    QVERIFY(gui->click(QStringLiteral("beltButton")));
    QCOMPARE(kit->getKitAttributeQML(VeskaKit::ATTR_HR_ADDRESS), QString());
    QCOMPARE(kit->getKitAttributeQML(VeskaKit::ATTR_HR_NAME), QString());
    QCOMPARE(kit->getKitAttributeQML(VeskaKit::ATTR_HR_TYPE), QString());
    QCOMPARE(gui->item(QStringLiteral("beltButton"))->property("text").toString(), QStringLiteral("Select"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));
}

void tst_GuiVeskaKits::scanWithoutSensorExplains()
{
    // cleanup emptied the port list, so no sensor exists here.
    QVERIFY2(startHost(BeltsSection), qPrintable(gui->failure() + gui->problems().join('\n')));
    QVERIFY(gui->click(QStringLiteral("scanBeltsButton")));
    QVERIFY(waitOpen(QStringLiteral("beltNoSensorDialog")));
    // Only the no-sensor dialog opens; the scanning dialog is never shown.
    QVERIFY(!gui->object(QStringLiteral("beltScanningDialog"))->property("visible").toBool());
    gui->screenshot(QStringLiteral("no_sensor"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("beltNoSensorDialog"), false));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));
}

void tst_GuiVeskaKits::dashboardButtonFollowsKitState_data()
{
    // Each row sets a kit state and expects the dashboard button's visibility and enabled state
    // and the delete button's visibility: only "processed" enables the dashboard, "uploaded" and
    // "processing" show it disabled, and only "configured" can be deleted.
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("deletable");
    QTest::newRow("configured") << int(VeskaKit::STATE_CONFIGURED) << false << false << true;
    QTest::newRow("uploading") << int(VeskaKit::STATE_UPLOADING) << false << false << false;
    QTest::newRow("uploaded") << int(VeskaKit::STATE_UPLOADED) << true << false << false;
    QTest::newRow("processing") << int(VeskaKit::STATE_PROCESSING) << true << false << false;
    QTest::newRow("processed") << int(VeskaKit::STATE_PROCESSED) << true << true << false;
}

void tst_GuiVeskaKits::dashboardButtonFollowsKitState()
{
    QFETCH(int, state);
    QFETCH(bool, shown);
    QFETCH(bool, enabled);
    QFETCH(bool, deletable);
    QVERIFY2(startHost(MeasurementSection), qPrintable(gui->failure() + gui->problems().join('\n')));
    const QString id = kitInMeasurement(QStringLiteral("Echo"));
    Kit* kit = kitsInMeasurement()->getKitByIdString(id);
    QVERIFY(kit);
    // The kit is marked processed by the Veska processor id before its state is set, and
    // forceUpdate makes the model publish the change to the row.
    kit->setIsProcessed(VeskaKitModel::kVeskaProcessorId);
    kit->setKitState(VeskaKit::ATTR_KIT_STATE, state);
    kitsInMeasurement()->forceUpdate();
    // Hidden buttons are found through their row.
    QTRY_VERIFY(gui->item(QStringLiteral("kitRow_Echo")));
    QQuickItem* row = gui->item(QStringLiteral("kitRow_Echo"));
    auto* eye = row->findChild<QQuickItem*>(QStringLiteral("kitDashboard_Echo"));
    auto* remove = row->findChild<QQuickItem*>(QStringLiteral("kitDelete_Echo"));
    QVERIFY(eye && remove);
    QTRY_COMPARE(eye->isVisible(), shown);
    QCOMPARE(eye->isEnabled(), enabled);
    QCOMPARE(remove->isVisible(), deletable);
    QQuickItem* stateText = gui->item(QStringLiteral("kitState_Echo"));
    // The state text must match the model's own conversion of the state number.
    QCOMPARE(stateText->property("text").toString(), kitsInMeasurement()->kitStateToString(state));
    gui->screenshot(QStringLiteral("row"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));
}

void tst_GuiVeskaKits::subjectFieldRanges_data()
{
    // Columns: the field's objectName suffix, the kit attribute it writes, the typed text, whether
    // Ok is then enabled, and the value expected afterwards. The rows probe the limits shown: age
    // 10 to 120, weight 200 accepted and 5 refused, size 99 refused and 250 accepted, resting rate
    // 0 to 250, maximum rate 250 accepted.
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("attribute");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("okEnabled");
    QTest::addColumn<QString>("stored");
    QTest::newRow("age 9 is not accepted") << "age" << int(VeskaKit::ATTR_AGE) << "9" << false << "";
    QTest::newRow("age 10") << "age" << int(VeskaKit::ATTR_AGE) << "10" << true << "10";
    QTest::newRow("age 120") << "age" << int(VeskaKit::ATTR_AGE) << "120" << true << "120";
    QTest::newRow("age 121 is not accepted") << "age" << int(VeskaKit::ATTR_AGE) << "121" << false << "";
    // Letters never reach the field, so Ok stays enabled and nothing is stored.
    QTest::newRow("age letters are refused") << "age" << int(VeskaKit::ATTR_AGE) << "ab" << true << "";
    QTest::newRow("weight 200") << "weight" << int(VeskaKit::ATTR_WEIGHT) << "200" << true << "200";
    QTest::newRow("weight 5 is not accepted") << "weight" << int(VeskaKit::ATTR_WEIGHT) << "5" << false << "";
    QTest::newRow("size 99 is not accepted") << "size" << int(VeskaKit::ATTR_HEIGHT) << "99" << false << "";
    QTest::newRow("size 250") << "size" << int(VeskaKit::ATTR_HEIGHT) << "250" << true << "250";
    QTest::newRow("resting 0") << "restingHR" << int(VeskaKit::ATTR_RESTING_HR_USER) << "0" << true << "0";
    QTest::newRow("resting 251 is not accepted") << "restingHR" << int(VeskaKit::ATTR_RESTING_HR_USER) << "251" << false << "";
    QTest::newRow("maximum 250") << "maxHR" << int(VeskaKit::ATTR_MAX_HEART_RATE_USER) << "250" << true << "250";
    // The minus sign is dropped and the digit kept, so "-1" is stored as "1".
    QTest::newRow("maximum -1 is refused") << "maxHR" << int(VeskaKit::ATTR_MAX_HEART_RATE_USER) << "-1" << true << "1";
}

void tst_GuiVeskaKits::subjectFieldRanges()
{
    QFETCH(QString, field);
    QFETCH(int, attribute);
    QFETCH(QString, typed);
    QFETCH(bool, okEnabled);
    QFETCH(QString, stored);
    QVERIFY2(startHost(MeasurementSection), qPrintable(gui->failure() + gui->problems().join('\n')));
    const QString id = kitInMeasurement(QStringLiteral("Foxtrot"));
    QTRY_VERIFY(gui->item(QStringLiteral("kitSubject_Foxtrot")));
    QVERIFY(openSubjectForm(QStringLiteral("Foxtrot")));
    QVERIFY(gui->typeText(QStringLiteral("subjectField_") + field, typed));
    QCOMPARE(gui->item(QStringLiteral("dialogPositiveButton"))->isEnabled(), okEnabled);
    // A refused value leaves Ok disabled, so the form is cancelled instead; in both cases it must
    // close before the stored value is read.
    if (!okEnabled) {
        QVERIFY(gui->click(QStringLiteral("dialogNegativeButton")));
    } else {
        QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    }
    QVERIFY(waitOpen(QStringLiteral("soldierDetailsForm"), false));
    QCOMPARE(kitsInMeasurement()->getKitAttributeQML(id, attribute), stored);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));
}

void tst_GuiVeskaKits::subjectSourcesAndClear()
{
    QVERIFY2(startHost(MeasurementSection), qPrintable(gui->failure() + gui->problems().join('\n')));
    const QString id = kitInMeasurement(QStringLiteral("Golf"));
    KitModel* shown = kitsInMeasurement();
    // maxHR gets a user value and the resting rate a system value, while age has neither, so the
    // three fields show the three sources.
    shown->setKitAttributeQML(id, VeskaKit::ATTR_MAX_HEART_RATE_USER, QStringLiteral("190"));
    shown->setKitAttributeQML(id, VeskaKit::ATTR_RESTING_HR_SYSTEM, QStringLiteral("55"));
    Kit* kit = shown->getKitByIdString(id);
    kit->setIsProcessed(VeskaKitModel::kVeskaProcessorId);
    kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_PROCESSED);
    QTRY_VERIFY(gui->item(QStringLiteral("kitSubject_Golf")));
    // The kit is set to processed first, so the later checks can tell whether an Ok sends it back.
    QVERIFY(openSubjectForm(QStringLiteral("Golf")));

    // Each field shows the current value and where it comes from.
    QCOMPARE(helperText(QStringLiteral("maxHR")), QStringLiteral("user value"));
    // The current value appears as placeholder text, and the field itself stays empty.
    QCOMPARE(gui->item(QStringLiteral("subjectField_maxHR"))->property("placeholderText").toString(), QStringLiteral("190"));
    QCOMPARE(helperText(QStringLiteral("restingHR")), QStringLiteral("system value"));
    QCOMPARE(gui->item(QStringLiteral("subjectField_restingHR"))->property("placeholderText").toString(), QStringLiteral("55"));
    QCOMPARE(helperText(QStringLiteral("age")), QStringLiteral("default value"));
    // Only a user value can be cleared.
    QVERIFY(gui->item(QStringLiteral("subjectClear_maxHR")));
    QVERIFY(!gui->item(QStringLiteral("subjectClear_restingHR")));
    // Typed text is a user value.
    QVERIFY(gui->typeText(QStringLiteral("subjectField_age"), QStringLiteral("4")));
    QCOMPARE(helperText(QStringLiteral("age")), QStringLiteral("user value"));
    gui->screenshot(QStringLiteral("form"));

    // The clear button writes at once; Cancel writes nothing more and keeps the clear.
    QVERIFY(gui->click(QStringLiteral("subjectClear_maxHR")));
    QCOMPARE(shown->getKitAttributeQML(id, VeskaKit::ATTR_MAX_HEART_RATE_USER), QString());
    const QString after = helperText(QStringLiteral("maxHR"));
    // After a clear the field falls back to another source; the test accepts either the system or
    // the default value.
    QVERIFY2(after == QStringLiteral("system value") || after == QStringLiteral("default value"), qPrintable(after));
    QVERIFY(!gui->item(QStringLiteral("subjectClear_maxHR")));
    QVERIFY(gui->click(QStringLiteral("dialogNegativeButton")));
    QVERIFY(waitOpen(QStringLiteral("soldierDetailsForm"), false));
    QCOMPARE(shown->getKitAttributeQML(id, VeskaKit::ATTR_MAX_HEART_RATE_USER), QString());
    // Cancel drops the typed age, and clearing alone leaves the kit processed.
    QCOMPARE(shown->getKitAttributeQML(id, VeskaKit::ATTR_AGE), QString());
    QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), int(VeskaKit::STATE_PROCESSED));

    // A clear followed by Ok, with nothing typed, sends the kit back for processing.
    shown->setKitAttributeQML(id, VeskaKit::ATTR_MAX_HEART_RATE_USER, QStringLiteral("185"));
    QVERIFY(openSubjectForm(QStringLiteral("Golf")));
    QVERIFY(gui->click(QStringLiteral("subjectClear_maxHR")));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("soldierDetailsForm"), false));
    QCOMPARE(shown->getKitAttributeQML(id, VeskaKit::ATTR_MAX_HEART_RATE_USER), QString());
    // Clear plus Ok moves the kit from processed back to uploaded.
    QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), int(VeskaKit::STATE_UPLOADED));

    // So does a typed value; Ok with nothing changed does not.
    kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_PROCESSED);
    QVERIFY(openSubjectForm(QStringLiteral("Golf")));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("soldierDetailsForm"), false));
    // An Ok with nothing touched leaves the state as it was.
    QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), int(VeskaKit::STATE_PROCESSED));
    QVERIFY(openSubjectForm(QStringLiteral("Golf")));
    QVERIFY(gui->typeText(QStringLiteral("subjectField_restingHR"), QStringLiteral("60")));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("soldierDetailsForm"), false));
    QCOMPARE(shown->getKitAttributeQML(id, VeskaKit::ATTR_RESTING_HR_USER), QStringLiteral("60"));
    QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), int(VeskaKit::STATE_UPLOADED));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));
}

void tst_GuiVeskaKits::secondOkKeepsFirstEdits()
{
    QVERIFY2(startHost(MeasurementSection), qPrintable(gui->failure() + gui->problems().join('\n')));
    const QString id = kitInMeasurement(QStringLiteral("Hotel"));
    KitModel* shown = kitsInMeasurement();
    QTRY_VERIFY(gui->item(QStringLiteral("kitSubject_Hotel")));

    QVERIFY(openSubjectForm(QStringLiteral("Hotel")));
    // A new kit's gender is unset, so neither radio button starts checked.
    QVERIFY(!gui->item(QStringLiteral("genderMale"))->property("checked").toBool());
    QVERIFY(!gui->item(QStringLiteral("genderFemale"))->property("checked").toBool());
    QVERIFY(gui->click(QStringLiteral("genderFemale")));
    QVERIFY(gui->typeText(QStringLiteral("subjectField_age"), QStringLiteral("30")));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("soldierDetailsForm"), false));
    QCOMPARE(shown->getKitAttributeQML(id, VeskaKit::ATTR_GENDER), QStringLiteral("female"));
    QCOMPARE(shown->getKitAttributeQML(id, VeskaKit::ATTR_AGE), QStringLiteral("30"));

    // The second opening starts from the stored values; its Ok changes only what was typed.
    QVERIFY(openSubjectForm(QStringLiteral("Hotel")));
    QVERIFY(gui->item(QStringLiteral("genderFemale"))->property("checked").toBool());
    // On the second opening the age field is empty and shows the stored 30 only as its
    // placeholder, so an Ok without typing must not overwrite it.
    QCOMPARE(gui->item(QStringLiteral("subjectField_age"))->property("text").toString(), QString());
    QCOMPARE(gui->item(QStringLiteral("subjectField_age"))->property("placeholderText").toString(), QStringLiteral("30"));
    QVERIFY(gui->typeText(QStringLiteral("subjectField_weight"), QStringLiteral("80")));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("soldierDetailsForm"), false));
    QCOMPARE(shown->getKitAttributeQML(id, VeskaKit::ATTR_GENDER), QStringLiteral("female"));
    QCOMPARE(shown->getKitAttributeQML(id, VeskaKit::ATTR_AGE), QStringLiteral("30"));
    QCOMPARE(shown->getKitAttributeQML(id, VeskaKit::ATTR_WEIGHT), QStringLiteral("80"));

    // A third Ok with nothing changed keeps everything.
    QVERIFY(openSubjectForm(QStringLiteral("Hotel")));
    // The third Ok, with nothing changed, must keep all three stored values.
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY(waitOpen(QStringLiteral("soldierDetailsForm"), false));
    QCOMPARE(shown->getKitAttributeQML(id, VeskaKit::ATTR_GENDER), QStringLiteral("female"));
    QCOMPARE(shown->getKitAttributeQML(id, VeskaKit::ATTR_AGE), QStringLiteral("30"));
    QCOMPARE(shown->getKitAttributeQML(id, VeskaKit::ATTR_WEIGHT), QStringLiteral("80"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));
}

// QTEST_MAIN supplies main() with the application object and runs every private slot; the moc
// include is needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_GuiVeskaKits)
#include "tst_gui_veska_kits.moc"
