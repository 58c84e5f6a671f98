#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QDataStream;

// A video recorded alongside a measurement, with the offset in milliseconds between video
// position and data time that the operator sets in the video plotter. Kept inside the
// measurement's record: version (qint64, not used), measurement id (quint64), URL (Qt's form),
// offset (qint32).
class VideoMapping : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString videoFileName READ getVideoFileName NOTIFY videoFileNameChanged)
    Q_PROPERTY(QUrl videoUrl READ getVideoUrl NOTIFY videoUrlChanged)
    Q_PROPERTY(qint32 offset READ getOffset WRITE setOffset NOTIFY offsetChanged)
public:
    VideoMapping(QObject* parent, quint64 measurementId, QUrl url);

    qint32 getOffset() const { return offset; }
    // Always announces a change to be saved, also for the current value.
    void setOffset(qint32 value);
    Q_INVOKABLE QUrl getVideoUrl() const { return VideoUrl; }
    void setVideoUrl(QUrl url);
    // The last element of the URL's local path.
    QString getVideoFileName() const;
    quint64 getMeasurementId() const { return measurementId; }

    void writeRecord(QDataStream& stream) const;
    // A mapping read from its record, parentless; null (stream status set) when it fails.
    static VideoMapping* readRecord(QDataStream& stream);

signals:
    void videoUrlChanged();
    void videoFileNameChanged();
    void offsetChanged();
    void persistenChanged();

private:
    QUrl VideoUrl;
    qint32 offset = 0;
    quint64 measurementId = 0;
};
