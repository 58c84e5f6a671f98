#include "Corven.h"

#include "Communication/InterfaceManagerPC.h"
#include "Communication/Network/CloudSync.h"
#include "Communication/Network/HostAnnouncer.h"
#include "Controller/DeviceManager.h"
#include "Controller/LiveController.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/TestController.h"
#include "Controller/UploadController.h"
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/DrimKitModel.h"
#include "Datalayer/HrBeltDevice.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/Kit.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/PlotterBackend.h"
#include "Datalayer/ScalarArrayPool.h"
#include "Datalayer/SessionLock.h"
#include "Datalayer/Store.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/VeskaKitModel.h"
#include "Gui/GuiManager.h"
#include "Log/LoggingCategories.h"
#include "Proximity/BeaconReceiver.h"
#include "Update/Firmware/FirmwareUpdater.h"
#include "Update/HostSoftware/HostSoftwareUpdater.h"
#include "TypedSetting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtDebug>

#include <cstdio>

Corven::Corven(Gui gui)
{
    QElapsedTimer elapsed;
    elapsed.start();

    setMaxThreadCount();
    // New ids are drawn from the system's random source, so no generator is seeded here.

    CorvenHelper* helper = CorvenHelper::getInstance();
    // A session another program holds gets not even its missing folders or a write probe.
    const bool heldElsewhere = !helper->sessionHeldElsewhere(CorvenHelper::getBasePath()).isEmpty();
    // Said once in the log too: a run without a window shows no dialog.
    if (!heldElsewhere && (!helper->assureAllDirectoriesExist() || !helper->isBasePathWritable()))
        qWarning().noquote() << "Storage path not writable:" << CorvenHelper::getBasePath();
    // Before anything reads the session: a second program on it leaves it alone.
    CorvenHelper::claimSession();
    RegisterCustomTypes();
    Store::instance();

    // Tracks and track lists live on the track thread.
    factory = CorvenFactory::instance();
    auto* trackThread = new QThread;
    applicationThreads.append(trackThread);
    factory->registerWorkerThread(trackThread, QStringLiteral("TrackThread"));
    trackThread->start(QThread::InheritPriority);

    Measurement::setExporterFactory(&CorvenFactory::constructExporter);
    measurementController = new MeasurementController;
    devModel = new DevicesModel;
    kitModel = CorvenFactory::getKitModel(false, devModel, measurementController);
    kitInMeasurementModel = CorvenFactory::getKitModel(true, devModel, measurementController);
    hrBeltModel = new HrBeltModel;
    devManager = new DeviceManager(measurementController, devModel, kitModel, hrBeltModel);
    // Only the activity kit model knows belts.
    if (auto* veskaKits = qobject_cast<VeskaKitModel*>(kitModel)) {
        connect(veskaKits, &VeskaKitModel::foundKitHrBelt, hrBeltModel, &HrBeltModel::addHrBelt);
        hrBeltModel->setAssignedCheck([veskaKits](const QString& address) { return veskaKits->isHrAssigned(address); });
    }
    kitModel->registerDevManager(devManager);
    interfaceManager = new InterfaceManagerPC();
    processorController = new ProcessorController(measurementController);
    measurementController->setProcessorController(processorController);
    devManager->setInterfaceManager(interfaceManager);
    devModel->setMesurementController(measurementController);
    interfaceManager->setDeviceManager(devManager);

    helper->initObjectCounters();
    helper->setDevicesModel(devModel);
    helper->setMeasurementController(measurementController);

    // Engine controllers. The record controller comes first: the first one built receives every
    // reply and raw chunk and hands them to their owners.
    recordController = new RecordController(devManager, measurementController);
    uploadController = new UploadController(devManager, measurementController, recordController, processorController);
    setupController = CorvenFactory::getSetupController(devManager, measurementController);
    setupController->setUploadController(uploadController);
    setupController->setProcessorController(processorController);
    uploadController->setSetupController(setupController);
    connect(devManager, &DeviceManager::deviceConnected, setupController, &SetupController::queryInitialState);
    connect(setupController, &AppController::HeartBeltFound, hrBeltModel, &HrBeltModel::HeartBeltFound);
    liveController = new LiveController(devManager, measurementController, processorController);
    testController = new TestController(devManager, measurementController, setupController, recordController,
                                        uploadController, processorController, kitModel);

    hostSoftwareUpdater = new HostSoftwareUpdater(this, true);
    auto* updaterThread = new QThread;
    applicationThreads.append(updaterThread);
    hostSoftwareUpdater->registerWorkerThread(updaterThread, QStringLiteral("UpdaterThread"));
    if (TypedSetting::readBool(QStringLiteral("Updater/UpdaterActive")))
        updaterThread->start(QThread::InheritPriority);
    if (TypedSetting::readBool(QStringLiteral("VESKA/AutomaticMode"))) {
        connect(kitInMeasurementModel, &KitModel::startUploadKit, uploadController, &UploadController::uploadKit);
        connect(kitInMeasurementModel, &KitModel::startProcessKit, processorController, &ProcessorController::processKit);
        connect(kitInMeasurementModel, &KitModel::stopKit, setupController, &SetupController::stopVESKAKit);
    }
    // The running edition's run page asks for its due kits through the same queue.
    if (qobject_cast<DrimKitModel*>(kitInMeasurementModel))
        connect(kitInMeasurementModel, &KitModel::startProcessKit, processorController, &ProcessorController::processKit);
    if (auto* activityKits = qobject_cast<VeskaKitModel*>(kitInMeasurementModel))
        connect(uploadController, &UploadController::uploadAborted, activityKits, &VeskaKitModel::deviceUploadFailed);
    firmwareUpdater = new FirmwareUpdater(devManager, measurementController);
    plotterBackend = new PlotterBackend(measurementController);
    cloudSync = new CloudSync(measurementController, devManager, kitModel);

    beaconReceiver = new BeaconReceiver();
    auto* beaconReceiverThread = new QThread(this);
    beaconReceiver->registerWorkerThread(beaconReceiverThread, QStringLiteral("beaconReceiverWorkerThread"));
    // Its socket belongs to that thread, so it goes when the thread ends.
    connect(beaconReceiverThread, &QThread::finished, beaconReceiver, &QObject::deleteLater);
    applicationThreads.append(beaconReceiverThread);
    if (TypedSetting::readBool(QStringLiteral("Proximity/BeaconReceiverEnabled")))
        beaconReceiverThread->start(QThread::InheritPriority);

    m_guiManager = new GuiManager(devManager, setupController, liveController, uploadController,
                                  measurementController, interfaceManager, processorController, testController,
                                  recordController, hrBeltModel, kitModel, kitInMeasurementModel,
                                  firmwareUpdater, plotterBackend);
    m_guiManager->registerHostsoftwareUpdater(hostSoftwareUpdater);
    cloudSyncThread = new QThread;
    applicationThreads.append(cloudSyncThread);
    cloudSync->registerWorkerThread(cloudSyncThread, QStringLiteral("cloudSyncThread "));
    cloudSyncThread->start(QThread::InheritPriority);
    m_guiManager->registerCloudSync(cloudSync);
    // The chunk registry unloads idle chunks on a thread of its own.
    auto* chunkRegistryThread = new QThread;
    applicationThreads.append(chunkRegistryThread);
    qDebug() << " TCR WORKER IS: " << chunkRegistryThread << " GUI THREAD IS: "
             << QThread::currentThread();
    TrackChunkRegistry::getInstance()->registerWorkerThread(chunkRegistryThread,
                                                           QStringLiteral("TrackChunkRegistry"));
    chunkRegistryThread->start(QThread::InheritPriority);

    if (TypedSetting::readBool(QStringLiteral("Logging/LogRamUsage")))
        helper->startRamLog();
    if (cvThreading().isDebugEnabled())
        qCDebug(cvThreading) << "main Thread is: " << QThread::currentThread();

    // Not in a session another program holds.
    if (helper->sessionInUseProblem().isEmpty()) {
        const QString appLogPath = CorvenHelper::getAppLogPath();
        CorvenHelper::assureDirectoryExists(appLogPath);
        qDebug() << " Created directory: " << appLogPath;
    }

    if (TypedSetting::readBool(QStringLiteral("Network/HostAnnouncerActive")))
        hostAnnouncer = new HostAnnouncer(this);
    qCDebug(cvTiming) << " Time to init Gui:" << elapsed.elapsed();
    if (gui == Gui::Load)
        m_guiLoaded = m_guiManager->InitGui();
    qCDebug(cvTiming) << " Time after init Gui:" << elapsed.elapsed();

    helper->setLoggingFilter();
}

