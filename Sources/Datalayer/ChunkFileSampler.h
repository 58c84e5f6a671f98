#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

// Reads single scalar samples of a saved chunk file by their position, without loading the whole
// chunk: the file keeps its scalar pairs at a fixed size each, from the highest sample number
// down, so a thinned plot of a long track touches a few records per chunk instead of decoding
// them all. Anything in the file that does not check out (kind, count, order, bounds) makes the
// read fail, and the caller loads the chunk the usual way.
class ChunkFileSampler
{
public:
    // The samples at the ascending positions `positions` (0 is the lowest sample number) of the
    // chunk file `path`, which must hold exactly `count` scalar samples. False, with nothing
    // stored, when the file cannot be read or does not match.
    static bool read(const QString& path, quint32 count, const std::vector<qint64>& positions,
                     std::vector<quint32>* numbers, std::vector<double>* values);
};
