/*
 * Constructor storing a queued run's measurement, device, processor and live flag.
 */
#include "DSP/ProcessorJob.h"

ProcessorJob::ProcessorJob(quint64 measurementId, quint64 deviceSerial, quint16 processorID, bool liveMode)
    : measurementId(measurementId), processorID(processorID), deviceSerial(deviceSerial), liveMode(liveMode)
{
}
