/*
 * Builds the QML user interface over back-end objects handed in by the caller. InitGui must run
 * once after construction. It sets the Quick Controls style, creates the engine, registers the C++
 * types and enums that QML uses, and publishes the back-end objects and models as context
 * properties. It then loads the edition's main.qml and says on the console why that failed, if it
 * does. As windows appear, the event filter gives each Qt Quick window a handler that ends the
 * program on a scene-graph error. InputDetector signals every mouse, key or touch event the
 * application receives.
 */
#include "Gui/GuiManager.h"

#include "Communication/InterfaceManager.h"
#include "Communication/Messages/SetPowerMan.h"
#include "Controller/DeviceManager.h"
#include "Controller/LiveController.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "CorvenHelper.h"
#include "DSP/Processor.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/DrimKitModel.h"
#include "Datalayer/FilteredDevicesModel.h"
#include "Datalayer/FilteredHrBeltModel.h"
#include "Datalayer/FilteredKitsModel.h"
#include "Datalayer/FilteredMeasurementsModel.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/ImageItem.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/MerkaKit.h"
#include "Datalayer/MerkaKitModel.h"
#include "Datalayer/PlotterBackend.h"
#include "Datalayer/PlotterBackendParameters.h"
#include "Datalayer/Track.h"
#include "Datalayer/VeskaKitModel.h"
#include "Datalayer/VideoMapping.h"
#include "Test/TestCase.h"
#include "Update/HostSoftware/HostSoftwareUpdater.h"
#include "Datalayer/VeskaKit.h"
#include "Log/LoggingHelper.h"
#include "NotificationHub.h"
#include "Update/Firmware/FirmwareUpdater.h"
#include "TypedSetting.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlError>
#include <QQuickWindow>
#include <QQuickStyle>
#include <QWindow>
#include <QtDebug>
#include <QtQml>

namespace {
// The reason QML reports when a screen tries to create one of the enum-only types.
const QString kEnumsOnly = QStringLiteral("Enumerations only");

// Enumeration modules are read, never instantiated: an object made by QML would have none of
// the references the back end gives its own.
template <typename T>
void registerEnums(const char* module, const char* typeName)
{
    // Registered as module version 1.0. Screens reach the enums of T through typeName, for example
    // DeviceState after importing DeviceStateEnum.
    qmlRegisterUncreatableType<T>(module, 1, 0, typeName, kEnumsOnly);
}
} // namespace

// Only stores the pointers and fetches the CorvenHelper singleton; the destructor deletes nothing
// but the engine. Nothing is built until InitGui runs.
GuiManager::GuiManager(DeviceManager* devManager, SetupController* setupController, LiveController* liveController,
                       UploadController* uploadController, MeasurementController* measurementController,
                       InterfaceManager* interfaceManager, ProcessorController* processorController,
                       QObject* testController, RecordController* recordController,
                       HrBeltModel* hrBeltDeviceModel, KitModel* kitModel, KitModel* kitInMeasurementModel,
                       FirmwareUpdater* fwUpdater, PlotterBackend* plotterBackend)
    : devManager(devManager)
    , liveController(liveController)
    , uploadController(uploadController)
    , recordController(recordController)
    , testController(testController)
    , setupController(setupController)
    , measurementController(measurementController)
    , processorController(processorController)
    , interfaceManager(interfaceManager)
    , cvHelper(CorvenHelper::getInstance())
    , hrBeltDeviceModel(hrBeltDeviceModel)
    , kitModel(kitModel)
    , kitInMeasurementModel(kitInMeasurementModel)
    , fwUpdater(fwUpdater)
    , plotterBackend(plotterBackend)
{
}

GuiManager::~GuiManager()
{
    // The windows go before the back end they show.
    delete engine;
}

