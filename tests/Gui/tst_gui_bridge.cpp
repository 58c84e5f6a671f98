/*
 * Tests the bridge between the QML screens and the C++ back end, partly in-process through
 * GuiHarness and partly by running the program binary as a child process. In-process tests set
 * settings on the harness, call start with an edition number, and only then create the
 * BridgeProbe.qml object, whose QML functions are called by name through call(). Those tests check
 * window titles, the context properties and enum values QML reads, and that user input reaches
 * InputDetector. Most end by requiring an empty problems() list of gathered log lines. Process
 * tests write the program's settings through TestSupport first, then read the merged log output
 * for startup order or the way the program ends.
 */
#include "Communication/Messages/SetPowerMan.h"
#include "Controller/ProcessorController.h"
#include "Controller/SetupController.h"
#include "Corven.h"
#include "CorvenHelper.h"
#include "DSP/Processor.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/DrimKitModel.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerkaKit.h"
#include "Datalayer/MerkaKitModel.h"
#include "Datalayer/PlotterBackend.h"
#include "Datalayer/Track.h"
#include "Datalayer/VeskaKit.h"
#include "Datalayer/VeskaKitModel.h"
#include "Test/TestCase.h"
#include "Update/HostSoftware/HostSoftwareUpdater.h"
#include "Gui/GuiManager.h"
#include "GuiHarness.h"
#include "NotificationHub.h"
#include "TestSupport.h"

#include <QMetaEnum>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// QML helper object whose functions contextValues, sameModels, createdClasses and enumValue are
// called through call(); it can only be created after the harness has started an edition.
const QUrl kProbe = QUrl::fromLocalFile(QStringLiteral(CORVEN_TEST_SOURCE_DIR "/Gui/qml/BridgeProbe.qml"));

// Calls a QML function by name with either no arguments or exactly two QVariant arguments, so the
// QML function must take that many; a failed call leaves result untouched and so returns an
// invalid QVariant.
QVariant call(QObject* probe, const char* function, const QVariant& a = QVariant(), const QVariant& b = QVariant())
{
    QVariant result;
    // An invalid `a` selects the no-argument form even if `b` is set; with `a` valid, `b` is
    // passed even when invalid.
    if (a.isValid())
        QMetaObject::invokeMethod(probe, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a), Q_ARG(QVariant, b));
    else
        QMetaObject::invokeMethod(probe, function, Q_RETURN_ARG(QVariant, result));
    return result;
}

// Null when the name is absent or its value holds no QObject, which the tests use to tell a name
// published with no object.
QObject* objectOf(const QVariantMap& values, const QString& name)
{
    return values.value(name).value<QObject*>();
}

// Runs the program binary with the test's settings; ends it after `limitMs` at the latest.
struct ProgramRun
{
    // Stays -1 when the program never started.
    int exitCode = -1;
    // False both when it never started and when it outlived the limit and was killed.
    bool finished = false;
    QString output;
};

ProgramRun runProgram(const QProcessEnvironment& env, int limitMs)
{
    QProcess program;
    program.setProcessEnvironment(env);
    // Merged channels put standard error into `output`, where the critical lines and the QML
    // engine's messages appear.
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(CORVEN_PROGRAM_PATH), QStringList());
    ProgramRun run;
    // A program that does not start within 20 s gives the default run: exitCode -1, finished
    // false, empty output.
    if (!program.waitForStarted(20000))
        return run;
    run.finished = program.waitForFinished(limitMs);
    if (!run.finished) {
        // Killed and waited for so that exitCode and the remaining output can still be read.
        program.kill();
        program.waitForFinished(10000);
    }
    run.exitCode = program.exitCode();
    // Read after the process ended, so this holds everything it wrote on both channels.
    run.output = QString::fromLocal8Bit(program.readAll());
    return run;
}

// Prepares the settings the program binary reads: cleared first so no earlier test's values leak
// in, then logging echoed to standard output with `filter` as newline-separated logging rules,
// e.g. "*.debug=false\ndefault.debug=true" keeps only the default category's debug lines.
void useProgramLogOnStdOut(const char* filter)
{
    TestSupport::useProgramSettings();
    TestSupport::clearSettings();
    TestSupport::setSetting("Logging/WriteLogToStdOut", true);
    TestSupport::setSetting("Logging/LoggingFilter", QString::fromLatin1(filter));
}
} // namespace

