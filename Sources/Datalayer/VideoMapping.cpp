/*
 * Holds a measurement's video URL and time offset, and writes or reads them as one stream record.
 * The setters raise persistenChanged so the mapping gets saved. readRecord rebuilds a parentless
 * mapping from the fields writeRecord puts down, in the same order.
 */
#include "Datalayer/VideoMapping.h"

#include "Helper.h"

#include <QDataStream>
#include <QFileInfo>

VideoMapping::VideoMapping(QObject* parent, quint64 measurementId, QUrl url)
    : QObject(parent), VideoUrl(url), measurementId(measurementId)
{
}

void VideoMapping::setOffset(qint32 value)
{
    offset = value;
    emit persistenChanged();
}

void VideoMapping::setVideoUrl(QUrl url)
{
    VideoUrl = url;
    emit persistenChanged();
}

QString VideoMapping::getVideoFileName() const
{
    return QFileInfo(VideoUrl.toLocalFile()).fileName();
}

void VideoMapping::writeRecord(QDataStream& stream) const
{
    stream << qint64(Helper::SerializationVersion()) << measurementId << VideoUrl << offset;
}

VideoMapping* VideoMapping::readRecord(QDataStream& stream)
{
    qint64 version = 0;
    quint64 id = 0;
    QUrl url;
    qint32 storedOffset = 0;
    // One failed read sets the stream status and later reads then fail too, so one check after all
    // four fields covers each of them.
    stream >> version >> id >> url >> storedOffset;
    if (stream.status() != QDataStream::Ok)
        return nullptr;
    // The constructor takes only a parent, an id and a URL, so the fields read from the record are
    // assigned afterwards.
    auto* mapping = new VideoMapping(nullptr, 0, QUrl());
    mapping->measurementId = id;
    mapping->VideoUrl = url;
    mapping->offset = storedOffset;
    return mapping;
}
