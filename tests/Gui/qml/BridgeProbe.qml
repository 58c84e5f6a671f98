import QtQml 2.15
import QtQuick 2.15
import DeviceStateEnum 1.0 as DeviceStateEnum
import DeviceRoleEnum 1.0 as DeviceRoleEnum
import MerkaKitEnum 1.0 as MerkaKitEnum
import MerkaKitStateEnum 1.0 as MerkaKitStateEnum
import MerkaKitAttributeEnum 1.0 as MerkaKitAttributeEnum
import DrimKitEnum 1.0 as DrimKitEnum
import DrimKitStateEnum 1.0 as DrimKitStateEnum
import DrimKitAttributeEnum 1.0 as DrimKitAttributeEnum
import DRIM_MeasurementAttributesEnum 1.0 as DRIM_MeasurementAttributesEnum
import SELV_MeasurementAttributesEnum 1.0 as SELV_MeasurementAttributesEnum
import VESKAUserTagsEnum 1.0 as VESKAUserTagsEnum
import VeskaKitEnum 1.0 as VeskaKitEnum
import VeskaKitAttributeEnum 1.0 as VeskaKitAttributeEnum
import VeskaKitStateEnum 1.0 as VeskaKitStateEnum
import HrEnum 1.0 as HrEnum
import VESKAvectorColumnDailyStatEnum 1.0 as VESKAvectorColumnDailyStatEnum
import SoldierDefaultsEnum 1.0 as SoldierDefaultsEnum
import SoldierValueSourceEnum 1.0 as SoldierValueSourceEnum
import GonioVectorColumnEnum 1.0 as GonioVectorColumnEnum
import UpdaterStatesEnum 1.0 as UpdaterStatesEnum
import KitStateStatusEnum 1.0 as KitStateStatusEnum
import PowerManagersEnum 1.0 as PowerManagersEnum
import TrackEnum 1.0 as TrackEnum
import SamplingModeEnum 1.0 as SamplingModeEnum
import MagnetoCalibrationEnum 1.0 as MagnetoCalibrationEnum
import AppEnum 1.0 as AppEnum
import QuaternionAlgoEnum 1.0 as QuaternionAlgoEnum
import MeasurementStateEnum 1.0 as MeasurementStateEnum
import StateStatusEnum 1.0 as StateStatusEnum
import MeasurementStatusEnum 1.0 as MeasurementStatusEnum
import ProcessorEnum 1.0 as ProcessorEnum
import PlottersEnum 1.0 as PlottersEnum
import PlotterTypes 1.0 as PlotterTypes
import TestCaseEnum 1.0 as TestCaseEnum
import ResultCodeEnum 1.0 as ResultCodeEnum
import PlatFormEnum 1.0 as PlatFormEnum
import ImageItemType 1.0 as ImageItemType
import PlotterBackendParameters 1.0 as PlotterBackendParameters