// The QML bridge: each edition's main window from the resources, what QML can read of the
// back end, and how the program ends when it has no window.
class tst_GuiBridge : public QObject
{
    Q_OBJECT
private slots:
    // Each _data slot supplies the rows that QtTest runs through the test slot of the same name.
    void editionWindowLoadsClean_data();
    void editionWindowLoadsClean();
    void editionWithoutWindow_data();
    void editionWithoutWindow();
    void contextProperties_data();
    void contextProperties();
    void enumerationModules();
    void inputDetectorSeesUserInput();
    void programShowsWindowAfterEverythingElse();
    void programEndsWhenWindowFailsToLoad_data();
    void programEndsWhenWindowFailsToLoad();
};

void tst_GuiBridge::editionWindowLoadsClean_data()
{
    // Edition number given to GuiHarness::start; 5 and 7 have no window and are covered by
    // editionWithoutWindow.
    QTest::addColumn<int>("app");
    QTest::addColumn<QString>("title");
    // The activity window names the program in its bar only: the desktop shows the program's name.
    QTest::addColumn<QString>("windowTitle");
    QTest::newRow("MERKA") << 0 << "Corven MERKA" << "Corven MERKA";
    QTest::newRow("VESKA") << 1 << "Corven VESKA" << "";
    QTest::newRow("KOLVAR") << 2 << "Corven KOLVAR" << "Corven KOLVAR";
    QTest::newRow("DRIM") << 3 << "Corven DRIM" << "Corven DRIM";
    QTest::newRow("Kimto") << 4 << "Corven Testings" << "Corven Testings";
    // The heart-rate edition has no program name: its bar shows the banner beside an empty title.
    QTest::newRow("VORDANE") << 6 << "" << "";
}

void tst_GuiBridge::editionWindowLoadsClean()
{
    QFETCH(int, app);
    QFETCH(QString, title);
    QFETCH(QString, windowTitle);
    GuiHarness gui;
    // start returns false when the edition's window fails, and failure() gives the reason for the
    // test log.
    QVERIFY2(gui.start(app), qPrintable(gui.failure()));
    QQuickWindow* window = gui.mainWindow();
    QCOMPARE(window->title(), windowTitle);
    QVERIFY(window->isVisible());
    // Editions differ in where their heading lives, so the named item is tried first and the
    // action bar title second; either must exist.
    QQuickItem* heading = gui.item(QStringLiteral("editionTitle"));
    // A window built from the Material pages shows the title in its action bar.
    if (!heading)
        heading = gui.item(QStringLiteral("actionBarTitle"));
    QVERIFY(heading);
    QCOMPARE(heading->property("text").toString(), title);
    gui.screenshot(QStringLiteral("main"));
    // Any warning or error logged while loading fails the row, with every line shown.
    QVERIFY2(gui.problems().isEmpty(), qPrintable(gui.problems().join(QLatin1Char('\n'))));
}

void tst_GuiBridge::editionWithoutWindow_data()
{
    QTest::addColumn<int>("app");
    QTest::addColumn<QString>("line");
    QTest::newRow("bed-sensor edition")
        << 5 << "No main window for edition 5 NURVA in qrc:/qml/Screens/NURVA/main.qml - the program ends.";
    QTest::newRow("no such edition")
        << 7 << "No main window for edition 7 (no such edition) in qrc:/qml/Screens//main.qml - the program ends.";
}

void tst_GuiBridge::editionWithoutWindow()
{
    QFETCH(int, app);
    QFETCH(QString, line);
    GuiHarness gui;
    // start must fail and the root must report that no GUI was loaded.
    QVERIFY(!gui.start(app));
    QVERIFY(!gui.root()->guiLoaded());
    // Nothing was loaded: the only problem is the one line that says why.
    QCOMPARE(gui.problems(), QStringList { QStringLiteral("critical [default] ") + line });
    // The engine must hold no root object, so nothing half-loaded stays behind.
    QVERIFY(gui.engine()->rootObjects().isEmpty());
}