// The edition's code name picks the folder: for the code X this gives qrc:/qml/Screens/X/main.qml.
QUrl GuiManager::mainWindowUrl(const QString& appCode)
{
    return QUrl(QStringLiteral("qrc:/qml/Screens/") + appCode + QStringLiteral("/main.qml"));
}

bool GuiManager::InitGui()
{
    // This only ever sets firstStart to true. It must come before registerContextProperties, which
    // copies the value into isFirstStart.
    if (TypedSetting::readBool(QStringLiteral("Gui/GuiShowWelcomeScreen")))
        firstStart = true;
    // The style can be chosen only before the first Qt Quick Controls import of the process.
    if (QQuickStyle::name() != QLatin1String("Material"))
        QQuickStyle::setStyle(QStringLiteral("Material"));
    // The gauges of Qt Quick Extras are Controls 1 items, which would look for a Controls 1
    // style of that name and warn; they get their plain base style.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_1_STYLE"))
        qputenv("QT_QUICK_CONTROLS_1_STYLE", "Base");
    // Owned here and deleted in the destructor.
    engine = new QQmlApplicationEngine;
    // The platform modules are installed beside the program.
    engine->addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/qml"));
    // Types and context properties are set before load, because main.qml looks them up while it is
    // being created.
    registerCustomTypes();
    registerContextProperties(engine->rootContext());

    const quint8 app = cvHelper->getSelectedApp();
    const QString appCode = cvHelper->getAppCodeName();
    const QUrl url = mainWindowUrl(appCode);
    // Checks the resource before loading: the URL path /qml/Screens/X/main.qml becomes the
    // resource name :/qml/Screens/X/main.qml. An edition with no code name fails here, and the
    // message shows its number.
    if (appCode.isEmpty() || !QFile::exists(QLatin1Char(':') + url.path())) {
        qCritical().noquote() << "No main window for edition" << app
                              << (appCode.isEmpty() ? QStringLiteral("(no such edition)") : appCode)
                              << "in" << url.toString() << "- the program ends.";
        return false;
    }
    // Every Qt Quick window is watched from its first expose on, which may come while it loads.
    QCoreApplication::instance()->installEventFilter(this);
    // Kept to say why, should the window not load: the engine's own output obeys the log switches.
    QStringList engineMessages;
    // Keeps each warning text once, even if the engine repeats it. The lambda holds engineMessages
    // by reference, so the connection is cut straight after load, before that local list goes out
    // of scope.
    const QMetaObject::Connection collect =
        connect(engine, &QQmlEngine::warnings, this, [&engineMessages](const QList<QQmlError>& errors) {
            for (const QQmlError& error : errors) {
                if (!engineMessages.contains(error.toString()))
                    engineMessages << error.toString();
            }
        });
    // For a resource file this creates the root objects before it returns; problems arrive through
    // the warnings connection above.
    engine->load(url);
    disconnect(collect);
    const QList<QObject*> roots = engine->rootObjects();
    // No root object, or a first root that is not a QWindow, counts as a failed load.
    if (roots.isEmpty() || !qobject_cast<QWindow*>(roots.first())) {
        // Prints the failing URL, then each collected engine message, or a fixed line when there
        // are none, so the console always gives some reason.
        LoggingHelper::criticalOnConsole(QStringLiteral("The main window %1 failed to load - the program ends.")
                                             .arg(url.toString()));
        for (const QString& message : qAsConst(engineMessages))
            LoggingHelper::criticalOnConsole(message);
        if (engineMessages.isEmpty())
            LoggingHelper::criticalOnConsole(QStringLiteral("The QML engine gave no reason."));
        return false;
    }
    // Covers a scene-graph error raised while load ran. The handler has logged it already, and
    // this returns false for it.
    if (sceneGraphFailed)
        return false;
    qDebug() << "Init Gui done.";
    return true;
}

