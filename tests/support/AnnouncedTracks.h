#pragma once

#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QVector>

class ParseDataStream;
class ParseHeader;
class Track;

// Stands in for the measurement controller and its track lists until they exist: turns the
// tracks a header parser announces into Track objects (CorvenFactory::constructTrackFromID; a
// track of width 0 gets none), indexed per device and measurement in the order of their
// announcement, and hands every completed list to the record parsers it feeds. A track id
// announced again keeps its track and index. Owns the tracks.
class AnnouncedTracks : public QObject
{
    Q_OBJECT
public:
    explicit AnnouncedTracks(QObject* parent = nullptr) : QObject(parent) {}
    ~AnnouncedTracks() override;

    void listenTo(ParseHeader* header);
    void feed(ParseDataStream* parser);

    QVector<Track*> tracks(quint64 serial, quint64 measurementId) const
    {
        return lists.value(qMakePair(serial, measurementId));
    }
    Track* track(quint64 serial, quint64 measurementId, quint16 trackId) const;
    int completions() const { return completed; }
    quint16 baseFrequency(quint64 serial, quint64 measurementId) const
    {
        return frequencies.value(qMakePair(serial, measurementId));
    }

public slots:
    void onBaseFrequency(quint64 serial, quint64 measurementId, quint16 frequency);
    void onTrack(quint64 serial, quint64 measurementId, quint16 trackId, quint8 dataWidth,
                 quint16 downSampling, quint8 configIndex);
    void onComplete(quint64 serial, quint64 measurementId);

private:
    QMap<QPair<quint64, quint64>, QVector<Track*>> lists;
    QMap<QPair<quint64, quint64>, quint16> frequencies;
    QList<QPointer<ParseDataStream>> parsers;
    int completed = 0;
};