Corven::~Corven()
{
    qDebug() << "In Corven destructor.";
    delete m_guiManager;
    delete testController;
    delete plotterBackend;
    // Waits for its last live save while the tracks' thread still runs.
    delete liveController;
    // Stops and awaits its runs while the tracks' thread still runs.
    delete processorController;
    qDebug() << "Shutting down Threads.";
    // A sync waiting for the main thread gives up instead of holding the shutdown.
    cloudSyncThread->requestInterruption();
    for (QThread* thread : qAsConst(applicationThreads)) {
        thread->quit();
        thread->wait();
    }
    ScalarArrayPool::instance().stopPreparer();
    qDebug() << "Threads shut down ok.";
    // Still here when its thread never ran.
    delete beaconReceiver.data();
    // Its messages go before the links they were meant for.
    delete firmwareUpdater;
    delete setupController;
    delete uploadController;
    delete recordController;
    delete interfaceManager;
    Store::drop();
    // The program's work on its session ended: another program may take it.
    SessionLock::release();
    qDebug() << "Corven destructor done.";
}

QList<quint64> Corven::parseTestIds(const QString& testsToRun)
{
    QList<quint64> ids;
    if (testsToRun.isEmpty())
        return ids;
    const QStringList parts = testsToRun.split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (const QString& part : parts)
        ids << quint64(qint64(part.toInt()));
    return ids;
}