// Reads what the program publishes to QML, as a screen would.
Item {
    objectName: "bridgeProbe"

    // name -> value of every context property, read by name from QML.
    function contextValues() {
        return {
            "isFirstStart": isFirstStart,
            "notificationHub": notificationHub,
            "interfaceManager": interfaceManager,
            "devManager": devManager,
            "devModel": devModel,
            "devOnlineModel": devOnlineModel,
            "devOfflineModel": devOfflineModel,
            "devUnassignedModel": devUnassignedModel,
            "devDecaUnassignedAnchorsModel": devDecaUnassignedAnchorsModel,
            "devDecaTagsModel": devDecaTagsModel,
            "hrUnassignedModel": hrUnassignedModel,
            "kitsOnlineModel": kitsOnlineModel,
            "kitsAvailableModel": kitsAvailableModel,
            "kitsFilteredModel": kitsFilteredModel,
            "hrBeltModel": hrBeltModel,
            "kitModel": kitModel,
            "kitInMeasurementModel": kitInMeasurementModel,
            "uploadController": uploadController,
            "recordController": recordController,
            "testController": testController,
            "setupController": setupController,
            "helper": helper,
            "measurementController": measurementController,
            "processorController": processorController,
            "measurementsModel": measurementsModel,
            "filteredMeasurementsModel": filteredMeasurementsModel,
            "filteredMeasurementsPendingModel": filteredMeasurementsPendingModel,
            "filteredMeasurementsActiveModel": filteredMeasurementsActiveModel,
            "filteredMeasurementsFinishedModel": filteredMeasurementsFinishedModel,
            "liveController": liveController,
            "fwUpdater": fwUpdater,
            "hostUpdater": hostUpdater,
            "plotterBackend": plotterBackend,
            "selectedApp": selectedApp,
            "decaNetworkStatsModel": decaNetworkStatsModel,
            "runningPlatform": runningPlatform,
            "cloudSync": cloudSync
        }
    }

    // The filtered views the bridge publishes are the ones the back end built.
    function sameModels() {
        return {
            "devModel": devModel === devManager.getDevicesModel(),
            "devOnlineModel": devOnlineModel === devManager.getOnlineDevicesModel(),
            "devOfflineModel": devOfflineModel === devManager.getOfflineDevicesModel(),
            "devUnassignedModel": devUnassignedModel === devManager.getUnassignedDevicesModel(),
            "devDecaUnassignedAnchorsModel": devDecaUnassignedAnchorsModel === devManager.getDecaUnassignedAnchorsDeviceModel(),
            "devDecaTagsModel": devDecaTagsModel === devManager.getDecaTagsDeviceModel(),
            "hrUnassignedModel": hrUnassignedModel === devManager.getUnassignedHrBeltsModel(),
            "kitsOnlineModel": kitsOnlineModel === devManager.getOnlineKitsModel(),
            "kitsAvailableModel": kitsAvailableModel === devManager.getAvailableKitsModel(),
            "kitsFilteredModel": kitsFilteredModel === devManager.getFilteredKitsModel(),
            "measurementsModel": measurementsModel === measurementController.getMeasurementsOnHostModel(),
            "filteredMeasurementsModel": filteredMeasurementsModel === measurementController.getFilteredMeasurementsModel(),
            "filteredMeasurementsPendingModel": filteredMeasurementsPendingModel === measurementController.getFilteredMeasurementsPendingModel(),
            "filteredMeasurementsActiveModel": filteredMeasurementsActiveModel === measurementController.getFilteredMeasurementActiveModel(),
            "filteredMeasurementsFinishedModel": filteredMeasurementsFinishedModel === measurementController.getFilteredMeasurementsFinishedModel()
        }
    }

    // The value of `enumerator` as the type of `module` shows it; undefined when it has none.
    function enumValue(module, enumerator) {
        var types = {
            "DeviceStateEnum": DeviceStateEnum.DeviceState,
            "DeviceRoleEnum": DeviceRoleEnum.DeviceRoles,
            "MerkaKitEnum": MerkaKitEnum.MerkaKitRole,
            "MerkaKitStateEnum": MerkaKitStateEnum.KitState,
            "MerkaKitAttributeEnum": MerkaKitAttributeEnum.MerkaKitAttribute,
            "DrimKitEnum": DrimKitEnum.DrimKitRole,
            "DrimKitStateEnum": DrimKitStateEnum.KitState,
            "DrimKitAttributeEnum": DrimKitAttributeEnum.DrimKitAttribute,
            "DRIM_MeasurementAttributesEnum": DRIM_MeasurementAttributesEnum.DRIM_MeasurementAttributes,
            "SELV_MeasurementAttributesEnum": SELV_MeasurementAttributesEnum.SELV_MeasurementAttributes,
            "VESKAUserTagsEnum": VESKAUserTagsEnum.VESKAUserTags,
            "VeskaKitEnum": VeskaKitEnum.VeskaKitRole,
            "VeskaKitAttributeEnum": VeskaKitAttributeEnum.VeskaKitAttribute,
            "VeskaKitStateEnum": VeskaKitStateEnum.KitState,
            "HrEnum": HrEnum.HrRole,
            "VESKAvectorColumnDailyStatEnum": VESKAvectorColumnDailyStatEnum.VESKAvectorColumnDailyStat,
            "SoldierDefaultsEnum": SoldierDefaultsEnum.SoldierDefaults,
            "SoldierValueSourceEnum": SoldierValueSourceEnum.SoldierValueSource,
            "GonioVectorColumnEnum": GonioVectorColumnEnum.GonioVectorColumn,
            "UpdaterStatesEnum": UpdaterStatesEnum.UpdaterStates,
            "KitStateStatusEnum": KitStateStatusEnum.KitStateStatus,
            "PowerManagersEnum": PowerManagersEnum.PowerManagers,
            "TrackEnum": TrackEnum.TrackIDs,
            "SamplingModeEnum": SamplingModeEnum.SamplingMode,
            "MagnetoCalibrationEnum": MagnetoCalibrationEnum.MagnetoCalibration,
            "AppEnum": AppEnum.CorvenApp,
            "QuaternionAlgoEnum": QuaternionAlgoEnum.QuaternionAlgo,
            "MeasurementStateEnum": MeasurementStateEnum.MeasurementState,
            "StateStatusEnum": StateStatusEnum.StateStatus,
            "MeasurementStatusEnum": MeasurementStatusEnum.MeasurementStatus,
            "ProcessorEnum": ProcessorEnum.Processors,
            "PlottersEnum": PlottersEnum.AvailablePlotters,
            "PlotterTypes": PlotterTypes.PlotterTypes,
            "TestCaseEnum": TestCaseEnum.TestType,
            "ResultCodeEnum": ResultCodeEnum.ResultCode,
            "PlatFormEnum": PlatFormEnum.RunningPlatform
        }
        return types[module][enumerator]
    }

    // The two creatable types.
    function createdClasses() {
        var image = imageComponent.createObject(null)
        var params = paramsComponent.createObject(null)
        var result = { "ImageItem": String(image), "BackendParams": String(params) }
        image.destroy()
        params.destroy()
        return result
    }

    Component { id: imageComponent; ImageItemType.ImageItem {} }
    Component { id: paramsComponent; PlotterBackendParameters.BackendParams {} }
}
