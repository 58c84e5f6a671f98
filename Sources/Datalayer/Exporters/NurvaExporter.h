#pragma once

#include "Datalayer/Exporters/Exporter.h"

class Measurement;

// Export of a bed-sensor measurement: the mean force and the relevant and irrelevant movements
// of one device, in sparse rows under a short metadata block. Runs on the calling thread.
class NurvaExporter : public Exporter
{
    Q_OBJECT
public:
    NurvaExporter(QObject* parent, Measurement* measurement);

    bool ExportAllTracks(quint64 deviceSerial) override;

protected:
    void ExportMetaData(quint64 deviceSerial, QString title) override;
};
