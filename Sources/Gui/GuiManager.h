#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class CorvenHelper;
class DeviceManager;
class FirmwareUpdater;
class HrBeltModel;
class InterfaceManager;
class KitModel;
class LiveController;
class MeasurementController;
class PlotterBackend;
class ProcessorController;
class QQmlApplicationEngine;
class QQmlContext;
class RecordController;
class SetupController;
class UploadController;

// Joins the back end to the QML user interface: creates the engine with the Material style,
// registers the enumeration modules, publishes the core objects as context properties and
// loads the edition's main window. Runs once, on the main thread; owns none of the objects it
// publishes, only its engine.
class GuiManager : public QObject
{
    Q_OBJECT
public:
    enum RunningPlatform { PLATFORM_UNDEFINED = 0, PLATFORM_PC_LINUX = 1, PLATFORM_PC_WINDOWS = 2, PLATFORM_ANDROID = 3 };

    // The test runner is taken as a plain object until its class exists; null publishes null.
    GuiManager(DeviceManager* devManager, SetupController* setupController, LiveController* liveController,
               UploadController* uploadController, MeasurementController* measurementController,
               InterfaceManager* interfaceManager, ProcessorController* processorController,
               QObject* testController, RecordController* recordController, HrBeltModel* hrBeltDeviceModel,
               KitModel* kitModel, KitModel* kitInMeasurementModel, FirmwareUpdater* fwUpdater,
               PlotterBackend* plotterBackend);
    ~GuiManager() override;

    void registerHostsoftwareUpdater(QObject* updater) { hostSoftwareUpdater = updater; }
    void registerCloudSync(QObject* sync) { cloudSync = sync; }

    // Creates the engine and loads the edition's main window. False, with critical lines that
    // also reach standard error, when the edition has no main window, the window fails to load
    // (the engine's own messages follow) or cannot be drawn for want of OpenGL.
    bool InitGui();

    static RunningPlatform getRunningPlatform() { return PLATFORM_PC_LINUX; }
    // "qrc:/qml/Screens/<app code>/main.qml"; the app code is empty outside editions 0 to 6.
    static QUrl mainWindowUrl(const QString& appCode);

    QQmlApplicationEngine* getEngine() const { return engine; }
    bool isFirstStart() const { return firstStart; }

protected:
    // Connects every Qt Quick window's scene-graph error before the window is first drawn.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void registerCustomTypes();
    void registerContextProperties(QQmlContext* context);

    DeviceManager* devManager;
    LiveController* liveController;
    UploadController* uploadController;
    RecordController* recordController;
    QObject* testController;
    SetupController* setupController;
    MeasurementController* measurementController;
    ProcessorController* processorController;
    InterfaceManager* interfaceManager;
    CorvenHelper* cvHelper;
    HrBeltModel* hrBeltDeviceModel;
    KitModel* kitModel;
    KitModel* kitInMeasurementModel;
    FirmwareUpdater* fwUpdater;
    PlotterBackend* plotterBackend;
    // Nothing supplies a UWB network statistics model; the football screens see null.
    QObject* decaNetworkStatsModel = nullptr;
    QObject* hostSoftwareUpdater = nullptr;
    bool firstStart = false;
    QObject* cloudSync = nullptr;
    QQmlApplicationEngine* engine = nullptr;
    // A window could not be drawn (no OpenGL); said once, the program ends.
    bool sceneGraphFailed = false;
};

// Emits userEventOccurred for every mouse button, mouse move, key and touch event of the
// application; the events pass on unchanged.
class InputDetector : public QObject
{
    Q_OBJECT
public:
    explicit InputDetector(QObject* parent = nullptr);

signals:
    void userEventOccurred();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