// Never consumes an event; every path returns false. It only hooks each Qt Quick window once, on
// whichever comes first of Expose, Show or surface creation.
bool GuiManager::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Expose && type != QEvent::PlatformSurface && type != QEvent::Show)
        return false;
    // ~QWindow sends the surface's end when the object is only a QWindow any more, yet a QML
    // window's meta-object still names a QQuickWindow, so the cast below would hand it out.
    if (type == QEvent::PlatformSurface
        && static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() != QPlatformSurfaceEvent::SurfaceCreated)
        return false;
    // qobject_cast drops every object that is not a Qt Quick window. The dynamic property marks a
    // window already hooked, so its later events cost only this check.
    auto* window = qobject_cast<QQuickWindow*>(watched);
    static const char* const kWatched = "corvenSceneGraphWatched";
    if (!window || window->property(kWatched).toBool())
        return false;
    // Marked before connecting, so each window gets exactly one sceneGraphError handler.
    window->setProperty(kWatched, true);
    // Without a receiver of this signal Qt Quick aborts the process when it finds no OpenGL.
    connect(window, &QQuickWindow::sceneGraphError, this,
            [this](QQuickWindow::SceneGraphError, const QString& message) {
                // Only the first error is reported; later ones from the same window or another are
                // ignored.
                if (sceneGraphFailed)
                    return;
                sceneGraphFailed = true;
                // Trailing periods are dropped because the text is placed before a ". " of its
                // own; a message ending in "failed." would otherwise show two periods.
                QString reason = message.simplified();
                while (reason.endsWith(QLatin1Char('.')))
                    reason.chop(1);
                // Names the Qt Quick error text and asks for OpenGL. exit(1) ends the running
                // event loop with code 1.
                LoggingHelper::criticalOnConsole(
                    QStringLiteral("Cannot draw the window: %1. The program needs OpenGL: run it on a "
                                   "desktop, or without one under a virtual X server (xvfb-run, see the "
                                   "README) - the program ends.")
                        .arg(reason));
                // Outside the event loop (while the window loads) InitGui reports it instead.
                QCoreApplication::exit(1);
            });
    return false;
}

