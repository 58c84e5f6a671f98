/*
 * Turns the request's measurement and device id texts into numbers through the shared hexadecimal
 * helper; the constructor only passes on the parent.
 */
#include "Datalayer/PlotterBackendParameters.h"

#include "Helper.h"

PlotterBackendParameters::PlotterBackendParameters(QObject* parent) : QObject(parent) {}

quint64 PlotterBackendParameters::getMeasurementId() const
{
    return Helper::quint64FromHexString(MeasurementIdStr);
}

quint64 PlotterBackendParameters::getDeviceId() const
{
    return Helper::quint64FromHexString(DeviceIdStr);
}
