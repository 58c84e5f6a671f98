#pragma once

#include "Datalayer/Track.h"
#include "Datalayer/TrackType.h"
#include "Datalayer/VectorIndex.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

// The built-in settings of one track id: what its samples mean, how they are stored and
// scaled, how they are shown, chunked and searched. TrackSettingsFromId() builds the record
// of any id; ids without settings of their own get the defaults.
//
// Column records are shared by the copies of a record. Whoever takes them over with
// takeVectorIndices() (a track that applies the record) deletes them; otherwise the last
// copy of the record does.
class TrackSettings
{
public:
    explicit TrackSettings(Track::TrackIDs id);

    static TrackSettings TrackSettingsFromId(Track::TrackIDs id);

    // Hands the column records to the caller, who deletes them from now on.
    QList<VectorIndex*> takeVectorIndices();

    Track::TrackIDs TrackId;
    TrackType Type = Scalar;
    qint8 precisionScalar = -1;
    bool Signed = true;
    double ScaleFactor = 1.0;
    QString Unit;
    QString Label;
    QString VarName;
    double minY = -17.0;
    double maxY = 17.0;
    QList<VectorIndex*> VectorIndices;
    quint8 VectorLength = 0;
    bool doEmitUpdates = false;
    // 99968 for every id; processors and exporters walk tracks in blocks of 100000.
    quint32 maxNumberOfSamplesPerChunk = 99968;
    // Largest sample distance of an inexact lookup; 0xFFFFFFFF: no limit.
    quint32 sampleLookupTolerance = 0xFFFFFFFF;

private:
    struct ColumnOwner
    {
        ~ColumnOwner();
        QList<VectorIndex*> columns;
    };
    void appendColumn(VectorIndex* column);

    QSharedPointer<ColumnOwner> columnOwner;
};
