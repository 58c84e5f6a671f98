#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

class BeaconReceiver;
class CloudSync;
class CorvenFactory;
class DeviceManager;
class DevicesModel;
class FirmwareUpdater;
class GuiManager;
class HostAnnouncer;
class HostSoftwareUpdater;
class HrBeltModel;
class InterfaceManager;
class KitModel;
class LiveController;
class MeasurementController;
class PlotterBackend;
class ProcessorController;
class RecordController;
class SetupController;
class TestController;
class QThread;
class UploadController;

// Composition root: builds every long-lived part, wires them together and, at the end,
// stops the worker threads it started, in order of creation.
class Corven : public QObject
{
    Q_OBJECT
public:
    enum class Gui { Load, Skip };
    // Builds everything; with Gui::Load (the program) the edition's window is loaded last.
    // Tests of the back end alone pass Gui::Skip.
    explicit Corven(Gui gui = Gui::Load);
    ~Corven() override;

    GuiManager* guiManager() const { return m_guiManager; }
    // False when the edition's main window could not be loaded; the program then ends.
    bool guiLoaded() const { return m_guiLoaded; }

    // When another program holds the session in use, the tests are not run: said on standard
    // error, and with `exitAfterTest` the program ends with kSessionInUseExitCode.
    void scheduleTests(QString testsToRun, bool exitAfterTest);
    static constexpr int kSessionInUseExitCode = 3;
    // Test ids of a comma-separated list: empty parts and non-numbers become 0,
    // negative numbers wrap to large unsigned ids.
    static QList<quint64> parseTestIds(const QString& testsToRun);

    QStringList testList() const { return m_testList; }
    // Published to the screens as `cloudSync`.
    CloudSync* getCloudSync() const { return cloudSync; }
    QList<quint64> scheduledTests() const { return m_scheduledTests; }
    bool exitAfterTest() const { return m_exitAfterTest; }

    static void RegisterCustomTypes();
    static void setMaxThreadCount();
    // The pool limit for a machine with `idealThreadCount` cores.
    static int threadPoolLimit(int idealThreadCount);

    // For the wiring tests.
    KitModel* getKitModel() const { return kitModel; }
    KitModel* getKitInMeasurementModel() const { return kitInMeasurementModel; }
    HrBeltModel* getHrBeltModel() const { return hrBeltModel; }
    SetupController* getSetupController() const { return setupController; }
    TestController* getTestController() const { return testController; }

private:
    QList<QThread*> applicationThreads;
    // Lives on its own thread, which runs only when `Proximity/BeaconReceiverEnabled` is set.
    QPointer<BeaconReceiver> beaconReceiver;
    HostAnnouncer* hostAnnouncer = nullptr;
    CorvenFactory* factory = nullptr;
    // Live as long as the program.
    MeasurementController* measurementController = nullptr;
    DevicesModel* devModel = nullptr;
    KitModel* kitModel = nullptr;
    KitModel* kitInMeasurementModel = nullptr;
    HrBeltModel* hrBeltModel = nullptr;
    DeviceManager* devManager = nullptr;
    // Deleted at shutdown, before the communication-log store.
    InterfaceManager* interfaceManager = nullptr;
    // Deleted at shutdown after the live controller, before the worker threads stop.
    ProcessorController* processorController = nullptr;
    // Engine controllers, in order of creation.
    RecordController* recordController = nullptr;
    UploadController* uploadController = nullptr;
    SetupController* setupController = nullptr;
    LiveController* liveController = nullptr;
    // Deleted first at shutdown, so no test reacts while the rest goes down.
    TestController* testController = nullptr;
    // Fills chart series on the pool; deleted first at shutdown, after its running fills.
    PlotterBackend* plotterBackend = nullptr;
    FirmwareUpdater* firmwareUpdater = nullptr;
    // Deleted first at shutdown, so no window outlives what it shows.
    GuiManager* m_guiManager = nullptr;
    bool m_guiLoaded = false;
    // Its worker lives on `cloudSyncThread`; both live as long as the program.
    CloudSync* cloudSync = nullptr;
    QThread* cloudSyncThread = nullptr;
    // Main-thread proxy, a child of the root; its thread runs only with `Updater/UpdaterActive`.
    HostSoftwareUpdater* hostSoftwareUpdater = nullptr;
    QStringList m_testList;
    QList<quint64> m_scheduledTests;
    bool m_exitAfterTest = false;
};