void GuiManager::registerCustomTypes()
{
    // The model getters the screens call return these; QML needs their pointer types by name.
    qRegisterMetaType<DevicesModel*>("DevicesModel*");
    qRegisterMetaType<FilteredDevicesModel*>("FilteredDevicesModel*");
    qRegisterMetaType<FilteredHrBeltModel*>("FilteredHrBeltModel*");
    qRegisterMetaType<FilteredKitsModel*>("FilteredKitsModel*");
    qRegisterMetaType<MeasurementsModel*>("MeasurementsModel*");
    qRegisterMetaType<FilteredMeasurementsModel*>("FilteredMeasurementsModel*");
    // Kits reach the screens as objects (a kit model's getKitByIdString).
    qRegisterMetaType<Kit*>("Kit*");
    // The video plot takes a measurement's video mapping (getVideoMapping).
    qRegisterMetaType<VideoMapping*>("VideoMapping*");
    // Some classes appear under more than one module, for example MerkaKit as MerkaKitStateEnum
    // and MerkaKitAttributeEnum. Each call registers the whole class again under a new module and
    // type name.
    registerEnums<CorventeDevice>("DeviceStateEnum", "DeviceState");
    registerEnums<DevicesModel>("DeviceRoleEnum", "DeviceRoles");
    registerEnums<MerkaKitModel>("MerkaKitEnum", "MerkaKitRole");
    registerEnums<MerkaKit>("MerkaKitStateEnum", "KitState");
    registerEnums<MerkaKit>("MerkaKitAttributeEnum", "MerkaKitAttribute");
    registerEnums<DrimKitModel>("DrimKitEnum", "DrimKitRole");
    registerEnums<DrimKit>("DrimKitStateEnum", "KitState");
    registerEnums<DrimKit>("DrimKitAttributeEnum", "DrimKitAttribute");
    registerEnums<Measurement>("DRIM_MeasurementAttributesEnum", "DRIM_MeasurementAttributes");
    registerEnums<Measurement>("SELV_MeasurementAttributesEnum", "SELV_MeasurementAttributes");
    registerEnums<VeskaKit>("VESKAUserTagsEnum", "VESKAUserTags");
    registerEnums<VeskaKitModel>("VeskaKitEnum", "VeskaKitRole");
    registerEnums<VeskaKit>("VeskaKitAttributeEnum", "VeskaKitAttribute");
    registerEnums<VeskaKit>("VeskaKitStateEnum", "KitState");
    registerEnums<HrBeltModel>("HrEnum", "HrRole");
    registerEnums<Track>("VESKAvectorColumnDailyStatEnum", "VESKAvectorColumnDailyStat");
    registerEnums<CorvenHelper>("SoldierDefaultsEnum", "SoldierDefaults");
    registerEnums<VeskaKit>("SoldierValueSourceEnum", "SoldierValueSource");
    registerEnums<Track>("GonioVectorColumnEnum", "GonioVectorColumn");
    // Registered as creatable, unlike the enum modules, so screens can declare ImageItem as an
    // item.
    qmlRegisterType<ImageItem>("ImageItemType", 1, 0, "ImageItem");
    registerEnums<HostSoftwareUpdater>("UpdaterStatesEnum", "UpdaterStates");
    registerEnums<KitModel>("KitStateStatusEnum", "KitStateStatus");
    registerEnums<SetPowerMan>("PowerManagersEnum", "PowerManagers");
    registerEnums<Track>("TrackEnum", "TrackIDs");
    registerEnums<Track>("SamplingModeEnum", "SamplingMode");
    registerEnums<SetupController>("MagnetoCalibrationEnum", "MagnetoCalibration");
    registerEnums<CorvenHelper>("AppEnum", "CorvenApp");
    registerEnums<Processor>("QuaternionAlgoEnum", "QuaternionAlgo");
    registerEnums<Measurement>("MeasurementStateEnum", "MeasurementState");
    registerEnums<Measurement>("StateStatusEnum", "StateStatus");
    registerEnums<Measurement>("MeasurementStatusEnum", "MeasurementStatus");
    registerEnums<ProcessorController>("ProcessorEnum", "Processors");
    registerEnums<PlotterBackend>("PlottersEnum", "AvailablePlotters");
    registerEnums<PlotterBackend>("PlotterTypes", "PlotterTypes");
    registerEnums<TestCase>("TestCaseEnum", "TestType");
    registerEnums<TestCase>("ResultCodeEnum", "ResultCode");
    // GuiManager's own RunningPlatform enum; the runningPlatform context property holds one of its
    // values as an int.
    registerEnums<GuiManager>("PlatFormEnum", "RunningPlatform");
    // Also creatable: screens build BackendParams objects themselves.
    qmlRegisterType<PlotterBackendParameters>("PlotterBackendParameters", 1, 0, "BackendParams");
}

