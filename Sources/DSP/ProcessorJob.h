#pragma once

#include <QtGlobal>

// One processing run waiting in the processor controller's queue.
class ProcessorJob
{
public:
    // Note the argument order: the device comes before the processor id.
    ProcessorJob(quint64 measurementId, quint64 deviceSerial, quint16 processorID, bool liveMode);

    quint64 getMeasurementId() const { return measurementId; }
    void setMeasurementId(const quint64& id) { measurementId = id; }
    quint16 getProcessorID() const { return processorID; }
    void setProcessorID(const quint16& id) { processorID = id; }
    // 0: all devices of the measurement.
    quint64 getDeviceSerial() const { return deviceSerial; }
    void setDeviceSerial(const quint64& serial) { deviceSerial = serial; }
    bool getLiveMode() const { return liveMode; }
    void setLiveMode(bool live) { liveMode = live; }

private:
    quint64 measurementId;
    quint16 processorID;
    quint64 deviceSerial;
    bool liveMode;
};