void Corven::scheduleTests(QString testsToRun, bool exitAfterTest)
{
    if (testsToRun.isEmpty())
        return;
    // The tests write their logs into the session: not into one another program holds.
    const QString inUse = CorvenHelper::getInstance()->sessionInUseProblem();
    if (!inUse.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(inUse + QStringLiteral(" The tests were not run.")));
        std::fflush(stderr);
        if (exitAfterTest)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(kSessionInUseExitCode); },
                Qt::QueuedConnection);
        return;
    }
    m_exitAfterTest = exitAfterTest;
    testController->setConsoleRun(true);
    testController->setExitAfterTest(exitAfterTest);
    m_testList = testsToRun.split(QLatin1Char(','), Qt::KeepEmptyParts);
    m_scheduledTests = parseTestIds(testsToRun);
    for (quint64 id : qAsConst(m_scheduledTests))
        testController->scheduleNewTestCase(id);
    // Inside the event loop, once the screens are up.
    if (!m_testList.isEmpty())
        QTimer::singleShot(3000, testController, &TestController::startTesting);
}

void Corven::RegisterCustomTypes()
{
    qRegisterMetaType<QSerialPort::SerialPortError>("QSerialPort::SerialPortError");
    qRegisterMetaType<Measurement*>("MeasurementPointer");
}

int Corven::threadPoolLimit(int idealThreadCount)
{
    return idealThreadCount > 1 ? idealThreadCount - 1 : idealThreadCount;
}

void Corven::setMaxThreadCount()
{
    const int count = threadPoolLimit(QThread::idealThreadCount());
    qDebug() << " ideal thread count for system: " << count;
    QThreadPool::globalInstance()->setMaxThreadCount(count);
}
