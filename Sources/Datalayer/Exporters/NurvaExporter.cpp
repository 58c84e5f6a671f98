/*
 * Bed-sensor export: narrows one device's tracks to the mean force and the two movement tracks,
 * then lets the base export write them in sparse rows under a short program header.
 */
#include "Datalayer/Exporters/NurvaExporter.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"

#include <QTextStream>

NurvaExporter::NurvaExporter(QObject* parent, Measurement* measurement) : Exporter(parent, measurement)
{
    mode = EXPORT_SPARSE;
}

bool NurvaExporter::ExportAllTracks(quint64 deviceSerial)
{
    // Every track of the device is blacklisted first, and only these three are let back, each only
    // when the list holds it with samples.
    addAllTracksToBlackList(deviceSerial);
    TrackList* list = measurementToExport ? measurementToExport->getTrackListConst(deviceSerial) : nullptr;
    for (Track::TrackIDs id : { Track::PELO_FORCE_MEAN, Track::PELO_IRRELEVANT_MOVEMENTS, Track::PELO_RELEVANT_MOVEMENTS })
        RemoveTrackFromBlackListIfExists(list, quint16(id));
    return Exporter::ExportAllTracks(deviceSerial);
}

void NurvaExporter::ExportMetaData(quint64 deviceSerial, QString title)
{
    Q_UNUSED(deviceSerial)
    if (!textExportStream)
        return;
    outputProgramHeader(title);
    *textExportStream << '\n';
}