// Each property is fixed at this call. isFirstStart, selectedApp and runningPlatform hold copies
// of their values. The object properties point at the objects as they are now, and a member that
// is still null reaches QML as null.
void GuiManager::registerContextProperties(QQmlContext* context)
{
    // The device manager built each view for this edition (unassigned-in-kit for running).
    context->setContextProperty(QStringLiteral("isFirstStart"), firstStart);
    context->setContextProperty(QStringLiteral("notificationHub"), NotificationHub::instance());
    context->setContextProperty(QStringLiteral("interfaceManager"), interfaceManager);
    context->setContextProperty(QStringLiteral("devManager"), devManager);
    // The models are fetched from the device manager once, here; screens bind to these objects and
    // not to later getter results.
    context->setContextProperty(QStringLiteral("devModel"), devManager->getDevicesModel());
    context->setContextProperty(QStringLiteral("devOnlineModel"), devManager->getOnlineDevicesModel());
    context->setContextProperty(QStringLiteral("devOfflineModel"), devManager->getOfflineDevicesModel());
    context->setContextProperty(QStringLiteral("devUnassignedModel"), devManager->getUnassignedDevicesModel());
    context->setContextProperty(QStringLiteral("devDecaUnassignedAnchorsModel"),
                                devManager->getDecaUnassignedAnchorsDeviceModel());
    context->setContextProperty(QStringLiteral("devDecaTagsModel"), devManager->getDecaTagsDeviceModel());
    context->setContextProperty(QStringLiteral("hrUnassignedModel"), devManager->getUnassignedHrBeltsModel());
    context->setContextProperty(QStringLiteral("kitsOnlineModel"), devManager->getOnlineKitsModel());
    context->setContextProperty(QStringLiteral("kitsAvailableModel"), devManager->getAvailableKitsModel());
    context->setContextProperty(QStringLiteral("kitsFilteredModel"), devManager->getFilteredKitsModel());
    context->setContextProperty(QStringLiteral("hrBeltModel"), hrBeltDeviceModel);
    context->setContextProperty(QStringLiteral("kitModel"), kitModel);
    context->setContextProperty(QStringLiteral("kitInMeasurementModel"), kitInMeasurementModel);
    context->setContextProperty(QStringLiteral("uploadController"), uploadController);
    context->setContextProperty(QStringLiteral("recordController"), recordController);
    context->setContextProperty(QStringLiteral("testController"), testController);
    context->setContextProperty(QStringLiteral("setupController"), setupController);
    context->setContextProperty(QStringLiteral("helper"), cvHelper);
    context->setContextProperty(QStringLiteral("measurementController"), measurementController);
    context->setContextProperty(QStringLiteral("processorController"), processorController);
    // The measurement models come from the measurement controller in the same way: all pending,
    // active and finished views are fetched once.
    context->setContextProperty(QStringLiteral("measurementsModel"), measurementController->getMeasurementsOnHostModel());
    context->setContextProperty(QStringLiteral("filteredMeasurementsModel"),
                                measurementController->getFilteredMeasurementsModel());
    context->setContextProperty(QStringLiteral("filteredMeasurementsPendingModel"),
                                measurementController->getFilteredMeasurementsPendingModel());
    context->setContextProperty(QStringLiteral("filteredMeasurementsActiveModel"),
                                measurementController->getFilteredMeasurementActiveModel());
    context->setContextProperty(QStringLiteral("filteredMeasurementsFinishedModel"),
                                measurementController->getFilteredMeasurementsFinishedModel());
    context->setContextProperty(QStringLiteral("liveController"), liveController);
    context->setContextProperty(QStringLiteral("fwUpdater"), fwUpdater);
    context->setContextProperty(QStringLiteral("hostUpdater"), hostSoftwareUpdater);
    context->setContextProperty(QStringLiteral("plotterBackend"), plotterBackend);
    // Stored as an int copy, so a later change of the selected app does not reach this property.
    context->setContextProperty(QStringLiteral("selectedApp"), int(cvHelper->getSelectedApp()));
    context->setContextProperty(QStringLiteral("decaNetworkStatsModel"), decaNetworkStatsModel);
    context->setContextProperty(QStringLiteral("runningPlatform"), int(getRunningPlatform()));
    context->setContextProperty(QStringLiteral("cloudSync"), cloudSync);
}

InputDetector::InputDetector(QObject* parent)
    : QObject(parent)
{
    // Filters every event of the application, once one exists. An InputDetector built before the
    // QCoreApplication installs nothing and never signals.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool InputDetector::eventFilter(QObject* watched, QEvent* event)
{
    // Emits once for each listed input event, mouse moves included, so a single drag emits many
    // times. Other event types pass without a signal.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        emit userEventOccurred();
        break;
    default:
        break;
    }
    // Returns the base class's answer, so every event still goes on to its target.
    return QObject::eventFilter(watched, event);
}