void tst_GuiBridge::contextProperties_data()
{
    QTest::addColumn<QString>("welcomeSetting");
    QTest::addColumn<bool>("firstStart");
    // The setting is stored as text; isFirstStart must follow it both ways.
    QTest::newRow("welcome screen \"true\"") << "true" << true;
    QTest::newRow("welcome screen \"false\"") << "false" << false;
}

void tst_GuiBridge::contextProperties()
{
    QFETCH(QString, welcomeSetting);
    QFETCH(bool, firstStart);
    GuiHarness gui;
    gui.setSetting("Gui/GuiShowWelcomeScreen", welcomeSetting);
    QVERIFY2(gui.start(CorvenHelper::VESKA), qPrintable(gui.failure()));
    QObject* probe = gui.create(kProbe);
    QVERIFY2(probe, qPrintable(gui.problems().join(QLatin1Char('\n'))));

    const QVariantMap values = call(probe, "contextValues").toMap();
    // An exact count, so any added or removed context property fails here until the lists below
    // are updated.
    QCOMPARE(values.size(), 37);
    QCOMPARE(values.value("isFirstStart").toBool(), firstStart);
    QCOMPARE(values.value("selectedApp").toInt(), int(CorvenHelper::VESKA));
    QCOMPARE(values.value("runningPlatform").toInt(), 1);
    // QML must see the same singleton instances as the C++ side, not copies.
    QCOMPARE(objectOf(values, "helper"), CorvenHelper::getInstance());
    QCOMPARE(objectOf(values, "notificationHub"), NotificationHub::instance());
    // Published by name with no object behind it.
    for (const char* none : { "decaNetworkStatsModel" }) {
        QVERIFY2(values.contains(none), none);
        QVERIFY2(!objectOf(values, none), none);
    }
    // Context name and the class its object must be; inherits() goes by the meta-object's class
    // names, so subclasses pass too.
    const QList<QPair<const char*, const char*>> classes {
        { "interfaceManager", "InterfaceManagerPC" }, { "devManager", "DeviceManager" },
        { "devModel", "DevicesModel" }, { "devOnlineModel", "FilteredDevicesModel" },
        { "devOfflineModel", "FilteredDevicesModel" }, { "devUnassignedModel", "FilteredDevicesModel" },
        { "devDecaUnassignedAnchorsModel", "FilteredDevicesModel" }, { "devDecaTagsModel", "FilteredDevicesModel" },
        { "hrUnassignedModel", "FilteredHrBeltModel" }, { "kitsOnlineModel", "FilteredKitsModel" },
        { "kitsAvailableModel", "FilteredKitsModel" }, { "kitsFilteredModel", "FilteredKitsModel" },
        { "hrBeltModel", "HrBeltModel" }, { "kitModel", "KitModel" }, { "kitInMeasurementModel", "KitModel" },
        { "uploadController", "UploadController" }, { "recordController", "RecordController" },
        { "setupController", "SetupController" }, { "measurementController", "MeasurementController" },
        { "processorController", "ProcessorController" }, { "measurementsModel", "MeasurementsModel" },
        { "filteredMeasurementsModel", "FilteredMeasurementsModel" },
        { "filteredMeasurementsPendingModel", "FilteredMeasurementsModel" },
        { "filteredMeasurementsActiveModel", "FilteredMeasurementsModel" },
        { "filteredMeasurementsFinishedModel", "FilteredMeasurementsModel" },
        { "liveController", "LiveController" }, { "fwUpdater", "FirmwareUpdater" },
        { "plotterBackend", "PlotterBackend" }, { "cloudSync", "CloudSync" },
        { "testController", "TestController" }, { "hostUpdater", "HostSoftwareUpdater" },
    };
    for (const auto& entry : classes) {
        QObject* object = objectOf(values, entry.first);
        QVERIFY2(object && object->inherits(entry.second), entry.first);
    }
    // Both names publish a KitModel, but they must be two separate instances.
    QVERIFY(objectOf(values, "kitModel") != objectOf(values, "kitInMeasurementModel"));
    // Each of the 15 entries is a probe check that two QML names lead to the same object; every
    // one must be true.
    const QVariantMap same = call(probe, "sameModels").toMap();
    QCOMPARE(same.size(), 15);
    for (auto it = same.cbegin(); it != same.cend(); ++it)
        QVERIFY2(it.value().toBool(), qPrintable(it.key()));

    const QVariantMap created = call(probe, "createdClasses").toMap();
    // QML's string form of an object starts with its class name, which shows the registered type
    // was instantiated from QML.
    QVERIFY2(created.value("ImageItem").toString().startsWith("ImageItem"), qPrintable(created.value("ImageItem").toString()));
    QVERIFY2(created.value("BackendParams").toString().startsWith("PlotterBackendParameters"),
             qPrintable(created.value("BackendParams").toString()));
    QVERIFY2(gui.problems().isEmpty(), qPrintable(gui.problems().join(QLatin1Char('\n'))));
}

