#pragma once

#include <QString>

// Orders texts the way people expect numbered names: "k2" before "k10".
class QNaturalSort
{
public:
    // Negative when s1 sorts before s2, positive after, 0 when equal.
    static int naturalCompare(const QString& s1, const QString& s2, Qt::CaseSensitivity cs);
};