void tst_GuiBridge::enumerationModules()
{
    // One QML enum module name, the C++ class it must mirror, and the enumerations of that class
    // whose every key it must expose with the same value.
    struct Module
    {
        const char* name;
        const QMetaObject* meta;
        QList<const char*> enums;
    };
    // Shared lists for modules that publish the same class, so each such module is checked against
    // every enumeration of that class.
    const QList<const char*> measurementEnums { "MeasurementState", "StateStatus", "MeasurementStatus",
                                                "DRIM_MeasurementAttributes", "SELV_MeasurementAttributes" };
    const QList<const char*> veskaEnums { "VeskaKitAttribute", "SoldierValueSource", "KitState", "VESKAUserTags" };
    const QList<const char*> trackEnums { "TrackIDs", "VESKAvectorColumnDailyStat", "GonioVectorColumn", "SamplingMode" };
    const QList<const char*> appEnums { "CorvenApp", "SoldierDefaults" };
    const QList<Module> modules {
        { "DeviceStateEnum", &CorventeDevice::staticMetaObject,
          { "DeviceState", "DecaRole", "DecaAnchorPosition", "HumanDevicePosition" } },
        { "DeviceRoleEnum", &DevicesModel::staticMetaObject, { "DeviceRoles" } },
        { "MerkaKitEnum", &MerkaKitModel::staticMetaObject, { "MerkaKitRole" } },
        { "MerkaKitStateEnum", &MerkaKit::staticMetaObject, { "KitState", "MerkaKitAttribute" } },
        { "MerkaKitAttributeEnum", &MerkaKit::staticMetaObject, { "KitState", "MerkaKitAttribute" } },
        { "DrimKitEnum", &DrimKitModel::staticMetaObject, { "DrimKitRole" } },
        { "DrimKitStateEnum", &DrimKit::staticMetaObject, { "KitState", "DrimKitAttribute" } },
        { "DrimKitAttributeEnum", &DrimKit::staticMetaObject, { "KitState", "DrimKitAttribute" } },
        { "DRIM_MeasurementAttributesEnum", &Measurement::staticMetaObject, measurementEnums },
        { "SELV_MeasurementAttributesEnum", &Measurement::staticMetaObject, measurementEnums },
        { "VESKAUserTagsEnum", &VeskaKit::staticMetaObject, veskaEnums },
        { "VeskaKitEnum", &VeskaKitModel::staticMetaObject, { "VeskaKitRole" } },
        { "VeskaKitAttributeEnum", &VeskaKit::staticMetaObject, veskaEnums },
        { "VeskaKitStateEnum", &VeskaKit::staticMetaObject, veskaEnums },
        { "HrEnum", &HrBeltModel::staticMetaObject, { "HrRole" } },
        { "VESKAvectorColumnDailyStatEnum", &Track::staticMetaObject, trackEnums },
        { "SoldierDefaultsEnum", &CorvenHelper::staticMetaObject, appEnums },
        { "SoldierValueSourceEnum", &VeskaKit::staticMetaObject, veskaEnums },
        { "GonioVectorColumnEnum", &Track::staticMetaObject, trackEnums },
        { "UpdaterStatesEnum", &HostSoftwareUpdater::staticMetaObject, { "UpdaterStates" } },
        { "KitStateStatusEnum", &KitModel::staticMetaObject, { "KitStateStatus" } },
        { "PowerManagersEnum", &SetPowerMan::staticMetaObject, { "PowerManagers" } },
        { "TrackEnum", &Track::staticMetaObject, trackEnums },
        { "SamplingModeEnum", &Track::staticMetaObject, trackEnums },
        { "MagnetoCalibrationEnum", &SetupController::staticMetaObject, { "MagnetoCalibration" } },
        { "AppEnum", &CorvenHelper::staticMetaObject, appEnums },
        { "QuaternionAlgoEnum", &Processor::staticMetaObject, { "QuaternionAlgo" } },
        { "MeasurementStateEnum", &Measurement::staticMetaObject, measurementEnums },
        { "StateStatusEnum", &Measurement::staticMetaObject, measurementEnums },
        { "MeasurementStatusEnum", &Measurement::staticMetaObject, measurementEnums },
        { "ProcessorEnum", &ProcessorController::staticMetaObject, { "AvailabeProcessors" } },
        { "PlottersEnum", &PlotterBackend::staticMetaObject, { "PlotterTypes", "AvailablePlotters" } },
        { "PlotterTypes", &PlotterBackend::staticMetaObject, { "PlotterTypes", "AvailablePlotters" } },
        { "TestCaseEnum", &TestCase::staticMetaObject, { "ResultCode", "TestType" } },
        { "ResultCodeEnum", &TestCase::staticMetaObject, { "ResultCode", "TestType" } },
    };

    GuiHarness gui;
    QVERIFY2(gui.start(CorvenHelper::VESKA), qPrintable(gui.failure()));
    QObject* probe = gui.create(kProbe);
    QVERIFY2(probe, qPrintable(gui.problems().join(QLatin1Char('\n'))));
    QStringList wrong;
    int checked = 0;
    for (const Module& module : modules) {
        for (const char* enumName : module.enums) {
            // A negative index means the class has no such meta-enumeration; it is recorded and
            // the loop goes on, so one run lists every mismatch.
            const int index = module.meta->indexOfEnumerator(enumName);
            if (index < 0) {
                wrong << QStringLiteral("%1: no enumeration %2").arg(module.name, enumName);
                continue;
            }
            const QMetaEnum e = module.meta->enumerator(index);
            for (int k = 0; k < e.keyCount(); ++k) {
                // enumValue returns an invalid QVariant when the module lacks the key, which
                // counts as wrong just like a different value.
                const QVariant shown = call(probe, "enumValue", QString::fromLatin1(module.name),
                                            QString::fromLatin1(e.key(k)));
                ++checked;
                if (!shown.isValid() || shown.toInt() != e.value(k))
                    wrong << QStringLiteral("%1 %2.%3: %4 in QML, %5 in C++")
                                 .arg(module.name, enumName, e.key(k), shown.toString())
                                 .arg(e.value(k));
            }
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    // Guards against a pass that checked almost nothing, e.g. enumerations that all came back with
    // zero keys.
    QVERIFY(checked > 100);
    // The platform type carries no enumerators; screens read runningPlatform instead.
    QVERIFY(!call(probe, "enumValue", QStringLiteral("PlatFormEnum"), QStringLiteral("PLATFORM_PC_LINUX")).isValid());
    QVERIFY2(gui.problems().isEmpty(), qPrintable(gui.problems().join(QLatin1Char('\n'))));
}

void tst_GuiBridge::inputDetectorSeesUserInput()
{
    GuiHarness gui;
    // The splash window is application-modal and the welcome dialog modal: neither in the way.
    gui.setSetting("Gui/GuiShowSplashScreen", false);
    gui.setSetting("Gui/GuiShowWelcomeScreen", false);
    QVERIFY2(gui.start(CorvenHelper::MERKA), qPrintable(gui.failure()));
    InputDetector detector;
    // Counts every userEventOccurred the detector emits while the window gets input.
    QSignalSpy events(&detector, &InputDetector::userEventOccurred);
    QVERIFY(gui.click(QStringLiteral("editionTitle")));
    // Press and release at least; the events reach the window unchanged.
    QTRY_VERIFY(events.count() >= 2);
    const int afterClick = events.count();
    // A key click is a press and a release, hence at least two events more than after the mouse
    // click.
    QTest::keyClick(gui.mainWindow(), Qt::Key_A);
    QTRY_VERIFY(events.count() >= afterClick + 2);
    QVERIFY2(gui.problems().isEmpty(), qPrintable(gui.problems().join(QLatin1Char('\n'))));
}

void tst_GuiBridge::programShowsWindowAfterEverythingElse()
{
    // Keeps only the default category's and cv.Timing's debug lines, which carry the three timing
    // markers and the directory line.
    useProgramLogOnStdOut("*.debug=false\n*.info=false\ndefault.debug=true\ncv.Timing.debug=true");
    // Started by hand rather than through runProgram: the program keeps running with its window,
    // so it is stopped as soon as the marker appears.
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(CORVEN_PROGRAM_PATH), QStringList());
    QVERIFY(program.waitForStarted(20000));
    QByteArray output;
    // The macro re-evaluates this expression until it holds or 60 s pass, so each round appends
    // whatever the program wrote since.
    QTRY_VERIFY_WITH_TIMEOUT((output += program.readAll()).contains("Init Gui done."), 60000);
    program.kill();
    program.waitForFinished(10000);
    // Picks up the lines written between the last read and the kill, where the "Time after init
    // Gui" marker may be.
    output += program.readAll();
    const int before = output.indexOf(" Time to init Gui:");
    const int done = output.indexOf("Init Gui done.");
    const int after = output.indexOf(" Time after init Gui:");
    // An index of -1 fails the check, so all three markers must be present and appear in this
    // order.
    QVERIFY2(before >= 0 && before < done && done < after, output.constData());
    // The last part built before the window: the application-log folder.
    QVERIFY2(output.lastIndexOf(" Created directory: ") < before, output.constData());
}

void tst_GuiBridge::programEndsWhenWindowFailsToLoad_data()
{
    QTest::addColumn<bool>("logOnStdOut");
    QTest::newRow("log echoed on standard output") << true;
    QTest::newRow("every log switched off") << false;
}

void tst_GuiBridge::programEndsWhenWindowFailsToLoad()
{
    QFETCH(bool, logOnStdOut);
    // The filter is written with echoing on; the row then sets the echo switch to its own value.
    useProgramLogOnStdOut("*.debug=false\n*.info=false\ndefault.debug=true");
    TestSupport::setSetting("Logging/WriteLogToStdOut", logOnStdOut);
    // A module on the import path that shadows the one the window imports and cannot load.
    QTemporaryDir imports;
    // The engine looks for QtQuick.Controls version 2 in this directory, so it shadows the real
    // module.
    QVERIFY(QDir().mkpath(imports.path() + "/QtQuick/Controls.2"));
    QFile qmldir(imports.path() + "/QtQuick/Controls.2/qmldir");
    QVERIFY(qmldir.open(QIODevice::WriteOnly));
    // The plugin named here does not exist, so importing the module fails and the main window
    // cannot load.
    qmldir.write("module QtQuick.Controls\nplugin missingcontrolsplugin\n");
    qmldir.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Paths in QML2_IMPORT_PATH are searched before the built-in import paths, which lets the
    // temporary module win.
    env.insert(QStringLiteral("QML2_IMPORT_PATH"), imports.path());

    const ProgramRun run = runProgram(env, 60000);
    QVERIFY2(run.finished, qPrintable(run.output));
    // Exit code 1 is the program's answer to a main window that failed to load, in both rows.
    QCOMPARE(run.exitCode, 1);
    // The critical line and the engine's own messages reach standard error even with every log off.
    const int failed = run.output.indexOf("The main window qrc:/qml/Screens/VESKA/main.qml failed to load - the "
                                          "program ends.");
    QVERIFY2(failed >= 0, qPrintable(run.output));
    // Searching from the critical line requires the engine's message naming the plugin to follow
    // it.
    QVERIFY2(run.output.indexOf("missingcontrolsplugin", failed) > failed, qPrintable(run.output));
    // The end through the event loop and ordered shutdown.
    if (logOnStdOut)
        QVERIFY2(run.output.contains("Corven destructor done."), qPrintable(run.output));
}

// Builds the main function, which creates the application object and runs every private slot with
// its data rows.
QTEST_MAIN(tst_GuiBridge)
#include "tst_gui_bridge.moc"
